"""Stand-in for the ROS 2 Humble launch package: launch description objects that record."""

from . import actions
from . import launch_description_sources
from . import substitutions
from .action import Action
from .launch_context import LaunchContext
from .launch_description_source import LaunchDescriptionSource
from .substitution import Substitution

__all__ = [
    'Action',
    'LaunchContext',
    'LaunchDescriptionSource',
    'Substitution',
    'actions',
    'launch_description_sources',
    'substitutions',
]
