"""The action that describes a ROS lifecycle node process."""

from .node import Node


class LifecycleNode(Node):

    def __init__(self, *, name, namespace, **kwargs):
        super().__init__(name=name, namespace=namespace, **kwargs)
