"""Run specification: loading and validation, the run environment, launch inclusion."""

import json
import os

import pytest
from ament_index_python.packages import PackageNotFoundError
from launch import LaunchContext
from launch.substitutions.substitution_failure import SubstitutionFailure

import launch_actions
from runspec_common import apply_run_environment
from runspec_common import include_launch
from runspec_common import load_run_spec

pytestmark = pytest.mark.usefixtures('recorded_launch_actions')

# The run environment, in the order in which it is set and returned.
RUN_VARIABLES = [
    'TARVOS_RUN_ID', 'PROJECT_ID', 'PROJECT_NAME', 'TARVOS_MAPS_DIR', 'KORVANE_PARAMS_FILE',
    'KORVANE_HW_FILE', 'TARVOS_USE_NAV2', 'TARVOS_USE_SLAM', 'TARVOS_USE_RILO',
    'TARVOS_RILO_LIDAR', 'TARVOS_USE_CAMERA', 'TARVOS_USE_VISION',
    'TARVOS_NAV_LOCALIZATION_MODE', 'TARVOS_TAG_LOCALIZATION_ONLY',
    'TARVOS_LIDAR_LOCALIZATION_ONLY', 'TARVOS_TAG_CAMERA_X', 'TARVOS_TAG_CAMERA_Y',
    'TARVOS_TAG_CAMERA_YAW_DEG', 'TARVOS_MAP_YAML', 'TARVOS_NAV_PARAMS_FILE',
    'TARVOS_GRAPH_FILE', 'TARVOS_TAGS_YAML', 'TARVOS_TAGROUTE_PARAMS_FILE',
    'TARVOS_VISION_PIPELINE_FILE', 'TARVOS_CAMERA_CALIBRATION_FILE', 'TARVOS_BIRDSEYE_HEIGHT_M',
    'TARVOS_BIRDSEYE_CAMERA_PITCH_DEG', 'TARVOS_BIRDSEYE_X_OFFSET_M',
    'TARVOS_BIRDSEYE_Y_OFFSET_M', 'TARVOS_BIRDSEYE_PPM', 'TARVOS_BIRDSEYE_MAX_RANGE_M',
]


@pytest.fixture
def site(tmp_path):
    """A project folder with its parameter and hardware files."""
    (tmp_path / 'proj').mkdir()
    (tmp_path / 'params.yaml').write_text('{}\n')
    (tmp_path / 'hardware.yaml').write_text('{}\n')
    return tmp_path


def valid_spec(site):
    return {
        'schemaVersion': 1,
        'runId': 'run-7',
        'projectId': 'p-1',
        'projectName': 'Demo',
        'mode': 'run',
        'extra': {'kept': True},
        'paths': {
            'project': str(site / 'proj'),
            'params': str(site / 'params.yaml'),
            'hardware': str(site / 'hardware.yaml'),
            'mapYaml': 'maps/site.yaml',
            'navParams': '/data/nav2.yaml',
            'routeGraph': None,
            'tagsYaml': '',
            'tagrouteParams': False,
            'visionPipeline': 0,
        },
        'features': {
            'navigation': True, 'mapping': False, 'rilo': 'false', 'riloLidar': 0,
            'camera': None, 'vision': 1, 'tagLocalizationOnly': '',
            'lidarLocalizationOnly': [1],
        },
        'navigation': {'localizationMode': 'tag', 'cameraX': 0.15, 'cameraY': 0,
                       'cameraYawDeg': -90},
        'camera': {'heightM': 0.0, 'pitchDeg': '35', 'xOffsetM': None, 'yOffsetM': 1e-05,
                   'outputPpm': 200, 'maxRangeM': 2e2},
    }


def context_for(run_spec):
    context = LaunchContext()
    context.launch_configurations['run_spec'] = run_spec
    return context


def load_text(site, text, name='spec.json'):
    path = site / name
    path.write_bytes(text.encode('utf-8') if isinstance(text, str) else text)
    return load_run_spec(context_for(str(path)))


def load_spec(site, spec):
    return load_text(site, json.dumps(spec))


# --- load_run_spec ------------------------------------------------------------------------

def test_a_valid_specification_comes_back_whole(site):
    spec = valid_spec(site)
    assert load_spec(site, spec) == spec


