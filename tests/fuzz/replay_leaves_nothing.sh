#!/bin/sh
# Runs a replay with a temporary folder (TMPDIR) of its own and fails when the replay leaves
# anything in it, so that no run of the tests litters the machine's temporary folder.
set -u
private=$(mktemp -d) || exit 1
status=0
TMPDIR="$private" "$@" || status=$?
if [ -n "$(ls -A "$private")" ]; then
  echo "left behind in the temporary folder:" >&2
  ls -A "$private" >&2
  rm -rf "$private"
  exit 1
fi
rmdir "$private"
exit "$status"
