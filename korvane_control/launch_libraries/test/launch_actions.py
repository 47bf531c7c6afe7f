"""The one place where the tests read what a launch action was built with.

Against the real launch and launch_ros packages only these functions change.
"""

from launch.testing.recorded import recorded


def environment_variable(action):
    """(name, value) of a SetEnvironmentVariable action."""
    fields = recorded(action)
    return fields['name'], fields['value']


def inclusion(action):
    """(launch file path, launch argument pairs) of an IncludeLaunchDescription action."""
    fields = recorded(action)
    return fields['launch_description_source'].launch_file_path, fields['launch_arguments']


def node(action):
    """The options a Node or LifecycleNode action was given, with its action kind as `kind`."""
    fields = recorded(action)
    fields['kind'] = type(action).__name__
    return fields
