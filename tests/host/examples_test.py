# SPDX-License-Identifier: MIT
"""Runs the host examples (examples/c, examples/cpp, examples/python) against
the library built with the test passphrase and checks what they print; then
builds and runs them from the build folder as README.md and docs/hosts.md
show, against the product library there."""
import argparse
import hashlib
import http.server
import json
import os
import re
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from background_servers import stop_background_servers  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--library", required=True)
parser.add_argument("--c-host", required=True)
parser.add_argument("--python-examples", required=True)
parser.add_argument("--python-module-dir", required=True)
parser.add_argument("--passphrase", required=True)
parser.add_argument("--source-dir", required=True)
parser.add_argument("--build-dir", required=True)
parser.add_argument("--work-dir", required=True)
parser.add_argument("--c-compiler", required=True)
parser.add_argument("--cxx-compiler", required=True)
args = parser.parse_args()

failures = []


def check(condition, what, output=""):
    if not condition:
        failures.append(what)
        print(f"FAIL {what}\n{output}")


def openssl_cipher(text):
    """Cipher text of `text` made by the openssl tool, independently of the library."""
    key = hashlib.sha256(args.passphrase.encode()).hexdigest()
    return subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", "0" * 32, "-base64", "-A"],
                          input=text.encode(), capture_output=True, check=True).stdout.decode()


def run(command, env=None, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env, cwd=cwd)
    if result.returncode != 0:
        sys.exit(f"{command} exited {result.returncode}\n{result.stdout}{result.stderr}")
    return result.stdout


def doc_block(document, holding):
    """The first sh block of `document` (a path in the tree) that holds `holding`."""
    with open(os.path.join(args.source_dir, document), encoding="utf-8") as f:
        blocks = re.findall(r"```sh\n(.*?)```", f.read(), re.S)
    found = [block for block in blocks if holding in block]
    if not found:
        sys.exit(f"{document} has no sh block holding {holding!r}")
    return found[0]


def shown_output(document, holding):
    """The plain block that follows the sh block of `document` holding `holding`: what it prints."""
    with open(os.path.join(args.source_dir, document), encoding="utf-8") as f:
        text = f.read()
    block = doc_block(document, holding)
    after = text[text.index(block) + len(block):]  # from the block's closing fence
    found = re.search(r"\n```\n(.*?)```", after, re.S)
    if not found:
        sys.exit(f"{document} shows no output after the block holding {holding!r}")
    return found.group(1)


def fields(output):
    """'name: value' lines of an example's output."""
    return {name: value.strip() for name, sep, value in
            (line.partition(":") for line in output.splitlines()) if sep and " " not in name}


def check_example(name, output, address):
    lines = fields(output)
    cipher = lines.get("core_encrypt", lines.get("encrypt"))
    check(cipher == openssl_cipher(address), f"{name}: cipher text of {address!r}", output)
    check(lines.get("core_decrypt", lines.get("decrypt")) == address, f"{name}: decrypted address", output)
    return lines


# No address: nothing to fetch, so get_url fails and api_json answers with
# an error reply, without any connection.
c_lines = check_example("c host", run([args.c_host, args.library]), "")
check(c_lines.get("get_url") == "(failed: empty reply)", "c host: get_url of an empty address")
def no_address_reply(t, pg, h):
    """The exact reply of api_json when the base address is empty."""
    query = f"?ac=videolist\\u0026t={t}\\u0026pg={pg}\\u0026h={h}\\u0026ids=\\u0026wd="
    return ('{"code":1001,"msg":"HTTP请求失败: Get \\"' + query +
            '\\": unsupported protocol scheme \\"\\""}')


check(c_lines.get("api_json") == no_address_reply("1", "1", "24"), "c host: api_json error reply", str(c_lines))

usage = os.path.join(args.python_examples, "usage.py")
python_env = dict(os.environ, PYTHONPATH=args.python_module_dir)
py_output = run([sys.executable, "-B", usage, "--library", args.library], env=python_env)
py_lines = check_example("python usage", py_output, "")
check(py_lines.get("get_url") == "(failed: empty reply)", "python usage: get_url of an empty address")
check(py_lines.get("api_json") == "error 1001 " + json.loads(no_address_reply("1", "1", "24"))["msg"],
      "python usage: api_json error", py_output)

# The module itself: str and bytes in, str or bytes out, and the api_json
# reply parsed.
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, args.python_module_dir)
import vodbridge  # noqa: E402

vb = vodbridge.load(args.library)
probe_cipher = openssl_cipher("vodbridge key id probe")
expected_key_id = hashlib.sha256(probe_cipher.encode()).hexdigest()[:16]
check(vb.key_id() == expected_key_id and vodbridge.key_id(args.library) == expected_key_id,
      f"module: key id {vb.key_id()}, expected {expected_key_id}")
check(f"key id: {expected_key_id}\n" in py_output, "python usage: key id", py_output)
text = "片名 & <title>"
cipher = vb.encrypt(text)
check(cipher == openssl_cipher(text) and vb.encrypt(text.encode()) == cipher, "module: encrypt str and bytes")
check(vb.decrypt(cipher) == text and vb.decrypt(cipher.encode()) == text, "module: decrypt to str")
check(vb.decrypt_bytes(cipher) == text.encode(), "module: decrypt to bytes")
check(vb.decrypt("not cipher text") == "" and vb.decrypt(None) == "", "module: decrypt failures")
check(vb.get_url(None) == b"", "module: get_url failure")
page = vb.api_json(None, "1", b"2", None)
check(page == json.loads(no_address_reply("1", "2", "")), f"module: api_json reply {page!r}")

