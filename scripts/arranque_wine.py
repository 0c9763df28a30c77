#!/usr/bin/env python3
"""Start-up to the first painted frame of the Windows program under Wine, against the minimal Qt
Widgets program built the same way, started alternately; prints the medians and their ratio.

   arranque_wine.py WINE PROGRAMA.exe MINIMA.exe [repeticiones]

Both print "ventana pintada" once their first frame is out; the clock stops there. The program
starts on the data folder its first (untimed) start made: the first-run screen."""
import statistics
import subprocess
import sys
import time


def segundos(orden):
    inicio = time.monotonic()
    p = subprocess.Popen(orden, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    pintada = None
    for linea in p.stdout:
        if linea.strip() == b"ventana pintada":
            pintada = time.monotonic()
            break
    p.stdout.read()
    if p.wait(timeout=120) != 0 or pintada is None:
        sys.exit(f"{orden[1]}: no pintó su ventana o no terminó bien")
    return pintada - inicio


def main():
    wine, programa, minima = sys.argv[1:4]
    veces = int(sys.argv[4]) if len(sys.argv) > 4 else 9
    segundos([wine, programa, "--comprobar"])
    segundos([wine, minima])
    tpv, base = [], []
    for _ in range(veces):
        tpv.append(segundos([wine, programa, "--comprobar"]))
        base.append(segundos([wine, minima]))
    m_tpv, m_base = statistics.median(tpv), statistics.median(base)
    print(f"Arranque bajo Wine (primer arranque de una carpeta nueva): {1000 * m_tpv:.0f} ms, "
          f"programa mínimo {1000 * m_base:.0f} ms, proporción {m_tpv / m_base:.2f} (objetivo 1.5)")


if __name__ == "__main__":
    main()
