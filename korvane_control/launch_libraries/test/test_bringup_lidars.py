"""Lidar list and the launch description of the lidars and their scan preprocessing."""

import copy
import json
import math

import pytest

import bringup_tools
import launch_actions
from bringup_tools import _angle_half_width_deg
from bringup_tools import _load_lidars
from bringup_tools import _yaw_radians
from bringup_tools import build_lidar_nodes

pytestmark = pytest.mark.usefixtures('recorded_launch_actions')

BUILT_IN_LINE = '[bringup_tools] No lidars_json in params \u2014 using hardcoded defaults'
MERGER = '/opt/robot/config/merge.yaml'


def build(section, merger=MERGER):
    actions, topic = build_lidar_nodes(section, merger, '/opt/robot/config/pointcloud.yaml')
    return [launch_actions.node(action) for action in actions], topic


def lidars(*entries, **section):
    section['lidars_json'] = json.dumps(list(entries))
    return section


def transform(name, arguments):
    return {'kind': 'Node', 'package': 'tf2_ros', 'executable': 'static_transform_publisher',
            'name': name, 'arguments': arguments}


def fixed_driver_parameters():
    return [
        ('lidar_type', 1), ('device_type', 0), ('intensity_bit', 8),
        ('abnormal_check_count', 4), ('fixed_resolution', True), ('reversion', True),
        ('inverted', True), ('auto_reconnect', True), ('isSingleChannel', False),
        ('intensity', True), ('support_motor_dtr', False), ('invalid_range_is_inf', False),
        ('ignore_array', ''),
    ]


def driver(n, topic, given):
    return {'kind': 'LifecycleNode', 'package': 'ydlidar_ros2_driver',
            'executable': 'ydlidar_ros2_driver_node', 'name': 'ydlidar%d' % n,
            'namespace': '', 'output': 'screen', 'emulate_tty': True,
            'remappings': [('scan', topic)],
            'parameters': [dict(given + fixed_driver_parameters())]}


def typed(mapping):
    """The map's entries in order with their types, so that 1 and 1.0 or True differ."""
    return [(key, type(value), value) for key, value in mapping.items()]


# --- the lidar list -----------------------------------------------------------------------

@pytest.mark.parametrize('section, lines, effective', [
    ({}, [BUILT_IN_LINE], 'built-in'),
    ({'lidars_json': ''}, [BUILT_IN_LINE], 'built-in'),
    ({'lidars_json': None}, [BUILT_IN_LINE], 'built-in'),
    ({'lidars_json': '[]'}, [], []),
    ({'lidars_json': '[{"enabled": false}, {"enabled": 0}]'}, [], []),
    ({'lidars_json': '{"port": "/dev/x"}'},
     ['[bringup_tools] lidars_json is not an array; using defaults', BUILT_IN_LINE],
     'built-in'),
])
def test_the_effective_list_and_its_lines(capsys, section, lines, effective):
    actions, topic = build(section)
    assert capsys.readouterr().out.splitlines() == lines
    if effective == 'built-in':
        assert [a['name'] for a in actions] == [
            'tf_laser1', 'ydlidar1', 'tf_laser2', 'ydlidar2', 'scan_fusion', 'tf_base_scan']
    else:
        assert (actions, topic) == ([], '/scan')


@pytest.mark.parametrize('value', ['[{"port": 1}', 'not json', ['a list', 'in YAML'], 7])
def test_an_unreadable_value_writes_the_parser_error_then_the_built_in_line(capsys, value):
    assert _load_lidars({'lidars_json': value}) is None
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 1
    assert lines[0].startswith('[bringup_tools] Invalid lidars_json (')
    assert lines[0].endswith('); using defaults') and len(lines[0]) > 55
    build({'lidars_json': value})
    assert capsys.readouterr().out.splitlines()[1:] == [BUILT_IN_LINE]


