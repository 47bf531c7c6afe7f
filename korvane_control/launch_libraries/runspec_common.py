"""Run specification of one robot run: validation, the run environment and launch inclusion.

The maker's launch files call these while they build the launch description, inside the launch
process. Nothing is caught here: a failure aborts the launch, which is what a bad run
specification must do.
"""

import json
import os

from ament_index_python.packages import get_package_share_directory
from launch.actions import IncludeLaunchDescription
from launch.actions import SetEnvironmentVariable
from launch.launch_description_sources import PythonLaunchDescriptionSource
from launch.substitutions import LaunchConfiguration

_REQUIRED_KEYS = ('runId', 'projectId', 'projectName', 'mode', 'paths', 'features')
_REQUIRED_PATHS = ('project', 'params', 'hardware')


def load_run_spec(context):
    """Resolve the launch argument `run_spec`, validate the file it names and return its map."""
    path = os.path.realpath(LaunchConfiguration('run_spec').perform(context))
    if not os.path.isfile(path):
        raise RuntimeError('Tarvos run specification does not exist: ' + path)
    with open(path, encoding='utf-8') as spec_file:
        spec = json.load(spec_file)
    if not isinstance(spec, dict):
        raise TypeError(path + ': the run specification is not a JSON object')
    # Numeric equality on purpose: 1, 1.0 and true pass; "1" does not.
    if spec.get('schemaVersion') != 1:
        raise RuntimeError('Unsupported Tarvos run specification schema')
    for key in _REQUIRED_KEYS:
        if key not in spec:
            raise RuntimeError('Tarvos run specification is missing ' + key)
    paths = spec['paths']
    if not isinstance(paths, dict):
        raise TypeError(path + ': paths of the run specification is not a JSON object')
    for member in _REQUIRED_PATHS:
        value = paths.get(member)
        if not isinstance(value, str) or not value or not os.path.exists(value):
            raise RuntimeError('Tarvos run specification path is invalid: {}={!r}'.format(
                member, value))
    return spec


def _switch(value):
    return '1' if value else '0'


def _optional_path(value):
    return value if value else ''


def apply_run_environment(spec):
    """Set the 31 run variables in this process's environment and return them as actions."""
    paths = spec['paths']
    features = spec['features']
    navigation = spec['navigation']
    camera = spec['camera']
    # Every value is computed before the first one is set, so a missing key sets nothing.
    values = [
        ('TARVOS_RUN_ID', spec['runId']),
        ('PROJECT_ID', spec['projectId']),
        ('PROJECT_NAME', spec['projectName']),
        ('TARVOS_MAPS_DIR', os.path.join(paths['project'], 'maps')),
        ('KORVANE_PARAMS_FILE', paths['params']),
        ('KORVANE_HW_FILE', paths['hardware']),
        ('TARVOS_USE_NAV2', _switch(features['navigation'])),
        ('TARVOS_USE_SLAM', _switch(features['mapping'])),
        ('TARVOS_USE_RILO', _switch(features['rilo'])),
        ('TARVOS_RILO_LIDAR', _switch(features['riloLidar'])),
        ('TARVOS_USE_CAMERA', _switch(features['camera'])),
        ('TARVOS_USE_VISION', _switch(features['vision'])),
        ('TARVOS_NAV_LOCALIZATION_MODE', navigation['localizationMode']),
        ('TARVOS_TAG_LOCALIZATION_ONLY', _switch(features['tagLocalizationOnly'])),
        ('TARVOS_LIDAR_LOCALIZATION_ONLY', _switch(features['lidarLocalizationOnly'])),
        # Number texts are the JSON value's own text: 60 stays "60", 60.0 stays "60.0".
        ('TARVOS_TAG_CAMERA_X', str(navigation['cameraX'])),
        ('TARVOS_TAG_CAMERA_Y', str(navigation['cameraY'])),
        ('TARVOS_TAG_CAMERA_YAW_DEG', str(navigation['cameraYawDeg'])),
        ('TARVOS_MAP_YAML', _optional_path(paths.get('mapYaml'))),
        ('TARVOS_NAV_PARAMS_FILE', _optional_path(paths.get('navParams'))),
        ('TARVOS_GRAPH_FILE', _optional_path(paths.get('routeGraph'))),
        ('TARVOS_TAGS_YAML', _optional_path(paths.get('tagsYaml'))),
        ('TARVOS_TAGROUTE_PARAMS_FILE', _optional_path(paths.get('tagrouteParams'))),
        ('TARVOS_VISION_PIPELINE_FILE', _optional_path(paths.get('visionPipeline'))),
        ('TARVOS_CAMERA_CALIBRATION_FILE', _optional_path(paths.get('cameraCalibration'))),
        ('TARVOS_BIRDSEYE_HEIGHT_M', str(camera['heightM'])),
        ('TARVOS_BIRDSEYE_CAMERA_PITCH_DEG', str(camera['pitchDeg'])),
        ('TARVOS_BIRDSEYE_X_OFFSET_M', str(camera['xOffsetM'])),
        ('TARVOS_BIRDSEYE_Y_OFFSET_M', str(camera['yOffsetM'])),
        ('TARVOS_BIRDSEYE_PPM', str(camera['outputPpm'])),
        ('TARVOS_BIRDSEYE_MAX_RANGE_M', str(camera['maxRangeM'])),
    ]
    # The launch process's own environment first, so that readers later in this process (the
    # parameter-file reader) see the run; a value that is not a text stops here with a
    # TypeError, leaving the variables before it set.
    for name, value in values:
        os.environ[name] = value
    return [SetEnvironmentVariable(name, value) for name, value in values]


def include_launch(package, launch_file, launch_arguments=None):
    """Return the inclusion of `launch_file` from the `launch` folder of `package`'s share."""
    path = os.path.join(get_package_share_directory(package), 'launch', launch_file)
    arguments = launch_arguments if launch_arguments else {}
    if not isinstance(arguments, dict):
        raise TypeError('launch_arguments is not a map: {!r}'.format(arguments))
    # The pairs in the map's order, values unconverted.
    pairs = list(arguments.items())
    return IncludeLaunchDescription(PythonLaunchDescriptionSource(path), launch_arguments=pairs)
