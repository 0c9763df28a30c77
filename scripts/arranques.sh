#!/usr/bin/env bash
# Start campaign: starts the program with --comprobar again and again, on a real X display (Xvfb)
# and on the offscreen platform, on a new data folder, on a business already set up and on a long
# history. The set-up folders are kept from start to start, as a shop's is (its cache included).
# Counts every start that does not end with status 0 and every sanitizer report, and keeps their
# output. Stops after N starts or S seconds, whichever comes first.
#
#   scripts/arranques.sh PROGRAMA PREPARAR [--veces N] [--segundos S] [--paralelos P]
#                        [--minimo M] [--salida CARPETA]
#
# PREPARAR is the preparar_arranques tool of the same build. Exit status 0 only when no start
# failed, no sanitizer spoke and at least M starts ran.
set -u
programa=$(realpath "$1"); preparar=$(realpath "$2"); shift 2
veces=300 segundos=600 paralelos=4 minimo=1 salida=""
while [ $# -gt 0 ]; do
  case "$1" in
    --veces) veces=$2; shift 2 ;;
    --segundos) segundos=$2; shift 2 ;;
    --paralelos) paralelos=$2; shift 2 ;;
    --minimo) minimo=$2; shift 2 ;;
    --salida) salida=$2; shift 2 ;;
    *) echo "opción desconocida: $1" >&2; exit 2 ;;
  esac
done
tmp=$(mktemp -d)
[ -n "$salida" ] || salida="$PWD/arranques-salida"
mkdir -p "$salida"
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT

# A display of our own: the lowest free number from 90 on.
plataformas=(offscreen)
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 1 -screen 0 1366x768x24 -nolisten tcp >"$tmp/pantalla" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 50); do [ -s "$tmp/pantalla" ] && break; sleep 0.1; done
  if [ -s "$tmp/pantalla" ]; then
    export DISPLAY=":$(head -1 "$tmp/pantalla")"
    plataformas=(xcb offscreen)
  fi
fi

# One set-up folder per kind and parallel slot, made once.
"$preparar" "$tmp/negocio-1" negocio || exit 1
"$preparar" "$tmp/historial-1" historial 20000 || exit 1
for p in $(seq 2 "$paralelos"); do
  cp -a "$tmp/negocio-1" "$tmp/negocio-$p"
  cp -a "$tmp/historial-1" "$tmp/historial-$p"
done
tipos=(nueva negocio historial)

# One start; prints "bien" or what went wrong.
arrancar() {
  local n=$1 p=$2
  local tipo=${tipos[$((n % 3))]} plataforma=${plataformas[$(((n / 3) % ${#plataformas[@]}))]}
  local datos="$tmp/$tipo-$p"
  [ "$tipo" = nueva ] && datos="$tmp/nueva-$n"
  local registro="$tmp/arranque-$n.txt"
  TAMISET_TPV_DATOS="$datos" QT_QPA_PLATFORM=$plataforma timeout -k 5 60 "$programa" --comprobar >"$registro" 2>&1
  local rc=$?
  [ "$tipo" = nueva ] && rm -rf "$datos"
  if [ $rc -ne 0 ]; then
    cp "$registro" "$salida/fallo-$n-$tipo-$plataforma.txt"; echo "fallo $rc"
  elif grep -qE 'ERROR: AddressSanitizer|runtime error:|WARNING: ThreadSanitizer|ERROR: LeakSanitizer' "$registro"; then
    cp "$registro" "$salida/informe-$n-$tipo-$plataforma.txt"; echo "informe"
  else
    echo "bien"
  fi
  rm -f "$registro"
}

inicio=$SECONDS
hechos=0 fallos=0 informes=0
while [ $hechos -lt "$veces" ] && [ $((SECONDS - inicio)) -lt "$segundos" ]; do
  tanda=$(( veces - hechos < paralelos ? veces - hechos : paralelos ))
  pids=()
  for p in $(seq "$tanda"); do
    arrancar $((hechos + p - 1)) "$p" >"$tmp/resultado-$p" &
    pids+=($!)
  done
  wait "${pids[@]}"
  for p in $(seq "$tanda"); do
    case "$(cat "$tmp/resultado-$p")" in
      bien) ;;
      informe) informes=$((informes + 1)) ;;
      *) fallos=$((fallos + 1)) ;;
    esac
  done
  hechos=$((hechos + tanda))
done
echo "arranques: $hechos en $((SECONDS - inicio)) s (${plataformas[*]}; nueva, negocio, historial); fallos: $fallos; informes de sanitizer: $informes"
[ $fallos -eq 0 ] && [ $informes -eq 0 ] || { echo "salidas en $salida" >&2; ls "$salida" >&2; }
[ $fallos -eq 0 ] && [ $informes -eq 0 ] && [ $hechos -ge "$minimo" ]
