"""What a stand-in action was built with, for tests; product code never imports this."""


def recorded(action):
    """Return a copy of the map of arguments `action` was built with."""
    return dict(action._recorded)
