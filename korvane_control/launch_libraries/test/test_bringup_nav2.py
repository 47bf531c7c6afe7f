"""Navigation parameter overrides and their merge into a copy of the Nav2 parameter file."""

import copy
import math
import os
import stat

import pytest
import yaml

from bringup_tools import _deep_merge
from bringup_tools import build_nav2_overrides
from bringup_tools import merge_nav2_params

NAV = {'motion_control': {'smoother_mode': 'nav'}}


def smoother(vx, vy, wz):
    return {'ros__parameters': {'max_velocity': [vx, vy, wz], 'min_velocity': [-vx, -vy, -wz]}}


def controller(**entries):
    return {'controller_server': {'ros__parameters': entries}}


# --- overrides ----------------------------------------------------------------------------

@pytest.mark.parametrize('section, overrides', [
    ({}, {}),
    ({'robot': None}, {}),
    ({'robot': {}}, {}),
    ({'robot': ''}, {}),
    (dict(NAV, robot={}), {}),
    ({'robot': {}, 'motion_control': None}, {}),   # nothing else is read
    ({'robot': {'scan_topic': '/scan'}}, {
        'amcl': {'ros__parameters': {'scan_topic': '/scan'}},
        'global_costmap': {'global_costmap': {'ros__parameters': {
            'obstacle_layer': {'front_laser': {'topic': '/scan'}}}}}}),
    ({'robot': {'footprint': [[0.2, 0.2], [-0.2, 0.2]]}}, {
        'local_costmap': {'local_costmap': {'ros__parameters': {
            'footprint': [[0.2, 0.2], [-0.2, 0.2]]}}},
        'global_costmap': {'global_costmap': {'ros__parameters': {
            'footprint': [[0.2, 0.2], [-0.2, 0.2]]}}}}),
    ({'robot': {'footprint': '', 'scan_topic': None, 'route_graph': ''}}, {}),
    ({'robot': {'max_vel_x': 1}}, controller(FollowPath={'desired_linear_vel': 1.0})),
    ({'robot': {'max_vel_x': 0}}, controller(FollowPath={'desired_linear_vel': 0.0})),
    ({'robot': {'max_vel_x': '0.7'}}, controller(FollowPath={'desired_linear_vel': 0.7})),
    ({'robot': {'max_vel_x': None, 'xy_goal_tolerance': None}}, {}),
    ({'robot': {'max_vel_angular': 0}}, dict(
        controller(FollowPath={'rotate_to_heading_angular_vel': 1.0}),
        behavior_server={'ros__parameters': {'max_rotational_vel': 1.0}})),
    ({'robot': {'xy_goal_tolerance': 0.1}}, controller(
        goal_checker={'xy_goal_tolerance': 0.1, 'yaw_goal_tolerance': 0.25})),
    ({'robot': {'xy_goal_tolerance': 0, 'yaw_goal_tolerance': 0.5}}, controller(
        goal_checker={'xy_goal_tolerance': 0.3, 'yaw_goal_tolerance': 0.5})),
    (dict(NAV, robot={'max_vel_x': 0.5, 'max_vel_angular': 0},
          mecanum_drive_component={'enabled': False}), dict(
        controller(FollowPath={'desired_linear_vel': 0.5,
                               'rotate_to_heading_angular_vel': 1.0}),
        behavior_server={'ros__parameters': {'max_rotational_vel': 1.0}},
        velocity_smoother=smoother(0.5, 0.0, 0.0))),
])
def test_overrides(section, overrides):
    before = copy.deepcopy(section)
    assert build_nav2_overrides(section) == overrides
    assert section == before


def test_overrides_come_in_node_and_parameter_order(tmp_path):
    graph = tmp_path / 'graph.geojson'
    graph.write_text('{}')
    section = dict(NAV, robot={
        'route_graph': str(graph), 'yaw_goal_tolerance': 0.2, 'max_vel_angular': 1.2,
        'max_vel_x': 0.5, 'scan_topic': '/scan', 'footprint': '[[0.1, 0.1]]'})
    overrides = build_nav2_overrides(section)
    assert list(overrides) == ['amcl', 'local_costmap', 'global_costmap', 'controller_server',
                               'behavior_server', 'velocity_smoother', 'route_server']
    parameters = overrides['controller_server']['ros__parameters']
    assert list(parameters) == ['FollowPath', 'goal_checker']
    assert list(parameters['FollowPath']) == ['desired_linear_vel',
                                              'rotate_to_heading_angular_vel']
    assert parameters['goal_checker'] == {'xy_goal_tolerance': 0.3, 'yaw_goal_tolerance': 0.2}
    assert list(overrides['global_costmap']['global_costmap']['ros__parameters']) == [
        'footprint', 'obstacle_layer']
    assert overrides['route_server'] == {'ros__parameters': {'graph_filepath': str(graph)}}


