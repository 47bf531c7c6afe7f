"""The source of a launch description written as a Python launch file."""

from ..launch_description_source import LaunchDescriptionSource


class PythonLaunchDescriptionSource(LaunchDescriptionSource):

    def __init__(self, launch_file_path):
        super().__init__(None, launch_file_path, 'interpreted python launch file')
