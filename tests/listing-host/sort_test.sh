#!/bin/sh
# Runs sort_test.py. A shell in front, so that the memcheck pass runs the
# interpreter natively, as it does every program under /usr.
exec python3 "$(dirname "$0")/sort_test.py" "$@"
