#!/usr/bin/env python3
"""Reads the Google Benchmark JSON files written by cifras.sh and prints the speed
ratios of the program with their targets in one table."""
import json
import sys
from pathlib import Path

UNIDADES = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def leer(carpeta, programa):
    """The runs of one benchmark program by run name: the median of the repetitions
    when there are several, else the single run."""
    ruta = Path(carpeta) / f"{programa}.json"
    try:
        datos = json.loads(ruta.read_text())
    except (FileNotFoundError, json.JSONDecodeError):
        return {}  # not run, or cut short by a crash: no figure
    corridas = {}
    for b in datos.get("benchmarks", []):
        nombre = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                corridas[nombre] = b
        else:
            corridas.setdefault(nombre, b)
    return corridas


def segundos(corrida):
    return corrida["real_time"] * UNIDADES[corrida.get("time_unit", "ns")]


def main(carpeta):
    cobro = leer(carpeta, "cobro_bench")
    historial = leer(carpeta, "historial_bench")
    ticket = leer(carpeta, "ticket_bench")
    ventana = leer(carpeta, "ventana_bench")
    copias = leer(carpeta, "copias_bench")

    filas = []  # (measure, ratio or None, target text, check)

    def cociente(a, b, de_a, de_b):
        if a in de_a and b in de_b:
            return segundos(de_a[a]) / segundos(de_b[b])
        return None

    def contador(de, nombre, clave):
        c = de.get(nombre)
        return c.get(clave) if c else None

    for historia, texto in (("0", "base vacía"), ("100000", "100 000 facturas")):
        nombre = f"BM_Cobro/{historia}/0/manual_time"
        filas.append((f"Cobro / transacción desnuda ({texto})",
                      contador(cobro, nombre, "proporcion"), "≤ 1,5", lambda r: r <= 1.5))
        filas.append((f"Cobro / transacción desnuda, CPU ({texto})",
                      contador(cobro, nombre, "proporcion_cpu"), "—", None))
    filas.append(("Cobro con 100 000 facturas / con la base vacía",
                  cociente("BM_Cobro/100000/0/manual_time", "BM_Cobro/0/0/manual_time", cobro, cobro),
                  "≤ 1,2", lambda r: r <= 1.2))
    filas.append(("Cobro con VeriFactu / sin VeriFactu",
                  cociente("BM_Cobro/0/1/manual_time", "BM_Cobro/0/0/manual_time", cobro, cobro),
                  "≤ 1,3", lambda r: r <= 1.3))
    for negocio, texto in (("1", "menú de un negocio"), ("0", "primer uso")):
        filas.append((f"Arranque / programa Qt mínimo ({texto})",
                      contador(ventana, f"BM_ArranqueVentana/negocio:{negocio}/iterations:9", "proporcion"),
                      "≤ 1,5", lambda r: r <= 1.5))
    def ms(corrida):
        return 1000 * segundos(corrida) if corrida else None

    for arg, texto in (("0", "todo el histórico"), ("1", "un día")):
        filas.append((f"Historial 1 000 000 facturas, primera página y totales, ms ({texto})",
                      ms(historial.get(f"BM_PaginaYTotales/{arg}/manual_time")), "≤ 50", lambda r: r <= 50))
        filas.append((f"Historial 1 000 000 facturas, pantalla pintada, ms ({texto})",
                      ms(historial.get(f"BM_Pantalla/{arg}/manual_time")), "≤ 50", lambda r: r <= 50))
    mas = historial.get("BM_CargarMas/iterations:10/manual_time")
    filas.append(("Cargar más con 2 000 filas / con 50",
                  ms(mas) / mas["base_ms"] if mas and mas.get("base_ms") else None, "≤ 1,5", lambda r: r <= 1.5))
    filas.append(("Aviso de tickets sin imprimir (1 000 000 pendientes), ms",
                  ms(historial.get("BM_AvisoImpresion/iterations:20/manual_time")), "≤ 1", lambda r: r <= 1))
    recibos = [segundos(c) for n, c in ticket.items() if n.startswith("Recibo/")]
    cobro_vacio = cobro.get("BM_Cobro/0/0/manual_time")
    filas.append(("Maquetar el recibo / cobro (%)",
                  100 * max(recibos) / segundos(cobro_vacio) if recibos and cobro_vacio else None,
                  "< 1 %", lambda r: r < 1))
    copia = "BM_CopiaFrenteACp/iterations:10/manual_time"
    filas.append(("Copia de seguridad / cp + sync (copia en disco)",
                  contador(copias, copia, "proporcion"), "≤ 2", lambda r: r <= 2))
    filas.append(("Copia de seguridad / cp sin sync (solo referencia)",
                  contador(copias, copia, "proporcion_sin_sync"), "—", None))

    ancho = max(len(f[0]) for f in filas)
    print(f"{'Medida':<{ancho}}  {'Cifra':>8}  {'Objetivo':>8}  Cumple")
    print("-" * (ancho + 30))
    fallos = 0
    for medida, cifra, objetivo, cumple in filas:
        if cifra is None:
            print(f"{medida:<{ancho}}  {'—':>8}  {objetivo:>8}  sin datos")
            fallos += 1
            continue
        veredicto = "" if cumple is None else ("sí" if cumple(cifra) else "NO")
        fallos += veredicto == "NO"
        print(f"{medida:<{ancho}}  {cifra:>8.2f}  {objetivo:>8}  {veredicto}")
    return 1 if fallos else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
