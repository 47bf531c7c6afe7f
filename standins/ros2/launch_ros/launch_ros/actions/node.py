"""The action that describes a ROS node process."""

from launch import Action
from launch import Substitution
from launch.utilities import ensure_argument_type
from launch.utilities import normalize_to_list_of_substitutions

# The keywords a node action passes on to the process action beneath it (Humble's
# ExecuteProcess and ExecuteLocal) and to the action base; nothing else is accepted.
_PROCESS_KEYWORDS = (
    'prefix', 'cwd', 'env', 'additional_env', 'shell', 'sigterm_timeout', 'sigkill_timeout',
    'emulate_tty', 'output', 'output_format', 'cached_output', 'log_cmd', 'on_exit', 'respawn',
    'respawn_delay', 'condition',
)
_ACTION_KEYWORDS = ('condition',)
_SCALARS = (bool, int, float, str)


def _check_parameter_value(name, value):
    if isinstance(value, dict):
        _check_parameter_map(value, name + '.')
        return
    if isinstance(value, (_SCALARS, Substitution)):
        return
    if isinstance(value, (list, tuple)):
        kinds = set()
        for item in value:
            if isinstance(item, bool):
                kinds.add(bool)
            elif isinstance(item, (int, float)):
                kinds.add(float)
            elif isinstance(item, (str, Substitution)):
                kinds.add(str)
            else:
                kinds.add(None)
        if None not in kinds and len(kinds) <= 1:
            return
    raise TypeError("parameter '{}': value {!r} of type '{}' is neither a text, a number, a "
                    "boolean nor a list of one kind of those".format(
                        name, value, type(value).__name__))


def _check_parameter_map(parameters, prefix=''):
    for key, value in parameters.items():
        if not isinstance(key, (str, Substitution)):
            raise TypeError("parameter name {!r} is not a text".format(key))
        _check_parameter_value(prefix + str(key), value)


def _check_parameters(parameters):
    ensure_argument_type(parameters, list, 'parameters', 'Node')
    for item in parameters:
        if isinstance(item, dict):
            _check_parameter_map(item)
        else:
            # Anything else names a parameter file.
            normalize_to_list_of_substitutions(item)


def _check_remappings(remappings):
    for rule in remappings:
        if not isinstance(rule, (list, tuple)) or len(rule) != 2:
            raise TypeError('remapping rule {!r} is not a (from, to) pair'.format(rule))
        normalize_to_list_of_substitutions(rule[0])
        normalize_to_list_of_substitutions(rule[1])


def _check_texts(items, what):
    if isinstance(items, (str, Substitution)) or not hasattr(items, '__iter__'):
        raise TypeError("'{}' must be a list of texts, got '{}'".format(
            what, type(items).__name__))
    for item in items:
        normalize_to_list_of_substitutions(item)


class Node(Action):

    def __init__(self, *, executable, package=None, name=None, namespace=None, exec_name=None,
                 parameters=None, remappings=None, ros_arguments=None, arguments=None,
                 **kwargs):
        unknown = sorted(set(kwargs) - set(_PROCESS_KEYWORDS))
        if unknown:
            raise TypeError("__init__() got an unexpected keyword argument '{}'".format(
                unknown[0]))
        super().__init__(**{k: v for k, v in kwargs.items() if k in _ACTION_KEYWORDS})
        normalize_to_list_of_substitutions(executable)
        for optional in (package, name, namespace, exec_name):
            if optional is not None:
                normalize_to_list_of_substitutions(optional)
        if parameters is not None:
            _check_parameters(parameters)
        if remappings is not None:
            remappings = list(remappings)
            _check_remappings(remappings)
        if ros_arguments is not None:
            _check_texts(ros_arguments, 'ros_arguments')
        if arguments is not None:
            _check_texts(arguments, 'arguments')
        if 'emulate_tty' in kwargs:
            ensure_argument_type(kwargs['emulate_tty'], bool, 'emulate_tty', 'Node')
        if 'output' in kwargs:
            normalize_to_list_of_substitutions(kwargs['output'])
        self.__package = package
        self.__executable = executable

    @property
    def node_package(self):
        return self.__package

    @property
    def node_executable(self):
        return self.__executable
