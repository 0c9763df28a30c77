// How long one charge of a five-line ticket takes on a database file, with and
// without its VeriFactu record (which must not make it more than 1.3 times
// slower), next to the floor set by the storage itself: one bare write
// transaction inserting as many rows (invoice, five invoice lines, charge,
// counter, queued receipt).

#include "tpv/db.h"
#include "tpv/ventas.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QTemporaryDir>

namespace {

using namespace tpv;

constexpr int LINEAS = 5;
constexpr int FILAS_POR_COBRO = 1 + LINEAS + 1 + 1 + 1;

// A fresh database file with a small catalogue and an open shift.
class Base {
public:
    Base() {
        qputenv("TAMISET_TPV_DATOS", carpeta_.filePath(QStringLiteral("datos")).toUtf8());
        db::abrir();
        for (const char* sql : {
                 "INSERT INTO impuestos VALUES ('IVA10', 'IVA 10%', 10), ('IVA21', 'IVA 21%', 21)",
                 "INSERT INTO clientes (codcliente, nombre) VALUES ('1', 'Contado')",
                 "INSERT INTO empresa (id, nombre, cifnif, direccion) VALUES (1, 'Bar', 'B12345678', 'Calle 1')",
             })
            db::ejecutar(QString::fromUtf8(sql));
        for (int i = 0; i < LINEAS; ++i)
            db::ejecutar(QStringLiteral("INSERT INTO productos (referencia, descripcion, codimpuesto, pvp) "
                                        "VALUES (?, ?, ?, ?)"),
                         {QStringLiteral("P%1").arg(i), QStringLiteral("Producto %1").arg(i), i % 2 ? "IVA21" : "IVA10",
                          1.25 + i});
        ventas::abrir_caja(QStringLiteral("100"), negocio::Operador{"ana", "Ana", true, true, {}});
    }
    ~Base() { db::cerrar(); }

private:
    QTemporaryDir carpeta_;
};

std::int64_t ticket_de_cinco() {
    const std::int64_t id = ventas::abrir_cuenta();
    for (int i = 0; i < LINEAS; ++i) ventas::anadir_linea(id, QStringLiteral("P%1").arg(i), 1 + i, std::nullopt);
    return id;
}

void BM_CobroDeCincoLineas(benchmark::State& state) {
    Base base;
    const bool verifactu = state.range(0) != 0;
    if (verifactu) {
        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999999");
    }
    state.SetLabel(verifactu ? "verifactu" : "sin verifactu");
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t id = ticket_de_cinco();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ventas::cobrar(id, QStringLiteral("100"), QString(), std::nullopt, true, true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CobroDeCincoLineas)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TransaccionDesnuda(benchmark::State& state) {
    Base base;
    sqlite3* c = db::con();
    sqlite3_stmt* insertar = nullptr;
    sqlite3_prepare_v2(c, "INSERT INTO tpv_registro (accion, detalle, importe) VALUES (?, ?, ?)", -1, &insertar,
                       nullptr);
    for (auto _ : state) {
        sqlite3_exec(c, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < FILAS_POR_COBRO; ++i) {
            sqlite3_bind_text(insertar, 1, "banco", -1, SQLITE_STATIC);
            sqlite3_bind_text(insertar, 2, "fila de prueba", -1, SQLITE_STATIC);
            sqlite3_bind_double(insertar, 3, 1.25 * i);
            if (sqlite3_step(insertar) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(c));
            sqlite3_reset(insertar);
        }
        sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insertar);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransaccionDesnuda)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
