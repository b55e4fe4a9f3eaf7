# SPDX-License-Identifier: MIT
"""vodbridge for Python hosts, on ctypes.

    import vodbridge
    vb = vodbridge.load()                  # or load("/path/to/libvodbridge.so.1")
    encurl = vb.encrypt("https://catalogue.example/api.php/provide/vod/")
    page = vb.api_json(encurl, t="1", pg="1", h="24")   # a dict
    if page["code"] != 1:
        print(page["msg"])

`load()` asks the dynamic loader for the library by its SONAME
(libvodbridge.so.1: LD_LIBRARY_PATH, the ldconfig cache, the system
directories) and, failing that, takes the library of the prefix this module
was installed with.

Text goes in as str (sent as UTF-8) or bytes. Every reply is copied into a
Python object and the library's block is released with free_ptr at once, on
every path. Like the library, an instance may be used from several threads.
"""
from __future__ import annotations

import ctypes
import hashlib
import json
import os
from typing import Any, Optional, Union

SONAME = "libvodbridge.so.1"
DEFAULT_LIBRARY = SONAME

# The library directory of the prefix this module was installed with; the
# install step writes it. Left as it is, it is not a path and is not used.
INSTALLED_LIBDIR = "@VODBRIDGE_PYTHON_LIBDIR@"

# The published text whose cipher text gives a build's key id.
KEY_ID_PROBE = "vodbridge key id probe"

Text = Union[str, bytes, None]

__all__ = ["VodBridge", "load", "key_id", "SONAME", "DEFAULT_LIBRARY", "INSTALLED_LIBDIR", "KEY_ID_PROBE"]


def _as_bytes(text: Text) -> Optional[bytes]:
    if text is None or isinstance(text, bytes):
        return text
    return text.encode("utf-8")


def _candidates(library: Optional[str]) -> list[str]:
    if library is not None:
        return [library]
    names = [SONAME]
    if os.path.isabs(INSTALLED_LIBDIR):
        names.append(os.path.join(INSTALLED_LIBDIR, SONAME))
    return names


class VodBridge:
    """The five functions of one loaded vodbridge library."""

    def __init__(self, library: Optional[str] = None) -> None:
        """Loads `library` (a file name or path), or, if None, the library by
        its SONAME and then from the installed prefix. Raises OSError, naming
        every place tried, when none loads."""
        errors = []
        for candidate in _candidates(library):
            try:
                lib = ctypes.CDLL(candidate)
                break
            except OSError as error:
                errors.append(str(error))
        else:
            raise OSError("vodbridge: cannot load the library: " + "; ".join(errors))
        # The replies are declared as plain addresses (c_void_p, not c_char_p),
        # so ctypes keeps the pointer for free_ptr instead of copying and
        # dropping it.
        for name in ("core_encrypt", "core_decrypt", "get_url"):
            function = getattr(lib, name)
            function.argtypes = [ctypes.c_char_p]
            function.restype = ctypes.c_void_p
        lib.api_json.argtypes = [ctypes.c_char_p] * 4
        lib.api_json.restype = ctypes.c_void_p
        lib.free_ptr.argtypes = [ctypes.c_void_p]
        lib.free_ptr.restype = None
        self._lib = lib
        self.library: str = candidate
        """The file name or path the library was loaded by."""

    def _take(self, reply: Optional[int]) -> bytes:
        """The reply's bytes, up to its first NUL; the block is released."""
        try:
            return ctypes.string_at(reply)
        finally:
            self._lib.free_ptr(reply)

    def encrypt(self, text: Text) -> str:
        """Base64 cipher text of `text` (core_encrypt)."""
        return self._take(self._lib.core_encrypt(_as_bytes(text))).decode("ascii")

    def decrypt_bytes(self, cipher: Text) -> bytes:
        """The bytes `cipher` decrypts to; b"" if it is not cipher text of this
        library's key (core_decrypt)."""
        return self._take(self._lib.core_decrypt(_as_bytes(cipher)))

    def decrypt(self, cipher: Text) -> str:
        """The text `cipher` decrypts to, read as UTF-8 (invalid bytes become
        U+FFFD); "" on failure (core_decrypt)."""
        return self.decrypt_bytes(cipher).decode("utf-8", errors="replace")

    def get_url(self, encurl: Text) -> bytes:
        """The body fetched from the encrypted address `encurl`, whatever the
        status code; b"" on any failure (get_url). Blocks for the transfer."""
        return self._take(self._lib.get_url(_as_bytes(encurl)))

    def api_json(self, encurl: Text, t: Text, pg: Text, h: Text) -> dict[str, Any]:
        """One page of the video list of the catalogue server at the encrypted
        base address `encurl`, parsed: {"code": 1, "msg": ..., "page": {...},
        "data": [...]}, or an error reply {"code": 1001|1002|1003, "msg": ...}
        (api_json). Blocks for the transfer."""
        reply = self._lib.api_json(_as_bytes(encurl), _as_bytes(t), _as_bytes(pg), _as_bytes(h))
        return json.loads(self._take(reply))

    def key_id(self) -> str:
        """The key id of this library: the first 8 bytes, as 16 lowercase hex
        digits, of the SHA-256 of the cipher text of KEY_ID_PROBE. Two builds
        share it exactly when they share the passphrase."""
        cipher = self.encrypt(KEY_ID_PROBE).encode("ascii")
        return hashlib.sha256(cipher).hexdigest()[:16]


def load(library: Optional[str] = None) -> VodBridge:
    """A VodBridge on `library`, or on the library found by its SONAME and
    then in the installed prefix (see VodBridge)."""
    return VodBridge(library)


def key_id(library: Optional[str] = None) -> str:
    """The key id of `library`, or of the library load() finds."""
    return load(library).key_id()
