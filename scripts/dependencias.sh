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
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi
