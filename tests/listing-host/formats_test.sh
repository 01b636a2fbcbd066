#!/bin/sh
# Runs formats_test.py. A shell in front, so that the memcheck pass runs the
# interpreter, the browser and the renderer natively, as it does every
# program under /usr.
exec python3 "$(dirname "$0")/formats_test.py" "$@"
