#!/usr/bin/env bash
# Main job for the stage installer: packs bootstub with a dummy payload (an
# archive and a cabinet holding a stand-in setup program that records its
# arguments), runs it in a scratch folder with the registry store there too,
# and shows what the setup program received and what the updater's key holds.
set -euo pipefail
build="${BUILD_DIR:?BUILD_DIR is not set}"
bootstub="$build/stage_installer/bootstub"
respack="$build/compat/win32/w32_respack"
fake_setup="$build/stage_installer/stage_test_setup"
for f in "$bootstub" "$respack" "$fake_setup"; do
  [ -x "$f" ] || { echo "stage_installer: $f was not built"; exit 1; }
done
guid="$(sed -n 's/^KESTOV_APP_GUID:STRING=//p' "$build/CMakeCache.txt")"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/payload" "$scratch/registry" "$scratch/dl"
printf 'dummy browser archive\n' > "$scratch/payload/PELTO.PACKED.7Z"
cp "$fake_setup" "$scratch/payload/setup.exe"
(cd "$scratch/payload" && gcab -c -z SETUP.EX_ setup.exe)
"$respack" "$bootstub" "$scratch/dl/install1.exe" \
  B7 PELTO.PACKED.7Z "$scratch/payload/PELTO.PACKED.7Z" BL SETUP.EX_ "$scratch/payload/SETUP.EX_"
key="Software\\\\WOW6432Node\\\\Kestov\\\\PeltoUpdate\\\\ClientState\\\\$guid"
printf '{"%s": {}}\n' "$key" > "$scratch/registry/HKEY_LOCAL_MACHINE.json"

set +e
KESTOV_REGISTRY_DIR="$scratch/registry" STAGE_TEST_RECORD="$scratch/record" \
  "$scratch/dl/install1.exe" --install --verbose-logging --system-level
code=$?
set -e
echo "bootstub exit code: $code"
echo "arguments the setup program received:"
tr '\0' '\n' < "$scratch/record" | sed "s|$scratch|<scratch>|; s/^/  /"
echo "updater values (HKEY_LOCAL_MACHINE, 32-bit view):"
jq -c ".[\"$key\"] | with_entries(.value = .value.data)" "$scratch/registry/HKEY_LOCAL_MACHINE.json" | sed 's/^/  /'
left="$(find "$scratch/dl" -maxdepth 1 -name 'CR_*' | wc -l)"
echo "work folders left: $left"
[ "$code" -eq 0 ] && [ "$left" -eq 0 ]