def test_only_enabled_objects_stay_in_order():
    value = json.dumps([
        1, 'text', None, [],
        {'enabled': False}, {'enabled': 0}, {'enabled': None}, {'enabled': ''},
        {'enabled': []}, {'enabled': 'false', 'port': 'a'}, {'enabled': 1, 'port': 'b'},
        {'port': 'c'},
    ])
    assert [entry['port'] for entry in _load_lidars({'lidars_json': value})] == ['a', 'b', 'c']


def test_a_disabled_first_entry_makes_the_second_lidar_one():
    actions, topic = build(lidars({'enabled': False, 'port': '/dev/a'}, {'yaw': 'x'}))
    assert actions[0]['arguments'] == [
        '0.0', '0.0', '0.02', '0', '0', '0.0', '1.0', 'base_link', 'laser1_frame']
    assert actions[1]['parameters'][0]['port'] == '/dev/port1'
    assert topic == '/scan'


@pytest.mark.parametrize('lidar, default, yaw', [
    ({'yaw': 1.5}, 0.0, 1.5),
    ({'yaw': 2 * math.pi}, 0.0, 2 * math.pi),
    ({'yaw': -2 * math.pi}, 0.0, -2 * math.pi),
    ({'yaw': 6.3}, 0.0, 6.3 * math.pi / 180),
    ({'yaw': 90}, 0.0, math.pi / 2),
    ({'yaw': -180}, 0.0, -math.pi),
    ({'yaw': '90'}, 0.0, math.pi / 2),
    ({'yaw': ' 1.25 '}, 0.0, 1.25),
    ({'yaw': True}, 0.0, 1.0),
    ({}, math.pi, math.pi),
])
def test_yaw_in_radians_or_degrees(lidar, default, yaw):
    assert _yaw_radians(lidar, default) == yaw


@pytest.mark.parametrize('value', [None, 'left', [90], {'deg': 90}, 10 ** 400])
def test_an_unusable_yaw_gives_the_default_unchanged(value):
    default = 3  # an integer, to show that it is not converted
    result = _yaw_radians({'yaw': value}, default)
    assert result == 3 and type(result) is int


@pytest.mark.parametrize('lidar, half_width', [
    ({'angle_min': -120, 'angle_max': 90}, 120.0),
    ({'angle_min': -60.0, 'angle_max': 60.0}, 60.0),
    ({'angle_max': 80}, 103.0),
    ({'angle_min': 'wide', 'angle_max': 60}, 103.0),
    ({'angle_min': -30, 'angle_max': None}, 103.0),
    ({'angle_min': '-110', 'angle_max': 10}, 110.0),
    ({}, 103.0),
])
def test_angle_half_width(lidar, half_width):
    assert _angle_half_width_deg(lidar) == half_width


# --- the launch description ---------------------------------------------------------------