def test_files_that_are_not_regular_files_name_the_resolved_path(site, monkeypatch):
    (site / 'real.json').write_text(json.dumps(valid_spec(site)))
    os.symlink(site / 'real.json', site / 'good_link.json')
    os.symlink(site / 'gone' / 'target.json', site / 'broken_link.json')
    monkeypatch.chdir(site)
    real_site = os.path.realpath(site)
    cases = [
        (str(site / 'proj'), os.path.join(real_site, 'proj')),
        (str(site / 'missing.json'), os.path.join(real_site, 'missing.json')),
        ('sub/../missing.json', os.path.join(real_site, 'missing.json')),
        ('', real_site),
        (str(site / 'broken_link.json'), os.path.join(real_site, 'gone', 'target.json')),
    ]
    for run_spec, resolved in cases:
        with pytest.raises(RuntimeError) as failure:
            load_run_spec(context_for(run_spec))
        assert str(failure.value) == 'Tarvos run specification does not exist: ' + resolved
    # A relative path and a link to a good file are accepted.
    assert load_run_spec(context_for('real.json'))['runId'] == 'run-7'
    assert load_run_spec(context_for(str(site / 'good_link.json')))['runId'] == 'run-7'


def test_an_undefined_run_spec_argument_is_the_launch_systems_failure():
    with pytest.raises(SubstitutionFailure):
        load_run_spec(LaunchContext())


@pytest.mark.parametrize('content', [
    b'\xef\xbb\xbf{"schemaVersion": 1}',   # a byte-order mark is no JSON
    b'{"schemaVersion": 1',
    b'',
])
def test_text_that_is_no_json_fails(site, content):
    with pytest.raises(ValueError):
        load_text(site, content)


def test_invalid_utf8_fails(site):
    with pytest.raises(UnicodeDecodeError):
        load_text(site, b'{"runId": "\xff"}')


@pytest.mark.parametrize('content', ['[1, 2]', '"text"', '{"schemaVersion": 1, "runId": "r", '
                                     '"projectId": "p", "projectName": "n", "mode": 1, '
                                     '"paths": [], "features": {}}'])
def test_a_top_level_or_paths_that_is_no_object_fails(site, content):
    with pytest.raises(TypeError):
        load_text(site, content)


@pytest.mark.parametrize('version, accepted', [
    (1, True), (1.0, True), (True, True),
    (2, False), ('1', False), (None, False), (0.999, False), ('absent', False),
])
def test_schema_version_must_equal_one(site, version, accepted):
    spec = valid_spec(site)
    if version == 'absent':
        del spec['schemaVersion']
    else:
        spec['schemaVersion'] = version
    if accepted:
        assert load_spec(site, spec) == spec
    else:
        with pytest.raises(RuntimeError, match='^Unsupported Tarvos run specification schema$'):
            load_spec(site, spec)


def test_the_schema_is_checked_before_the_keys(site):
    with pytest.raises(RuntimeError, match='^Unsupported Tarvos run specification schema$'):
        load_text(site, '{}')


@pytest.mark.parametrize('removed, named', [
    (['features'], 'features'),
    (['features', 'runId'], 'runId'),
    (['mode', 'paths'], 'mode'),
    (['projectName'], 'projectName'),
])
def test_the_first_missing_key_in_table_order_is_named(site, removed, named):
    spec = valid_spec(site)
    for key in removed:
        del spec[key]
    with pytest.raises(RuntimeError) as failure:
        load_spec(site, spec)
    assert str(failure.value) == 'Tarvos run specification is missing ' + named


def test_null_values_count_as_present(site):
    spec = valid_spec(site)
    spec['runId'] = None
    spec['mode'] = None
    assert load_spec(site, spec)['runId'] is None


@pytest.mark.parametrize('changes, literal', [
    ({'params': '/no/such.yaml'}, "params='/no/such.yaml'"),
    ({'hardware': 'absent'}, 'hardware=None'),
    ({'hardware': None}, 'hardware=None'),
    ({'project': ''}, "project=''"),
    ({'project': "it's"}, 'project="it\'s"'),
    ({'project': 'say "it\'s"'}, "project='say \"it\\'s\"'"),
    ({'params': 1.5}, 'params=1.5'),
    ({'params': True}, 'params=True'),
    ({'params': 7}, 'params=7'),
    ({'project': '', 'params': '/no/such.yaml', 'hardware': None}, "project=''"),
])
def test_invalid_paths_name_the_member_and_its_literal(site, changes, literal):
    spec = valid_spec(site)
    for member, value in changes.items():
        if value == 'absent':
            del spec['paths'][member]
        else:
            spec['paths'][member] = value
    with pytest.raises(RuntimeError) as failure:
        load_spec(site, spec)
    assert str(failure.value) == 'Tarvos run specification path is invalid: ' + literal