# With a catalogue server on the loopback interface: get_url brings its page,
# api_json one page of its list.
class Catalogue(http.server.BaseHTTPRequestHandler):
    front_page = "catalogue front page 目录".encode()
    video_list = json.dumps({"page": 1, "pagecount": 1, "limit": "20", "total": 1, "list": [
        {"vod_id": 7, "vod_name": "片名", "dl": {"src1": "第1集$http://127.0.0.1/1.m3u8"}}]}).encode()

    def do_GET(self):
        body = self.video_list if "ac=videolist" in self.path else self.front_page
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Catalogue)
threading.Thread(target=server.serve_forever, daemon=True).start()
address = f"http://127.0.0.1:{server.server_address[1]}/api.php/provide/vod/"
query = "?ac=videolist&t=1&pg=1&h=24&ids=&wd="
try:
    c_lines = check_example("c host + server", run([args.c_host, args.library, address]), address)
    check(c_lines.get("get_url") == Catalogue.front_page.decode(), "c host: get_url body")
    reply = json.loads(c_lines.get("api_json", "null"))
    check(reply.get("code") == 1 and reply["page"]["url"] == address + query
          and [r["vod_name"] for r in reply["data"]] == ["片名"], f"c host: api_json page {reply!r}")

    py_output = run([sys.executable, "-B", usage, "--library", args.library, address], env=python_env)
    py_lines = check_example("python usage + server", py_output, address)
    check(py_lines.get("get_url") == Catalogue.front_page.decode(), "python usage: get_url body", py_output)
    check(py_lines.get("api_json") == "1 records, page 1 of 1", "python usage: api_json page", py_output)

    encurl = vb.encrypt(address)
    check(vb.get_url(encurl) == Catalogue.front_page, "module: get_url bytes")
    page = vb.api_json(encurl, "1", "1", "24")
    check(page.get("code") == 1 and page["data"][0]["vod_id"] == 7, f"module: api_json parsed {page!r}")

    # From the build folder, exactly as README.md and docs/hosts.md show: their
    # shell blocks run as written, in a folder whose examples, include and
    # build are those of the tree, against the demo's catalogue server that
    # `vodbridge serve --background` starts.
    os.makedirs(args.work_dir, exist_ok=True)
    for name, target in (("examples", os.path.join(args.source_dir, "examples")),
                         ("include", os.path.join(args.source_dir, "include")), ("build", args.build_dir)):
        link = os.path.join(args.work_dir, name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
    plain_env = {name: value for name, value in os.environ.items() if name != "LD_LIBRARY_PATH"}
    served = re.compile(r"http://127\.0\.0\.1:[0-9]+/api\.php/provide/vod/")

    def run_block(document, holding):
        """Runs the first sh block of `document` that holds `holding`; its output."""
        return run(["bash", "-e", "-c", doc_block(document, holding)], env=plain_env, cwd=args.work_dir)

    # README: the C++ host, and what it prints.
    output = run_block("README.md", "examples/cpp/host.cpp")
    shown = shown_output("README.md", "examples/cpp/host.cpp").splitlines()
    printed = output.splitlines()
    for line in shown:
        pattern = re.escape(line.rstrip(" …")).replace(re.escape("<port>"), "[0-9]+")
        pattern = pattern.replace(re.escape("<the cipher text of the address>"), "[A-Za-z0-9+/=]+")
        check(any(re.match(pattern + ("" if line.endswith("…") else "$"), p) for p in printed),
              f"README: the C++ host prints no line like {line!r}", output)

    # docs/hosts.md: the C host through LD_LIBRARY_PATH, the C++ host through
    # its run path, the module of the build tree with the library beside it.
    output = run_block("docs/hosts.md", "examples/c/host.c")
    lines = fields(output)
    reply = json.loads(lines.get("api_json", "null") or "null") or {}
    check(served.fullmatch(lines.get("core_decrypt", "")) and lines.get("get_url", "").startswith('{"code":1,')
          and reply.get("code") == 1 and len(reply.get("data", [])) == 3,
          "docs/hosts.md: the C host from the build folder with LD_LIBRARY_PATH", output)
    check(served.fullmatch(lines.get("decrypt", "")) and lines.get("list_page", "").startswith('{"code":1,"data":['),
          "docs/hosts.md: the C++ host from the build folder with its run path", output)
    output = run_block("docs/hosts.md", "examples/python/usage.py")
    lines = fields(output)
    library = os.path.realpath(lines.get("library", ""))
    check(library == os.path.realpath(os.path.join(args.build_dir, "libvodbridge.so.1"))
          and served.fullmatch(lines.get("decrypt", "")) and lines.get("api_json") == "3 records, page 1 of 12",
          "docs/hosts.md: the Python module from the build folder", output)
finally:
    server.shutdown()
    stop_background_servers(os.path.join(args.build_dir, "tools", "vodbridge"))

print(f"examples: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
