# What the listing-host scripts share, sourced once `prog` and `runner` are
# set: a failure count, and the program run natively or through its runner.
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

run() {
  if [ -n "$runner" ]; then "$runner" "$prog" "$@"; else "$prog" "$@"; fi
}
