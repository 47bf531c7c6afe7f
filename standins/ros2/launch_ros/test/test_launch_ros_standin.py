"""The launch_ros stand-in takes and refuses the node-action arguments Humble does."""

import pytest

from launch_ros.actions import LifecycleNode
from launch_ros.actions import Node


def test_node_takes_the_options_and_shows_package_and_executable():
    node = Node(package='pkg', executable='exe', name='n', output='screen',
                parameters=['/p.yaml', {'a': 1.0, 'b': {'c': [1, 2.5]}, 'd': ''}],
                remappings=[('x', '/y')], arguments=['1', '2'])
    assert node.node_package == 'pkg' and node.node_executable == 'exe'
    # Humble keeps the other options private until the node runs.
    for stand_in_only in ('parameters', 'remappings', 'arguments', '_recorded'):
        assert not hasattr(node, stand_in_only)


@pytest.mark.parametrize('kwargs', [
    dict(),                                               # executable is required
    dict(executable='e', unknown_option=1),               # not an ExecuteProcess keyword
    dict(executable='e', cmd=['x']),                      # the node builds its own command
    dict(executable='e', parameters={'a': 1}),            # parameters must be a list
    dict(executable='e', parameters=[{'a': None}]),
    dict(executable='e', parameters=[{'a': [1, 'x']}]),   # lists of one kind only
    dict(executable='e', parameters=[{'a': object()}]),
    dict(executable='e', arguments=[0.5]),                # arguments are texts
    dict(executable='e', arguments='abc'),
    dict(executable='e', remappings=[('only',)]),
    dict(executable='e', remappings=[('a', 1)]),
    dict(executable='e', emulate_tty='yes'),
    dict(executable=5),
])
def test_node_refuses(kwargs):
    with pytest.raises(TypeError):
        Node(**kwargs)


def test_node_takes_keywords_only():
    with pytest.raises(TypeError):
        Node('exe')


def test_lifecycle_node_needs_name_and_namespace():
    node = LifecycleNode(package='p', executable='e', name='n', namespace='',
                         emulate_tty=True, output='screen')
    assert isinstance(node, Node) and node.node_executable == 'e'
    for kwargs in (dict(name='n'), dict(namespace='')):
        with pytest.raises(TypeError):
            LifecycleNode(package='p', executable='e', **kwargs)
