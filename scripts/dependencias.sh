#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those missing,
# plus any package named on the command line (the asset scripts name their own).
set -euo pipefail

PAQUETES=(
  cmake ninja-build g++ ccache pkg-config
  clang libclang-rt-14-dev
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-translations-l10n
  libsqlite3-dev libssl-dev libqrencode-dev nlohmann-json3-dev libcurl4-openssl-dev libwoff-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth sqlite3 libxml2-utils fonts-dejavu-core fonts-noto-color-emoji zbar-tools
  util-linux
  openssl ca-certificates
  cups-daemon cups-client
  "$@"
)

faltan=()
for p in "${PAQUETES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltan+=("$p")
  fi
done

if [ ${#faltan[@]} -gt 0 ]; then
  echo "Instalando: ${faltan[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  # A fresh machine's automatic updates hold apt's locks in its first minutes: wait for them
  # (15 minutes at most) instead of failing at once.
  espera=(-o DPkg::Lock::Timeout=900)
  con_cerrojo() {
    local limite=$((SECONDS + 900)) salida
    while :; do
      if salida=$("$@" 2>&1); then
        [ -n "$salida" ] && printf '%s\n' "$salida" >&2
        return 0
      fi
      if ! grep -qi 'lock' <<<"$salida" || [ "$SECONDS" -ge "$limite" ]; then
        printf '%s\n' "$salida" >&2
        return 1
      fi
      echo "Otro programa está usando apt; se espera a que termine…" >&2
      sleep 5
    done
  }
  con_cerrojo "${sudo_cmd[@]}" apt-get "${espera[@]}" update -qq
  con_cerrojo env DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${espera[@]}" install -y -qq \
    --no-install-recommends "${faltan[@]}"
fi
