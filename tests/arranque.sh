#!/usr/bin/env bash
# Starts the program as a user would: a smoke run, a second run, and a data
# folder that cannot be created.
set -u
exe="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fallo() { echo "FALLO: $*" >&2; exit 1; }

# The toolkit takes the first thread that uses one of its objects for its main thread: a helper
# thread that got there first would be taken for it, and the window's thread would fail the
# toolkit's main-thread checks.
arrancar() {
  "$exe" --comprobar 2>"$tmp/err_arranque" || { rc=$?; cat "$tmp/err_arranque" >&2; fallo "$1 salió con $rc"; }
  if grep -q "not created in the main() thread" "$tmp/err_arranque"; then
    fallo "$1: el hilo principal del toolkit no es el de la ventana"
  fi
}

export TAMISET_TPV_DATOS="$tmp/datos"
arrancar "--comprobar"
bd="$tmp/datos/tpv.sqlite3"
[ -f "$bd" ] || fallo "no se creó $bd"
[ "$(stat -c %a "$tmp/datos")" = 700 ] || fallo "la carpeta de datos no es 0700"
# The process ends right after closing the database: closed, the WAL has gone back into the file.
[ ! -e "$bd-wal" ] || fallo "la base no se cerró: queda $bd-wal"
[ "$(ls "$tmp/datos/cache" | grep -c '\.sfnt$')" = 2 ] || fallo "faltan las fuentes desempaquetadas en la caché"
if pkg-config --exists fontconfig 2>/dev/null; then
  [ "$(ls "$tmp/datos/cache" | grep -c '\.sfnt\.caras$')" = 2 ] || fallo "faltan las descripciones de las caras en la caché"
fi
[ "$(sqlite3 "$bd" 'PRAGMA journal_mode')" = wal ] || fallo "la base no está en WAL"
[ "$(sqlite3 "$bd" "SELECT COUNT(*) FROM sqlite_master WHERE type='table'")" = 23 ] || fallo "faltan tablas"
hoy=$(date +%F)
[ "$(sqlite3 "$bd" "SELECT valor FROM ajustes WHERE clave='fecha_primer_uso'")" = "\"$hoy\"" ] || fallo "fecha_primer_uso"

sqlite3 "$bd" "UPDATE ajustes SET valor='\"2020-01-02\"' WHERE clave='fecha_primer_uso'"
arrancar "segunda ejecución"
[ "$(sqlite3 "$bd" "SELECT valor FROM ajustes WHERE clave='fecha_primer_uso'")" = '"2020-01-02"' ] ||
  fallo "la segunda ejecución cambió fecha_primer_uso"

touch "$tmp/fichero"
export TAMISET_TPV_DATOS="$tmp/fichero/datos"
"$exe" --comprobar 2>"$tmp/err"
rc=$?
[ $rc = 1 ] || fallo "con la carpeta bajo un fichero salió con $rc"
[ -s "$tmp/err" ] || fallo "sin mensaje en stderr"
echo "arranque: bien"
