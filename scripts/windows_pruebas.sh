#!/usr/bin/env bash
# Runs the Windows service tests (build/windows, made by scripts/windows.sh) under Wine, in a
# Wine prefix of their own. Wine's spooler passes the queues of a private CUPS server through
# (a raw queue whose jobs land in a file), and a folder of ours is Wine's removable drive E:.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
OBRA_TPV=${OBRA_TPV:-$raiz/build/windows}
WINE=${WINE:-/usr/lib/wine/wine64}
prueba=$OBRA_TPV/tests/pruebas_servicios.exe
[ -x "$WINE" ] || { echo "windows: falta $WINE (paquete wine64)" >&2; exit 1; }
[ -f "$prueba" ] || { echo "windows: falta $prueba (scripts/windows.sh)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/tpv-wine.XXXXXX)
cupsd_pid= aeat_pid=
terminar() {
  [ -n "$aeat_pid" ] && kill "$aeat_pid" 2>/dev/null || true
  [ -n "$cupsd_pid" ] && kill "$cupsd_pid" 2>/dev/null || true
  WINEPREFIX=$tmp/prefijo /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap terminar EXIT
# A Linux path as the Windows programs name it.
ruta_windows() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# --- Private CUPS server: its own files, listening only on a socket in $tmp. ---
c=$tmp/cups
mkdir -p "$c"/{conf,spool,cache,state,log,tmp,bin/backend}
for d in /usr/lib/cups /usr/libexec/cups; do
  [ -e "$d/daemon/cups-exec" ] && { ln -s "$d/daemon" "$c/bin/daemon"; ln -s "$d/notifier" "$c/bin/notifier"; break; }
done
cat >"$c/bin/backend/copia" <<'EOF'
#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct copia "Unknown" "Copia de pruebas"'; exit 0; fi
destino="${DEVICE_URI#copia:}"
if [ $# -ge 6 ]; then cat "$6" >> "$destino"; else cat >> "$destino"; fi
EOF
chmod 700 "$c/bin/backend/copia"
cat >"$c/conf/cupsd.conf" <<EOF
Listen $c/cups.sock
Browsing No
WebInterface No
LogLevel warn
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat >"$c/conf/cups-files.conf" <<EOF
ServerRoot $c/conf
ServerBin $c/bin
RequestRoot $c/spool
CacheDir $c/cache
StateDir $c/state
TempDir $c/tmp
AccessLog $c/log/access_log
ErrorLog $c/log/error_log
PageLog $c/log/page_log
EOF
export CUPS_SERVER=$c/cups.sock CUPS_SERVERROOT=$c/conf
unset LPDEST PRINTER
/usr/sbin/cupsd -f -c "$c/conf/cupsd.conf" -s "$c/conf/cups-files.conf" &
cupsd_pid=$!
for _ in $(seq 100); do LANG=C lpstat -r 2>/dev/null | grep -q 'scheduler is running' && break; sleep 0.1; done
cola=Ticket_80mm
lpadmin -p "$cola" -E -v "copia:$tmp/salida.bin" -m raw
lpadmin -d "$cola"

# --- Wine prefix with a removable drive E: labelled COPIAS. ---
# Wine takes its time zone from TZ when the prefix is made: the tests' dates are Madrid's.
export TZ=Europe/Madrid WINEPREFIX=$tmp/prefijo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
"$WINE" wineboot --init >/dev/null 2>&1
mkdir -p "$tmp/pendrive"
echo COPIAS >"$tmp/pendrive/.windows-label"
ln -s "$tmp/pendrive" "$WINEPREFIX/dosdevices/e:"
"$WINE" reg add 'HKLM\Software\Wine\Drives' /v e: /d floppy /f >/dev/null 2>&1
# A program that crashes ends with its backtrace instead of waiting on Wine's crash dialog.
"$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w

# Known differences under Wine, left out until each is settled (local times are right: TZ
# gives Wine Madrid's zone, and the test programs drop it before the C runtime reads it):
# - the chain test checks its XML with the host's xmllint, which a Windows process cannot start;
# - two restore tests use a name with "?" (not allowed on Windows), rename over an existing
#   file and check POSIX permission bits;
# - the image tests expect "/" separators and make their escaping link with QFile::link, which
#   on Windows makes a shortcut (.lnk), not a symbolic link.
fuera=Verifactu.CadenaDeCobrosYRectificativaVerificableYValida
fuera+=:Restaurar.UnNombreConInterrogacionOAlmohadillaSeAbreTalCual
fuera+=:Restaurar.DevuelveLosDatosDeLaCopiaYGuardaLosQueHabia
fuera+=:Imagenes.RutaDeUnaReferencia:Imagenes.ReferenciasFueraDeSusCarpetasNoSeSiguen

salida_w=$(ruta_windows "$tmp/salida.bin")
inicio=$(date +%s)
set +e
TPV_WINE_IMPRESORA=$cola TPV_WINE_SALIDA=$salida_w TPV_WINE_UNIDAD=E: TPV_WINE_ETIQUETA=COPIAS \
  "$WINE" "$prueba" --gtest_brief=1 "--gtest_filter=-$fuera" "$@" 2>&1 | tr -d '\r'
rc=${PIPESTATUS[0]}
set -e
echo "windows: pruebas de servicios bajo Wine en $(( $(date +%s) - inicio )) s, código $rc" >&2

# --- The installer (scripts/instalador.nsi), with the tests' stand-in as the program: a silent
# install for the current user, its start-menu entry, and the program started only on /RELANZAR.
fallo() { echo "windows: instalador: $*" >&2; rc=1; }
mkdir -p "$tmp/origen/assets"
cp "$OBRA_TPV/tests/instalador_falso.exe" "$tmp/origen/tamiset-tpv.exe"
echo prueba >"$tmp/origen/assets/prueba.txt"
makensis -V1 -DORIGEN="$tmp/origen" -DSALIDA="$tmp/instalar.exe" -DVERSION=0.0.1 "$raiz/scripts/instalador.nsi"
informe=$tmp/relanzado.txt
export TPV_INSTALADOR_INFORME
TPV_INSTALADOR_INFORME=$(ruta_windows "$informe")
"$WINE" "$tmp/instalar.exe" /S || fallo "terminó con error"
/usr/lib/wine/wineserver -w
destino=$(find "$WINEPREFIX/drive_c/users" -maxdepth 5 -path '*/AppData/Local/Programs/Tamiset TPV' | head -1)
[ -f "$destino/tamiset-tpv.exe" ] && [ -f "$destino/assets/prueba.txt" ] || fallo "sin el programa en $destino"
find "$WINEPREFIX/drive_c/users" -name 'Tamiset TPV.lnk' -path '*Start Menu*' | grep -q . || fallo "sin entrada en el menú de inicio"
[ ! -e "$informe" ] || fallo "arrancó el programa sin /RELANZAR"
"$WINE" "$tmp/instalar.exe" /S /RELANZAR || fallo "terminó con error con /RELANZAR"
for _ in $(seq 100); do [ -s "$informe" ] && break; sleep 0.2; done
grep -q 'Tamiset TPV\\tamiset-tpv.exe' "$informe" 2>/dev/null || fallo "no arrancó el programa con /RELANZAR"
[ "$rc" -ne 0 ] || echo "windows: instalador: instalación silenciosa, menú de inicio y /RELANZAR bajo Wine, bien" >&2

# --- The program itself, when Qt SVG let it be built. ---
programa=$OBRA_TPV/tamiset-tpv.exe
if [ ! -f "$programa" ]; then
  echo "windows: sin tamiset-tpv.exe: se omiten la ruta, las pruebas de pantallas y los arranques" >&2
  exit "$rc"
fi
# A display of our own for the Windows platform plugin (Wine draws on X).
Xvfb -displayfd 1 -screen 0 1366x768x24 -nolisten tcp >"$tmp/pantalla" 2>/dev/null &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; terminar' EXIT
for _ in $(seq 50); do [ -s "$tmp/pantalla" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$tmp/pantalla")"
# Wine's desktop process, started above without a display, would keep every later window off
# this one: the prefix's processes end first.
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w

# The road test (tests/ruta/ruta.cpp) on the Windows platform plugin, on this display: its
# paper goes through Wine's spooler to the private cupsd's raw queue, emptied first; its
# VeriFactu records to the agency's stand-in on the Linux side (servidor_aeat, built natively by
# scripts/windows.sh), started first and ended after by closing its standard input. Bounded to 10 min;
# its screenshots (and the QR text read from them) stay in capturas-ruta/.
ruta_exe=$OBRA_TPV/tests/prueba_ruta.exe
servidor_aeat=$OBRA_TPV/linux/tests/servidor_aeat
if [ ! -f "$ruta_exe" ] || [ ! -x "$servidor_aeat" ]; then
  echo "windows: sin prueba_ruta.exe o sin $servidor_aeat (scripts/windows.sh): se omite la ruta" >&2
else
  # The default queue: the orders, which have no printer of their own, go there too.
  : >"$tmp/salida.bin"
  mkfifo "$tmp/aeat.entrada"
  "$servidor_aeat" "$tmp/aeat" >"$tmp/aeat.txt" 2>"$tmp/aeat.log" <"$tmp/aeat.entrada" &
  aeat_pid=$!
  exec {aeat_entrada}>"$tmp/aeat.entrada"
  for _ in $(seq 600); do [ "$(grep -c = "$tmp/aeat.txt" 2>/dev/null || true)" -ge 4 ] 2>/dev/null && break; sleep 0.1; done
  variables=("TPV_RUTA_IMPRESORA=$cola" "TPV_RUTA_SALIDA=$salida_w"
             "TPV_RUTA_SH=$(ruta_windows /bin/sh)")
  # The port as it is, the paths as the Windows program names them.
  while IFS='=' read -r nombre valor; do
    case $nombre in
      TPV_RUTA_AEAT_PUERTO) variables+=("$nombre=$valor") ;;
      TPV_RUTA_AEAT_*) variables+=("$nombre=$(ruta_windows "$valor")") ;;
    esac
  done <"$tmp/aeat.txt"
  inicio=$(date +%s)
  set +e
  # Qt Test writes to a console, which a program under Wine has not: its log goes to a file.
  informe_ruta=$(ruta_windows "$tmp/ruta.txt")
  (cd "$OBRA_TPV/tests" &&
    env "${variables[@]}" timeout -k 10 600 "$WINE" "$ruta_exe" -o "$informe_ruta,txt" >"$tmp/ruta.salida" 2>&1)
  ruta_rc=$?
  set -e
  exec {aeat_entrada}>&-
  for _ in $(seq 100); do kill -0 "$aeat_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$aeat_pid" 2>/dev/null || true
  aeat_pid=
  tr -d '\r' <"$tmp/ruta.txt" | grep -E '^(PASS|FAIL|SKIP|Totals|   Loc)' >&2 || true
  echo "windows: ruta bajo Wine en $(( $(date +%s) - inicio )) s, código $ruta_rc;" \
    "$(stat -c %s "$tmp/salida.bin" 2>/dev/null || echo 0) bytes en la cola," \
    "$(ls "$tmp/aeat/peticiones" 2>/dev/null | wc -l) peticiones a la AEAT; capturas en $OBRA_TPV/tests/capturas-ruta" >&2
  if [ "$ruta_rc" != 0 ]; then
    rc=1
    tr -d '\r' <"$tmp/ruta.txt" | tail -40 >&2
    tr -d '\r' <"$tmp/ruta.salida" | tail -20 >&2  # a crash's backtrace
    tail -5 "$tmp/aeat.log" >&2
  fi
fi

# Screen tests on the offscreen platform, each program on its own.
inicio=$(date +%s) bien=0 mal=0
for t in "$OBRA_TPV"/tests/*_test.exe; do
  nombre=$(basename "$t" .exe)
  # Wine keeps QT_ variables from Windows programs: the platform goes on the command line. Qt
  # writes a piped program's messages to the debugger, not to the pipe: its report goes to a file.
  informe_w=$(ruta_windows "$tmp/$nombre.txt")
  if timeout -k 5 600 "$WINE" "$t" -platform offscreen -silent -o "$informe_w,txt" >/dev/null 2>&1; then
    bien=$((bien + 1))
  else
    mal=$((mal + 1)); rc=1
    echo "windows: $nombre falló bajo Wine:" >&2; tr -d '\r' <"$tmp/$nombre.txt" | tail -40 >&2
  fi
done
echo "windows: pruebas de pantallas bajo Wine: $bien bien, $mal mal, en $(( $(date +%s) - inicio )) s" >&2

# Starts with --comprobar on Xvfb: a new data folder under LOCALAPPDATA, then the one earlier
# starts left (its caches); bounded in count. They begin in a Wine session of their own, as on a
# PC just switched on: in the session the tests had used, every start spun without end (a fresh
# session starts it in 4–5 s).
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w 2>/dev/null || true
veces=${TPV_WINDOWS_ARRANQUES:-10}
local_app=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -path '*/AppData/Local' | head -1)
datos=$local_app/TamisetTPV
arrancar_exe() { # exe, label
  timeout -k 5 120 "$WINE" "$1" --comprobar >"$tmp/arranque.txt" 2>&1 && grep -q "ventana pintada" "$tmp/arranque.txt"
}
fallos=0
for i in $(seq "$veces"); do
  rm -rf "$datos"
  arrancar_exe "$programa" || { fallos=$((fallos + 1)); tr -d '\r' <"$tmp/arranque.txt" | tail -20 >&2; }
done
[ -f "$datos/tpv.sqlite3" ] || { echo "windows: no se creó la base en $datos" >&2; rc=1; }
for i in $(seq "$veces"); do
  arrancar_exe "$programa" || { fallos=$((fallos + 1)); tr -d '\r' <"$tmp/arranque.txt" | tail -20 >&2; }
done
echo "windows: $((2 * veces)) arranques del programa bajo Wine, $fallos fallidos" >&2
[ "$fallos" = 0 ] || rc=1

# The installer of the real program: silent install, the installed program starts, and the
# uninstaller leaves the data folder.
instalador=$(ls "$OBRA_TPV"/TamisetTPV-*-instalar.exe 2>/dev/null | head -1)
if [ -n "$instalador" ]; then
  "$WINE" "$instalador" /S || fallo "el instalador del programa terminó con error"
  /usr/lib/wine/wineserver -w
  arrancar_exe "$destino/tamiset-tpv.exe" || fallo "el programa instalado no arrancó"
  "$WINE" "$destino/desinstalar.exe" /S || fallo "el desinstalador terminó con error"
  /usr/lib/wine/wineserver -w
  for _ in $(seq 50); do [ -e "$destino/tamiset-tpv.exe" ] || break; sleep 0.2; done
  [ ! -e "$destino/tamiset-tpv.exe" ] || fallo "el desinstalador dejó el programa"
  [ -f "$datos/tpv.sqlite3" ] || fallo "el desinstalador se llevó la carpeta de datos"
  echo "windows: instalador del programa: instalado, arrancado y desinstalado sin tocar los datos" >&2
fi

# --- The update route (tests/actualizacion.sh): the test program installed as this version
# updates itself through the next version's installer, served by the release server on the
# Linux side; a wrong signature and a wrong SHA-256 first install nothing.
if [ -f "$OBRA_TPV/tests/versiones_actualizacion.txt" ] && [ -d "$OBRA_TPV/ruta-actualizacion" ]; then
  read -r version siguiente <"$OBRA_TPV/tests/versiones_actualizacion.txt"
  inicio=$(date +%s)
  WINE=$WINE bash "$raiz/tests/actualizacion.sh" wine "$OBRA_TPV/linux/tests/servidor_versiones" \
    "$OBRA_TPV/ruta-actualizacion/TamisetTPV-$version-instalar.exe" \
    "$OBRA_TPV/ruta-actualizacion/TamisetTPV-$siguiente-instalar.exe" "$version" "$siguiente" || rc=1
  echo "windows: ruta de actualización bajo Wine en $(( $(date +%s) - inicio )) s" >&2
fi
exit "$rc"
