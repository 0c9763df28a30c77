#!/usr/bin/env bash
# Builds the benchmarks in Release and prints the program's speed ratios with their
# targets in one table (medians of the repetitions). Exits non-zero when a ratio misses
# its target or a benchmark gave no figure.
#
#   scripts/cifras.sh [repetitions]     default 3; TPV_CIFRAS_BUILD picks the build folder
#
# About 6 minutes with 2 repetitions on a busy 8-core machine (builds not counted), most
# of it making the databases (1 000 000 invoices for the history, 100 000 for the charge
# and the backup).
# The start-up and backup figures depend on the machine being quiet: other heavy work
# running at the same time inflates them.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
repeticiones=${1:-3}
build=${TPV_CIFRAS_BUILD:-$raiz/build/rel}
salida=$build/cifras

"$raiz/scripts/dependencias.sh" python3
cmake -S "$raiz" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTPV_BENCH=ON >/dev/null
cmake --build "$build" --target cobro_bench historial_bench ticket_bench ventana_bench copias_bench >/dev/null

mkdir -p "$salida"
rm -f "$salida"/*.json
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} TZ=${TZ:-Europe/Madrid}

correr() {
  local programa=$1 filtro=$2
  echo "· $programa" >&2
  if ! "$build/bench/$programa" --benchmark_filter="$filtro" --benchmark_repetitions="$repeticiones" \
      --benchmark_report_aggregates_only=true --benchmark_out="$salida/$programa.json" \
      --benchmark_out_format=json >"$salida/$programa.log" 2>&1; then
    cat "$salida/$programa.log" >&2
  fi
}

inicio=$SECONDS
correr cobro_bench 'BM_Cobro/'
correr ticket_bench '^Recibo/'
correr historial_bench '.'
correr ventana_bench '.'
correr copias_bench '.'
echo "($((SECONDS - inicio)) s de medidas)" >&2

estado=0
python3 "$raiz/scripts/cifras.py" "$salida" || estado=$?

# The Windows program's start under Wine, beside the Linux figures, when scripts/windows.sh built it.
windows=$raiz/build/windows
if [ -f "$windows/tamiset-tpv.exe" ] && [ -f "$windows/ventana_minima.exe" ] && [ -x /usr/lib/wine/wine64 ]; then
  prefijo=$(mktemp -d)
  # Windows' platform plugin draws on X: a display of its own, the prefix made on it (a Wine
  # desktop started without one keeps later windows off it). No TZ: the C runtime misreads it.
  env -u TZ WINEPREFIX="$prefijo" WINEDEBUG=-all xvfb-run -a -s "-screen 0 1366x768x24" \
    python3 "$raiz/scripts/arranque_wine.py" /usr/lib/wine/wine64 \
    "$windows/tamiset-tpv.exe" "$windows/ventana_minima.exe" 9 || estado=1
  WINEPREFIX=$prefijo /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$prefijo"
fi
exit "$estado"
