"""Runs a command with its standard error on a pseudo-terminal.
   on_terminal.py [--stdin INPUT [--hang-up-after TEXT]] ERR_FILE COMMAND...
Standard output goes where this script's goes; what the command wrote to the
terminal is kept in ERR_FILE; the exit status is the command's.

With --stdin, standard input is the terminal too: INPUT's bytes are typed
at it with echo off, then the end of input, Ctrl-D at the start of a line.
With --hang-up-after, the terminal is closed instead once what the command
wrote holds TEXT (its escape sequences and white space left out, as wine's
console draws text with cursor moves): wine reads the terminal itself and
drops a Ctrl-Z typed there, so a Windows program can be ended no other way."""
import os
import pty
import re
import select
import subprocess
import sys
import termios
import time

args = sys.argv[1:]
typed = hang_up_after = None
if args[0] == "--stdin":
    with open(args[1], "rb") as f:
        typed = f.read()
    args = args[2:]
    if args[0] == "--hang-up-after":
        hang_up_after = re.sub(rb"\s", b"", args[1].encode())
        args = args[2:]
controller, terminal = pty.openpty()
if typed is not None:
    attrs = termios.tcgetattr(terminal)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(terminal, termios.TCSANOW, attrs)
child = subprocess.Popen(args[1:], stdin=terminal if typed is not None else None,
                         stderr=terminal)
os.close(terminal)
if typed is not None:
    os.write(controller, typed if hang_up_after else typed + b"\x04")


def drawn(data):
    return re.sub(rb"\s", b"", re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", data))


# A command still waiting for input after the deadline has the terminal
# closed on it, so a test fails rather than hangs.
seen = b""
deadline = time.monotonic() + 30
while True:
    if (hang_up_after and hang_up_after in drawn(seen)) or time.monotonic() > deadline:
        os.close(controller)
        break
    if not select.select([controller], [], [], 0.2)[0]:
        continue
    try:
        data = os.read(controller, 65536)
    except OSError:  # the terminal closed with the command
        break
    if not data:
        break
    seen += data
status = child.wait()
with open(args[0], "wb") as f:
    f.write(seen)
sys.exit(status)
