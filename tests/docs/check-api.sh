#!/usr/bin/env bash
# The committed script API reference (docs/api.md, docs/emberhost-api.lua) is what
# `emberhost api` writes from the bindings now; every member has its description; the
# annotation file is valid Lua. On a difference: run `make api` and commit the result.
# The reference covers every build target: a class that only some targets bind says so
# ("Platforms: ..."), and a build of PLATFORM compares the classes that target has.
#   check-api.sh EMBERHOST DOCS_DIR [PLATFORM]
# EH_EMULATOR, when set, is the command a cross build's programs run under.
set -euo pipefail
emberhost=$1
docs=$2
platform=${3:-}
read -ra emulator <<<"${EH_EMULATOR:-}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"${emulator[@]}" "$emberhost" api "$out" >/dev/null 2>"$out/stderr" || { cat "$out/stderr"; exit 1; }
if grep -q "has no description" "$out/stderr"; then
  grep "has no description" "$out/stderr"
  echo "every bound member needs a description next to its binding" >&2
  exit 1
fi

# The committed file without the classes whose Platforms line leaves PLATFORM out. A class
# is one block: the blank line before its heading (api.md: "## Name"; the annotations:
# "---Platforms: ..." or "---@class Name"), up to the next such blank line; the table of
# contents of api.md loses its line too.
for_platform() {
  awk -v platform="$platform" '
    { line[NR] = $0 }
    END {
      for (i = 1; i <= NR; i++) {
        if (line[i] ~ /^## / || line[i] ~ /^---@class /) {
          name = line[i]; sub(/^(## |---@class )/, "", name); sub(/:.*/, "", name)
          start[i] = name
        } else if (line[i] ~ /^(---)?Platforms: /) {
          start[i] = "?"
        }
      }
      for (i = 1; i <= NR; i++) {
        if (line[i] != "" || !((i + 1) in start)) continue
        # A block begins here; which class, and is it on this target?
        j = i + 1; limited = ""; name = start[j]
        if (name == "?") { limited = line[j]; j++; name = (j in start) ? start[j] : "" }
        if (limited == "" && line[j + 2] ~ /^Platforms: /) limited = line[j + 2]
        if (limited == "" || platform == "") continue
        sub(/^(---)?Platforms: /, "", limited); sub(/\.$/, "", limited)
        n = split(limited, names, /, /); keep = 0
        for (k = 1; k <= n; k++) if (names[k] == platform) keep = 1
        if (!keep) { drop[i] = 1; gone[name] = 1 }
      }
      skipping = 0
      for (i = 1; i <= NR; i++) {
        if (line[i] == "" && (i + 1) in start) skipping = (i in drop)
        toc = line[i]; sub(/^- \[/, "", toc); sub(/\]\(#.*$/, "", toc)
        if (line[i] ~ /^- \[/ && (toc in gone)) continue
        if (!skipping) print line[i]
      }
    }' "$1"
}

status=0
for f in api.md emberhost-api.lua; do
  if ! diff -u <(for_platform "$docs/$f") "$out/$f"; then
    echo "docs/$f is out of date: run 'make api' and commit it" >&2
    status=1
  fi
done
luac5.4 -p "$docs/emberhost-api.lua"
exit $status
