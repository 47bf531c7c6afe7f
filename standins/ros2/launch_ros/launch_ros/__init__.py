"""Stand-in for the ROS 2 Humble launch_ros package: node actions that record."""

from . import actions

__all__ = ['actions']
