#!/usr/bin/env bash
# The update route end to end, against the release server on this side (servidor_versiones:
# HTTPS on 127.0.0.1 with the tests' own CA, a test signing key). This version of the test
# program (tests/windows/actualizacion.cpp) is installed and started; it checks, downloads and
# verifies the next version and starts its installation, which starts the next version with
# "--relanzado"; that one waits for the old one to let go of the data folder and finds itself
# up to date. Before that, a manifest signed by another key and one whose SHA-256 is wrong:
# neither installs anything.
#
#   actualizacion.sh linux SERVIDOR PROGRAMA PROGRAMA_SIGUIENTE VERSION VERSION_SIGUIENTE
#     the program is an AppImage: the update swaps the file and starts it.
#   actualizacion.sh wine SERVIDOR INSTALADOR INSTALADOR_SIGUIENTE VERSION VERSION_SIGUIENTE
#     under Wine (WINE and WINEPREFIX set by the caller, DISPLAY on its Xvfb): the installers of
#     scripts/instalador.nsi, the first installed silently; the update starts the next with /S /RELANZAR.
set -euo pipefail

modo=$1 servidor=$2 primera=$3 siguiente=$4 version=$5 version_siguiente=$6
tmp=$(mktemp -d /tmp/tpv-actualizacion.XXXXXX)
servidor_pid=
terminar() {
  exec 7>&- 2>/dev/null || true
  [ -n "$servidor_pid" ] && kill "$servidor_pid" 2>/dev/null || true
  # The relaunched program, when it is still running: the holder written in the lock file.
  if [ "$modo" = linux ] && [ -s "$tmp/datos/tpv.cerrojo" ]; then
    kill "$(head -1 "$tmp/datos/tpv.cerrojo")" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap terminar EXIT
rc=0
fallo() { echo "actualización: FALLO: $*" >&2; rc=1; }
registro() { printf '[actualización %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# --- The two platforms: where the program is installed, how it runs, which version it is. ---
if [ "$modo" = linux ]; then
  app=$tmp/app/TamisetTPV.AppImage
  mkdir -p "$tmp/app" "$tmp/descargas"
  ln -s "$(cd "$(dirname "$0")/.." && pwd)/assets" "$tmp/app/assets"  # the program's assets beside it
  export APPIMAGE=$app
  descargas=$tmp/descargas
  ruta_programa() { printf '%s' "$1"; }
  instalar_primera() { cp "$primera" "$app"; }
  ejecutar() { TMPDIR=$descargas timeout -k 5 120 "$app"; }
  # The installed file is one of the two programs, byte for byte.
  instalada() {
    if cmp -s "$app" "$primera"; then echo "$version"; elif cmp -s "$app" "$siguiente"; then echo "$version_siguiente"; fi
  }
  huella() { sha256sum "$app" | cut -d' ' -f1; }
  esperar_procesos() { # the relaunched one lets go of the folder when it ends
    for _ in $(seq 300); do
      if ! flock -n "$tmp/datos/tpv.cerrojo" true 2>/dev/null; then sleep 0.1; else return 0; fi
    done
    return 1
  }
else
  # Z: is the Linux root; written here rather than asked of winepath, one Wine start fewer.
  ruta_programa() { printf 'Z:%s' "${1//\//\\}"; }
  instalar_primera() { "$WINE" "$primera" /S && /usr/lib/wine/wineserver -w; }
  destino() { find "$WINEPREFIX/drive_c/users" -maxdepth 5 -path '*/AppData/Local/Programs/Tamiset TPV' | head -1; }
  ejecutar() { timeout -k 5 180 "$WINE" "$(destino)/tamiset-tpv.exe"; }
  # The version the installer recorded in its uninstall entry, read from the user's registry
  # file, which Wine has written out once its processes have ended.
  instalada() {
    awk '/^\[/ {dentro = index($0, "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\TamisetTPV]") == 1}
         dentro && /^"DisplayVersion"=/ {sub(/^"DisplayVersion"="/, ""); sub(/"$/, ""); print}' "$WINEPREFIX/user.reg"
  }
  huella() { sha256sum "$(destino)/tamiset-tpv.exe" | cut -d' ' -f1; }
  esperar_procesos() { timeout 120 /usr/lib/wine/wineserver -w; }
  descargas=$WINEPREFIX/drive_c/users
fi
informe=$tmp/informe.txt
export TAMISET_TPV_DATOS TPV_PRUEBA_INFORME TPV_PRUEBA_API TPV_PRUEBA_CA TPV_PRUEBA_CLAVE
mkdir -p "$tmp/datos"
TAMISET_TPV_DATOS=$(ruta_programa "$tmp/datos")
TPV_PRUEBA_INFORME=$(ruta_programa "$informe")

# --- The release server, one per case; its standard input is a pipe of ours, so it ends with us.
arrancar_servidor() {
  rm -f "$tmp/entrada" && mkfifo "$tmp/entrada"
  "$servidor" --sistema "$([ "$modo" = linux ] && echo linux || echo windows)" --instalador "$siguiente" \
    --version "$version_siguiente" "$@" <"$tmp/entrada" >"$tmp/servidor.txt" 2>&1 &
  servidor_pid=$!
  exec 7>"$tmp/entrada"
  for _ in $(seq 300); do grep -q '^clave ' "$tmp/servidor.txt" && break; sleep 0.1; done
  grep -q '^clave ' "$tmp/servidor.txt" || { cat "$tmp/servidor.txt" >&2; return 1; }
  TPV_PRUEBA_API=$(awk '$1 == "api" {print $2}' "$tmp/servidor.txt")
  TPV_PRUEBA_CA=$(ruta_programa "$(awk '$1 == "ca" {print $2}' "$tmp/servidor.txt")")
  TPV_PRUEBA_CLAVE=$(awk '$1 == "clave" {print $2}' "$tmp/servidor.txt")
}
# Stops it; what it served stays in servidor.txt ("visto" lines).
parar_servidor() {
  exec 7>&-
  timeout 30 tail --pid="$servidor_pid" -f /dev/null || kill "$servidor_pid" 2>/dev/null || true
  servidor_pid=
}
servido() { grep -q "^visto /almacen/1$" "$tmp/servidor.txt"; }  # the installer's bytes
tiene() { grep -qxF "$1" "$informe" || fallo "$2: falta «$1» en lo visto"; }
mostrar() {
  echo "--- lo visto:" >&2; cat "$informe" >&2 2>/dev/null || true
  for f in "$informe".*.txt; do [ -f "$f" ] && { echo "--- $f:" >&2; tr -d '\r' <"$f" | tail -30 >&2; }; done
  echo "--- servidor:" >&2; cat "$tmp/servidor.txt" >&2
}
rechazo="La descarga no coincide con la versión firmada: no se instala"
sin_firma="El aviso de actualización no tiene la firma del fabricante: no se instala"

inicio=$(date +%s)
instalar_primera || fallo "no se instaló la versión $version"
[ "$(instalada)" = "$version" ] || fallo "instalada «$(instalada)», no $version"
antes=$(huella)
registro "versión $version instalada en $(( $(date +%s) - inicio )) s"

# --- A manifest signed by another key, then one whose SHA-256 is not the installer's. ---
for caso in firma-mala sha-malo; do
  t0=$(date +%s)
  rm -f "$informe" "$informe".*.txt
  arrancar_servidor "--$caso" || { fallo "$caso: el servidor no arrancó"; continue; }
  ejecutar >"$tmp/salida.txt" 2>&1 || fallo "$caso: el programa terminó con error"
  esperar_procesos || fallo "$caso: quedan procesos"
  parar_servidor
  tiene "Versión instalada: $version" "$caso"
  if [ "$caso" = firma-mala ]; then
    tiene "aviso: $sin_firma" "$caso"
    ! servido || fallo "$caso: descargó el instalador de un aviso sin firma"
  else
    tiene "oferta: $version_siguiente" "$caso"
    tiene "aviso: $rechazo" "$caso"
    servido || fallo "$caso: no llegó a descargar el instalador"
  fi
  ! grep -q '^arranque relanzado' "$informe" || fallo "$caso: arrancó otra versión"
  [ -z "$(find "$descargas" -name "TamisetTPV-$version_siguiente-*" 2>/dev/null)" ] ||
    fallo "$caso: dejó la descarga en disco"
  [ "$(instalada)" = "$version" ] && [ "$(huella)" = "$antes" ] || fallo "$caso: cambió el programa instalado"
  [ "$rc" = 0 ] || { mostrar; tr -d '\r' <"$tmp/salida.txt" | tail -20 >&2; }
  sed "s/^/  $caso · /" "$informe" >&2
  registro "$caso: nada instalado, en $(( $(date +%s) - t0 )) s"
done

# --- The signed release: checked, downloaded, verified, installed, and the next version runs. ---
t0=$(date +%s)
rm -f "$informe" "$informe".*.txt
arrancar_servidor || fallo "el servidor no arrancó"
ejecutar >"$tmp/salida.txt" 2>&1 || fallo "la versión $version terminó con error"
t1=$(date +%s)
# The installation and the relaunched program run on their own; bounded wait for its last line.
if grep -qx 'cerrado para instalar' "$informe"; then
  for _ in $(seq 1200); do [ "$(grep -c '^fin: ' "$informe")" -ge 2 ] && break; sleep 0.1; done
fi
esperar_procesos || fallo "quedan procesos tras la actualización"
parar_servidor
for linea in "Versión instalada: $version" "oferta: $version_siguiente" \
  "pregunta: Se instalará la versión $version_siguiente y el TPV se volverá a abrir solo. ¿Seguir?" \
  "cerrado para instalar" "Versión instalada: $version_siguiente" "aviso: Tienes la última versión"; do
  tiene "$linea" "actualización"
done
[ "$(grep -c '^fin: 0 fallos$' "$informe")" = 2 ] || fallo "las dos versiones no terminaron sin fallos"
grep -q '^arranque relanzado: ' "$informe" || fallo "la versión nueva no arrancó con --relanzado"
# The old one ended (after holding on for a while) before the new one started.
[ "$(grep -m1 -n -e '^salida$' -e '^arranque relanzado: ' "$informe" | cut -d: -f2)" = salida ] ||
  fallo "la versión nueva no arrancó después de que terminara la vieja"
servido || fallo "no descargó el instalador"
[ "$(instalada)" = "$version_siguiente" ] || fallo "instalada «$(instalada)», no $version_siguiente"
[ "$rc" = 0 ] || { mostrar; tr -d '\r' <"$tmp/salida.txt" | tail -20 >&2; }
sed "s/^/  actualización · /" "$informe" >&2
registro "actualización $version → $version_siguiente: la $version en $(( t1 - t0 )) s, la instalación y la $version_siguiente en $(( $(date +%s) - t1 )) s"
exit "$rc"
