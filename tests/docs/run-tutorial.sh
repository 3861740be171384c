#!/usr/bin/env bash
# Runs every command of docs/first-package.md, in order, in a fresh folder: each
# "```lua file=PATH" (or other language) block is written to PATH, each "```sh" block is
# run. Fails at the first command that fails, so the tutorial never goes stale.
# Usage: run-tutorial.sh DOC BUILD_DIR
set -euo pipefail
DOC=${1:?usage: run-tutorial.sh DOC BUILD_DIR}
BUILD=$(cd "${2:?usage: run-tutorial.sh DOC BUILD_DIR}" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/emberhost-tutorial.XXXXXX")
SCRIPT="$WORK/tutorial.sh"

# The doc becomes one script: files as here-documents, commands as they stand.
awk '
  /^```/ && !inblock {
    inblock = 1; file = ""; run = 0
    if (match($0, /file=[^ ]+/)) {
      file = substr($0, RSTART + 5, RLENGTH - 5)
      printf "mkdir -p \"$(dirname %s)\"\ncat > %s <<'"'"'TUTORIAL_EOF'"'"'\n", file, file
    } else if ($0 ~ /^```sh/) {
      run = 1
    }
    next
  }
  /^```/ && inblock { if (file != "") print "TUTORIAL_EOF"; inblock = 0; next }
  inblock && (file != "" || run) { print }
' "$DOC" > "$SCRIPT.body"

{
  echo 'set -euo pipefail'
  # Background jobs the tutorial starts (the update server) go when it ends, however it ends.
  echo 'trap '"'"'kill $(jobs -p) 2>/dev/null || true'"'"' EXIT'
  echo 'set -x'
  cat "$SCRIPT.body"
} > "$SCRIPT"

# A cross build's programs run under its emulator (EH_EMULATOR): the reader's PATH gets
# stand-ins of the same names that start each through it.
if [ -n "${EH_EMULATOR:-}" ]; then
  for sub in app demo; do
    mkdir -p "$WORK/build/$sub"
    for prog in "$BUILD/$sub"/*; do
      [ -f "$prog" ] && [ -x "$prog" ] || continue
      printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$EH_EMULATOR" "$prog" >"$WORK/build/$sub/${prog##*/}"
      chmod +x "$WORK/build/$sub/${prog##*/}"
    done
  done
  BUILD=$WORK/build
fi

status=0
EMBERHOST_BUILD="$BUILD" TUTORIAL="$WORK/tutorial" HOME="$WORK/home" bash "$SCRIPT" </dev/null || status=$?
if [ $status -ne 0 ]; then
  echo "run-tutorial: a command of $DOC failed (status $status); the log:"
  cat "$WORK/tutorial/data/emberhost.log" 2>/dev/null || true
fi
rm -rf "$WORK"
exit $status
