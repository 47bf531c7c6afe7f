"""The value of a launch configuration (a launch argument) in the launch context."""

from ..substitution import Substitution
from ..utilities import normalize_to_list_of_substitutions
from .substitution_failure import SubstitutionFailure


def _perform_all(context, subs):
    return ''.join(sub.perform(context) for sub in subs)


class LaunchConfiguration(Substitution):

    def __init__(self, variable_name, *, default=None):
        super().__init__()
        self.__variable_name = normalize_to_list_of_substitutions(variable_name)
        self.__default = None if default is None else normalize_to_list_of_substitutions(default)

    @property
    def variable_name(self):
        return self.__variable_name

    @property
    def default(self):
        return self.__default

    def describe(self):
        return 'LaunchConfig({})'.format(' + '.join(s.describe() for s in self.__variable_name))

    def perform(self, context):
        name = _perform_all(context, self.__variable_name)
        if name in context.launch_configurations:
            return context.launch_configurations[name]
        if self.__default is None:
            raise SubstitutionFailure("launch configuration '{}' does not exist".format(name))
        return _perform_all(context, self.__default)
