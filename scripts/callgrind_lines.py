"""What the bench scripts share: callgrind's output read line by line, and
the bridge stubs' names from the routine table (the stubs have no debug
information of their own, so they are known by name)."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def stub_names():
    """The routine names of bridge/host_routines.h, which the stubs bear."""
    names = set()
    with open(os.path.join(ROOT, "bridge", "host_routines.h")) as f:
        for m in re.finditer(r"^HOST_ROUTINE\(\s*\d+,\s*\d+,\s*(\w+),", f.read(), re.M):
            names.add(m.group(1))
    return names


def records(path):
    """The lines of an uncompressed callgrind output: (None, cost words) for a
    cost line, (key, value) for a line such as fn=..., skipping blanks."""
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                yield None, line.split()
            else:
                key, _, val = line.partition("=")
                yield key, val
