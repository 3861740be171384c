#!/usr/bin/env bash
# Runs the demo and checks that its log shows the whole start-up chain and the account
# created and then restored, with no restore code or token anywhere in it. Used by ctest.
# With --source, the run from the source folder: every stage runs the packaged scripts.
set -uo pipefail
BUILD=${1:?usage: check-demo.sh BUILD_DIR [--source]}
SOURCE=${2:-}
secrets=$(mktemp "${TMPDIR:-/tmp}/emberhost-demo-secrets.XXXXXX")
trap 'rm -f "$secrets"' EXIT
out=$(EH_DEMO_REVEAL="$secrets" bash "$(dirname "$0")/run-demo.sh" "$BUILD" $SOURCE 2>&1)
status=$?
echo "$out"
[ $status -eq 0 ] || { echo "check-demo: the demo exited with $status"; exit 1; }
if [ "$SOURCE" = "--source" ]; then
  second=packaged
  expect_both=("luaRootPath : ")
else
  second=updated
  expect_both=()
fi
# The runs, apart: a line the first run printed cannot stand in for the second's.
first_run=$(sed -n '/^== emberhost run, first run/,/^== emberhost run --snapshot/p' <<<"$out")
second_run=$(sed -n '/^== emberhost run --snapshot/,/^== update service/p' <<<"$out")
services=$(sed -n '/^== update service/,$p' <<<"$out")
expect_both+=(
  "LoadHotfix"
  "	Create App"
  "[main, $second scripts] registered"
  "decoded 2 items, gold 1250"
  " OnApplicationQuit()"
  "PlayMovie.Start : "
  "PlayMovie.End : "
  "intro movie over"
  "code=********"
  "\"code\":\"********\""
  "\"token\":\"********\""
)
expect_first=(
  "[hotfix Hotfix, packaged scripts] done, asking for a second pass"
  "[hotfix ReHotfix, $second scripts] done"
  "[main, $second scripts] hotfixParam: {hotfixScripts=$second, hotfixVersion=2 1, runHotfix=true}"
  "account: first run on this device, creating an account"
  "account: created account 10001 (restore code saved: true)"
)
expect_second=(
  "[hotfix Hotfix, $second scripts] done"
  "snapshot of frame 180 written to"
  "account: logging in with the saved restore code"
  "account: restored account 10001 with the saved restore code (token received: true)"
)
expect_services=(
  "== installed update: 2 1"
  "account-service: account 10001 logged in"
)
if grep -q '^EH_PLATFORM:STRING=android-sim' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  expect_both+=(
    "package com.tolvern.emberwatch version 1.0.43 (143), channel demo, QA device false"
    "Build.VERSION.SDK_INT = 30"
    "[device] all notifications cancelled"
    "[device] clipboard: RESTORE-$second"
    "push token demo-token-1"
    "[device] push token refreshed: demo-token-2"
    "push token demo-token-2"
    "[device] GoogleApiClient.connect(client1)"
    "[device] fragment started for result 9006: com.google.android.gms.auth.SIGN_IN"
    "google sign-in: true as demo-google-player (token received: true)"
    "huawei: silentSignIn 0"
    "[device] IapClient.obtainProductInfo(0, [gems_100, gems_500])"
    "product gems_100: 0.99 EUR"
    "product gems_500: 3.99 EUR"
    "can success buy"
    "[device] activity started for result 4002: com.huawei.hms.iap.PURCHASE"
    "purchase answered: returnCode 0"
    "[device] ConsumeOwnedPurchaseReq.setPurchaseToken(token-1)"
    "xiaohao success!!!"
    "owned purchases: 1 with 1 signatures, first {\"productId\":\"gems_500\",\"purchaseToken\":\"earlier-token\"}"
    "[device] ad SDK initialised"
    "[device] rewarded video playing for 1.5 s"
    "[device] rewarded video watched: closed, then rewarded"
    "rewarded video watched: 10 gems"
    "[device] help center opened: https://help.tolvern.com (de)"
    "[device] support request form opened: https://help.tolvern.com tags \"\" (common tags android,demo)"
  )
  expect_first+=(
    "[device] notification 41 scheduled in 3600 s: Chest ready - Your chest can be opened [sound vibrate]"
    "[device] notification 41 cancelled"
    "[device] notification 42 cancelled"
    "[device] notification 43 scheduled in 86400 s: Daily reward - A new reward waits [sound vibrate]"
  )
fi
if [ -x "$BUILD/demo/gameserver/demo_game_server" ]; then
  expect_both+=("connected to the game server: true" "server push:" "game server closed the connection")
fi
# The signed, precompiled update is loaded, never refused or left unchecked.
reject=(
  "Load AssetBundle"
  "script updates are not verified"
  "is precompiled"
)
# Error lines a clean run still prints, by name: the notification set-up logs the API
# level at error level, and the demo game server closes the connection on purpose.
allowed_errors=(
  '^\[E\] Build\.VERSION\.SDK_INT = [0-9]+$'
  '^\[E\]  SocketClient 127\.0\.0\.1:[0-9]+ disconnected :\[ bytesRead < 1 \]$'
)
failed=0
check_run() {  # name, text, expected lines...
  local name=$1 text=$2 e line ok a
  shift 2
  for e in "$@"; do
    if ! grep -qF -- "$e" <<<"$text"; then echo "check-demo: $name: missing: $e"; failed=1; fi
  done
  for e in "${reject[@]}"; do
    if grep -qF -- "$e" <<<"$text"; then echo "check-demo: $name: unexpected: $e"; failed=1; fi
  done
  while IFS= read -r line; do
    ok=0
    for a in "${allowed_errors[@]}"; do
      if grep -qE -- "$a" <<<"$line"; then ok=1; fi
    done
    if [ $ok -eq 0 ]; then echo "check-demo: $name: unexpected error: $line"; failed=1; fi
  done < <(grep -E '^\[E\]|stack traceback|^\[I\] Exception:' <<<"$text")
}
check_run "first run" "$first_run" "${expect_both[@]}" "${expect_first[@]}"
check_run "second run" "$second_run" "${expect_both[@]}" "${expect_second[@]}"
for e in "${expect_services[@]}"; do
  if ! grep -qF -- "$e" <<<"$services"; then echo "check-demo: missing: $e"; failed=1; fi
done
# Every restore code and token the service issued: none may appear in the host's output.
issued=$(grep -c . "$secrets" || true)
if [ "$issued" -lt 3 ]; then echo "check-demo: the account service issued $issued credentials, expected 3"; failed=1; fi
while IFS= read -r s; do
  [ -n "$s" ] || continue
  if grep -qF -- "$s" <<<"$out"; then echo "check-demo: a restore code or token reached the log"; failed=1; fi
done < "$secrets"
# The phone's sign-in tokens stay out of the log too.
for s in demo-google-id-token huawei-id-token-1 huawei-access-token-1; do
  if grep -qF -- "$s" <<<"$out"; then echo "check-demo: a sign-in token reached the log: $s"; failed=1; fi
done
exit $failed
