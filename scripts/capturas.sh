#!/usr/bin/env bash
# Screenshots of the screens under Xvfb at 1024×680, 1366×768 and 1920×1080, into build/capturas.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/dependencias.sh
cmake -S . -B build/programa -G Ninja -DCMAKE_BUILD_TYPE=Release -DTPV_TESTS=OFF -DTPV_BENCH=OFF >/dev/null
cmake --build build/programa --target capturas tamiset-tpv
salida=build/capturas
mkdir -p "$salida"
for tam in 1024x680 1366x768 1920x1080; do
  xvfb-run -a -s "-screen 0 ${tam}x24" build/programa/capturas "$salida" "$tam"
done
