"""The source of a launch description written as a Python launch file."""

from ..launch_description_source import LaunchDescriptionSource
from ..utilities import normalize_to_list_of_substitutions


class PythonLaunchDescriptionSource(LaunchDescriptionSource):

    def __init__(self, launch_file_path):
        normalize_to_list_of_substitutions(launch_file_path)
        super().__init__(None, launch_file_path, 'interpreted python launch file')
        self.__launch_file_path = launch_file_path

    @property
    def launch_file_path(self):
        return self.__launch_file_path
