// Tapping a product on the sale screen until the ticket table is painted again, on a ticket
// that already holds 100 lines: must stay well under a frame at 60 Hz (16.7 ms).

#include <benchmark/benchmark.h>

#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/venta.h"
#include "tpv/ui/ventana.h"
#include "tpv/ui_rutas.h"
#include "tpv/ventas.h"

#include <QApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace tpv;
using namespace tpv::ui;

namespace {

// Setup, untimed: a fresh data folder, a shown window and a ticket filled with 100 lines. Each
// timed pass is then one click plus one forced paint of the table.
void BM_TocarProductoConCienLineas(benchmark::State& estado) {
    QTemporaryDir carpeta;
    // Set before db::abrir(), so the benchmark works on the temporary folder and not on real data.
    qputenv("TAMISET_TPV_DATOS", carpeta.filePath(QStringLiteral("datos")).toUtf8());
    ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));
    db::abrir();
    negocio::instalar(QStringLiteral("Tienda Sol S.L."), QStringLiteral("B12345674"), QStringLiteral("Calle Mayor 1"),
                      QStringLiteral("Ana"), QStringLiteral("1234"), QStringLiteral("comercio"));
    {
        // The inner scope destroys the window while the database is still open; db::cerrar() comes
        // after it.
        VentanaPrincipal v;
        v.resize(1366, 768);
        v.show();
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ventas::abrir_caja(0.0, *v.operador);
        v.ir(QStringLiteral("tpv"), {.nuevo = true});
        auto* s = static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")));
        QString ref;
        // Takes the first product whose peso is 0 and opens its category, so the grid offers
        // buttons to tap.
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() == 0) {
                ref = p["referencia"].texto();
                s->elegir_familia(p["codfamilia"].texto());
                break;
            }
        // These lines go in through ventas, not through the screen, hence the explicit pintar()
        // afterwards.
        for (int i = 0; i < 100; ++i) ventas::anadir_linea(*s->idcuenta, ref, 1, std::nullopt, std::nullopt, false);
        s->pintar();
        QPushButton* producto = nullptr;
        for (int i = 0; i < s->prods->count() && !producto; ++i)
            producto = qobject_cast<QPushButton*>(s->prods->itemAt(i)->widget());
        for (auto _ : estado) {
            // A repaint may rebuild the grid: take the button anew each time.
            producto->click();
            // repaint() paints at once, inside the timed part; update() would only queue the
            // paint, which would then run while the clock is paused.
            s->tabla->viewport()->repaint();
            estado.PauseTiming();
            QApplication::processEvents();  // deletes the widgets of the previous paint
            producto = qobject_cast<QPushButton*>(s->prods->itemAt(0)->widget());
            estado.ResumeTiming();
        }
        estado.counters["lineas"] = static_cast<double>(s->tabla->rowCount());
    }
    db::cerrar();
}
// A fixed count keeps the number of taps on the one ticket the same from run to run.
BENCHMARK(BM_TocarProductoConCienLineas)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed. A non-empty
    // value from the environment wins.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));
    tema::cargar(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
