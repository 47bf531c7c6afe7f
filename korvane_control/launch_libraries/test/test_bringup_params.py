"""Parameter file reader: the control_server parameter section of KORVANE_PARAMS_FILE."""

import math
import os

import pytest
import yaml

from bringup_tools import load_ros_params


@pytest.fixture
def params_file(tmp_path, monkeypatch):
    """Writes the given text as the parameter file and points KORVANE_PARAMS_FILE at it."""
    path = tmp_path / 'params.yaml'

    def write(text):
        path.write_text(text)
        monkeypatch.setenv('KORVANE_PARAMS_FILE', str(path))
        return path
    return write


def section_of(params_file, body):
    params_file('control_server:\n  ros__parameters:\n' + body)
    return load_ros_params()


def test_no_file_gives_the_empty_section(tmp_path, monkeypatch, capsys):
    os.symlink(tmp_path / 'gone.yaml', tmp_path / 'broken.yaml')
    monkeypatch.delenv('KORVANE_PARAMS_FILE', raising=False)
    assert load_ros_params() == {}
    for value in ('', str(tmp_path / 'missing.yaml'), str(tmp_path / 'broken.yaml')):
        monkeypatch.setenv('KORVANE_PARAMS_FILE', value)
        assert load_ros_params() == {}
    assert capsys.readouterr().out == ''


@pytest.mark.parametrize('text', [
    '',
    '# only a comment\n',
    'null\n',
    '[]\n',
    'control_server: {}\n',
    'other_node:\n  ros__parameters:\n    a: 1\n',
    'control_server:\n  other: 1\n',
])
def test_files_without_the_section_give_the_empty_map(params_file, text):
    params_file(text)
    assert load_ros_params() == {}


def test_a_complete_section_comes_back_as_written(params_file):
    section = section_of(params_file, (
        '    lidars_json: \'[{"port": "/dev/ttyUSB0"}]\'\n'
        '    imu:\n'
        '      enabled: true\n'
        '      x: 0.1\n'
        '    robot:\n'
        '      footprint: "[[0.2, 0.2], [-0.2, 0.2]]"\n'
        '      max_vel_x: 1\n'
        '    vardo:\n'
        '      sensors: [front, back]\n'))
    assert section == {
        'lidars_json': '[{"port": "/dev/ttyUSB0"}]',
        'imu': {'enabled': True, 'x': 0.1},
        'robot': {'footprint': '[[0.2, 0.2], [-0.2, 0.2]]', 'max_vel_x': 1},
        'vardo': {'sensors': ['front', 'back']},
    }


@pytest.mark.parametrize('scalar, value', [
    ('no', False), ('No', False), ('NO', False), ('yes', True), ('On', True), ('OFF', False),
    ('true', True), ('False', False),
    ("'no'", 'no'), ('"true"', 'true'), ('y', 'y'), ('n', 'n'), ('Y', 'Y'),
    ('null', None), ('Null', None), ('NULL', None), ('~', None), ('', None),
    ('10', 10), ('0x1A', 26), ('1.5', 1.5), ('1e3', '1e3'), ('1.0e+3', 1000.0),
    ('.inf', math.inf), ('-.Inf', -math.inf),
    ('text', 'text'), ("'10'", '10'),
])
def test_plain_scalars_are_typed_by_yaml_1_1(params_file, scalar, value):
    section = section_of(params_file, '    imu:\n      enabled: ' + scalar + '\n')
    assert section['imu']['enabled'] == value
    assert type(section['imu']['enabled']) is type(value)


def test_nan_is_a_number(params_file):
    assert math.isnan(section_of(params_file, '    x: .nan\n')['x'])


def test_ros_parameters_without_a_value_is_null(params_file):
    params_file('control_server:\n  ros__parameters:\n')
    assert load_ros_params() is None


@pytest.mark.parametrize('text, failure', [
    ('control_server:\n', TypeError),
    ('control_server: [1]\n', TypeError),
    ('- control_server\n', TypeError),
    ('just text\n', TypeError),
    ('control_server: {a: 1\n', yaml.YAMLError),
    ('a: 1\n---\nb: 2\n', yaml.YAMLError),
    ('control_server: !!python/object:os.system {}\n', yaml.YAMLError),
])
def test_malformed_files_fail(params_file, text, failure):
    params_file(text)
    with pytest.raises(failure):
        load_ros_params()


def test_a_directory_fails(tmp_path, monkeypatch):
    monkeypatch.setenv('KORVANE_PARAMS_FILE', str(tmp_path))
    with pytest.raises(OSError):
        load_ros_params()


def test_a_relative_path_counts_from_the_working_directory(params_file, tmp_path, monkeypatch):
    params_file('control_server:\n  ros__parameters:\n    a: 1\n')
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv('KORVANE_PARAMS_FILE', 'params.yaml')
    assert load_ros_params() == {'a': 1}


def test_every_call_reads_the_file_again(params_file):
    assert section_of(params_file, '    a: 1\n') == {'a': 1}
    assert section_of(params_file, '    a: 2\n    b: 3\n') == {'a': 2, 'b': 3}
