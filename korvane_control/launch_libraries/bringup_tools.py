"""Launch descriptions of the robot's lidars, IMU transform and navigation parameters.

The maker's launch files call these inside the launch process with the parameter section of
params.yaml (`load_ros_params`). Messages are whole lines on standard output beginning with
"[bringup_tools] ". Conversions are Python's own: bool() for truth values, float() for numbers,
int() for integers and str() for texts, so a float's text is its shortest round-trip form.
"""

import json
import math
import os
import tempfile

import yaml
from launch_ros.actions import LifecycleNode
from launch_ros.actions import Node

_DEFAULT_LIDARS = [
    {
        'port': '/dev/port1',
        'frame_id': 'laser1_frame',
        'x': 0.144,
        'y': 0.0,
        'z': 0.02,
        'yaw': 0.0,
        'angle_min': -70.0,
        'angle_max': 70.0,
        'range_min': 0.03,
        'range_max': 12.0,
        'baudrate': 230400,
        'frequency': 10.0,
        'sample_rate': 4,
    },
    {
        'port': '/dev/port2',
        'frame_id': 'laser2_frame',
        'x': -0.144,
        'y': 0.0,
        'z': 0.02,
        'yaw': math.pi,
        'angle_min': -70.0,
        'angle_max': 70.0,
        'range_min': 0.03,
        'range_max': 12.0,
        'baudrate': 230400,
        'frequency': 10.0,
        'sample_rate': 4,
    },
]

_DEFAULT_IMU = {
    'enabled': True,
    'x': 0.0924043,
    'y': -0.061896,
    'z': 0.1511,
    'qx': 0.0,
    'qy': 0.0,
    'qz': 0.0,
    'qw': 1.0,
}

_TWO_PI = 2.0 * math.pi
_CONVERSION_ERRORS = (TypeError, ValueError, OverflowError)


def _say(text):
    print('[bringup_tools] ' + text, flush=True)


def _map_entry(parent, key, where):
    """`parent[key]`, the empty map when absent; a value that is no map fails."""
    value = parent.get(key, {})
    if not isinstance(value, dict):
        raise TypeError('{}{} is not a map: {!r}'.format(where, key, value))
    return value


def _robot_map(ros_params):
    """The section's `robot` map; absent or false by truth value counts as the empty map."""
    robot = ros_params.get('robot') or {}
    if not isinstance(robot, dict):
        raise TypeError('robot is not a map: {!r}'.format(robot))
    return robot


def _text_path(value, what):
    # os.path would take a number for an open file descriptor.
    if not isinstance(value, str):
        raise TypeError('{} is not a text: {!r}'.format(what, value))
    return value


def load_ros_params():
    """Return `control_server` / `ros__parameters` of the file named by KORVANE_PARAMS_FILE."""
    path = os.environ.get('KORVANE_PARAMS_FILE', '')
    if not path or not os.path.exists(path):
        return {}
    with open(path) as params_file:
        document = yaml.safe_load(params_file)
    document = document or {}
    if not isinstance(document, dict):
        raise TypeError('{}: the top level is not a map'.format(path))
    control_server = _map_entry(document, 'control_server', path + ': ')
    return control_server.get('ros__parameters', {})


def _load_lidars(ros_params):
    """The enabled lidar entries of `lidars_json`, or None when the key gives no list."""
    text = ros_params.get('lidars_json', '')
    if not text:
        return None
    try:
        parsed = json.loads(text)
    except (TypeError, ValueError) as error:
        _say('Invalid lidars_json ({}); using defaults'.format(error))
        return None
    if not isinstance(parsed, list):
        _say('lidars_json is not an array; using defaults')
        return None
    return [entry for entry in parsed if isinstance(entry, dict) and entry.get('enabled', True)]


def _effective_lidars(ros_params):
    lidars = _load_lidars(ros_params)
    if lidars is None:
        _say('No lidars_json in params \u2014 using hardcoded defaults')
        return _DEFAULT_LIDARS
    return lidars


