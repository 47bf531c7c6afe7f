"""Property tests of the run specification and parameter-file readers on generated input.

A reader of outside files either returns what the file held or stops the launch with one of
the errors its callers expect; no other exception escapes, and a valid file reads back as the
document that was written.
"""

import json
import os

from hypothesis import given
from hypothesis import HealthCheck
from hypothesis import settings
from hypothesis import strategies as st
from launch import LaunchContext
import pytest
import yaml

from bringup_tools import load_ros_params
from runspec_common import load_run_spec

# Short searches in the normal test run, the same examples every run so that a result does not
# depend on the run; tools/fuzz.sh does the long searches for the C++ readers.
SHORT = settings(max_examples=40, deadline=None, derandomize=True, database=None,
                 suppress_health_check=[HealthCheck.function_scoped_fixture])

scalars = (st.none() | st.booleans() | st.integers() |
           st.floats(allow_nan=False, allow_infinity=False) | st.text(max_size=12))
documents = st.recursive(
    scalars,
    lambda inner: (st.lists(inner, max_size=4) |
                   st.dictionaries(st.text(max_size=8), inner, max_size=4)),
    max_leaves=16)


@pytest.fixture
def files(tmp_path, monkeypatch):
    """Writes bytes to one file of the test's folder; names the parameter file for the reader."""
    path = tmp_path / 'input'
    monkeypatch.setenv('KORVANE_PARAMS_FILE', str(path))

    def write(content):
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return path
    write.folder = tmp_path
    return write


def spec_context(path):
    context = LaunchContext()
    context.launch_configurations['run_spec'] = str(path)
    return context


@SHORT
@given(content=st.binary(max_size=200) | documents.map(json.dumps))
def test_any_run_specification_loads_or_stops_with_a_launch_error(files, content):
    path = files(content)
    try:
        spec = load_run_spec(spec_context(path))
    except (RuntimeError, TypeError, ValueError):
        return
    assert isinstance(spec, dict)


@SHORT
@given(extra=st.dictionaries(st.text(max_size=8), documents, max_size=4),
       version=st.sampled_from([1, 1.0, True]))
def test_a_valid_run_specification_reads_back_as_written(files, extra, version):
    existing = str(files.folder)
    spec = dict(extra)
    spec.update({
        'schemaVersion': version, 'runId': 'r', 'projectId': 'p', 'projectName': 'n',
        'mode': 'run', 'features': {},
        'paths': {'project': existing, 'params': existing, 'hardware': existing},
    })
    path = files(json.dumps(spec))
    assert load_run_spec(spec_context(path)) == spec


@SHORT
@given(content=st.binary(max_size=200) | st.text(max_size=200))
def test_any_parameter_file_loads_or_stops_with_a_launch_error(files, content):
    files(content)
    try:
        load_ros_params()
    except (yaml.YAMLError, TypeError, ValueError):
        pass


@SHORT
@given(section=st.dictionaries(st.text(max_size=8), documents, max_size=5))
def test_a_parameter_section_reads_back_as_written(files, section):
    files(yaml.safe_dump({'control_server': {'ros__parameters': section}}))
    assert load_ros_params() == section
    files(yaml.safe_dump({'other_node': {'ros__parameters': section}}))
    assert load_ros_params() == {}


# One line or value of 1 MiB in each file: the reader's result or one of its errors.
LONG = 1 << 20


@pytest.mark.parametrize('content, expected', [
    ('control_server:\n  ros__parameters:\n    v: ' + 'w' * LONG + '\n', {'v': 'w' * LONG}),
    ('control_server:\n  ros__parameters:\n    v: 0.' + '5' * LONG + '\n', {'v': 5 / 9}),
    ('control_server:\n  ros__parameters:\n    v: [' + '1, ' * (LONG // 3) + '1]\n',
     {'v': [1] * (LONG // 3 + 1)}),
    ('control_server:\n  ros__parameters:\n    v: ' + '7' * LONG + '\n', ValueError),
], ids=['text', 'real', 'list', 'integer'])
def test_a_long_line_in_the_parameter_file(files, content, expected):
    files(content)
    if isinstance(expected, type):
        with pytest.raises(expected):
            load_ros_params()
    else:
        assert load_ros_params() == expected


@pytest.mark.parametrize('value, expected', [
    ('"' + 'w' * LONG + '"', 'w' * LONG),
    ('[' + '1, ' * (LONG // 3) + '1]', [1] * (LONG // 3 + 1)),
    ('7' * LONG, ValueError),
], ids=['text', 'list', 'integer'])
def test_a_long_value_in_the_run_specification(files, value, expected):
    existing = json.dumps(str(files.folder))
    path = files(
        '{"schemaVersion": 1, "runId": "r", "projectId": "p", "mode": "run", "features": {}, '
        '"paths": {"project": %s, "params": %s, "hardware": %s}, "projectName": %s}'
        % (existing, existing, existing, value))
    if isinstance(expected, type):
        with pytest.raises(expected):
            load_run_spec(spec_context(path))
    else:
        assert load_run_spec(spec_context(path))['projectName'] == expected
