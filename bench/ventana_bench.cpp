// Start-up to the shown main window of the real program (its libraries, data folder,
// database, theme, the top bar and the first screen), next to a minimal Qt Widgets program
// that shows one maximized window, both started as processes in the same run. Each quits
// 1500 ms after its window is shown, so that fixed wait is taken off both; what the program
// leaves for its event loop (the other screens, the drive list) runs inside that wait.
// Two first screens: the start menu of a business already set up (every day's start) and the
// first-run screen of a new data folder. The counter "proporcion" must stay at or below 1.5.
// Medians of the starts, taken alternately: a start that the system puts on a slower core
// (machines and virtual machines whose cores differ in speed) does not weigh on its own.

#include "tpv/db.h"
#include "tpv/negocio.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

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
}
// 1: a business set up (the start menu); 0: a new data folder (the first-run screen).
BENCHMARK(BM_ArranqueVentana)->ArgName("negocio")->Arg(1)->Arg(0)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
