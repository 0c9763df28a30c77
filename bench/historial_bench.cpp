// Opening the charged-tickets list on a history of 1 000 000 invoices: the list service
// (first page of 50 with its count and sum, all history and one day) next to the same
// two SQL statements run directly on the same connection, prepared once, reading every
// column; and the whole screen paint, widgets included, for reference.
//
// Target: list service ≤ 2 × direct SQL, for both the first page and the date filter.

#include "historia.h"

#include "tpv/db.h"
#include "tpv/ui/listas.h"
#include "tpv/ventas.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QApplication>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

namespace {

using namespace tpv;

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
        banco::historial(FACTURAS, 1);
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

void BM_Servicio(benchmark::State& state) {
    const bool filtro = state.range(0) != 0;
    state.SetLabel(etiqueta(filtro));
    for (auto _ : state) benchmark::DoNotOptimize(ventas::ventas(dia_de(filtro), dia_de(filtro), 0, 50));
}

void BM_SqlDirecto(benchmark::State& state) {
    const bool filtro = state.range(0) != 0;
    state.SetLabel(etiqueta(filtro));
    const std::string condicion = filtro ? " AND c.creado >= ?1 AND c.creado <= ?2" : "";
    const std::string pagina = "SELECT c.*, f.codigo, f.total AS total_factura, f.codigorect FROM tpv_cobro c "
                               "JOIN facturas f ON f.idfactura = c.idfactura WHERE 1 = 1" +
                               condicion + " ORDER BY c.id DESC LIMIT 50 OFFSET 0";
    const std::string suma =
        "SELECT COUNT(*), COALESCE(SUM(c.efectivo + c.tarjeta), 0) FROM tpv_cobro c WHERE 1 = 1" + condicion;
    sqlite3* c = db::con();
    sqlite3_stmt* st[2] = {};
    sqlite3_prepare_v2(c, pagina.c_str(), -1, &st[0], nullptr);
    sqlite3_prepare_v2(c, suma.c_str(), -1, &st[1], nullptr);
    const std::string desde = DIA + " 00:00:00", hasta = DIA + " 23:59:59";
    for (sqlite3_stmt* s : st)
        if (filtro) {
            sqlite3_bind_text(s, 1, desde.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(s, 2, hasta.c_str(), -1, SQLITE_STATIC);
        }
    for (auto _ : state)
        for (sqlite3_stmt* s : st) leer(s);
    for (sqlite3_stmt* s : st) sqlite3_finalize(s);
}

// The screen's own paint: the service call plus the filter row, the totals and 50 table rows.
void BM_Pantalla(benchmark::State& state) {
    const bool filtro = state.range(0) != 0;
    state.SetLabel(etiqueta(filtro));
    ui::listas::TicketsVista vista(nullptr);
    vista.desde = vista.hasta = filtro ? QString::fromStdString(DIA) : QString();
    for (auto _ : state) {
        vista.pintar();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the previous paint's widgets
    }
}

BENCHMARK(BM_SqlDirecto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Servicio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pantalla)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    base = std::make_unique<Base>();
    benchmark::RunSpecifiedBenchmarks();
    base.reset();
    benchmark::Shutdown();
    return 0;
}
