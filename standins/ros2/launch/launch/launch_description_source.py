"""Base class of launch description sources."""

from .utilities import normalize_to_list_of_substitutions


class LaunchDescriptionSource:
    """Where an included launch description comes from."""

    def __init__(self, launch_description=None, location='<string>', method='interpreted'):
        self.__launch_description = launch_description
        self.__location = normalize_to_list_of_substitutions(location)
        self.__method = method

    @property
    def location(self):
        """The location's substitutions described as text; the stand-in never expands it."""
        return ' + '.join(sub.describe() for sub in self.__location)

    @property
    def method(self):
        return self.__method
