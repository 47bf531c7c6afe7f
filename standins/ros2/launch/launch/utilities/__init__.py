"""Argument checks shared by the launch objects."""

from ..substitution import Substitution


def normalize_to_list_of_substitutions(subs):
    """Return `subs` as a list of substitutions: a text, a substitution or a list of those.

    Anything else (a number, a boolean, None) raises TypeError, as the launch system does.
    """
    from ..substitutions.text_substitution import TextSubstitution

    def one(item):
        if isinstance(item, str):
            return TextSubstitution(text=item)
        if isinstance(item, Substitution):
            return item
        raise TypeError(
            "cannot normalize an item of type '{}' to substitutions; only 'str' and "
            "'launch.Substitution' are accepted".format(type(item).__name__))

    if isinstance(subs, (str, Substitution)):
        return [one(subs)]
    if isinstance(subs, (list, tuple)):
        return [one(item) for item in subs]
    return [one(subs)]


def ensure_argument_type(argument, types, argument_name, caller=None):
    """Raise TypeError unless `argument` is an instance of `types`."""
    if not isinstance(types, (list, tuple)):
        types = (types,)
    if not isinstance(argument, tuple(types)):
        names = ', '.join("'{}'".format(t.__name__) for t in types)
        raise TypeError("{}expected '{}' to be one of [{}], got '{}'".format(
            caller + ': ' if caller else '', argument_name, names, type(argument).__name__))
