"""The exceptions of the dnc package.

They live in a module of their own so that the extension module, which
raises them, can import them while the package itself is being imported.
"""

from typing import Optional

__all__ = ["Error", "KeyNotFoundError", "WrongKeyError"]


class Error(ValueError):
    """A cipher text that breaks the format, or that cannot be decoded.

    The message is the one that the command-line tools print after
    "FILE: ", e.g. "line 2, column 17 (token 13): upper-case hex digit 'A'".
    line, column (bytes) and token (the key token is 1) are counted from 1
    and tell where the fault lies; they are None where no position applies.
    """

    line: Optional[int]
    column: Optional[int]
    token: Optional[int]

    def __init__(self, message: str, line: Optional[int] = None,
                 column: Optional[int] = None,
                 token: Optional[int] = None) -> None:
        super().__init__(message)
        self.line = line
        self.column = column
        self.token = token

    def __reduce__(self):  # type: ignore[override]
        # Pickled with its position, as it crosses processes (dask, say).
        return (type(self), (str(self), self.line, self.column, self.token))


class KeyNotFoundError(Error):
    """The key cannot be found from the cipher text: give it."""


class WrongKeyError(Error):
    """The key given does not match the cipher text's key token."""
