"""The launch_ros stand-in takes and refuses the node-action arguments Humble does."""

import pytest

from launch.testing.recorded import recorded
from launch_ros.actions import LifecycleNode
from launch_ros.actions import Node


def test_node_records_what_it_was_given():
    node = Node(package='pkg', executable='exe', name='n', output='screen',
                parameters=['/p.yaml', {'a': 1.0, 'b': {'c': [1, 2.5]}, 'd': ''}],
                remappings=[('x', '/y')], arguments=['1', '2'])
    assert recorded(node) == {
        'package': 'pkg', 'executable': 'exe', 'name': 'n', 'output': 'screen',
        'parameters': ['/p.yaml', {'a': 1.0, 'b': {'c': [1, 2.5]}, 'd': ''}],
        'remappings': [('x', '/y')], 'arguments': ['1', '2']}
    assert node.node_package == 'pkg' and node.node_executable == 'exe'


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
    assert recorded(node)['namespace'] == '' and recorded(node)['emulate_tty'] is True
    for kwargs in (dict(name='n'), dict(namespace='')):
        with pytest.raises(TypeError):
            LifecycleNode(package='p', executable='e', **kwargs)
