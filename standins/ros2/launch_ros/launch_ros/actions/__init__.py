"""Node actions."""

from .lifecycle_node import LifecycleNode
from .node import Node

__all__ = ['LifecycleNode', 'Node']
