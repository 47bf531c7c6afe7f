"""The launch context: what substitutions are resolved against."""


class LaunchContext:
    """Holds the launch configurations of a running launch."""

    def __init__(self, *, argv=None, noninteractive=False):
        self.__argv = [] if argv is None else list(argv)
        self.__noninteractive = noninteractive
        self.__launch_configurations = {}

    @property
    def argv(self):
        return self.__argv

    @property
    def noninteractive(self):
        return self.__noninteractive

    @property
    def launch_configurations(self):
        """The map from launch-configuration name to its text value; callers may change it."""
        return self.__launch_configurations
