#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan/UBSan in build/fuzz and runs each one
# for a bounded time over its seed corpus (tests/fuzz/corpus/<target>), a few at a time.
# Prints the executions of every target; fails when any target finds a crash.
#   FUZZ_SEGUNDOS  time per target (default 20)
#   FUZZ_RUNS      most executions per target (default 2000000)
#   FUZZ_PARALELO  targets run at once (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
segundos=${FUZZ_SEGUNDOS:-20}
runs=${FUZZ_RUNS:-2000000}
paralelo=${FUZZ_PARALELO:-4}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DCMAKE_CXX_COMPILER=clang++ -DTPV_FUZZ=ON -DTPV_TESTS=OFF -DTPV_BENCH=OFF >/dev/null
cmake --build build/fuzz --target fuzz

salida=build/fuzz/resultados
rm -rf "$salida"
mkdir -p "$salida"
objetivos=()
for programa in build/fuzz/tests/fuzz/fuzz_*; do
  if [ -f "$programa" ] && [ -x "$programa" ]; then
    objetivos+=("$(basename "$programa" | sed 's/^fuzz_//')")
  fi
done

# Same time zone and decimal-comma locale as the tests (made by test.sh when it can).
export TZ=Europe/Madrid
# Only the targets get it: this shell cannot load a locale from LOCPATH.
locales=""
[ -d build/pruebas/locales/es_ES.UTF-8 ] && locales="$PWD/build/pruebas/locales"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/fuzz/lsan.supp"

# New inputs go to a scratch folder; the committed seeds are only read. Leaks are
# checked on every input: the services must not lose memory on any of them.
correr() {
  local o=$1
  mkdir -p "$salida/$o/nuevos"
  local entorno=()
  [ -n "$locales" ] && entorno=(LOCPATH="$locales" LC_ALL=es_ES.UTF-8)
  if env "${entorno[@]}" "build/fuzz/tests/fuzz/fuzz_$o" -max_total_time="$segundos" -runs="$runs" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$salida/$o/" -print_final_stats=1 \
      "$salida/$o/nuevos" "tests/fuzz/corpus/$o" >"$salida/$o/registro" 2>&1; then
    echo ok >"$salida/$o/estado"
  else
    echo fallo >"$salida/$o/estado"
  fi
}
export -f correr
export salida segundos runs locales
printf '%s\n' "${objetivos[@]}" | xargs -P "$paralelo" -I{} bash -c 'correr {}'

fallos=0
printf '%-22s %12s  %s\n' objetivo ejecuciones estado
for o in "${objetivos[@]}"; do
  ejecuciones=$(sed -n 's/^stat::number_of_executed_units: *//p' "$salida/$o/registro" | tail -1)
  estado=$(cat "$salida/$o/estado")
  printf '%-22s %12s  %s\n' "$o" "${ejecuciones:-?}" "$estado"
  if [ "$estado" != ok ]; then
    fallos=1
    tail -40 "$salida/$o/registro" >&2
  fi
done
exit "$fallos"