@pytest.mark.parametrize('drives, vy', [
    ({'mecanum_drive_component': {'enabled': True}}, 0.5),
    ({'x_drive_component': {'enabled': 1}}, 0.5),
    ({'mecanum_drive_component': {'enabled': False}, 'x_drive_component': {'enabled': 'yes'}},
     0.5),
    ({}, 0.0),
    ({'mecanum_drive_component': {}, 'x_drive_component': {'enabled': 0}}, 0.0),
    # The X-drive entry is read only when the mecanum entry does not enable the base.
    ({'mecanum_drive_component': {'enabled': True}, 'x_drive_component': None}, 0.5),
])
def test_velocity_smoother_limits(drives, vy):
    section = dict(NAV, robot={'max_vel_x': 0.5, 'max_vel_angular': 1.2}, **drives)
    limits = build_nav2_overrides(section)['velocity_smoother']
    assert limits == smoother(0.5, vy, 1.2)
    lateral_minimum = limits['ros__parameters']['min_velocity'][1]
    assert math.copysign(1.0, lateral_minimum) == -1.0


@pytest.mark.parametrize('section', [
    dict(NAV, robot={'max_vel_x': 0.5}),
    {'motion_control': {'smoother_mode': 'Nav'}, 'robot': {'max_vel_x': 0.5,
                                                           'max_vel_angular': 1.0}},
    {'motion_control': {}, 'robot': {'max_vel_x': 0.5, 'max_vel_angular': 1.0}},
    {'robot': {'max_vel_x': 0.5, 'max_vel_angular': 1.0}},
    {'robot': {'max_vel_x': 0.5, 'max_vel_angular': 1.0, 'motion_control': {
        'smoother_mode': 'nav'}}},
])
def test_no_velocity_smoother_without_nav_mode_and_both_limits(section):
    assert 'velocity_smoother' not in build_nav2_overrides(section)


def test_the_route_graph_is_given_only_when_it_exists(tmp_path, monkeypatch):
    (tmp_path / 'graphs').mkdir()
    (tmp_path / 'graphs' / 'site.geojson').write_text('{}')
    monkeypatch.chdir(tmp_path)
    for route_graph, given in (('graphs/site.geojson', True), ('graphs', True),
                               ('graphs/missing.geojson', False), ('', False)):
        overrides = build_nav2_overrides({'robot': {'route_graph': route_graph}})
        assert overrides.get('route_server') == (
            {'ros__parameters': {'graph_filepath': route_graph}} if given else None)


@pytest.mark.parametrize('section', [
    {'robot': 'fast'},
    {'robot': ['max_vel_x', 1]},
    {'robot': {'max_vel_x': 'fast'}},
    {'robot': {'max_vel_angular': [1.0]}},
    {'robot': {'yaw_goal_tolerance': 'tight'}},
    {'robot': {'scan_topic': '/scan'}, 'motion_control': None},
    {'robot': {'scan_topic': '/scan'}, 'motion_control': 'nav'},
    dict(NAV, robot={'max_vel_x': 1, 'max_vel_angular': 1}, mecanum_drive_component=None),
    dict(NAV, robot={'max_vel_x': 1, 'max_vel_angular': 1}, x_drive_component=[]),
    {'robot': {'route_graph': 3}},
])
def test_override_failures(section):
    with pytest.raises((TypeError, ValueError)):
        build_nav2_overrides(section)


def test_an_unused_bad_value_does_no_harm():
    # The smoother is not asked for, so its drive entries are never read.
    section = {'robot': {'max_vel_x': 1}, 'mecanum_drive_component': None}
    assert build_nav2_overrides(section) == controller(FollowPath={'desired_linear_vel': 1.0})


# --- _deep_merge --------------------------------------------------------------------------

def test_deep_merge_merges_maps_and_replaces_everything_else():
    shared_list = [0.5, 0.0, 1.2]
    new_map = {'a': 1}
    base = {'keep': 1, 'node': {'p': {'x': 1, 'y': 2}, 'list': [1, 2, 3]},
            'map_to_text': {'a': 1}, 'null_to_map': None, 'text_to_map': 'x'}
    _deep_merge(base, {'node': {'p': {'y': 3, 'z': 4}, 'list': shared_list},
                       'map_to_text': 'text', 'null_to_map': new_map, 'text_to_map': {'b': 2},
                       'added': new_map})
    assert base == {'keep': 1, 'node': {'p': {'x': 1, 'y': 3, 'z': 4}, 'list': [0.5, 0.0, 1.2]},
                    'map_to_text': 'text', 'null_to_map': {'a': 1},
                    'text_to_map': {'b': 2}, 'added': {'a': 1}}
    # No copies: the base holds the overrides' own objects.
    assert base['node']['list'] is shared_list and base['added'] is new_map


# --- merge_nav2_params --------------------------------------------------------------------

BASE = """\
amcl:
controller_server:
  ros__parameters:
    FollowPath:
      desired_linear_vel: 0.3
      lookahead_dist: 0.6
      plugin: "nav2_regulated_pure_pursuit_controller::RegulatedPurePursuitController"
    progress_checker_plugins: ["progress_checker"]
velocity_smoother:
  ros__parameters:
    max_velocity: [0.26, 0.0, 1.0]
    smoothing_frequency: 20
    enable: yes
    flag: 'y'
"""


