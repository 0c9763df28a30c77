// Start-up to the first painted frame of the real program (its libraries, data folder, database,
// theme, the top bar and the first screen), next to a minimal Qt Widgets program that shows one
// maximized window, both started as processes in the same run, alternately. Each says
// "ventana pintada" on its standard output once its first frame is out; the clock stops there
// (what either does afterwards, down to its exit, is no wait at the counter).
// Two first screens: the start menu of a business already set up (every day's start) and the
// first-run screen of a new data folder. Target: "proporcion" at or below 1.5. Medians of nine
// starts each: a start that the system puts on a slower core does not weigh on its own.

#include "tpv/db.h"
#include "tpv/negocio.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

// Seconds from starting the program to its "ventana pintada" line.
double segundos(const QString& programa, const QStringList& argumentos, const QProcessEnvironment& entorno) {
    QProcess p;
    p.setProcessEnvironment(entorno);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    const auto inicio = Reloj::now();
    p.start(programa, argumentos);
    std::optional<Reloj::time_point> pintada;
    while (!pintada && p.waitForReadyRead(30000)) {
        while (p.canReadLine())
            if (p.readLine().trimmed() == "ventana pintada") pintada = Reloj::now();
    }
    if (!p.waitForFinished(30000) || p.exitCode() != 0 || !pintada)
        throw std::runtime_error("el programa no pintó su ventana o no terminó bien");
    return std::chrono::duration<double>(*pintada - inicio).count();
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ArranqueVentana(benchmark::State& estado) {
    QTemporaryDir carpeta;
    const QString datos = carpeta.filePath(QStringLiteral("datos"));
    if (estado.range(0) == 1) {
        qputenv("TAMISET_TPV_DATOS", datos.toUtf8());
        tpv::db::abrir();
        tpv::negocio::instalar(QStringLiteral("Bar Casa Pepe S.L."), QStringLiteral("B12345674"),
                               QStringLiteral("Calle Mayor 1, Valencia"), QStringLiteral("Ana García"),
                               QStringLiteral("1234"), QStringLiteral("bar"));
        tpv::db::cerrar();
    }
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("TAMISET_TPV_DATOS"), datos);
    if (!entorno.contains(QStringLiteral("QT_QPA_PLATFORM"))) entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), "offscreen");
    const QStringList comprobar{QStringLiteral("--comprobar")};
    segundos(QStringLiteral(TPV_PROGRAMA), comprobar, entorno);  // the data folder's first start
    std::vector<double> tpv, minima;
    for (auto _ : estado) {
        tpv.push_back(segundos(QStringLiteral(TPV_PROGRAMA), comprobar, entorno));
        minima.push_back(segundos(QStringLiteral(TPV_MINIMA), {}, entorno));
    }
    estado.counters["tpv_ms"] = 1000 * mediana(tpv);
    estado.counters["minima_ms"] = 1000 * mediana(minima);
    estado.counters["proporcion"] = mediana(tpv) / mediana(minima);
    estado.counters["objetivo"] = 1.5;
}
// 1: a business set up (the start menu); 0: a new data folder (the first-run screen).
BENCHMARK(BM_ArranqueVentana)->ArgName("negocio")->Arg(1)->Arg(0)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
