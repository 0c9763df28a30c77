#!/usr/bin/env bash
# Screenshots of the Windows program's main screens under Wine, on Xvfb at 1366×768 and
# 1024×680 (first run, start menu, payment, settings, the sale screen with a ticket), into
# build/windows/capturas, for a person to compare with the Linux ones (scripts/capturas.sh).
# Needs the build of scripts/windows.sh.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
OBRA_TPV=${OBRA_TPV:-$raiz/build/windows}
WINE=${WINE:-/usr/lib/wine/wine64}
[ -f "$OBRA_TPV/capturas.exe" ] || { echo "windows: falta $OBRA_TPV/capturas.exe (scripts/windows.sh)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/tpv-wine-capturas.XXXXXX)
xvfb_pid=
terminar() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  WINEPREFIX=$tmp/prefijo /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap terminar EXIT
# No TZ: the C runtime would misread it; the clock shown is then the machine's own zone.
unset TZ
export WINEPREFIX=$tmp/prefijo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
"$WINE" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
# Each size in a Wine session of its own, started on its display: a desktop process started
# without one (or on another) keeps every later window off it.
nueva_sesion() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
}

salida=$OBRA_TPV/capturas
mkdir -p "$salida"
salida_w=$("$WINE" winepath -w "$salida" 2>/dev/null | tr -d '\r')
rc=0
for tam in 1366x768 1024x680; do
  Xvfb -displayfd 1 -screen 0 "${tam}x24" -nolisten tcp >"$tmp/pantalla" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$tmp/pantalla" ] && break; sleep 0.1; done
  nueva_sesion
  DISPLAY=":$(head -1 "$tmp/pantalla")" timeout -k 5 600 "$WINE" "$OBRA_TPV/capturas.exe" "$salida_w" "$tam" principales \
    >"$tmp/capturas-$tam.txt" 2>&1 || rc=1
  tr -d '\r' <"$tmp/capturas-$tam.txt" | grep -c '\.png$' | sed "s/^/windows: capturas a $tam: /" >&2
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
  : >"$tmp/pantalla"
done
echo "windows: capturas en $salida" >&2
exit "$rc"
