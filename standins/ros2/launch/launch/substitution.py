"""Base class of substitutions."""


class Substitution:
    """A value resolved against a launch context when the launch runs."""

    def describe(self):
        return repr(self)

    def perform(self, context):
        raise NotImplementedError(type(self).__name__ + '.perform() is not implemented')
