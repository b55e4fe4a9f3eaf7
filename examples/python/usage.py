"""Calls each function of vodbridge from Python.

    python3 usage.py [LIBRARY [ADDRESS]]

LIBRARY defaults to "libvodbridge.so.1"; ADDRESS is a plain address of a
catalogue server, encrypted here as a product would do once.
"""
import json
import sys

import vodbridge

library = sys.argv[1] if len(sys.argv) > 1 else vodbridge.DEFAULT_LIBRARY
address = sys.argv[2] if len(sys.argv) > 2 else ""

vb = vodbridge.load(library)
encurl = vb.encrypt(address)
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
