// Start-up to the shown main window of the real program (its libraries, data folder,
// database, theme, the top bar and the first screen), next to a minimal Qt Widgets program
// that shows one maximized window, both started as processes in the same run. Each quits
// 1500 ms after its window is shown, so that fixed wait is taken off both; what the program
// leaves for its event loop (the other screens, the drive list) runs inside that wait.
// Two first screens: the start menu of a business already set up (every day's start) and the
// first-run screen of a new data folder. The counter "proporcion" must stay at or below 1.5.

#include "tpv/db.h"
#include "tpv/negocio.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <stdexcept>

namespace {

using Reloj = std::chrono::steady_clock;
constexpr double ESPERA = 1.5;  // seconds between the shown window and the quit

double segundos(const QString& programa, const QStringList& argumentos, const QProcessEnvironment& entorno) {
    QProcess p;
    p.setProcessEnvironment(entorno);
    const auto inicio = Reloj::now();
    p.start(programa, argumentos);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) throw std::runtime_error("el programa no terminó bien");
    return std::chrono::duration<double>(Reloj::now() - inicio).count() - ESPERA;
}

void BM_ArranqueVentana(benchmark::State& estado) {
    QTemporaryDir carpeta;
    const QString datos = carpeta.filePath(QStringLiteral("datos"));
    if (estado.range(0) == 1) {
        qputenv("TAMISET_TPV_DATOS", datos.toUtf8());
        tpv::db::abrir();
        tpv::negocio::instalar(QStringLiteral("Bar Casa Pepe S.L."), QStringLiteral("B12345678"),
                               QStringLiteral("Calle Mayor 1, Valencia"), QStringLiteral("Ana García"),
                               QStringLiteral("1234"), QStringLiteral("bar"));
        tpv::db::cerrar();
    }
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("TAMISET_TPV_DATOS"), datos);
    if (!entorno.contains(QStringLiteral("QT_QPA_PLATFORM"))) entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), "offscreen");
    const QStringList comprobar{QStringLiteral("--comprobar")};
    segundos(QStringLiteral(TPV_PROGRAMA), comprobar, entorno);  // the data folder's first start
    double tpv = 0, minima = 0;
    for (auto _ : estado) {
        tpv += segundos(QStringLiteral(TPV_PROGRAMA), comprobar, entorno);
        minima += segundos(QStringLiteral(TPV_MINIMA), {}, entorno);
    }
    const double n = static_cast<double>(estado.iterations());
    estado.counters["tpv_ms"] = 1000 * tpv / n;
    estado.counters["minima_ms"] = 1000 * minima / n;
    estado.counters["proporcion"] = tpv / minima;
}
// 1: a business set up (the start menu); 0: a new data folder (the first-run screen).
BENCHMARK(BM_ArranqueVentana)->ArgName("negocio")->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
