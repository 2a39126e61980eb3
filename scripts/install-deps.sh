#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then runs the
# per-area install hooks in scripts/install.d/ (model caches and the like).
# Idempotent; works as root or through sudo.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

mapfile -t pkgs < <(cat "$here"/deps/apt/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
  $SUDO apt-get update -qq
  # Through env, so that sudo keeps the non-interactive front end (tshark's
  # package would otherwise ask whether to install dumpcap setuid).
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "install-deps: all ${#pkgs[@]} Debian packages present"
fi

for hook in "$here"/scripts/install.d/*.sh; do
  [ -e "$hook" ] || continue
  echo "install-deps: running $(basename "$hook")"
  bash "$hook"
done