def _yaw_radians(lidar, default):
    """The entry's yaw in radians; magnitudes above 2 pi were given in degrees."""
    try:
        yaw = float(lidar.get('yaw', default))
    except _CONVERSION_ERRORS:
        return default
    if abs(yaw) > _TWO_PI:
        return yaw * math.pi / 180.0
    return yaw


def _angle_half_width_deg(lidar):
    """Half the entry's field of view in degrees; 103.0 when a limit is no number."""
    try:
        angle_max = float(lidar.get('angle_max', 103.0))
        angle_min = float(lidar.get('angle_min', -103.0))
    except _CONVERSION_ERRORS:
        return 103.0
    return max(abs(angle_min), abs(angle_max))


def _static_transform(name, arguments):
    return Node(package='tf2_ros', executable='static_transform_publisher', name=name,
                arguments=arguments)


def _lidar_actions(lidar, n, scan_topic):
    frame = lidar.get('frame_id', 'laser{}_frame'.format(n))
    yaw = _yaw_radians(lidar, 0.0 if n == 1 else math.pi)
    transform = _static_transform('tf_laser{}'.format(n), [
        str(float(lidar.get('x', 0.0))),
        str(float(lidar.get('y', 0.0))),
        str(float(lidar.get('z', 0.02))),
        '0',
        '0',
        str(math.sin(yaw / 2.0)),
        str(math.cos(yaw / 2.0)),
        'base_link',
        frame,
    ])
    driver_parameters = {
        'port': str(lidar.get('port', '/dev/port{}'.format(n))),
        'frame_id': frame,
        'angle_min': float(lidar.get('angle_min', -70.0)),
        'angle_max': float(lidar.get('angle_max', 70.0)),
        'range_min': float(lidar.get('range_min', 0.03)),
        'range_max': float(lidar.get('range_max', 12.0)),
        'baudrate': int(lidar.get('baudrate', 230400)),
        'frequency': float(lidar.get('frequency', 10.0)),
        'sample_rate': int(lidar.get('sample_rate', 4)),
        'lidar_type': 1,
        'device_type': 0,
        'intensity_bit': 8,
        'abnormal_check_count': 4,
        'fixed_resolution': True,
        'reversion': True,
        'inverted': True,
        'auto_reconnect': True,
        'isSingleChannel': False,
        'intensity': True,
        'support_motor_dtr': False,
        'invalid_range_is_inf': False,
        'ignore_array': '',
    }
    driver = LifecycleNode(
        package='ydlidar_ros2_driver', executable='ydlidar_ros2_driver_node',
        name='ydlidar{}'.format(n), namespace='', output='screen', emulate_tty=True,
        parameters=[driver_parameters], remappings=[('scan', scan_topic)])
    return [transform, driver]


def _retimer_action(ros_params):
    offset = float(_robot_map(ros_params).get('scan_stamp_offset', 0.0))
    return Node(package='korvane_control', executable='scan_retimer_node',
                name='single_lidar_scan_retimer', output='screen',
                parameters=[{'stamp_offset': offset}],
                remappings=[('scan_in', '/scan_raw'), ('scan_out', '/scan')])


