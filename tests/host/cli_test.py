# SPDX-License-Identifier: MIT
"""The command-line host: options, standard input, exit statuses, what it
says on failure, --version, and round trips through the library it loads."""
import hashlib
import http.server
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from background_servers import stop_background_servers  # noqa: E402

tool, library, version = sys.argv[1:4]
for name in ("HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD", "VODBRIDGE_TRACE"):
    os.environ.pop(name, None)

failed = 0


def check(condition, what, result=None):
    global failed
    if not condition:
        failed += 1
        detail = f": exit {result.returncode}, stdout {result.stdout[:300]!r}, stderr {result.stderr[:300]!r}" \
            if result is not None else ""
        print(f"FAIL {what}{detail}")


def run(*args, stdin=b"", env=None):
    return subprocess.run([tool, *args], input=stdin, capture_output=True, env=env)


def cipher_of(text):
    """Cipher text of `text` given as an argument (the path the other forms are compared with)."""
    result = run("encrypt", "--", text)
    assert result.returncode == 0 and result.stdout.endswith(b"\n"), result
    return result.stdout[:-1]


# --version: the command, the library file it loaded, that library's key id
# (which any host computes through core_encrypt).
key_id = hashlib.sha256(cipher_of("vodbridge key id probe")).hexdigest()[:16]
for option in ("--version", "-V"):
    result = run(option)
    lines = result.stdout.decode().splitlines()
    check(result.returncode == 0 and len(lines) == 3 and lines[0] == f"vodbridge {version}"
          and lines[1].startswith("library: /") and os.path.samefile(lines[1][len("library: "):], library)
          and lines[2] == f"key id: {key_id}", option, result)

# Command lines that are wrong, and failures with what the host says about them.
CIPHER_OF_NOTHING_HERE = "the cipher text given does not decrypt with this library"
usage_and_failure_cases = [
    # (args, exit status, text that standard error must hold, text it must not)
    ([], 2, "no COMMAND given", None),
    (["frobnicate"], 2, 'unknown command "frobnicate"', None),
    (["-x", "encrypt", "a"], 2, 'unknown option "-x"', None),
    (["encrypt"], 2, "expected one TEXT", None),
    (["encrypt", "a", "b"], 2, "expected one TEXT", None),
    (["encrypt", "--plain", "a"], 2, 'unknown option "--plain"', None),  # get's, not encrypt's
    (["get"], 2, "expected one ADDRESS", None),
    (["get", "--verbose"], 2, "expected one ADDRESS", None),
    (["get", "--frob", "a"], 2, 'unknown option "--frob"', None),
    (["list", "a", "b", "c"], 2, "expected ENCURL T PG H", None),
    (["demo", "extra"], 2, "takes no arguments", None),
    (["serve", "extra"], 2, "takes no arguments", None),
    (["encrypt", "-", "-"], 2, "expected one TEXT", None),
    (["list", "-", "-", "1", "24"], 2, 'only one argument can be "-"', None),
    (["decrypt", "not-cipher-text"], 1, f"key id {key_id}", None),
    (["get", "not-cipher-text"], 1, f"{CIPHER_OF_NOTHING_HERE} (key id {key_id})", None),
    (["list", "not-cipher-text", "1", "2", ""], 1, f"{CIPHER_OF_NOTHING_HERE} (key id {key_id})", None),
    (["get", "--plain", "no-scheme/x"], 1, "run it again with -v to see why", None),
    (["list", "--plain", "no-scheme/x", "1", "2", ""], 1, "the reply has code 1001; run it again with -v", None),
    (["get", "-v", "--plain", "no-scheme/x"], 1, "the fetch failed", "with -v"),
    (["-v", "get", "--plain", "no-scheme/x"], 1, "the fetch failed", "with -v"),
    (["list", "--plain", "no-scheme/x", "1", "2", "", "--verbose"], 1, "the reply has code 1001", "with -v"),
]
for args, status, said, unsaid in usage_and_failure_cases:
    result = run(*args)
    stderr = result.stderr.decode()
    check(result.returncode == status and said in stderr and (unsaid is None or unsaid not in stderr)
          and (status != 2 or "Usage: vodbridge" in stderr), f"{args}", result)

