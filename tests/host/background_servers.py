# SPDX-License-Identifier: MIT
"""Stops the catalogue servers that `vodbridge serve --background` left running.

Importing this module marks the test's own environment, which every program
it starts inherits, so that a test ends only the servers it started itself
and not those of another test running beside it.
"""
import os
import signal

_OWNER = "VODBRIDGE_TEST_SERVERS_OF"
os.environ[_OWNER] = str(os.getpid())


def stop_background_servers(tool):
    """Ends every `serve --background` process of the program `tool` (a path)
    that this test started.

    Such a server detaches and serves for a minute; a test that started some
    ends them when it is done rather than leaving them behind it.
    """
    program = os.path.realpath(tool)
    mark = f"{_OWNER}={os.getpid()}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                words = cmdline.read().split(b"\0")
            if os.path.realpath(f"/proc/{entry}/exe") != program or words[1:3] != [b"serve", b"--background"]:
                continue
            with open(f"/proc/{entry}/environ", "rb") as environment:
                if mark in environment.read().split(b"\0"):
                    os.kill(int(entry), signal.SIGTERM)
        except OSError:
            pass  # gone already, or not ours to look at
