#!/bin/sh
# Runs option_sets_test.py. A shell in front, as for formats_test.py, so
# that the memcheck pass runs the interpreter and the renderer natively and
# only listing-host under valgrind.
exec python3 "$(dirname "$0")/option_sets_test.py" "$@"