def test_the_built_in_list(capsys):
    before = copy.deepcopy(bringup_tools._DEFAULT_LIDARS)
    actions, topic = build({})
    assert topic == '/merged_scan'
    assert len(actions) == 6
    assert actions[0] == transform('tf_laser1', [
        '0.144', '0.0', '0.02', '0', '0', '0.0', '1.0', 'base_link', 'laser1_frame'])
    first_driver = [
        ('port', '/dev/port1'), ('frame_id', 'laser1_frame'), ('angle_min', -70.0),
        ('angle_max', 70.0), ('range_min', 0.03), ('range_max', 12.0), ('baudrate', 230400),
        ('frequency', 10.0), ('sample_rate', 4)]
    assert actions[1] == driver(1, '/scan1', first_driver)
    assert typed(actions[1]['parameters'][0]) == typed(dict(
        first_driver + fixed_driver_parameters()))
    assert actions[2] == transform('tf_laser2', [
        '-0.144', '0.0', '0.02', '0', '0', '1.0', '6.123233995736766e-17', 'base_link',
        'laser2_frame'])
    second_driver = [('port', '/dev/port2'), ('frame_id', 'laser2_frame')] + first_driver[2:]
    assert actions[3] == driver(2, '/scan2', second_driver)
    assert actions[4] == {
        'kind': 'Node', 'package': 'korvane_control', 'executable': 'scan_fusion_node',
        'name': 'scan_fusion', 'output': 'screen',
        'parameters': ['/opt/robot/config/cpp/scan_fusion/params.yaml', {
            'front.x': 0.144, 'front.y': 0.0, 'front.yaw': 0.0,
            'back.x': -0.144, 'back.y': 0.0, 'back.yaw': 3.141592653589793,
            'valid_half_angle_deg': 70.0, 'range_min': 0.03, 'range_max': 12.0}],
        'remappings': [('/front/scan', '/scan1'), ('/back/scan', '/scan2'),
                       ('/scan', '/merged_scan')]}
    assert all(type(value) is float for value in actions[4]['parameters'][1].values())
    assert list(actions[4]['parameters'][1]) == [
        'front.x', 'front.y', 'front.yaw', 'back.x', 'back.y', 'back.yaw',
        'valid_half_angle_deg', 'range_min', 'range_max']
    assert actions[5] == transform('tf_base_scan', [
        '0', '0', '0.02', '0', '0', '0', '1', 'base_link', 'base_scan'])
    assert bringup_tools._DEFAULT_LIDARS == before


def test_one_lidar_goes_through_the_retimer():
    retimer = {
        'kind': 'Node', 'package': 'korvane_control', 'executable': 'scan_retimer_node',
        'name': 'single_lidar_scan_retimer', 'output': 'screen',
        'parameters': [{'stamp_offset': 0.0}],
        'remappings': [('scan_in', '/scan_raw'), ('scan_out', '/scan')]}
    actions, topic = build(lidars({'port': '/dev/ttyUSB0'}))
    assert topic == '/scan'
    assert actions == [
        transform('tf_laser1', [
            '0.0', '0.0', '0.02', '0', '0', '0.0', '1.0', 'base_link', 'laser1_frame']),
        driver(1, '/scan_raw', [
            ('port', '/dev/ttyUSB0'), ('frame_id', 'laser1_frame'), ('angle_min', -70.0),
            ('angle_max', 70.0), ('range_min', 0.03), ('range_max', 12.0),
            ('baudrate', 230400), ('frequency', 10.0), ('sample_rate', 4)]),
        retimer,
    ]
    for robot, offset in ((None, 0.0), ({}, 0.0), ({'scan_stamp_offset': 0.05}, 0.05),
                          ({'scan_stamp_offset': 1}, 1.0), ({'scan_stamp_offset': '-0.2'}, -0.2)):
        actions, _ = build(lidars({'port': '/dev/ttyUSB0'}, robot=robot))
        assert actions[2]['parameters'] == [{'stamp_offset': offset}]
        assert type(actions[2]['parameters'][0]['stamp_offset']) is float


def test_three_lidars_fuse_the_first_two():
    actions, topic = build(lidars({'x': 0.2}, {'x': -0.2, 'yaw': 180}, {'y': 0.3}))
    assert topic == '/merged_scan'
    assert [(a['name'], a.get('remappings')) for a in actions] == [
        ('tf_laser1', None), ('ydlidar1', [('scan', '/scan1')]),
        ('tf_laser2', None), ('ydlidar2', [('scan', '/scan2')]),
        ('tf_laser3', None), ('ydlidar3', [('scan', '/scan3')]),
        ('scan_fusion', [('/front/scan', '/scan1'), ('/back/scan', '/scan2'),
                         ('/scan', '/merged_scan')]),
        ('tf_base_scan', None)]
    # Later lidars default to facing backwards.
    assert actions[4]['arguments'][5:7] == ['1.0', '6.123233995736766e-17']
    fusion = actions[6]['parameters'][1]
    assert (fusion['front.x'], fusion['back.x'], fusion['back.yaw']) == (0.2, -0.2, math.pi)


