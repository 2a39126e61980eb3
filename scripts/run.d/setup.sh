#!/usr/bin/env bash
# Main job for the setup program: the silent road end to end. PeltoSetup
# /silent writes the signed bootstub it carries into a work folder, checks
# it and runs it; bootstub unpacks its test payload and runs the stand-in
# setup program, which records its arguments. The registry store and the
# temporary folder live in a scratch folder; jq shows the updater's values.
set -euo pipefail
build="${BUILD_DIR:?BUILD_DIR is not set}"
pelto="$build/setup/PeltoSetup"
[ -x "$pelto" ] || { echo "setup: $pelto was not built"; exit 1; }
guid="$(sed -n 's/^KESTOV_APP_GUID:STRING=//p' "$build/CMakeCache.txt")"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/registry" "$scratch/tmp" "$scratch/programs"
state="Software\\\\WOW6432Node\\\\Kestov\\\\PeltoUpdate\\\\ClientState\\\\$guid"
medium32="Software\\\\WOW6432Node\\\\Kestov\\\\PeltoUpdate\\\\ClientStateMedium\\\\$guid"
medium_user="Software\\\\Kestov\\\\PeltoUpdate\\\\ClientStateMedium\\\\$guid"
printf '{"%s": {}}\n' "$state" > "$scratch/registry/HKEY_LOCAL_MACHINE.json"

set +e
env KESTOV_REGISTRY_DIR="$scratch/registry" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch" \
  ProgramW6432="$scratch/programs" PELTO_PAYLOAD_RECORD="$scratch/record" \
  "$pelto" /silent
code=$?
set -e
echo "PeltoSetup exit code: $code"
echo "what the payload's setup program received:"
sed "s|$scratch|<scratch>|; s/^/  /" "$scratch/record"
work="$(sed -n 's|^--install-archive=\(.*\)/PELTO.PACKED.7Z$|\1|p' "$scratch/record")"
machine="$scratch/registry/HKEY_LOCAL_MACHINE.json"
user="$scratch/registry/HKEY_CURRENT_USER.json"
echo "HKEY_LOCAL_MACHINE (32-bit view), ClientStateMedium:"
jq -c ".[\"$medium32\"] | with_entries(.value = .value.data)" "$machine" | sed 's/^/  /'
echo "HKEY_CURRENT_USER, ClientStateMedium:"
jq -c ".[\"$medium_user\"] | with_entries(.value = .value.data)" "$user" | sed 's/^/  /'
echo "HKEY_LOCAL_MACHINE (32-bit view), ClientState:"
jq -c ".[\"$state\"] | with_entries(.value = .value.data)" "$machine" | sed 's/^/  /'

expected="$(printf -- '--install-archive=%s/PELTO.PACKED.7Z\n--install\n--verbose-logging\n--system-level\nexit code: 0' "$work")"
ok=1
[ "$code" -eq 0 ] || ok=0
[ -n "$work" ] && [ "$(cat "$scratch/record")" = "$expected" ] || ok=0
[ "$(jq ".[\"$medium32\"].silentlyinstalled.data" "$machine")" = 1 ] || ok=0
[ "$(jq ".[\"$medium32\"].usagedata.data" "$machine")" = 0 ] || ok=0
[ "$(jq ".[\"$medium_user\"].usagedata.data" "$user")" = 0 ] || ok=0
[ "$(jq -r ".[\"$state\"].ap.data | endswith(\"-full\")" "$machine")" = true ] || ok=0
[ "$(jq ".[\"$state\"].InstallerExtraCode1.data" "$machine")" = $((0x30000)) ] || ok=0
if [ -n "$work" ] && [ -e "$work" ]; then
  echo "bootstub's work folder was left: $work"
  ok=0
else
  echo "bootstub's work folder is gone"
fi
[ "$ok" -eq 1 ] && echo "silent road: OK" || { echo "silent road: FAILED"; exit 1; }
