#!/usr/bin/env bash
# The annotation file (emberhost-api.lua) names every parameter, and the tutorial's
# scripts use no global it leaves undeclared, so an editor with the file flags nothing
# in them. A free global is one a chunk reads or assigns through _ENV (luac's listing),
# less Lua's own and those the chunk assigns itself.
#   check-annotations.sh DOCS_DIR
set -euo pipefail
docs=${1:?usage: check-annotations.sh DOCS_DIR}
api=$docs/emberhost-api.lua
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0

if grep -nE '\barg[0-9]+\b' "$api" >"$out/unnamed"; then
  echo "emberhost-api.lua: parameters without a name (give the binding its Params):" >&2
  cat "$out/unnamed" >&2
  status=1
fi

# Declared: "name = ..." and "function name(" at the start of a line.
sed -nE 's/^([A-Za-z_][A-Za-z0-9_]*) = .*/\1/p; s/^function ([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' \
  "$api" | sort -u >"$out/declared"
lua5.4 -e 'for k in pairs(_G) do print(k) end' | sort -u >"$out/standard"

# The tutorial's Lua files, as run-tutorial.sh writes them: "```lua file=PATH" blocks.
awk -v dir="$out/lua" '
  /^```lua file=/ { f = $0; sub(/.*file=/, "", f); sub(/ .*/, "", f); gsub("/", "_", f)
                    path = dir "/" f; inblock = 1; printf "" > path; next }
  /^```/ && inblock { close(path); inblock = 0; next }
  inblock { print >> path }
' <(mkdir -p "$out/lua"; cat "$docs/first-package.md")
for f in "$out"/lua/*; do
  luac5.4 -p -l "$f" >"$out/listing"
  sed -nE 's/.*SETTABUP.*; _ENV "([^"]+)".*/\1/p' "$out/listing" | sort -u >"$out/own"
  sed -nE 's/.*(GETTABUP|SETTABUP).*; _ENV "([^"]+)".*/\2/p' "$out/listing" | sort -u |
    comm -23 - "$out/standard" | comm -23 - "$out/own" | comm -23 - "$out/declared" >"$out/free"
  if [ -s "$out/free" ]; then
    echo "first-package.md: ${f##*/} uses globals emberhost-api.lua does not declare:" \
      $(cat "$out/free") >&2
    status=1
  fi
done
exit $status
