#!/usr/bin/env bash
# The committed script API reference (docs/api.md, docs/emberhost-api.lua) is what
# `emberhost api` writes from the bindings now; every member has its description; the
# annotation file is valid Lua. On a difference: run `make api` and commit the result.
#   check-api.sh EMBERHOST DOCS_DIR
set -euo pipefail
emberhost=$1
docs=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$emberhost" api "$out" >/dev/null 2>"$out/stderr" || { cat "$out/stderr"; exit 1; }
if grep -q "has no description" "$out/stderr"; then
  grep "has no description" "$out/stderr"
  echo "every bound member needs a description next to its binding" >&2
  exit 1
fi
status=0
for f in api.md emberhost-api.lua; do
  if ! diff -u "$docs/$f" "$out/$f"; then
    echo "docs/$f is out of date: run 'make api' and commit it" >&2
    status=1
  fi
done
luac5.4 -p "$docs/emberhost-api.lua"
exit $status
