// How long the room overview takes (the room view rebuilds it every 15 s) with
// 30 tables, 10 of them taken by tickets of five lines, as the history of
// charged tickets grows to a million.

#include "tpv/db.h"
#include "tpv/hosteleria.h"
#include "tpv/ventas.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

using namespace tpv;

constexpr int MESAS = 30;
constexpr int OCUPADAS = 10;
constexpr int LINEAS = 5;

class Sala {
public:
    explicit Sala(long long historial) {
        qputenv("TAMISET_TPV_DATOS", carpeta_.filePath(QStringLiteral("datos")).toUtf8());
        db::abrir();
        db::tx([&] {
            db::ejecutar("INSERT INTO impuestos VALUES ('IVA10', 'IVA 10%', 10)");
            db::ejecutar("INSERT INTO productos (referencia, descripcion, codimpuesto, pvp) "
                         "VALUES ('CANA', 'Caña', 'IVA10', 1.5)");
            db::ejecutar("INSERT INTO tpv_zona (id, nombre) VALUES (1, 'Sala')");
            for (int m = 1; m <= MESAS; ++m)
                db::ejecutar("INSERT INTO tpv_mesa (id, idzona, nombre) VALUES (?, 1, ?)", {m, QString::number(m)});
            // Charged tickets of past days, on the same tables.
            db::ejecutar("WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?1 > 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                         "INSERT INTO tpv_cuenta (idmesa, abierta) SELECT i % ?2 + 1, 0 FROM n",
                         {historial, MESAS});
            for (int m = 1; m <= OCUPADAS; ++m) {
                const std::int64_t id = ventas::abrir_cuenta(std::nullopt, m);
                for (int l = 0; l < LINEAS; ++l)
                    ventas::anadir_linea(id, QStringLiteral("CANA"), 1, std::nullopt, std::nullopt, false);
            }
        });
    }
    ~Sala() { db::cerrar(); }

private:
    QTemporaryDir carpeta_;
};

void BM_Sala(benchmark::State& state) {
    Sala sala(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(hosteleria::sala());
}
BENCHMARK(BM_Sala)->Arg(0)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
