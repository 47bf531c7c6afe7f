"""Substitutions of the launch system."""

from .launch_configuration import LaunchConfiguration
from .substitution_failure import SubstitutionFailure
from .text_substitution import TextSubstitution

__all__ = ['LaunchConfiguration', 'SubstitutionFailure', 'TextSubstitution']
