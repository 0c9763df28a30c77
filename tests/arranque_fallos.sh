#!/usr/bin/env bash
# Starts the program where the system refuses it: each refusal reaches the person in Spanish,
# saying what to do, with the system's own words after it in parentheses.
set -u
exe="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fallo() { echo "FALLO: $*" >&2; exit 1; }

# Starts it on the data folder $1 and checks that it fails with a message beginning with $2.
no_arranca() {
  local datos="$1" inicio="$2" err="$tmp/err"
  TAMISET_TPV_DATOS="$datos" "$exe" --comprobar 2>"$err"
  local rc=$?
  [ $rc = 1 ] || { cat "$err" >&2; fallo "con $datos salió con $rc"; }
  local linea
  linea=$(grep -m1 '^Tamiset TPV no pudo arrancar: ' "$err") || { cat "$err" >&2; fallo "sin mensaje con $datos"; }
  case "$linea" in
    "Tamiset TPV no pudo arrancar: $inicio"*) ;;
    *) fallo "con $datos: «$linea» no empieza por «$inicio»" ;;
  esac
  echo "$linea"
}

# The data folder under a file: the folder cannot be made.
touch "$tmp/fichero"
linea=$(no_arranca "$tmp/fichero/datos" "la carpeta no existe y no se puede crear ahí; ") || exit 1
case "$linea" in *"(filesystem error: "*")") ;; *) fallo "sin el texto del sistema: $linea" ;; esac

# The database file is a folder.
mkdir -p "$tmp/carpeta/tpv.sqlite3"
linea=$(no_arranca "$tmp/carpeta" "no se puede abrir ni crear el archivo de datos; ") || exit 1
case "$linea" in *"(unable to open database file)") ;; *) fallo "sin el texto de SQLite: $linea" ;; esac

# A file that is no database gets the advice of a damaged one, and is left as it was.
mkdir -p "$tmp/otra"
head -c 8192 /dev/zero | tr '\0' 'x' >"$tmp/otra/tpv.sqlite3"
no_arranca "$tmp/otra" "La base de datos del TPV está dañada (" >/dev/null || exit 1
[ "$(tr -d 'x' <"$tmp/otra/tpv.sqlite3" | wc -c)" = 0 ] || fallo "la base que no lo es cambió"

# A disk that takes no more: a file size limit stands in for it (the signal it sends is ignored,
# so the write fails instead).
linea=$( (trap '' XFSZ; ulimit -f 16; no_arranca "$tmp/lleno" "el disco ") ) || exit 1
case "$linea" in
  *"el disco está lleno; "*"(database or disk is full)" | *"el disco no se pudo leer o escribir; "*"(disk I/O error)") ;;
  *) fallo "disco lleno: $linea" ;;
esac
echo "arranque con fallos: bien"
