"""A substitution that is a fixed text."""

from ..substitution import Substitution


class TextSubstitution(Substitution):

    def __init__(self, *, text):
        if not isinstance(text, str):
            raise TypeError("TextSubstitution expected a 'str' text, got '{}'".format(
                type(text).__name__))
        super().__init__()
        self.__text = text

    @property
    def text(self):
        return self.__text

    def describe(self):
        return "'{}'".format(self.__text)

    def perform(self, context):
        return self.__text
