"""The exceptions of bmpfilter: one base class carrying the code and message,
and one class for each Python exception a failure fits."""

import errno as _errno
import os as _os

from . import _bmpfilter as _native

# Codes of the integrator's API (bmpfilter::Code), by name, from the one list
# of codes that C and C++ are made from too (bmpfilter/codes.h): 0 is
# success, every failure negative.
CODES = dict(_native.codes())
_NAMES = {code: name for name, code in CODES.items()}

# Failures of the system around the file rather than of its contents.
_SYSTEM = {"FileSeek", "FileWrite", "OpenRead", "OpenWrite", "ReadOnlyFile", "ReadOnlyFolder",
           "NotRegular", "WorkCopy", "Replace", "LinkLoop", "NoFilter"}
# The errno that a system failure stands for when its message gives no reason.
_DEFAULT_ERRNO = {"ReadOnlyFile": _errno.EACCES, "ReadOnlyFolder": _errno.EACCES,
                  "LinkLoop": _errno.ELOOP}


class Error(Exception):
    """A call of bmpfilter failed. ``code`` is the codec's result code (a
    negative number, as CODES lists them), ``code_name`` its name, and ``str(error)`` the one line that
    ``bmpf`` prints, naming the file, the page and the reason."""

    def __init__(self, code, message):
        Exception.__init__(self, message)
        self.code = code
        self.code_name = _NAMES.get(code, str(code))
        self.message = message

    def __str__(self):
        return self.message


class FormatError(Error, ValueError):
    """The file, the page, the pixels or an option were refused."""


class OutOfMemoryError(Error, MemoryError):
    """Memory ran out."""


class SystemFailure(Error, OSError):
    """The system refused a read or write; ``errno`` is set when the reason
    is known."""

    def __init__(self, code, message, errnum, filename):
        Error.__init__(self, code, message)
        self.errno = errnum
        self.strerror = _os.strerror(errnum) if errnum else message
        self.filename = filename

    def __str__(self):
        return self.message


def _errno_in(message):
    """The errno whose words the message holds ("No space left on device")."""
    found = [n for n in _errno.errorcode if _os.strerror(n) in message]
    return max(found, key=lambda n: len(_os.strerror(n))) if found else None


def _errno_of(name, message, path):
    errnum = _errno_in(message)
    if errnum is None and path is not None:
        errnum = _errno_on_disk(name, path)
    return errnum if errnum is not None else _DEFAULT_ERRNO.get(name)


def _errno_on_disk(name, path):
    """Why the system refuses to open path (to read) or to make a file in
    its folder (to write), asked of the system again."""
    if name == "OpenRead":
        try:
            with open(path, "rb"):
                return None
        except OSError as failure:
            return failure.errno
    if name in ("OpenWrite", "WorkCopy"):
        folder = _os.path.dirname(path) or "."
        try:
            _os.stat(folder)
        except OSError as failure:
            return failure.errno
        if not _os.access(folder, _os.W_OK):
            return _errno.EACCES
    return None


_BUILTIN_OS_ERRORS = {}


def _system_class(errnum):
    """SystemFailure, and the subclass of OSError that Python raises for
    errnum (FileNotFoundError for ENOENT, PermissionError for EACCES, ...)."""
    builtin = type(OSError(errnum, "")) if errnum else OSError
    if builtin is OSError:
        return SystemFailure
    if builtin not in _BUILTIN_OS_ERRORS:
        _BUILTIN_OS_ERRORS[builtin] = type(builtin.__name__, (SystemFailure, builtin),
                                           {"__module__": __name__})
    return _BUILTIN_OS_ERRORS[builtin]


def error_of(code, message, path=None):
    """The exception for a failure of the codec."""
    name = _NAMES.get(code, "")
    if name == "NoMemory":
        return OutOfMemoryError(code, message)
    if name in _SYSTEM:
        errnum = _errno_of(name, message, path)
        return _system_class(errnum)(code, message, errnum, path)
    return FormatError(code, message)