def _fusion_actions(front, back, merger_params_file):
    front_yaw = _yaw_radians(front, 0.0)
    back_yaw = _yaw_radians(back, math.pi)
    half_width = max(_angle_half_width_deg(front), _angle_half_width_deg(back))
    range_min = min(float(front.get('range_min', 0.05)), float(back.get('range_min', 0.05)))
    range_max = max(float(front.get('range_max', 12.0)), float(back.get('range_max', 12.0)))
    params_file = os.path.join(os.path.dirname(merger_params_file), 'cpp', 'scan_fusion',
                               'params.yaml')
    # The map comes after the file so that its nine values win over the file's.
    fusion = Node(package='korvane_control', executable='scan_fusion_node', name='scan_fusion',
                  output='screen',
                  parameters=[params_file, {
                      'front.x': float(front.get('x', 0.0)),
                      'front.y': float(front.get('y', 0.0)),
                      'front.yaw': front_yaw,
                      'back.x': float(back.get('x', 0.0)),
                      'back.y': float(back.get('y', 0.0)),
                      'back.yaw': back_yaw,
                      'valid_half_angle_deg': half_width,
                      'range_min': range_min,
                      'range_max': range_max,
                  }],
                  remappings=[('/front/scan', '/scan1'), ('/back/scan', '/scan2'),
                              ('/scan', '/merged_scan')])
    merged_transform = _static_transform('tf_base_scan', [
        '0', '0', str(float(front.get('z', 0.1083))), '0', '0', '0', '1', 'base_link',
        'base_scan'])
    return [fusion, merged_transform]


def build_lidar_nodes(ros_params, merger_params_file, pointcloud_params_file):
    """Return (launch actions of the lidars and their preprocessing, the robot's scan topic).

    `pointcloud_params_file` is accepted for the launch files' sake and not used.
    """
    lidars = _effective_lidars(ros_params)
    count = len(lidars)
    scan_topic = '/merged_scan' if count >= 2 else '/scan'
    actions = []
    for n, lidar in enumerate(lidars, start=1):
        driver_topic = '/scan{}'.format(n) if count > 1 else '/scan_raw'
        actions.extend(_lidar_actions(lidar, n, driver_topic))
    if count == 1:
        actions.append(_retimer_action(ros_params))
    elif count >= 2:
        actions.extend(_fusion_actions(lidars[0], lidars[1], merger_params_file))
    return actions, scan_topic


def build_imu_tf(ros_params):
    """Return (the base_link to imu_link transform action, True), or (None, False) if disabled."""
    imu = dict(_DEFAULT_IMU)
    imu.update(_map_entry(ros_params, 'imu', ''))
    if not imu['enabled']:
        _say('IMU disabled \u2014 skipping imu_tf')
        return None, False
    # Passed on as given: the quaternion is neither normalised nor checked.
    arguments = [str(float(imu[key])) for key in ('x', 'y', 'z', 'qx', 'qy', 'qz', 'qw')]
    return _static_transform('tf_imu', arguments + ['base_link', 'imu_link']), True


def _given(value):
    return value is not None


def _or_default(value, default):
    return value if value else default


