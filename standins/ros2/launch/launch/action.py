"""Base class of launch actions."""


class Action:
    """A launch action; the stand-in keeps the arguments it was built with and runs nothing."""

    def __init__(self, *, condition=None):
        self.__condition = condition
        self._recorded = {}

    @property
    def condition(self):
        return self.__condition

    def _record(self, **arguments):
        self._recorded.update(arguments)
