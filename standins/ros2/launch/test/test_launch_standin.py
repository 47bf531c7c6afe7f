"""The launch stand-in resolves and refuses what Humble's launch objects do."""

import pytest

from launch import LaunchContext
from launch.actions import IncludeLaunchDescription
from launch.actions import SetEnvironmentVariable
from launch.launch_description_sources import PythonLaunchDescriptionSource
from launch.substitutions import LaunchConfiguration
from launch.substitutions.substitution_failure import SubstitutionFailure


def performed(substitutions):
    context = LaunchContext()
    return ''.join(sub.perform(context) for sub in substitutions)


def test_launch_configuration_resolves_from_the_context():
    context = LaunchContext()
    context.launch_configurations['run_spec'] = '/tmp/spec.json'
    assert LaunchConfiguration('run_spec').perform(context) == '/tmp/spec.json'
    assert LaunchConfiguration('other', default='fallback').perform(context) == 'fallback'
    with pytest.raises(SubstitutionFailure, match="'other'"):
        LaunchConfiguration('other').perform(context)


def test_set_environment_variable_keeps_texts_and_refuses_other_values():
    action = SetEnvironmentVariable('NAME', 'value')
    assert (performed(action.name), performed(action.value)) == ('NAME', 'value')
    for bad in (1, 0.5, None, True):
        with pytest.raises(TypeError):
            SetEnvironmentVariable('NAME', bad)


def test_include_keeps_a_tuple_of_the_given_items():
    source = PythonLaunchDescriptionSource('/share/pkg/launch/a.launch.py')
    action = IncludeLaunchDescription(source)
    assert action.launch_description_source is source and action.launch_arguments == ()
    pairs = [('a', '1'), ('b', '2')]
    assert IncludeLaunchDescription(source, launch_arguments=pairs).launch_arguments == (
        ('a', '1'), ('b', '2'))
    # A map given directly contributes its keys only, as in Humble.
    assert IncludeLaunchDescription(
        source, launch_arguments={'a': '1'}).launch_arguments == ('a',)
    with pytest.raises(TypeError):
        IncludeLaunchDescription('/share/pkg/launch/a.launch.py')
    with pytest.raises(TypeError):
        IncludeLaunchDescription(source, ())  # launch_arguments is keyword-only



def test_a_source_shows_only_what_humble_shows_before_it_is_expanded():
    source = PythonLaunchDescriptionSource(['/share/', LaunchConfiguration('pkg'), '/a.py'])
    assert source.location == "'/share/' + LaunchConfig('pkg') + '/a.py'"
    assert source.method == 'interpreted python launch file'
    assert not hasattr(source, 'launch_file_path')
    with pytest.raises(TypeError):
        PythonLaunchDescriptionSource(5)
