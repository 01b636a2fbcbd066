"""Runs a command with its standard error on a pseudo-terminal.
   on_terminal.py ERR_FILE COMMAND...
Standard output goes where this script's goes; what the command wrote to the
terminal is kept in ERR_FILE; the exit status is the command's."""
import os
import pty
import subprocess
import sys

controller, terminal = pty.openpty()
child = subprocess.Popen(sys.argv[2:], stderr=terminal)
os.close(terminal)
seen = b""
while True:
    try:
        data = os.read(controller, 65536)
    except OSError:  # the terminal closed with the command
        break
    if not data:
        break
    seen += data
status = child.wait()
with open(sys.argv[1], "wb") as f:
    f.write(seen)
sys.exit(status)