def test_a_yaw_in_degrees_gives_the_quarter_turn_quaternion():
    actions, _ = build(lidars({'yaw': 90}, {}))
    assert actions[0]['arguments'][5:7] == ['0.7071067811865475', '0.7071067811865476']
    assert actions[4]['parameters'][1]['front.yaw'] == math.pi / 2


def test_defaults_that_differ_between_drivers_and_fusion():
    actions, _ = build(lidars({}, {}))
    assert [actions[i]['parameters'][0]['range_min'] for i in (1, 3)] == [0.03, 0.03]
    assert [actions[i]['arguments'][2] for i in (0, 2)] == ['0.02', '0.02']
    fusion = actions[4]['parameters'][1]
    assert (fusion['range_min'], fusion['range_max'], fusion['valid_half_angle_deg']) == (
        0.05, 12.0, 103.0)
    assert actions[5]['arguments'][2] == '0.1083'


def test_fusion_limits_span_both_lidars():
    actions, _ = build(lidars(
        {'angle_min': -90, 'angle_max': 90, 'range_min': 0.1, 'range_max': 8, 'z': 0.3},
        {'angle_min': -60, 'angle_max': 60, 'range_min': 0.02, 'range_max': 16.5}))
    fusion = actions[4]['parameters'][1]
    assert (fusion['valid_half_angle_deg'], fusion['range_min'], fusion['range_max']) == (
        90.0, 0.02, 16.5)
    assert actions[5]['arguments'][2] == '0.3'


@pytest.mark.parametrize('merger, fusion_file', [
    ('/opt/robot/config/merge.yaml', '/opt/robot/config/cpp/scan_fusion/params.yaml'),
    ('merge.yaml', 'cpp/scan_fusion/params.yaml'),
    ('/merge.yaml', '/cpp/scan_fusion/params.yaml'),
    ('config//merge.yaml', 'config/cpp/scan_fusion/params.yaml'),
])
def test_the_fusion_parameter_file_sits_beside_the_merger_file(merger, fusion_file):
    actions, _ = build({}, merger)
    assert actions[4]['parameters'][0] == fusion_file


@pytest.mark.parametrize('entry, key, value', [
    ({'baudrate': 115200.0}, 'baudrate', 115200),
    ({'baudrate': ' 57600 '}, 'baudrate', 57600),
    ({'sample_rate': 5.9}, 'sample_rate', 5),
    ({'sample_rate': True}, 'sample_rate', 1),
    ({'frequency': 8}, 'frequency', 8.0),
    ({'angle_min': '-45'}, 'angle_min', -45.0),
    ({'port': 3}, 'port', '3'),
    ({'port': None}, 'port', 'None'),
    ({'frame_id': 'front_laser'}, 'frame_id', 'front_laser'),
])
def test_driver_parameter_conversions(entry, key, value):
    actions, _ = build(lidars(entry))
    parameter = actions[1]['parameters'][0][key]
    assert parameter == value and type(parameter) is type(value)


@pytest.mark.parametrize('section', [
    lidars({'baudrate': '230400.0'}),
    lidars({'sample_rate': None}),
    lidars({'x': 'ahead'}),
    lidars({'z': [0.1]}),
    lidars({}, {'range_max': 'far'}),
    lidars({}, {'y': None}),
    lidars({'scan_stamp_offset': 1}, robot={'scan_stamp_offset': 'soon'}),
    lidars({}, robot=['not', 'a', 'map']),
])
def test_an_unconvertible_member_fails_the_whole_call(section):
    with pytest.raises((TypeError, ValueError)):
        build(section)


@pytest.mark.parametrize('arguments', [({}, MERGER), ({}, MERGER, '', 'extra')])
def test_the_call_takes_exactly_three_arguments(arguments):
    with pytest.raises(TypeError):
        build_lidar_nodes(*arguments)