def test_paths_may_name_directories_and_relative_entries(site, monkeypatch):
    spec = valid_spec(site)
    spec['paths']['params'] = 'proj'
    monkeypatch.chdir(site)
    assert load_spec(site, spec)['paths']['params'] == 'proj'


# --- apply_run_environment ----------------------------------------------------------------

@pytest.fixture
def clean_environment(monkeypatch):
    """Starts without the run variables; whatever a test sets is undone afterwards."""
    for name in RUN_VARIABLES:
        monkeypatch.delenv(name, raising=False)


def run_variables_set():
    return [name for name in RUN_VARIABLES if name in os.environ]


def test_the_run_environment_is_set_and_returned_in_table_order(site, clean_environment):
    os.environ['TARVOS_RUN_ID'] = 'an earlier run'
    spec = valid_spec(site)
    expected = [
        ('TARVOS_RUN_ID', 'run-7'), ('PROJECT_ID', 'p-1'), ('PROJECT_NAME', 'Demo'),
        ('TARVOS_MAPS_DIR', str(site / 'proj') + '/maps'),
        ('KORVANE_PARAMS_FILE', str(site / 'params.yaml')),
        ('KORVANE_HW_FILE', str(site / 'hardware.yaml')),
        ('TARVOS_USE_NAV2', '1'), ('TARVOS_USE_SLAM', '0'), ('TARVOS_USE_RILO', '1'),
        ('TARVOS_RILO_LIDAR', '0'), ('TARVOS_USE_CAMERA', '0'), ('TARVOS_USE_VISION', '1'),
        ('TARVOS_NAV_LOCALIZATION_MODE', 'tag'), ('TARVOS_TAG_LOCALIZATION_ONLY', '0'),
        ('TARVOS_LIDAR_LOCALIZATION_ONLY', '1'),
        ('TARVOS_TAG_CAMERA_X', '0.15'), ('TARVOS_TAG_CAMERA_Y', '0'),
        ('TARVOS_TAG_CAMERA_YAW_DEG', '-90'),
        ('TARVOS_MAP_YAML', 'maps/site.yaml'), ('TARVOS_NAV_PARAMS_FILE', '/data/nav2.yaml'),
        ('TARVOS_GRAPH_FILE', ''), ('TARVOS_TAGS_YAML', ''), ('TARVOS_TAGROUTE_PARAMS_FILE', ''),
        ('TARVOS_VISION_PIPELINE_FILE', ''), ('TARVOS_CAMERA_CALIBRATION_FILE', ''),
        ('TARVOS_BIRDSEYE_HEIGHT_M', '0.0'), ('TARVOS_BIRDSEYE_CAMERA_PITCH_DEG', '35'),
        ('TARVOS_BIRDSEYE_X_OFFSET_M', 'None'), ('TARVOS_BIRDSEYE_Y_OFFSET_M', '1e-05'),
        ('TARVOS_BIRDSEYE_PPM', '200'), ('TARVOS_BIRDSEYE_MAX_RANGE_M', '200.0'),
    ]
    assert [name for name, _ in expected] == RUN_VARIABLES

    actions = apply_run_environment(spec)

    assert [launch_actions.environment_variable(action) for action in actions] == expected
    assert [(name, os.environ.get(name)) for name in RUN_VARIABLES] == expected


@pytest.mark.parametrize('project, maps_dir', [
    ('/data/proj', '/data/proj/maps'),
    ('/data/proj/', '/data/proj/maps'),
    ('', 'maps'),
    ('relative/proj', 'relative/proj/maps'),
])
def test_the_maps_folder_joins_the_project_path(site, clean_environment, project, maps_dir):
    spec = valid_spec(site)
    spec['paths']['project'] = project
    apply_run_environment(spec)
    assert os.environ['TARVOS_MAPS_DIR'] == maps_dir


@pytest.mark.parametrize('value, text', [
    (True, '1'), (False, '0'), ('false', '1'), (0, '0'), (0.0, '0'), (None, '0'), (2, '1'),
    ('', '0'), ({}, '0'), ({'a': 1}, '1'),
])
def test_switches_are_truth_values(site, clean_environment, value, text):
    spec = valid_spec(site)
    spec['features']['mapping'] = value
    apply_run_environment(spec)
    assert os.environ['TARVOS_USE_SLAM'] == text