def build_nav2_overrides(ros_params):
    """Return the robot's Nav2 parameter overrides, laid out like a parameter file."""
    robot = _robot_map(ros_params)
    if not robot:
        return {}
    footprint = robot.get('footprint', '')
    max_vel_x = robot.get('max_vel_x')
    max_vel_angular = robot.get('max_vel_angular')
    xy_tolerance = robot.get('xy_goal_tolerance')
    yaw_tolerance = robot.get('yaw_goal_tolerance')
    route_graph = robot.get('route_graph', '')
    scan_topic = robot.get('scan_topic', '')
    motion_control = _map_entry(ros_params, 'motion_control', '')

    overrides = {}
    if scan_topic:
        overrides['amcl'] = {'ros__parameters': {'scan_topic': scan_topic}}

    local_costmap = {}
    global_costmap = {}
    if footprint:
        local_costmap['footprint'] = footprint
        global_costmap['footprint'] = footprint
    if scan_topic:
        global_costmap['obstacle_layer'] = {'front_laser': {'topic': scan_topic}}
    if local_costmap:
        overrides['local_costmap'] = {'local_costmap': {'ros__parameters': local_costmap}}
    if global_costmap:
        overrides['global_costmap'] = {'global_costmap': {'ros__parameters': global_costmap}}

    controller = {}
    if _given(max_vel_x):
        controller['FollowPath'] = {'desired_linear_vel': float(max_vel_x)}
    if _given(max_vel_angular):
        follow_path = dict(controller.get('FollowPath', {}))
        follow_path['rotate_to_heading_angular_vel'] = float(_or_default(max_vel_angular, 1.0))
        controller['FollowPath'] = follow_path
    if _given(xy_tolerance) or _given(yaw_tolerance):
        controller['goal_checker'] = {
            'xy_goal_tolerance': float(_or_default(xy_tolerance, 0.3)),
            'yaw_goal_tolerance': float(_or_default(yaw_tolerance, 0.25)),
        }
    if controller:
        overrides['controller_server'] = {'ros__parameters': controller}
    if _given(max_vel_angular):
        overrides['behavior_server'] = {'ros__parameters': {
            'max_rotational_vel': float(_or_default(max_vel_angular, 1.0))}}

    if (motion_control.get('smoother_mode') == 'nav' and _given(max_vel_x)
            and _given(max_vel_angular)):
        vx = float(max_vel_x)
        wz = float(max_vel_angular)
        holonomic = bool(_map_entry(ros_params, 'mecanum_drive_component', '').get(
            'enabled', False))
        if not holonomic:
            holonomic = bool(_map_entry(ros_params, 'x_drive_component', '').get(
                'enabled', False))
        vy = vx if holonomic else 0.0
        # Negated element by element: a non-holonomic base gets -0.0 as its lateral minimum.
        overrides['velocity_smoother'] = {'ros__parameters': {
            'max_velocity': [vx, vy, wz],
            'min_velocity': [-vx, -vy, -wz],
        }}

    if route_graph and os.path.exists(_text_path(route_graph, 'robot.route_graph')):
        overrides['route_server'] = {'ros__parameters': {'graph_filepath': route_graph}}
    return overrides


def _deep_merge(base, overrides):
    """Merge `overrides` into `base` in place: maps merge key by key, anything else replaces."""
    for key, value in overrides.items():
        if isinstance(base.get(key), dict) and isinstance(value, dict):
            _deep_merge(base[key], value)
        else:
            base[key] = value


class _QuotedText(str):
    """A text value written quoted, so that a ROS 2 parameter reader keeps it a text."""


class _ParamFileDumper(yaml.SafeDumper):

    def ignore_aliases(self, data):
        # The ROS 2 parameter reader refuses YAML aliases; repeat shared values instead.
        return True


def _represent_quoted(dumper, data):
    return dumper.represent_scalar('tag:yaml.org,2002:str', str(data), style="'")


_ParamFileDumper.add_representer(_QuotedText, _represent_quoted)


def _quote_texts(value):
    """A copy of `value` whose text values (not map keys) are written quoted.

    Plain, a text such as y, n or 10 would be typed as a boolean or a number by the ROS 2
    parameter reader, whose typing differs from YAML 1.1's.
    """
    if isinstance(value, dict):
        return {key: _quote_texts(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_quote_texts(item) for item in value]
    if isinstance(value, str):
        return _QuotedText(value)
    return value


def merge_nav2_params(base_params_file, ros_params):
    """Return the Nav2 parameter file to use: the base file, or a new merged copy of it."""
    overrides = build_nav2_overrides(ros_params)
    if not overrides or not os.path.isfile(_text_path(base_params_file, 'base_params_file')):
        return base_params_file
    with open(base_params_file) as base_file:
        document = yaml.safe_load(base_file)
    document = document or {}
    if not isinstance(document, dict):
        raise TypeError('{}: the top level is not a map'.format(base_params_file))
    _deep_merge(document, overrides)
    text = yaml.dump(_quote_texts(document), Dumper=_ParamFileDumper, default_flow_style=False,
                     sort_keys=True)
    # mkstemp creates the file exclusively, readable and writable by this user only.
    handle, merged_path = tempfile.mkstemp(suffix='.yaml')
    with os.fdopen(handle, 'w', encoding='utf-8') as merged_file:
        merged_file.write(text)
    _say('Merged nav2 overrides into ' + merged_path)
    return merged_path
