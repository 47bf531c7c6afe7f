"""The launch libraries and their tests use only modules and names that Humble's launch has.

A stand-in that offered more (a test-only module, say) would let tests pass here that fail at
import on the robot. Every import of `launch` or `launch_ros`, and every attribute taken from
such an imported module, is checked against the public modules and names of Humble's releases
of the two packages.
"""

import ast
import os

import pytest

# Humble's public modules of launch and launch_ros with the names each one exports.
HUMBLE_PUBLIC = {
    'launch': {
        'Action', 'Condition', 'Event', 'EventHandler', 'LaunchContext', 'LaunchDescription',
        'LaunchDescriptionEntity', 'LaunchDescriptionSource', 'LaunchIntrospector',
        'LaunchService', 'SomeActionsType', 'SomeSubstitutionsType', 'Substitution', 'actions',
        'conditions', 'event_handlers', 'events', 'launch_description_sources', 'logging',
        'substitutions', 'utilities',
    },
    'launch.actions': {
        'DeclareLaunchArgument', 'EmitEvent', 'ExecuteProcess', 'GroupAction',
        'IncludeLaunchDescription', 'LogInfo', 'OpaqueFunction', 'RegisterEventHandler',
        'SetEnvironmentVariable', 'SetLaunchConfiguration', 'TimerAction',
        'UnsetEnvironmentVariable',
    },
    'launch.launch_description_sources': {
        'AnyLaunchDescriptionSource', 'FrontendLaunchDescriptionSource',
        'PythonLaunchDescriptionSource',
    },
    'launch.substitutions': {
        'EnvironmentVariable', 'LaunchConfiguration', 'PathJoinSubstitution', 'PythonExpression',
        'SubstitutionFailure', 'TextSubstitution', 'ThisLaunchFileDir', 'substitution_failure',
    },
    'launch.substitutions.substitution_failure': {'SubstitutionFailure'},
    'launch.utilities': {
        'ensure_argument_type', 'normalize_to_list_of_substitutions', 'perform_substitutions',
    },
    'launch_ros': {'actions', 'descriptions', 'substitutions'},
    'launch_ros.actions': {
        'ComposableNodeContainer', 'LifecycleNode', 'LoadComposableNodes', 'Node',
        'PushRosNamespace', 'SetParameter', 'SetRemap',
    },
}

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = os.path.dirname(HERE)


def _checked(module):
    return module.split('.')[0] in ('launch', 'launch_ros')


def _refusal(module, name):
    """Why Humble lacks `name` of `module` (the module itself for a name of None), or None."""
    if module not in HUMBLE_PUBLIC:
        return 'module {} is not public in Humble'.format(module)
    if name is not None and name not in HUMBLE_PUBLIC[module]:
        return '{}.{} is not public in Humble'.format(module, name)
    return None


class _LaunchUses(ast.NodeVisitor):
    """The launch modules and names a source imports or takes from an imported module."""

    def __init__(self):
        self.uses = []    # (line, module, name or None)
        self.bound = {}   # local name -> module it stands for

    def visit_Import(self, node):
        for alias in node.names:
            if _checked(alias.name):
                self.uses.append((node.lineno, alias.name, None))
                local = alias.asname or alias.name.split('.')[0]
                self.bound[local] = alias.name if alias.asname else local

    def visit_ImportFrom(self, node):
        if node.level == 0 and node.module and _checked(node.module):
            for alias in node.names:
                self.uses.append((node.lineno, node.module, alias.name))

    def visit_Attribute(self, node):
        chain = []
        root = node
        while isinstance(root, ast.Attribute):
            chain.append(root.attr)
            root = root.value
        if not (isinstance(root, ast.Name) and root.id in self.bound):
            self.generic_visit(node)
            return
        module = self.bound[root.id]
        for attr in reversed(chain):
            if module + '.' + attr in HUMBLE_PUBLIC:
                module = module + '.' + attr
                continue
            self.uses.append((node.lineno, module, attr))
            break


def refusals(source, file_name='<source>'):
    """Every use in `source` of a launch module or name that Humble lacks."""
    visitor = _LaunchUses()
    tree = ast.parse(source, file_name)
    # Imports first, so that attribute uses see every module name bound in the file.
    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            visitor.visit(node)
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute):
            visitor.visit(node)
    found = []
    for line, module, name in visitor.uses:
        reason = _refusal(module, name)
        if reason is not None:
            found.append('{}:{}: {}'.format(file_name, line, reason))
    return sorted(set(found))


def _sources():
    files = [os.path.join(HERE, f) for f in sorted(os.listdir(HERE)) if f.endswith('.py')]
    files += [os.path.join(LIBRARIES, f) for f in ('bringup_tools.py', 'runspec_common.py')]
    return files


@pytest.mark.parametrize('path', _sources(), ids=os.path.basename)
def test_only_humbles_public_launch_api_is_imported(path):
    with open(path, encoding='utf-8') as source:
        assert refusals(source.read(), os.path.basename(path)) == []


@pytest.mark.parametrize('source, refused', [
    ('from launch.testing.recorded import recorded', ['module launch.testing.recorded']),
    ('import launch.testing', ['module launch.testing']),
    ('import launch_ros.actions\nlaunch_ros.actions.Nodes()', ['launch_ros.actions.Nodes']),
    ('import launch\nlaunch.testing.recorded', ['launch.testing']),
    ('import launch.substitutions as subs\nsubs.LaunchConfiguration', []),
    ('from launch.launch_description_sources import PythonLaunchDescriptionSource', []),
    ('import launch\nx = launch.LaunchContext().launch_configurations', []),
    ('import yaml\nfrom testing import recorded', []),
])
def test_the_scan_finds_what_humble_lacks(source, refused):
    found = refusals(source)
    assert len(found) == len(refused)
    for text, wanted in zip(found, refused):
        assert wanted in text
