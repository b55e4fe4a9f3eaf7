# SPDX-License-Identifier: MIT
"""A Python host on ctypes: every reply is read, then handed to free_ptr."""
import ctypes
import json
import sys

lib = ctypes.CDLL(sys.argv[1])
for name in ("core_encrypt", "core_decrypt", "get_url"):
    getattr(lib, name).restype = ctypes.c_void_p
    getattr(lib, name).argtypes = [ctypes.c_char_p]
lib.api_json.restype = ctypes.c_void_p
lib.api_json.argtypes = [ctypes.c_char_p] * 4
lib.free_ptr.restype = None
lib.free_ptr.argtypes = [ctypes.c_void_p]


def take(pointer):
    try:
        return ctypes.string_at(pointer)
    finally:
        lib.free_ptr(pointer)


text = "片名 title".encode()
cipher = take(lib.core_encrypt(text))
assert cipher == b"g3c5u8z+KVk3qYGdNFG4Ew==", cipher  # openssl enc, as in cipher_test.cpp
assert take(lib.core_decrypt(cipher)) == text
assert take(lib.core_decrypt(None)) == b""
assert take(lib.get_url(None)) == b""
# No address: the bare query is asked for, and it has no scheme.
reply = take(lib.api_json(None, b"1", b"2", None))
assert reply == (
    '{"code":1001,"msg":"HTTP请求失败: Get \\"?ac=videolist\\u0026t=1\\u0026pg=2\\u0026h=\\u0026ids=\\u0026wd=\\": '
    'unsupported protocol scheme \\"\\""}'
).encode(), reply
assert json.loads(reply)["msg"] == 'HTTP请求失败: Get "?ac=videolist&t=1&pg=2&h=&ids=&wd=": unsupported protocol scheme ""'
print("python ctypes: all checks passed")
