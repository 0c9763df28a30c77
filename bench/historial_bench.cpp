// The charged-tickets list on a history of 1 000 000 invoices, each figure measured in
// the same iterations as its baseline (one after the other, so both see the same machine):
//
// - first page and totals (the list service: page of 50, count and amount of the range),
//   for the whole history and for one day, against the page query alone run directly on
//   the same connection, prepared once, reading every column;
// - the screen: its paint, rendered, until the rows and the totals are on it;
// - "Cargar más": the press that brings rows 2 001–2 050 against the one that brings
//   rows 51–100, each until the new rows are rendered;
// - the top bar's print check with 1 000 000 receipts left unprinted, against counting them.
//
// Targets: first page with its totals ≤ 50 ms, for the service and for the screen; a press
// of "Cargar más" costs the same however many rows are shown (≤ 1.5 × the first press).

#include "historia.h"

#include "tpv/db.h"
#include "tpv/impresion.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/tema.h"
#include "tpv/ui_rutas.h"
#include "tpv/ventas.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace tpv;
using Reloj = std::chrono::steady_clock;

constexpr int FACTURAS = 1000000;
// A day in the middle of the history: one full shift of charges.
const std::string DIA = banco::dia_del_turno(FACTURAS / banco::FACTURAS_POR_TURNO / 2);

class Base {
public:
    Base() {
        qputenv("TAMISET_TPV_DATOS", carpeta_.filePath(QStringLiteral("datos")).toUtf8());
        db::abrir();
        db::ejecutar(QStringLiteral("INSERT INTO clientes (codcliente, nombre) VALUES ('1', 'Contado')"));
        db::ejecutar(QStringLiteral("INSERT INTO impuestos VALUES ('IVA10', 'IVA 10%', 10)"));
        banco::historial(FACTURAS, 1, "{}");
        // A shop whose printer never worked: every receipt still waits.
        db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = NULL"));
    }
    ~Base() { db::cerrar(); }

private:
    QTemporaryDir carpeta_;
};
std::unique_ptr<Base> base;

std::optional<QString> dia_de(bool filtro) {
    return filtro ? std::optional<QString>(QString::fromStdString(DIA)) : std::nullopt;
}
const char* etiqueta(bool filtro) { return filtro ? "un día" : "todo el histórico"; }

double ms_desde(Reloj::time_point t) { return std::chrono::duration<double, std::milli>(Reloj::now() - t).count(); }

// One figure and its baseline, summed over the iterations, with the target it is held to.
struct Cifra {
    std::string base_nombre;
    double base = 0, programa = 0;
    long long veces = 0;
    double objetivo_ms = 0;        // absolute target, when there is one
    double objetivo_veces = 0;     // target as a ratio to the baseline, when there is one
};
std::map<std::string, Cifra> cifras;

template <class F>
double medir(F&& f) {
    const auto t = Reloj::now();
    f();
    return ms_desde(t);
}

// One iteration's figure `m` and its baseline `b`, in milliseconds.
void anotar(benchmark::State& state, const std::string& nombre, double b, double m) {
    state.SetIterationTime(m / 1000.0);
    Cifra& c = cifras[nombre];
    c.base += b;
    c.programa += m;
    ++c.veces;
    state.counters["base_ms"] = benchmark::Counter(c.base / static_cast<double>(c.veces));
}

// Times `referencia` and then `medida` once; both go into the figure `nombre`.
template <class A, class B>
void par(benchmark::State& state, const std::string& nombre, A&& referencia, B&& medida) {
    const double b = medir(referencia);
    anotar(state, nombre, b, medir(medida));
}

// Steps a statement to its end, reading every column of every row.
void leer(sqlite3_stmt* st) {
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (sqlite3_column_type(st, i) == SQLITE_TEXT)
                benchmark::DoNotOptimize(sqlite3_column_text(st, i));
            else
                benchmark::DoNotOptimize(sqlite3_column_double(st, i));
        }
    sqlite3_reset(st);
}

// The first page's query alone, as the list service writes it, prepared once.
class ConsultaPagina {
public:
    explicit ConsultaPagina(bool filtro) {
        std::string sql = "SELECT c.*, f.codigo, f.total AS total_factura, f.codigorect "
                          "FROM tpv_cobro c JOIN facturas f ON f.idfactura = c.idfactura WHERE 1 = 1";
        if (filtro) sql += " AND c.creado >= ?1 AND c.creado <= ?2";
        sql += " ORDER BY c.id DESC LIMIT 50 OFFSET 0";
        sqlite3_prepare_v2(db::con(), sql.c_str(), -1, &st_, nullptr);
        if (filtro) {
            sqlite3_bind_text(st_, 1, desde_.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st_, 2, hasta_.c_str(), -1, SQLITE_STATIC);
        }
    }
    ~ConsultaPagina() { sqlite3_finalize(st_); }
    void operator()() const { leer(st_); }

private:
    const std::string desde_ = DIA + " 00:00:00", hasta_ = DIA + " 23:59:59";
    sqlite3_stmt* st_ = nullptr;
};

