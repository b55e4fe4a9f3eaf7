"""The command-line host: round trip, standard input, exit statuses."""
import subprocess
import sys

tool = sys.argv[1]


def run(*args, stdin=b""):
    return subprocess.run([tool, *args], input=stdin, capture_output=True)


cases = [
    # (args, stdin, exit status, stdout check)
    (["encrypt"], b"", 2, None),
    (["encrypt", "a", "b"], b"", 2, None),
    (["frobnicate"], b"", 2, None),
    ([], b"", 2, None),
    (["decrypt", "not-cipher-text"], b"", 1, None),
    (["--version"], b"", 0, lambda out: out.startswith(b"vodbridge ")),
    (["decrypt", "--help"], b"", 0, lambda out: b"usage: vodbridge decrypt" in out),
    (["get"], b"", 2, None),
    (["get", "a", "b"], b"", 2, None),
    (["get", "--plain", "no-scheme/x"], b"", 1, None),
    (["get", "not-cipher-text"], b"", 1, None),
]
failed = 0
for args, stdin, status, check in cases:
    result = run(*args, stdin=stdin)
    ok = result.returncode == status and (check is None or check(result.stdout))
    if status == 2:
        ok = ok and b"usage" in result.stderr
    if not ok:
        failed += 1
        print(f"FAIL {args}: exit {result.returncode}, stderr {result.stderr!r}")

# Every command that --help lists answers its own --help.
listing = run("--help").stdout.decode()
names = [line.split()[0] for line in listing.split("commands:\n", 1)[1].splitlines() if line.startswith("  ")]
if not names or "exit status: 0 done" not in listing:
    failed += 1
    print(f"FAIL --help listing: {listing!r}")
for name in names:
    result = run(name, "--help")
    if result.returncode != 0 or not result.stdout.startswith(f"usage: vodbridge {name}".encode()) \
            or b"exit status:" not in result.stdout:
        failed += 1
        print(f"FAIL {name} --help: exit {result.returncode}, {result.stdout!r}")

text = "节目 list & more"
cipher = run("encrypt", text).stdout.strip()
if run("decrypt", cipher.decode()).stdout != (text + "\n").encode():
    failed += 1
    print("FAIL round trip through arguments")
piped = run("encrypt", "-", stdin=text.encode()).stdout
if run("decrypt", "-", stdin=piped).stdout != (text + "\n").encode():
    failed += 1
    print("FAIL round trip through standard input")

import http.server
import os
import threading


import json

CATALOGUE_PAGE = json.dumps({"page": 1, "pagecount": 1, "limit": 20, "total": 1,
                             "list": [{"vod_name": "片名", "dl": {"a": "1$x"}}]}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = CATALOGUE_PAGE if "ac=videolist" in self.path else b"fetched " + self.path.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


for name in ("HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"):
    os.environ.pop(name, None)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
address = f"http://127.0.0.1:{server.server_address[1]}/page?x=1"
plain = run("get", "--plain", address)
encrypted = run("get", run("encrypt", address).stdout.strip().decode())
for label, result in (("--plain", plain), ("cipher text", encrypted)):
    if result.returncode != 0 or result.stdout != b"fetched /page?x=1":
        failed += 1
        print(f"FAIL get with {label}: exit {result.returncode}, stdout {result.stdout!r}")

# list --pretty: the same reply, laid out over indented lines.
compact = run("list", "--plain", address, "1", "1", "24")
pretty = run("list", "--plain", address, "1", "1", "24", "--pretty")
if compact.returncode != 0 or pretty.returncode != 0 or compact.stdout.count(b"\n") != 1 \
        or json.loads(pretty.stdout) != json.loads(compact.stdout) \
        or b'\n  "data": [\n    {\n' not in pretty.stdout:
    failed += 1
    print(f"FAIL list --pretty: {compact!r} {pretty!r}")
server.shutdown()

# The demo: its own server, a success reply, the request it saw.
demo = run("demo")
query = b"GET /api.php/provide/vod/?ac=videolist&t=13&pg=1&h=24&ids=&wd="
if demo.returncode != 0 or b'\n{"code":1,"data":[{"dl":' not in demo.stdout or query not in demo.stdout \
        or b'"vod_play_from":"hd$$$backup$$$mp4"' not in demo.stdout:
    failed += 1
    print(f"FAIL demo: exit {demo.returncode}, stdout {demo.stdout[:400]!r}, stderr {demo.stderr!r}")
if b'\n  "code": 1,\n' not in run("demo", "--pretty").stdout:
    failed += 1
    print("FAIL demo --pretty")

# list: usage, and an error reply for an address that nothing serves.
for args, status in ((["list", "a", "b", "c"], 2), (["demo", "extra"], 2)):
    result = run(*args)
    if result.returncode != status or b"usage" not in result.stderr:
        failed += 1
        print(f"FAIL {args}: exit {result.returncode}, stderr {result.stderr!r}")
unusable = run("list", "no-scheme/x", "1", "2", "", "--plain")
if unusable.returncode != 1 or not unusable.stdout.startswith('{"code":1001,"msg":"HTTP请求失败: '.encode()):
    failed += 1
    print(f"FAIL list of an unusable address: exit {unusable.returncode}, stdout {unusable.stdout!r}")
undecryptable = run("list", "not-cipher-text", "1", "2", "")
if undecryptable.stdout != '{"code":1001,"msg":"HTTP请求失败: Get \\"?ac=videolist\\u0026t=1\\u0026pg=2\\u0026h=\\u0026ids=\\u0026wd=\\": unsupported protocol scheme \\"\\""}\n'.encode():
    failed += 1
    print(f"FAIL list of an undecryptable address: {undecryptable.stdout!r}")

sys.exit(1 if failed else 0)
