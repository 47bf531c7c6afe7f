"""Launch actions."""

from .include_launch_description import IncludeLaunchDescription
from .set_environment_variable import SetEnvironmentVariable

__all__ = ['IncludeLaunchDescription', 'SetEnvironmentVariable']