void BM_PaginaYTotales(benchmark::State& state) {
    const bool filtro = state.range(0) != 0;
    state.SetLabel(etiqueta(filtro));
    const ConsultaPagina pagina(filtro);
    const std::string nombre = std::string("Servicio, primera página y totales (") + etiqueta(filtro) + ")";
    cifras[nombre].base_nombre = "consulta de la página sola";
    cifras[nombre].objetivo_ms = 50;
    for (auto _ : state)
        par(state, nombre, pagina,
            [&] { benchmark::DoNotOptimize(ventas::ventas(dia_de(filtro), dia_de(filtro), 0, 50)); });
}

// The screen at the size of a small till, rendered off-screen as it would be shown.
class Pantalla {
public:
    explicit Pantalla(bool filtro) : vista_(nullptr) {
        vista_.desde = vista_.hasta = filtro ? QString::fromStdString(DIA) : QString();
        vista_.resize(1366, 700);
    }
    ui::listas::TicketsVista& vista() { return vista_; }
    // Until what was asked for is on the screen: pending layout, then one rendering.
    void hasta_verlo() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the previous paint's widgets
        benchmark::DoNotOptimize(vista_.grab());
    }

private:
    ui::listas::TicketsVista vista_;
};

void BM_Pantalla(benchmark::State& state) {
    const bool filtro = state.range(0) != 0;
    state.SetLabel(etiqueta(filtro));
    const ConsultaPagina pagina(filtro);
    Pantalla p(filtro);
    const std::string nombre = std::string("Pantalla pintada con filas y totales (") + etiqueta(filtro) + ")";
    cifras[nombre].base_nombre = "consulta de la página sola";
    cifras[nombre].objetivo_ms = 50;
    for (auto _ : state)
        par(state, nombre, pagina, [&] {
            p.vista().pintar();
            p.hasta_verlo();
        });
}

// The first press of "Cargar más" (rows 51–100) and the fortieth (rows 2 001–2 050) of
// the whole history, each until its rows are rendered.
void BM_CargarMas(benchmark::State& state) {
    Pantalla p(false);
    const std::string nombre = "Cargar más con 2 000 filas ya mostradas";
    cifras[nombre].base_nombre = "la primera pulsación, con 50";
    cifras[nombre].objetivo_veces = 1.5;
    auto pulsar = [&] {
        p.vista().btn_mas->click();
        p.hasta_verlo();
    };
    for (auto _ : state) {
        p.vista().pintar();
        p.hasta_verlo();
        const double primera = medir(pulsar);
        while (p.vista().modelo->rowCount() < 2000) p.vista().btn_mas->click();
        p.hasta_verlo();
        anotar(state, nombre, primera, medir(pulsar));
        if (p.vista().modelo->rowCount() != 2050) state.SkipWithError("no se añadieron las filas");
    }
}

void BM_AvisoImpresion(benchmark::State& state) {
    const std::string nombre = "Aviso de tickets sin imprimir, 1 000 000 pendientes";
    cifras[nombre].base_nombre = "contarlos todos";
    cifras[nombre].objetivo_ms = 1;
    for (auto _ : state)
        par(state, nombre, [] { benchmark::DoNotOptimize(impresion::pendientes_antiguas(30)); },
            [] { benchmark::DoNotOptimize(impresion::hay_pendientes_antiguas(30)); });
}

BENCHMARK(BM_PaginaYTotales)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pantalla)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CargarMas)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AvisoImpresion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Each figure beside its baseline and its target.
void resumen() {
    std::printf("\n%-60s %12s %12s   %s\n", "cifra", "medida", "base", "objetivo");
    for (const auto& [nombre, c] : cifras) {
        if (c.veces == 0) continue;
        const double m = c.programa / static_cast<double>(c.veces), b = c.base / static_cast<double>(c.veces);
        char objetivo[96];
        if (c.objetivo_veces > 0)
            std::snprintf(objetivo, sizeof objetivo, "≤ %.1f × base (%.2f ×): %s", c.objetivo_veces, m / b,
                          m <= c.objetivo_veces * b ? "cumple" : "NO cumple");
        else
            std::snprintf(objetivo, sizeof objetivo, "≤ %.0f ms: %s", c.objetivo_ms,
                          m <= c.objetivo_ms ? "cumple" : "NO cumple");
        std::printf("%-60s %9.3f ms %9.3f ms   %s   [base: %s]\n", nombre.c_str(), m, b, objetivo,
                    c.base_nombre.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));
    ui::tema::cargar(app);  // the screen with its style sheet, as the till shows it
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    base = std::make_unique<Base>();
    benchmark::RunSpecifiedBenchmarks();
    resumen();
    base.reset();
    benchmark::Shutdown();
    return 0;
}
