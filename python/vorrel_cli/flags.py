"""Command-line flags built from the module functions' signatures, so that a
proxy option is declared once, in the extension's option table."""

import argparse
import inspect

# Options whose default is None take these types.
_NONE_DEFAULT_TYPES = {"quality": str, "target_faces": int}


def _flag(name):
    return "--" + name.replace("_", "-")


def add_option_flags(parser, function, skip=()):
    """One flag per keyword-only parameter of `function`; returns the names.

    Booleans get --x/--no-x; every flag defaults to None so that only the
    options given are passed on and the module applies its own defaults.
    """
    names = []
    for parameter in inspect.signature(function).parameters.values():
        if parameter.kind is not inspect.Parameter.KEYWORD_ONLY or parameter.name in skip:
            continue
        default = parameter.default
        if isinstance(default, bool):
            parser.add_argument(_flag(parameter.name), action=argparse.BooleanOptionalAction, default=None,
                                help=f"default {default}")
        else:
            kind = _NONE_DEFAULT_TYPES.get(parameter.name, str) if default is None else type(default)
            parser.add_argument(_flag(parameter.name), type=kind, default=None, metavar=kind.__name__.upper(),
                                help=f"default {default}")
        names.append(parameter.name)
    return names


def given_options(args, names):
    """{name: value} of the flags given on the command line."""
    return {name: getattr(args, name) for name in names if getattr(args, name) is not None}
