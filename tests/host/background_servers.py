# SPDX-License-Identifier: MIT
"""Stops the catalogue servers that `vodbridge serve --background` left running."""
import os
import signal


def stop_background_servers(tool):
    """Ends every `serve --background` process of the program `tool` (a path).

    Such a server detaches and serves for a minute; a test that started some
    ends them when it is done rather than leaving them behind it.
    """
    program = os.path.realpath(tool)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                words = cmdline.read().split(b"\0")
            if os.path.realpath(f"/proc/{entry}/exe") == program and words[1:3] == [b"serve", b"--background"]:
                os.kill(int(entry), signal.SIGTERM)
        except OSError:
            pass  # gone already, or not ours to look at
