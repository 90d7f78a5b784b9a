#!/bin/sh
# Renders each man page as man does and fails on any warning troff gives: a line that begins
# with "." or "'" is taken as a request and its text vanishes from the page, and troff says
# so only as a warning.
status=0
for page in "$@"; do
  warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null) || { echo "$page: groff failed" >&2; status=1; }
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings" >&2
    status=1
  fi
done
exit $status
