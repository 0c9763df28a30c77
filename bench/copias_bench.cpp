// A backup of a database holding 100 000 invoices next to a plain `cp` of the same
// file, both in the same run: the backup should take at most twice as long.
// The backup is on the drive when it returns (it syncs the copy), so the fair yardstick
// is a cp whose data is on the drive too: "proporcion" is backup time / (cp + a data
// sync of the copied file). "proporcion_sin_sync", against a cp whose data may still be
// only in memory, is shown for reference.

#include "tpv/copias.h"
#include "tpv/db.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace tpv;

constexpr int FACTURAS = 100'000;
constexpr int LINEAS_POR_FACTURA = 3;

class Base {
public:
    Base() {
        qputenv("TAMISET_TPV_DATOS", carpeta_.filePath(QStringLiteral("datos")).toUtf8());
        db::abrir();
        db::ejecutar_script(db::con(), R"SQL(
BEGIN;
INSERT INTO empresa (id, nombre, cifnif, direccion) VALUES (1, 'Bar', 'B12345674', 'Calle 1');
INSERT INTO clientes (codcliente, nombre) VALUES ('1', 'Contado');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO facturas (idfactura, codigo, codserie, numero, ejercicio, fecha, hora, codcliente,
                      nombrecliente, neto, totaliva, total)
SELECT i, 'FS' || i, 'S', i, '2020', date('2020-01-01', '+' || (i / 100) || ' days'), '12:00:00', '1',
       'Contado', 10.0 + i % 50, 2.1, 12.1 + i % 50 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000)
INSERT INTO lineas_factura (idfactura, referencia, descripcion, cantidad, pvpunitario, pvptotal, iva)
SELECT (i - 1) / 3 + 1, 'P' || i % 40, 'Producto de prueba ' || i % 40, 1, 4.0, 4.0, 10 FROM n;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)SQL");
        static_assert(FACTURAS * LINEAS_POR_FACTURA == 300'000);
    }
    ~Base() { db::cerrar(); }
    QString vivo() const { return carpeta_.filePath(QStringLiteral("datos/tpv.sqlite3")); }
    QString destino() const { return carpeta_.filePath(QStringLiteral("usb")); }

private:
    QTemporaryDir carpeta_;
};

double cp(const QString& origen, const QString& destino, bool sincronizar) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("cp"), {origen, destino});
    p.waitForFinished(-1);
    if (sincronizar) {
        const int fd = ::open(destino.toLocal8Bit().constData(), O_RDWR);
        ::fdatasync(fd);
        ::close(fd);
    }
    const double s = t.nsecsElapsed() / 1e9;
    QFile::remove(destino);
    return s;
}

void BM_CopiaFrenteACp(benchmark::State& state) {
    Base base;
    const QString prueba = base.destino() + QStringLiteral("/cp.sqlite3");
    QDir().mkpath(base.destino());
    double total_cp = 0, total_cp_sync = 0, total_copia = 0;
    for (auto _ : state) {
        total_cp += cp(base.vivo(), prueba, false);
        total_cp_sync += cp(base.vivo(), prueba, true);
        QElapsedTimer t;
        t.start();
        const QString copia = copias::hacer_copia(base.destino());
        const double s = t.nsecsElapsed() / 1e9;
        total_copia += s;
        state.SetIterationTime(s);
        QFile::remove(copia);
    }
    state.counters["cp_ms"] = benchmark::Counter(total_cp * 1000 / state.iterations());
    state.counters["copia_ms"] = benchmark::Counter(total_copia * 1000 / state.iterations());
    state.counters["cp_sync_ms"] = benchmark::Counter(total_cp_sync * 1000 / state.iterations());
    state.counters["proporcion"] = benchmark::Counter(total_copia / total_cp_sync);
    state.counters["proporcion_sin_sync"] = benchmark::Counter(total_copia / total_cp);
    state.counters["MB"] = benchmark::Counter(QFileInfo(base.vivo()).size() / 1e6);
}
BENCHMARK(BM_CopiaFrenteACp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
