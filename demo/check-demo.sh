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
  "account: first run on this device, creating an account"
  "account: created account 10001 (restore code saved: true)"
  "account: logging in with the saved restore code"
  "account: restored account 10001 with the saved restore code (token received: true)"
  "account-service: account 10001 logged in"
  "code=********"
  "\"code\":\"********\""
  "\"token\":\"********\""
)
if grep -q '^EH_PLATFORM:STRING=android-sim' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  expect+=(
    "package com.tolvern.emberwatch version 1.0.43 (143), channel demo, QA device false"
    "Build.VERSION.SDK_INT = 30"
    "[device] notification 41 scheduled in 3600 s: Chest ready - Your chest can be opened [sound vibrate]"
    "[device] all notifications cancelled"
    "[device] notification 41 cancelled"
    "[device] notification 42 cancelled"
    "[device] notification 43 scheduled in 86400 s: Daily reward - A new reward waits [sound vibrate]"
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
fi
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