@pytest.mark.parametrize('json_text, text', [
    ('0', '0'), ('0.0', '0.0'), ('0.15', '0.15'), ('"0.15"', '0.15'), ('null', 'None'),
    ('200', '200'), ('200.0', '200.0'), ('2e2', '200.0'), ('1e-05', '1e-05'),
    ('0.0001', '0.0001'), ('-3', '-3'), ('true', 'True'), ('false', 'False'),
    ('1e16', '1e+16'),
])
def test_number_texts_keep_the_json_form(site, clean_environment, json_text, text):
    spec = valid_spec(site)
    spec['navigation']['cameraX'] = json.loads(json_text)
    spec['camera']['outputPpm'] = json.loads(json_text)
    apply_run_environment(spec)
    assert os.environ['TARVOS_TAG_CAMERA_X'] == text
    assert os.environ['TARVOS_BIRDSEYE_PPM'] == text


@pytest.mark.parametrize('where, key', [
    (None, 'navigation'), (None, 'camera'), (None, 'features'), (None, 'runId'),
    ('features', 'riloLidar'), ('navigation', 'cameraYawDeg'), ('camera', 'maxRangeM'),
    ('paths', 'hardware'),
])
def test_a_missing_key_fails_before_anything_is_set(site, clean_environment, where, key):
    spec = valid_spec(site)
    del (spec if where is None else spec[where])[key]
    with pytest.raises(KeyError, match=key):
        apply_run_environment(spec)
    assert run_variables_set() == []


def test_a_value_that_is_no_text_stops_the_update_at_its_variable(site, clean_environment):
    spec = valid_spec(site)
    spec['navigation']['localizationMode'] = None
    with pytest.raises(TypeError):
        apply_run_environment(spec)
    assert run_variables_set() == RUN_VARIABLES[:12]


@pytest.mark.parametrize('where, key, value', [
    (None, 'runId', None),        # the first variable: nothing is set
    ('paths', 'project', 5),      # fails while the values are computed
])
def test_values_that_fail_first_set_nothing(site, clean_environment, where, key, value):
    spec = valid_spec(site)
    (spec if where is None else spec[where])[key] = value
    with pytest.raises(TypeError):
        apply_run_environment(spec)
    assert run_variables_set() == []


# --- include_launch -----------------------------------------------------------------------

@pytest.fixture
def package_index(tmp_path, monkeypatch):
    """A package index holding the one package demo_pkg; returns its share folder."""
    prefix = tmp_path / 'prefix'
    (prefix / 'share' / 'ament_index' / 'resource_index' / 'packages').mkdir(parents=True)
    (prefix / 'share' / 'ament_index' / 'resource_index' / 'packages' / 'demo_pkg').touch()
    (prefix / 'share' / 'demo_pkg' / 'launch').mkdir(parents=True)
    monkeypatch.setenv('AMENT_PREFIX_PATH', str(prefix))
    return str(prefix / 'share' / 'demo_pkg')


@pytest.mark.parametrize('arguments', [None, {}])
def test_an_inclusion_without_arguments(package_index, arguments):
    action = include_launch('demo_pkg', 'robot.launch.py', arguments)
    assert launch_actions.inclusion(action) == (
        os.path.join(package_index, 'launch', 'robot.launch.py'), ())
    assert launch_actions.inclusion(include_launch('demo_pkg', 'robot.launch.py'))[1] == ()


def test_an_inclusion_passes_the_pairs_in_map_order_unconverted(package_index):
    action = include_launch(package='demo_pkg', launch_file='nav.launch.py',
                            launch_arguments={'use_sim': 'false', 'map': '/m.yaml'})
    assert launch_actions.inclusion(action)[1] == (('use_sim', 'false'), ('map', '/m.yaml'))


def test_an_absolute_launch_file_replaces_the_share_folder(package_index):
    action = include_launch('demo_pkg', '/opt/other/x.launch.py')
    assert launch_actions.inclusion(action)[0] == '/opt/other/x.launch.py'


def test_inclusion_failures(package_index):
    with pytest.raises(TypeError):
        include_launch('demo_pkg', 'a.launch.py', [('use_sim', 'false')])
    with pytest.raises(PackageNotFoundError):
        include_launch('no_such_pkg', 'a.launch.py')
