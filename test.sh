#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/dependencias.sh
# Line tables are all the sanitizers' reports need; full debug info took 5 GB of disk.
cmake -S . -B build/pruebas -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DTPV_SANITIZERS=ON >/dev/null
cmake --build build/pruebas
export QT_QPA_PLATFORM=offscreen TZ=Europe/Madrid
# Every test runs under a locale with a decimal comma, so no number may depend on it.
if [ ! -d build/pruebas/locales/es_ES.UTF-8 ] && command -v localedef >/dev/null; then
  mkdir -p build/pruebas/locales
  localedef -i es_ES -f UTF-8 build/pruebas/locales/es_ES.UTF-8 2>/dev/null || true
fi
entorno=()
if [ -d build/pruebas/locales/es_ES.UTF-8 ]; then
  entorno=(LOCPATH="$PWD/build/pruebas/locales" LC_ALL=es_ES.UTF-8)
fi
# Qt and fontconfig keep caches until exit; leak reports there are noise.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
env "${entorno[@]}" ctest --test-dir build/pruebas --output-on-failure -j "$(nproc)" --timeout 300
# The program under ThreadSanitizer, started by the start campaign (bounded in count and time).
bash scripts/tsan.sh --veces 30 --segundos 150 --paralelos 3 --minimo 6
# Fuzz targets, each for a bounded time, when clang is at hand.
if command -v clang++ >/dev/null; then
  bash scripts/fuzz.sh
fi
# Windows stage: only on a machine where scripts/windows.sh built its library cache; the Linux
# tests above never depend on it.
if bash scripts/windows.sh comprobar; then
  bash scripts/windows.sh
  bash scripts/windows_pruebas.sh
else
  echo "Etapa Windows omitida: no hay caché de bibliotecas completa en ${TPV_WINDOWS_CACHE:-/work/cache/windows} (scripts/windows.sh)"
fi
