"""vodbridge for Python hosts, on ctypes.

    import vodbridge
    vb = vodbridge.load()                  # or load("/path/to/libvodbridge.so.1")
    encurl = vb.encrypt("https://catalogue.example/api.php/provide/vod/")
    page = vb.api_json(encurl, t="1", pg="1", h="24")   # a dict
    if page["code"] != 1: print(page["msg"])

Text goes in as str (sent as UTF-8) or bytes. Every reply is copied into a
Python object and the library's block is released with free_ptr at once, on
every path. Like the library, an instance may be used from several threads.
"""
import ctypes
import json

DEFAULT_LIBRARY = "libvodbridge.so.1"

Text = str | bytes | None


def _as_bytes(text: Text) -> bytes | None:
    if text is None or isinstance(text, bytes):
        return text
    return text.encode("utf-8")


class VodBridge:
    def __init__(self, library: str = DEFAULT_LIBRARY):
        lib = ctypes.CDLL(library)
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

    def _take(self, reply: int | None) -> bytes:
        """The reply's bytes, up to its first NUL; the block is released."""
        try:
            return ctypes.string_at(reply)
        finally:
            self._lib.free_ptr(reply)

    def encrypt(self, text: Text) -> str:
        """Base64 cipher text of `text`."""
        return self._take(self._lib.core_encrypt(_as_bytes(text))).decode("ascii")

    def decrypt_bytes(self, cipher: Text) -> bytes:
        """The bytes `cipher` decrypts to; b"" if it is not cipher text of this library."""
        return self._take(self._lib.core_decrypt(_as_bytes(cipher)))

    def decrypt(self, cipher: Text) -> str:
        """The text `cipher` decrypts to, read as UTF-8; "" on failure."""
        return self.decrypt_bytes(cipher).decode("utf-8", errors="replace")

    def get_url(self, encurl: Text) -> bytes:
        """The body fetched from the encrypted address; b"" on any failure."""
        return self._take(self._lib.get_url(_as_bytes(encurl)))

    def api_json(self, encurl: Text, t: Text, pg: Text, h: Text) -> dict:
        """One page of the video list, parsed: {"code": 1, "page": ..., "data": [...]},
        or an error reply {"code": 1001|1002|1003, "msg": ...}."""
        reply = self._lib.api_json(_as_bytes(encurl), _as_bytes(t), _as_bytes(pg), _as_bytes(h))
        return json.loads(self._take(reply))


def load(library: str = DEFAULT_LIBRARY) -> VodBridge:
    return VodBridge(library)