@pytest.fixture
def temporary_directory(tmp_path, monkeypatch):
    """Merged files go into their own folder, to be counted and looked at."""
    folder = tmp_path / 'tmp'
    folder.mkdir()
    monkeypatch.setenv('TMPDIR', str(folder))
    monkeypatch.setattr('tempfile.tempdir', None)
    return folder


@pytest.fixture
def base_file(tmp_path):
    path = tmp_path / 'nav2_params.yaml'
    path.write_text(BASE)
    return path


def read_yaml(path):
    with open(path) as stream:
        return yaml.safe_load(stream)


def merged_document():
    expected = yaml.safe_load(BASE)
    expected['amcl'] = {'ros__parameters': {'scan_topic': '/scan'}}
    expected['controller_server']['ros__parameters']['FollowPath']['desired_linear_vel'] = 0.5
    expected['controller_server']['ros__parameters']['FollowPath'][
        'rotate_to_heading_angular_vel'] = 1.2
    expected['behavior_server'] = {'ros__parameters': {'max_rotational_vel': 1.2}}
    expected['velocity_smoother']['ros__parameters']['max_velocity'] = [0.5, 0.0, 1.2]
    expected['velocity_smoother']['ros__parameters']['min_velocity'] = [-0.5, -0.0, -1.2]
    expected['global_costmap'] = {'global_costmap': {'ros__parameters': {
        'obstacle_layer': {'front_laser': {'topic': '/scan'}}}}}
    return expected


SECTION = dict(NAV, robot={'max_vel_x': 0.5, 'max_vel_angular': 1.2, 'scan_topic': '/scan'})


def test_the_merged_file_holds_the_base_with_the_overrides(
        base_file, temporary_directory, capsys):
    base_bytes = base_file.read_bytes()
    merged = merge_nav2_params(str(base_file), SECTION)
    assert os.path.dirname(merged) == str(temporary_directory)
    assert merged.endswith('.yaml') and os.path.isabs(merged)
    assert capsys.readouterr().out.splitlines() == [
        '[bringup_tools] Merged nav2 overrides into ' + merged]
    assert read_yaml(merged) == merged_document()
    assert stat.S_IMODE(os.stat(merged).st_mode) == 0o600
    text = open(merged).read()
    # Block style, sorted keys, texts quoted so that a ROS 2 reader keeps 'y' a text.
    assert "flag: 'y'" in text and "- 'progress_checker'" in text
    assert '{' not in text and '&' not in text
    assert text.index('amcl:') < text.index('behavior_server:') < text.index(
        'controller_server:') < text.index('global_costmap:') < text.index('velocity_smoother:')
    assert '-0.0' in text

    second = merge_nav2_params(str(base_file), SECTION)
    assert second != merged and os.path.exists(merged) and os.path.exists(second)
    assert sorted(os.listdir(temporary_directory)) == sorted(
        [os.path.basename(merged), os.path.basename(second)])
    assert base_file.read_bytes() == base_bytes


def test_a_footprint_shared_by_both_costmaps_is_written_twice(base_file, temporary_directory):
    footprint = [[0.2, 0.2], [-0.2, -0.2]]
    merged = merge_nav2_params(str(base_file), {'robot': {'footprint': footprint}})
    document = read_yaml(merged)
    assert document['local_costmap']['local_costmap']['ros__parameters']['footprint'] == footprint
    assert document['global_costmap']['global_costmap']['ros__parameters'][
        'footprint'] == footprint
    assert '*' not in open(merged).read()


@pytest.mark.parametrize('text', ['', '# nothing\n', 'null\n', '{}\n', '0\n'])
def test_an_empty_base_gives_the_overrides_alone(tmp_path, temporary_directory, text):
    base = tmp_path / 'empty.yaml'
    base.write_text(text)
    merged = merge_nav2_params(str(base), SECTION)
    assert read_yaml(merged) == build_nav2_overrides(SECTION)


def test_nothing_to_merge_returns_the_base_path(base_file, tmp_path, temporary_directory,
                                                capsys):
    for path, section in ((str(base_file), {}), (str(base_file), {'robot': {}}),
                          (str(tmp_path / 'missing.yaml'), SECTION), (str(tmp_path), SECTION)):
        assert merge_nav2_params(path, section) == path
    assert os.listdir(temporary_directory) == []
    assert capsys.readouterr().out == ''


@pytest.mark.parametrize('text, failure', [
    ('- a list\n', TypeError),
    ('some text\n', TypeError),
    ('3\n', TypeError),
    ('amcl: {\n', yaml.YAMLError),
    ('a: 1\n---\nb: 2\n', yaml.YAMLError),
])
def test_a_bad_base_file_fails(tmp_path, temporary_directory, text, failure):
    base = tmp_path / 'bad.yaml'
    base.write_text(text)
    with pytest.raises(failure):
        merge_nav2_params(str(base), SECTION)
    assert os.listdir(temporary_directory) == []


def test_override_failures_come_first_even_without_a_base_file(tmp_path):
    with pytest.raises(ValueError):
        merge_nav2_params(str(tmp_path / 'missing.yaml'), {'robot': {'max_vel_x': 'fast'}})
