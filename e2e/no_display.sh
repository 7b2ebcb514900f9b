#!/bin/sh
# The program without a display: the shell cannot be built, so it stops with exit code 101 and
# the fatal message on standard error.
program=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
timeout 30 "$program" 2>"$err" >/dev/null
code=$?
if [ "$code" -ne 101 ]; then
  echo "expected exit code 101, got $code"; cat "$err"; exit 1
fi
if ! grep -q "^error while running vorin application: " "$err"; then
  echo "missing the fatal message:"; cat "$err"; exit 1
fi
echo "1 passed, 0 failed"
