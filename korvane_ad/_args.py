"""Argument conventions shared by every analysis function.

Arguments declared as tuple, dict, slice, list or str must be exactly of that
type (a subclass is refused too); arguments declared as int or float are
converted on entry, a float given for an int being truncated toward zero.
Every refusal is a TypeError that names the argument and is raised before
any work is done.

`checked` declares the rules of a function's arguments once, beside its
signature; `exact`, `as_int` and `as_float` apply one rule to one value where
a function has to check items one by one.

A maximum "in argument order" (ties keep the earlier candidate, a NaN first
candidate stays, a NaN later candidate is ignored) is exactly what the
built-in `max(a, b, ...)` does, so no helper is needed for it.
"""

import functools
import inspect
import numbers

import numpy as np

_NUMBER_TYPES = (numbers.Real, np.number, np.bool_)


def _type_name(kind):
    return "None" if kind is None else kind.__name__


def exact(name, value, *kinds):
    """Return `value` if its type is exactly one of `kinds` (None allows None)."""
    for kind in kinds:
        if (value is None) if kind is None else type(value) is kind:
            return value
    expected = " or ".join(_type_name(kind) for kind in kinds)
    raise TypeError(f"{name} must be {expected}, not {type(value).__name__}")


def _as_number(name, value, convert, expected):
    if isinstance(value, _NUMBER_TYPES):
        try:
            return convert(value)
        except (TypeError, ValueError, OverflowError):
            pass
    raise TypeError(f"{name} must be a number ({expected}), not {type(value).__name__} {value!r}")


def as_int(name, value):
    """`value` as a plain int; a float is truncated toward zero."""
    return _as_number(name, value, int, "int")


def as_float(name, value):
    """`value` as a plain float."""
    return _as_number(name, value, float, "float")


def _rule(kinds):
    kinds = kinds if isinstance(kinds, tuple) else (kinds,)
    if None in kinds and len(kinds) == 2 and (int in kinds or float in kinds):
        convert = as_int if int in kinds else as_float
        return lambda name, value: None if value is None else convert(name, value)
    if kinds == (int,):
        return as_int
    if kinds == (float,):
        return as_float
    return lambda name, value: exact(name, value, *kinds)


def checked(**rules):
    """Decorator: check or convert the named arguments before the call.

    Each keyword names an argument of the decorated function; its value is
    `int` or `float` (convert), another type or a tuple of types, None
    included where None is allowed (exact type). Arguments left at their
    default are not checked. A wrong number of arguments or an unknown
    keyword is the usual TypeError, also raised before any work.
    """

    def decorate(func):
        signature = inspect.signature(func)
        unknown = set(rules) - set(signature.parameters)
        if unknown:
            raise NameError(f"{func.__qualname__} has no argument {sorted(unknown)}")
        checks = {name: _rule(kinds) for name, kinds in rules.items()}

        @functools.wraps(func)
        def call(*args, **kwargs):
            bound = signature.bind(*args, **kwargs)
            given = bound.arguments
            for name, check in checks.items():
                if name in given:
                    given[name] = check(name, given[name])
            return func(*bound.args, **bound.kwargs)

        return call

    return decorate
