#!/usr/bin/env bash
# Runs the demo offline: starts the local update service, the account service (and the
# game server when it is built), boots the demo package twice with one fresh data folder
# (the first run creates an account, the second, which also writes the screen's snapshot,
# logs in with the saved restore code), prints the host log, and stops what it started.
# Usage: demo/run-demo.sh [BUILD_DIR] [--source]
# With --source the host runs the packaged scripts straight from their source folder
# (emberhost run --scripts), as while developing: no archive is read, so the update the
# hotfix stage installs is downloaded but not what runs.
# With EH_DEMO_REVEAL=FILE the account service writes the codes and tokens it issues to
# FILE, so that a check can show that none of them reached the host's log.
set -euo pipefail
BUILD=${1:-build/release}
SOURCE=${2:-}
DEMO=$BUILD/demo
EMBERHOST=$BUILD/app/emberhost
for f in "$EMBERHOST" "$DEMO/demo_update_service" "$DEMO/demo_account_service" \
         "$DEMO/tls/ca.pem" "$DEMO/package/assets/luacode.assetpk"; do
  if [ ! -e "$f" ]; then echo "run-demo: $f is missing; build first (make build)" >&2; exit 1; fi
done

# A cross build's programs run under its emulator (EH_EMULATOR, a command prefix).
read -ra EMU <<<"${EH_EMULATOR:-}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/emberhost-demo.XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_for_file() {  # bounded wait for a service's port file
  for _ in $(seq 1 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  echo "run-demo: $2 did not start" >&2; exit 1
}

cp -r "$DEMO/package" "$WORK/package"
RUN_FROM=()
if [ "$SOURCE" = "--source" ]; then
  cp -r "$DEMO/scripts/base" "$WORK/src"
  cp "$DEMO/proto.bytes" "$WORK/src/proto.bytes"
  RUN_FROM=(--scripts "$WORK/src")
fi

"${EMU[@]}" "$DEMO/demo_update_service" --root "$DEMO/update" --port 0 --port-file "$WORK/update.port" \
  > "$WORK/update-service.log" 2>&1 &
PIDS+=($!)
wait_for_file "$WORK/update.port" "the update service"
echo "http://127.0.0.1:$(cat "$WORK/update.port")" > "$WORK/package/resources/updateserver.txt"

reveal=()
if [ -n "${EH_DEMO_REVEAL:-}" ]; then reveal=(--reveal-file "$EH_DEMO_REVEAL"); fi
"${EMU[@]}" "$DEMO/demo_account_service" --db "$WORK/accounts.db" --cert "$DEMO/tls/server.pem" \
  --key "$DEMO/tls/server.key" --port 0 --port-file "$WORK/account.port" "${reveal[@]}" \
  > "$WORK/account-service.log" 2>&1 &
PIDS+=($!)
wait_for_file "$WORK/account.port" "the account service"
echo "https://127.0.0.1:$(cat "$WORK/account.port")/quintrel/" > "$WORK/package/resources/accountservice.txt"

if [ -x "$DEMO/gameserver/demo_game_server" ]; then
  "${EMU[@]}" "$DEMO/gameserver/demo_game_server" --port 0 --port-file "$WORK/game.port" \
    > "$WORK/game-server.log" 2>&1 &
  PIDS+=($!)
  wait_for_file "$WORK/game.port" "the game server"
  echo "127.0.0.1 $(cat "$WORK/game.port")" > "$WORK/package/resources/gameserver.txt"
fi

# On the Android target the run's phone is the device simulator with the demo's profile.
PHONE=()
if grep -q '^EH_PLATFORM:STRING=android-sim' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  PHONE=(--device "$(cd "$(dirname "$0")" && pwd)/device.json")
fi

# Both runs boot the same phone and the same scripts; a run that fails still prints the
# services' logs below, since they are often what explains it.
status=0
echo "== emberhost run, first run (data folder $WORK/data)"
"${EMU[@]}" "$EMBERHOST" run --package "$WORK/package" "${RUN_FROM[@]}" "${PHONE[@]}" --data "$WORK/data" --seconds 30 \
  --ca-file "$DEMO/tls/ca.pem" </dev/null || status=$?
if [ $status -eq 0 ]; then
  echo "== emberhost run --snapshot, second run (the demo screen)"
  "${EMU[@]}" "$EMBERHOST" run --package "$WORK/package" "${RUN_FROM[@]}" "${PHONE[@]}" --data "$WORK/data" --seconds 30 \
    --ca-file "$DEMO/tls/ca.pem" --snapshot "$DEMO/demo-screen.png" --snapshot-frame 180 </dev/null || status=$?
else
  echo "== the first run exited with $status; the second run is skipped"
fi
echo "== update service"
cat "$WORK/update-service.log"
echo "== account service"
cat "$WORK/account-service.log"
if [ -f "$WORK/game-server.log" ]; then echo "== game server"; cat "$WORK/game-server.log"; fi
echo "== installed update: $(cat "$WORK/data/hotfix/version.txt" 2>/dev/null || echo none)"
exit $status
