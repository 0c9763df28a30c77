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
# ignore_noninstrumented_modules=1: the toolkit and SQLite are not built with it and hand work
# between their threads through their own futex-based locks, which it cannot see; the memory
# functions they call (a picture scaled on the toolkit's worker threads, SQLite's file calls)
# would be races it reports, and reporting one has crashed its own runtime.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=0 report_signal_unsafe=0 die_after_fork=0 \
ignore_noninstrumented_modules=1"
exec scripts/arranques.sh build/tsan/tamiset-tpv build/tsan/tests/preparar_arranques "$@"
