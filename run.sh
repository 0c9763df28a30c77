#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/dependencias.sh
cmake -S . -B build/programa -G Ninja -DCMAKE_BUILD_TYPE=Release -DTPV_TESTS=OFF -DTPV_BENCH=OFF >/dev/null
cmake --build build/programa --target tamiset-tpv
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Sin pantalla: se usa QT_QPA_PLATFORM=offscreen" >&2
  export QT_QPA_PLATFORM=offscreen
fi
exec build/programa/tamiset-tpv "$@"