# Standard input: one line break at the end dropped unless --keep-newline;
# "--" ends the options.
stdin_cases = [
    # (args, standard input, the text whose cipher text is expected)
    (["encrypt", "-"], b"URL", "URL"),
    (["encrypt", "-"], b"URL\n", "URL"),
    (["encrypt", "-"], b"URL\r\n", "URL"),
    (["encrypt", "-"], b"URL\n\n", "URL\n"),
    (["encrypt", "-"], b"\n", ""),
    (["encrypt", "--keep-newline", "-"], b"URL\n", "URL\n"),
    (["--keep-newline", "encrypt", "-"], b"URL\r\n", "URL\r\n"),
    (["encrypt", "--", "-x"], b"", "-x"),
    (["encrypt", "--", "--help"], b"", "--help"),
    (["encrypt", "-", "-v"], "节目 list\n".encode(), "节目 list"),
]
for args, stdin, text in stdin_cases:
    result = run(*args, stdin=stdin)
    check(result.returncode == 0 and result.stdout == cipher_of(text) + b"\n", f"{args} with {stdin!r}", result)

text = "节目 list & more"
cipher = cipher_of(text)
for args, stdin in ((["decrypt", cipher.decode()], b""), (["decrypt", "-"], cipher + b"\n")):
    result = run(*args, stdin=stdin)
    check(result.returncode == 0 and result.stdout == (text + "\n").encode(), f"round trip {args}", result)

# --help: every command listed answers its own; the options are listed.
listing = run("--help").stdout.decode()
names = [line.split()[0] for line in listing.split("Commands:\n", 1)[-1].split("\n\n", 1)[0].splitlines()]
check(listing.startswith("Usage: vodbridge ") and names == ["encrypt", "decrypt", "get", "list", "demo", "serve"]
      and all(option in listing for option in ("-v, --verbose", "--keep-newline", "-V, --version", "  --  "))
      and "Exit status: 0 done" in listing, f"--help listing {listing!r}")
for name in names:
    for args in ([name, "--help"], [name, "-v", "-h"]):
        result = run(*args)
        check(result.returncode == 0 and result.stdout.startswith(f"Usage: vodbridge {name}".encode())
              and b"-v, --verbose" in result.stdout and b"Exit status:" in result.stdout, f"{args}", result)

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


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
address = f"http://127.0.0.1:{server.server_address[1]}/page?x=1"
get_cases = [
    (["get", "--plain", address], b""),
    (["get", cipher_of(address).decode()], b""),
    (["get", "-"], cipher_of(address) + b"\n"),
    (["get", "--plain", "-"], address.encode() + b"\n"),
]
for args, stdin in get_cases:
    result = run(*args, stdin=stdin)
    check(result.returncode == 0 and result.stdout == b"fetched /page?x=1", f"{args}", result)

# list: the reply on one line, or with --pretty the same reply laid out.
compact = run("list", "--plain", address, "1", "1", "24")
pretty = run("list", "--plain", address, "1", "1", "24", "--pretty")
check(compact.returncode == 0 and pretty.returncode == 0 and compact.stdout.count(b"\n") == 1
      and compact.stdout.startswith(b'{"code":1,')
      and json.loads(pretty.stdout) == json.loads(compact.stdout)
      and b'\n  "data": [\n    {\n' in pretty.stdout, "list --pretty", pretty)
# -v: the library's trace of the fetch on standard error, the body alone on
# standard output.
traced = run("get", "-v", "--plain", address)
trace_lines = traced.stderr.decode().splitlines()
check(traced.returncode == 0 and traced.stdout == b"fetched /page?x=1"
      and any(line.startswith("vodbridge ts=") and " event=request hop=1 method=GET " in line
              and f" url={address} " in line and " status=200 " in line for line in trace_lines)
      and any(" event=get_url outcome=body body_bytes=17 " in line for line in trace_lines),
      "get -v traces the fetch", traced)
for args, stdin in ((["list", "-", "1", "1", "24"], cipher_of(address) + b"\n"),
                    (["list", "--plain", address, "-", "1", "24"], b"1\n")):
    result = run(*args, stdin=stdin)
    check(result.stdout == compact.stdout, f"{args}", result)
server.shutdown()

# -v hands the trace to standard error for the run, over a trace file the
# environment names. (Checked only where the library writes a trace file.)
with tempfile.TemporaryDirectory() as folder:
    trace = os.path.join(folder, "trace")
    env = dict(os.environ, VODBRIDGE_TRACE=trace)
    run("get", "--plain", "no-scheme/x", env=env)
    if os.path.exists(trace):
        os.remove(trace)
        result = run("get", "-v", "--plain", "no-scheme/x", env=env)
        check(not os.path.exists(trace) and result.stderr.count(b"\n") > 1, "get -v over VODBRIDGE_TRACE", result)

# The demo: its own server, a success reply alone on standard output (one
# JSON value a pipe can take), what it did and the request it saw on
# standard error.
demo = run("demo")
query = b"GET /api.php/provide/vod/?ac=videolist&t=13&pg=1&h=24&ids=&wd="
check(demo.returncode == 0 and demo.stdout.startswith(b'{"code":1,"data":[{"dl":') and demo.stdout.count(b"\n") == 1
      and json.loads(demo.stdout)["data"][1]["vod_play_from"] == "hd$$$backup$$$mp4"
      and b"catalogue server: http://127.0.0.1:" in demo.stderr and query in demo.stderr, "demo", demo)
pretty = run("demo", "--pretty")
check(pretty.stdout.startswith(b'{\n  "code": 1,\n')
      and json.loads(pretty.stdout)["data"] == json.loads(demo.stdout)["data"], "demo --pretty", pretty)

# serve: the demo's catalogue server for other hosts. With --background the
# command returns at once, its server going on in a process of its own that
# holds none of the caller's output; in the foreground it serves until
# interrupted.
served = re.compile(rb"http://127\.0\.0\.1:([0-9]+)/api\.php/provide/vod/\n")
background = subprocess.run([tool, "serve", "--background"], capture_output=True, timeout=30)
found = served.fullmatch(background.stdout)
check(background.returncode == 0 and found and background.stderr == b"", "serve --background", background)
if found:
    address = background.stdout.decode().strip()
    page = run("list", "--plain", address, "1", "1", "24")
    check(page.returncode == 0 and len(json.loads(page.stdout)["data"]) == 3, "list of the background server", page)
foreground = subprocess.Popen([tool, "serve"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
first = foreground.stdout.readline()
found = served.fullmatch(first)
fetched = run("get", "--plain", first.decode().strip()) if found else None
foreground.send_signal(signal.SIGTERM)
rest, errors = foreground.communicate(timeout=30)
check(found and fetched.returncode == 0 and fetched.stdout.startswith('{"code":1,"msg":"数据列表"'.encode())
      and foreground.returncode == 0 and rest == b"" and errors == b"",
      f"serve until interrupted: {first!r}, exit {foreground.returncode}, {errors!r}", fetched)

# The replies themselves, byte for byte as the library gives them.
unusable = run("list", "no-scheme/x", "1", "2", "", "--plain")
check(unusable.stdout.startswith('{"code":1001,"msg":"HTTP请求失败: '.encode()), "list of an unusable address", unusable)
undecryptable = run("list", "not-cipher-text", "1", "2", "")
check(undecryptable.stdout == '{"code":1001,"msg":"HTTP请求失败: Get \\"?ac=videolist\\u0026t=1\\u0026pg=2\\u0026h=\\u0026ids=\\u0026wd=\\": unsupported protocol scheme \\"\\""}\n'.encode(),
      "list of an undecryptable address", undecryptable)

stop_background_servers(tool)
sys.exit(1 if failed else 0)
