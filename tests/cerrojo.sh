#!/usr/bin/env bash
# One program per data folder, with the program started as a user starts it: a start on a folder
# in use ends at once and touches nothing, the first goes on; a start after the holder was killed
# with SIGKILL; two first starts at the same instant on a new folder; and the relaunch of an update,
# which waits for the old program to let go of the folder.
set -u
exe="$1"
tmp=$(mktemp -d)
vivos=()
trap 'for p in "${vivos[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$tmp"' EXIT
fallo() { echo "FALLO: $*" >&2; exit 1; }
frase="Tamiset TPV ya está abierto en este ordenador"

# Starts the program on folder $1 in the background and waits until it holds the folder and its
# window is on screen; its pid in $dueno.
arrancar_dueno() {
  TAMISET_TPV_DATOS="$1" "$exe" >"$1.salida" 2>&1 &
  dueno=$!
  vivos+=("$dueno")
  for _ in $(seq 1200); do
    kill -0 "$dueno" 2>/dev/null || fallo "el primero terminó al arrancar: $(cat "$1.salida")"
    if [ "$(cat "$1/tpv.cerrojo" 2>/dev/null)" = "$dueno" ] && grep -q "ventana pintada" "$1.salida"; then
      return
    fi
    sleep 0.1
  done
  fallo "el primero no tomó la carpeta: $(cat "$1.salida")"
}
huella() { sha256sum "$1/tpv.sqlite3" "$1/tpv.sqlite3-wal" 2>/dev/null; }

# --- A second start while the first runs: status 0 at once, the sentence, the database untouched.
datos="$tmp/datos"
arrancar_dueno "$datos"
antes=$(huella "$datos")
for argumentos in "" "--comprobar"; do
  inicio=$(date +%s%N)
  # shellcheck disable=SC2086
  TAMISET_TPV_DATOS="$datos" timeout 60 "$exe" $argumentos >"$tmp/segundo" 2>&1
  rc=$?
  ms=$(( ($(date +%s%N) - inicio) / 1000000 ))
  [ $rc = 0 ] || fallo "el segundo arranque ($argumentos) salió con $rc: $(cat "$tmp/segundo")"
  grep -qF "$frase" "$tmp/segundo" || fallo "el segundo arranque ($argumentos) no lo dice: $(cat "$tmp/segundo")"
  grep -q "ventana pintada" "$tmp/segundo" && fallo "el segundo arranque ($argumentos) abrió su ventana"
  [ $ms -lt 10000 ] || fallo "el segundo arranque ($argumentos) tardó $ms ms"
done
[ "$(huella "$datos")" = "$antes" ] || fallo "el segundo arranque cambió la base de datos"
kill -0 "$dueno" 2>/dev/null || fallo "el primero terminó: $(cat "$datos.salida")"

# --- The holder killed: its lock file stays, and the next start takes the folder without asking.
kill -9 "$dueno"
wait "$dueno" 2>/dev/null
[ -f "$datos/tpv.cerrojo" ] || fallo "sin el fichero del cerrojo tras la muerte del primero"
TAMISET_TPV_DATOS="$datos" timeout 60 "$exe" --comprobar >"$tmp/tras" 2>&1 ||
  fallo "tras un SIGKILL el arranque salió con $?: $(cat "$tmp/tras")"
grep -q "ventana pintada" "$tmp/tras" || fallo "tras un SIGKILL no se abrió la ventana: $(cat "$tmp/tras")"

# --- Held by another process before any database exists: nothing is created.
vacia="$tmp/vacia"
mkdir -m 700 "$vacia"
flock "$vacia/tpv.cerrojo" sleep 60 &
otro=$!
vivos+=("$otro")
tomada=
for _ in $(seq 300); do flock -n "$vacia/tpv.cerrojo" true 2>/dev/null || { tomada=1; break; }; sleep 0.1; done
[ -n "$tomada" ] || fallo "flock no tomó la carpeta vacía"
TAMISET_TPV_DATOS="$vacia" timeout 60 "$exe" --comprobar >"$tmp/vacia.salida" 2>&1 ||
  fallo "con la carpeta en uso salió con $?"
[ "$(ls "$vacia")" = "tpv.cerrojo" ] || fallo "con la carpeta en uso se creó: $(ls "$vacia" | tr '\n' ' ')"
kill "$otro"

# --- Two first starts at the same instant on a folder that does not exist yet: both end with 0,
# one sets the folder up and opens its window, the other says the folder is in use.
for vuelta in 1 2 3 4 5; do
  nueva="$tmp/nueva-$vuelta/datos"
  TAMISET_TPV_DATOS="$nueva" timeout 60 "$exe" --comprobar >"$tmp/a" 2>&1 &
  a=$!
  TAMISET_TPV_DATOS="$nueva" timeout 60 "$exe" --comprobar >"$tmp/b" 2>&1 &
  b=$!
  wait $a || fallo "vuelta $vuelta: el primero salió con $?: $(cat "$tmp/a")"
  wait $b || fallo "vuelta $vuelta: el segundo salió con $?: $(cat "$tmp/b")"
  ventanas=$(cat "$tmp/a" "$tmp/b" | grep -c "ventana pintada")
  avisos=$(cat "$tmp/a" "$tmp/b" | grep -cF "$frase")
  [ "$ventanas" -ge 1 ] && [ $((ventanas + avisos)) = 2 ] ||
    fallo "vuelta $vuelta: $ventanas ventanas y $avisos avisos: $(cat "$tmp/a" "$tmp/b")"
  [ "$(sqlite3 "$nueva/tpv.sqlite3" "SELECT COUNT(*) FROM ajustes WHERE clave='fecha_primer_uso'")" = 1 ] ||
    fallo "vuelta $vuelta: la base no quedó preparada"
done

# --- The update's relaunch: the new program waits while the old one still holds the folder.
arrancar_dueno "$datos"
TAMISET_TPV_DATOS="$datos" timeout 90 "$exe" --comprobar --relanzado >"$tmp/nuevo" 2>&1 &
nuevo=$!
vivos+=("$nuevo")
# Before the folder is its own, the program's only sleep is the one between two tries of the lock.
esperando() { case "$(cat "/proc/$(pgrep -P "$nuevo")/wchan" 2>/dev/null)" in *nanosleep*) return 0 ;; esac; return 1; }
for _ in $(seq 600); do
  kill -0 "$nuevo" 2>/dev/null || fallo "el relanzado no esperó al viejo: $(cat "$tmp/nuevo")"
  esperando && break
  sleep 0.1
done
esperando || fallo "el relanzado no llegó a esperar al viejo: $(cat "$tmp/nuevo")"
grep -q "ventana pintada" "$tmp/nuevo" && fallo "el relanzado abrió su ventana con el viejo abierto"
kill "$dueno"
wait "$dueno" 2>/dev/null
wait "$nuevo" || fallo "el relanzado salió con $?: $(cat "$tmp/nuevo")"
grep -q "ventana pintada" "$tmp/nuevo" || fallo "el relanzado no abrió su ventana: $(cat "$tmp/nuevo")"
echo "cerrojo: bien"
