"""The action that sets an environment variable for what the launch starts afterwards."""

from ..action import Action
from ..utilities import normalize_to_list_of_substitutions


class SetEnvironmentVariable(Action):

    def __init__(self, name, value, **kwargs):
        super().__init__(**kwargs)
        self.__name = normalize_to_list_of_substitutions(name)
        self.__value = normalize_to_list_of_substitutions(value)

    @property
    def name(self):
        return self.__name

    @property
    def value(self):
        return self.__value
