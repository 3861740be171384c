#!/usr/bin/env bash
# Runs the demo and checks that its log shows the whole start-up chain. Used by ctest.
# With --source, the run from the source folder: every stage runs the packaged scripts.
set -uo pipefail
BUILD=${1:?usage: check-demo.sh BUILD_DIR [--source]}
SOURCE=${2:-}
out=$(bash "$(dirname "$0")/run-demo.sh" "$BUILD" $SOURCE 2>&1)
status=$?
echo "$out"
[ $status -eq 0 ] || { echo "check-demo: the demo exited with $status"; exit 1; }
if [ "$SOURCE" = "--source" ]; then
  second=packaged
  expect=("luaRootPath : ")
else
  second=updated
  expect=()
fi
expect+=(
  "LoadHotfix"
  "[hotfix Hotfix, packaged scripts] done, asking for a second pass"
  "[hotfix ReHotfix, $second scripts] done"
  "	Create App"
  "[main, $second scripts] hotfixParam: {hotfixScripts=$second, hotfixVersion=2 1, runHotfix=true}"
  "[main, $second scripts] registered"
  "decoded 2 items, gold 1250"
  " OnApplicationQuit()"
  "== installed update: 2 1"
  "PlayMovie.Start : "
  "PlayMovie.End : "
  "intro movie over"
  "snapshot of frame 180 written to"
)
if [ -x "$BUILD/demo/gameserver/demo_game_server" ]; then
  expect+=("connected to the game server: true" "server push:" "game server closed the connection")
fi
# The signed, precompiled update is loaded, never refused or left unchecked.
reject=(
  "Load AssetBundle"
  "script updates are not verified"
  "is precompiled"
)
failed=0
for e in "${expect[@]}"; do
  if ! grep -qF -- "$e" <<<"$out"; then echo "check-demo: missing: $e"; failed=1; fi
done
for e in "${reject[@]}"; do
  if grep -qF -- "$e" <<<"$out"; then echo "check-demo: unexpected: $e"; failed=1; fi
done
exit $failed
