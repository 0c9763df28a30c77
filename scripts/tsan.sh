#!/usr/bin/env bash
# The program built with ThreadSanitizer (folder build/tsan) and started by the start campaign:
#   scripts/tsan.sh [campaign options, see scripts/arranques.sh]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DTPV_TSAN=ON -DTPV_BENCH=OFF >/dev/null
cmake --build build/tsan --target tamiset-tpv preparar_arranques
# die_after_fork=0: the program starts helper programs (printer and drive tools) through the
# toolkit's process class while other threads run; ThreadSanitizer's own runtime would otherwise
# end such a child before it runs the tool.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=0 report_signal_unsafe=0 die_after_fork=0"
exec scripts/arranques.sh build/tsan/tamiset-tpv build/tsan/tests/preparar_arranques "$@"
