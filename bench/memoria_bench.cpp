// Memory of a till left running for weeks. A bar's cashier cycle on the real screens, offscreen:
// tap a product on the sale screen → charge it in the payment dialog → close the after-charge
// dialog → charged tickets of today → the whole history → room view. Prints the resident memory
// after the warm-up and at the end, and the growth per cycle past the warm-up beside its target.
// The toolkit's pixmap cache takes new entries for every newly built styled widget until it holds
// its 10 MB bound; at about 0.1 s a cycle it is still filling after the first thousand cycles, so
// a short run reads that filling as growth.
//
// Target: "kb_por_ciclo" under 0.5. Counters in MB: "rss_calentado" after the warm-up cycles,
// "rss_final" after all of them; "heap_*" the same for the C heap in use.
// TPV_CICLOS="calentamiento,total" runs another number of cycles (default 1000,5000).

#include "../tests/ui/ventana_quieta.h"
#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/venta.h"
#include "tpv/ui/ventana.h"
#include "tpv/ui_rutas.h"
#include "tpv/ventas.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

using namespace tpv;
using namespace tpv::ui;

namespace {

using Ventana = pruebas::VentanaQuieta;

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long paginas = 0, residentes = 0;
    statm >> paginas >> residentes;
    return static_cast<double>(residentes) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// Runs `accion` on the next modal dialog as soon as it is open.
void al_abrirse(std::function<void(QWidget*)> accion) {
    QTimer::singleShot(0, [accion = std::move(accion)]() mutable {
        if (QWidget* w = QApplication::activeModalWidget())
            accion(w);
        else
            al_abrirse(std::move(accion));
    });
}

QPushButton* boton_de(QWidget* w, const QString& texto) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == texto) return b;
    return nullptr;
}

// Lets the widgets of the previous paint go, as the event loop does between taps.
void asentar() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class Caja {
public:
    Caja() {
        qputenv("TAMISET_TPV_DATOS", carpeta_.filePath(QStringLiteral("datos")).toUtf8());
        db::abrir();
        negocio::instalar(QStringLiteral("Bar Sol S.L."), QStringLiteral("B12345674"), QStringLiteral("Calle Mayor 1"),
                          QStringLiteral("Ana"), QStringLiteral("1234"), QStringLiteral("bar"));
        v_ = std::make_unique<Ventana>();
        v_->resize(1366, 768);
        v_->show();
        v_->operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ventas::abrir_caja(0.0, *v_->operador);
        v_->ir(QStringLiteral("tpv"), {.nuevo = true});
        s_ = static_cast<VentaVista*>(v_->vista(QStringLiteral("tpv")));
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() == 0) {
                familia_ = p["codfamilia"].texto();
                break;
            }
    }
    ~Caja() {
        v_.reset();
        asentar();
        db::cerrar();
    }

    void ciclo() {
        v_->ir(QStringLiteral("tpv"), {.nuevo = true});
        s_->elegir_familia(familia_);
        auto* producto = qobject_cast<QPushButton*>(s_->prods->itemAt(0)->widget());
        if (!producto) throw std::runtime_error("no hay botón de producto");
        producto->click();
        if ((*s_->cuenta)["lineas"].empty()) throw std::runtime_error("el producto no entró en el ticket");
        al_abrirse([](QWidget* w) {
            auto* d = qobject_cast<cobro::DialogoCobro*>(w);
            if (!d) return w->close(), void();
            d->imprimir->setChecked(false);
            al_abrirse([](QWidget* w2) { w2->close(); });  // the after-charge dialog
            d->cobrar();
        });
        boton_de(s_->botones, QStringLiteral("Cobro"))->click();
        asentar();
        v_->ir(QStringLiteral("ventas"));
        asentar();
        boton_de(v_->vista(QStringLiteral("ventas")), QStringLiteral("Todo el histórico"))->click();
        asentar();
        v_->ir(QStringLiteral("sala"));
        asentar();
    }

private:
    QTemporaryDir carpeta_;
    std::unique_ptr<Ventana> v_;
    VentaVista* s_ = nullptr;
    QString familia_;
};

void BM_MemoriaCicloDeCaja(benchmark::State& estado) {
    long calentamiento = estado.range(0), total = estado.range(1);
    if (const char* e = std::getenv("TPV_CICLOS")) std::sscanf(e, "%ld,%ld", &calentamiento, &total);
    Caja caja;
    double rss_calentado = 0, heap_calentado = 0;
    for (auto _ : estado) {
        for (long i = 1; i <= total; ++i) {
            caja.ciclo();
            if (i == calentamiento) {
                malloc_trim(0);
                rss_calentado = rss_mb();
                heap_calentado = heap_mb();
            }
        }
    }
    malloc_trim(0);
    const double rss_final = rss_mb(), heap_final = heap_mb();
    const double ciclos = static_cast<double>(total - calentamiento);
    estado.counters["ciclos"] = static_cast<double>(total);
    estado.counters["rss_calentado"] = rss_calentado;
    estado.counters["rss_final"] = rss_final;
    estado.counters["heap_calentado"] = heap_calentado;
    estado.counters["heap_final"] = heap_final;
    estado.counters["kb_por_ciclo"] = ciclos > 0 ? (rss_final - rss_calentado) * 1024.0 / ciclos : 0;
    estado.counters["heap_kb_por_ciclo"] = ciclos > 0 ? (heap_final - heap_calentado) * 1024.0 / ciclos : 0;
    estado.counters["objetivo_kb"] = 0.5;
}
BENCHMARK(BM_MemoriaCicloDeCaja)->Args({1000, 5000})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));
    tema::cargar(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
