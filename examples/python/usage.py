# SPDX-License-Identifier: MIT
"""Calls each function of vodbridge from Python.

    python3 usage.py [--library FILE] [ADDRESS]

Without --library, the library is the one vodbridge.load() finds (by its
SONAME, then in the prefix the module was installed with). ADDRESS is a
plain address of a catalogue server, encrypted here as a product would do
once.
"""
import argparse
import json

import vodbridge

parser = argparse.ArgumentParser(description="Calls each function of vodbridge.")
parser.add_argument("--library", help="file name or path of the library to load")
parser.add_argument("address", nargs="?", default="", help="plain address of a catalogue server")
args = parser.parse_args()

vb = vodbridge.load(args.library)
print("library:", vb.library)
print("key id:", vb.key_id())
encurl = vb.encrypt(args.address)
print("encrypt:", encurl)
print("decrypt:", vb.decrypt(encurl))
print("get_url:", vb.get_url(encurl).decode("utf-8", errors="replace") or "(failed: empty reply)")
page = vb.api_json(encurl, t="1", pg="1", h="24")
if page["code"] == 1:
    paging = page["page"]
    print("api_json:", len(page["data"]), "records, page", paging["page"], "of", paging["pagecount"])
else:
    print("api_json: error", page["code"], page["msg"])
print(json.dumps(page, ensure_ascii=False, indent=1))
