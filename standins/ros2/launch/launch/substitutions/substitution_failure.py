"""The failure of a substitution that cannot be resolved."""


class SubstitutionFailure(Exception):
    """Raised when a substitution cannot be performed, such as an undefined launch configuration."""
