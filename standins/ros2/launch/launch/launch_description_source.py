"""Base class of launch description sources."""


class LaunchDescriptionSource:
    """Where an included launch description comes from."""

    def __init__(self, launch_description=None, location='<string>', method='interpreted'):
        self.__launch_description = launch_description
        self.__location = location
        self.__method = method

    @property
    def location(self):
        return self.__location

    @property
    def method(self):
        return self.__method
