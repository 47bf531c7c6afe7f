"""The action that includes another launch description."""

from ..action import Action
from ..launch_description_source import LaunchDescriptionSource
from ..utilities import ensure_argument_type


class IncludeLaunchDescription(Action):

    def __init__(self, launch_description_source, *, launch_arguments=None, **kwargs):
        super().__init__(**kwargs)
        # The launch system would fail on anything else once it runs the inclusion.
        ensure_argument_type(launch_description_source, LaunchDescriptionSource,
                             'launch_description_source', 'IncludeLaunchDescription')
        self.__launch_description_source = launch_description_source
        # As in Humble: whatever iterable is given becomes a tuple of its items, so a map
        # contributes only its keys.
        self.__launch_arguments = () if launch_arguments is None else tuple(launch_arguments)

    @property
    def launch_description_source(self):
        return self.__launch_description_source

    @property
    def launch_arguments(self):
        return self.__launch_arguments
