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
import subprocess
import sys
import threading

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

    # From the build folder, as README.md and docs/hosts.md show: the product
    # library in build/ found through LD_LIBRARY_PATH (C host) and the run path (C++ host).
    os.makedirs(args.work_dir, exist_ok=True)
    source, build = args.source_dir, os.path.relpath(args.build_dir, args.source_dir)
    c_out = os.path.join(args.work_dir, "host")
    run([args.c_compiler, "-std=c11", "examples/c/host.c", "-Iinclude", f"-I{build}/include", "-o", c_out, "-ldl"],
        cwd=source)
    plain_env = {name: value for name, value in os.environ.items() if name != "LD_LIBRARY_PATH"}
    output = run([c_out, "libvodbridge.so.1", address], env=dict(plain_env, LD_LIBRARY_PATH=build), cwd=source)
    lines = fields(output)
    check(lines.get("core_decrypt") == address and lines.get("get_url") == Catalogue.front_page.decode()
          and json.loads(lines.get("api_json", "null")).get("code") == 1,
          "c host from the build folder with LD_LIBRARY_PATH", output)

    cxx_out = os.path.join(args.work_dir, "host-cxx")
    run([args.cxx_compiler, "-std=c++17", "examples/cpp/host.cpp", "-Iinclude", f"-I{build}/include",
         f"-L{build}", "-lvodbridge", f"-Wl,-rpath,{os.path.abspath(args.build_dir)}", "-o", cxx_out], cwd=source)
    output = run([cxx_out, address], env=plain_env, cwd=args.work_dir)
    lines = fields(output)
    check(lines.get("decrypt") == address and lines.get("fetch") == Catalogue.front_page.decode()
          and json.loads(lines.get("list_page", "null")).get("code") == 1,
          "c++ host from the build folder with its run path", output)

    # The module of the build tree finds the library built beside it.
    output = run([sys.executable, "-B", "examples/python/usage.py", address],
                 env=dict(plain_env, PYTHONPATH=f"{build}/python"), cwd=source)
    lines = fields(output)
    check(lines.get("library") == os.path.join(os.path.abspath(args.build_dir), "libvodbridge.so.1")
          and lines.get("decrypt") == address and lines.get("api_json") == "1 records, page 1 of 1",
          "python module from the build folder", output)
finally:
    server.shutdown()

print(f"examples: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
