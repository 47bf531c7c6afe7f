"""Base class of launch actions."""


class Action:
    """A launch action; the stand-in describes and runs nothing."""

    def __init__(self, *, condition=None):
        self.__condition = condition

    @property
    def condition(self):
        return self.__condition
