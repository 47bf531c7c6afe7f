"""How the tests read the launch actions that the two modules build.

Only Humble's public launch API is used, so the tests run unchanged against the real `launch`
and `launch_ros`. An environment variable's name and value and an inclusion's arguments are the
actions' own attributes. Humble's node actions keep their options private until they run, and a
Python launch file source keeps its path as a description, so the tests have the modules build
those from recording subclasses of the public classes (`record_actions`), which hand every
argument on to the real class and keep a copy.
"""

from launch import LaunchContext
from launch.launch_description_sources import PythonLaunchDescriptionSource
from launch_ros.actions import LifecycleNode
from launch_ros.actions import Node

import bringup_tools
import runspec_common


def _given(arguments):
    """The keywords an action was given, without those left at None."""
    return {key: value for key, value in arguments.items() if value is not None}


class _RecordedNode(Node):

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.given = _given(kwargs)


class _RecordedLifecycleNode(LifecycleNode):

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.given = _given(kwargs)


class _RecordedPythonSource(PythonLaunchDescriptionSource):

    def __init__(self, launch_file_path):
        super().__init__(launch_file_path)
        self.given_path = launch_file_path


def record_actions(monkeypatch):
    """Have the modules build their node actions and launch file sources as recording ones."""
    monkeypatch.setattr(bringup_tools, 'Node', _RecordedNode)
    monkeypatch.setattr(bringup_tools, 'LifecycleNode', _RecordedLifecycleNode)
    monkeypatch.setattr(runspec_common, 'PythonLaunchDescriptionSource', _RecordedPythonSource)


def _performed(substitutions):
    context = LaunchContext()
    return ''.join(substitution.perform(context) for substitution in substitutions)


def environment_variable(action):
    """(name, value) of a SetEnvironmentVariable action."""
    return _performed(action.name), _performed(action.value)


def inclusion(action):
    """(launch file path, launch argument pairs) of an IncludeLaunchDescription action."""
    return action.launch_description_source.given_path, action.launch_arguments


def node(action):
    """The options a Node or LifecycleNode action was given, with its action kind as `kind`."""
    fields = dict(action.given)
    fields['kind'] = 'LifecycleNode' if isinstance(action, LifecycleNode) else 'Node'
    return fields
