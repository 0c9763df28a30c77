// How long one charge of a five-line ticket takes, on an empty database and on
// one holding 100 000 invoices of history, next to the floor set by the storage:
// one BEGIN IMMEDIATE transaction on the same connection writing the same rows
// into the same tables (counter, invoice, five invoice lines, charge, the ticket's
// lines and row, queued receipt) with prepared statements and nothing else.
//
// Targets: charge ≤ 1.5 × floor; charge at 100 000 invoices ≤ 1.2 × charge on the empty one.

#include "historia.h"

#include "tpv/db.h"
#include "tpv/ventas.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tpv;

constexpr int LINEAS = 5;
using banco::mandar;
using banco::Sentencia;

// A database file with a small catalogue, `historia` invoices already charged
// (with their tickets, charges, closed shifts and printed receipts) and an open shift.
class Base {
public:
    explicit Base(int historia) : historia_(historia) {
        qputenv("TAMISET_TPV_DATOS", carpeta_.filePath(QStringLiteral("datos")).toUtf8());
        db::abrir();
        for (const char* sql : {
                 "INSERT INTO impuestos VALUES ('IVA10', 'IVA 10%', 10), ('IVA21', 'IVA 21%', 21)",
                 "INSERT INTO clientes (codcliente, nombre) VALUES ('1', 'Contado')",
                 "INSERT INTO empresa (id, nombre, cifnif, direccion) VALUES (1, 'Bar', 'B12345674', 'Calle 1')",
             })
            db::ejecutar(QString::fromUtf8(sql));
        for (int i = 0; i < LINEAS; ++i)
            db::ejecutar(QStringLiteral("INSERT INTO productos (referencia, descripcion, codimpuesto, pvp) "
                                        "VALUES (?, ?, ?, ?)"),
                         {QStringLiteral("P%1").arg(i), QStringLiteral("Producto %1").arg(i), i % 2 ? "IVA21" : "IVA10",
                          1.25 + i});
        if (historia > 0) banco::historial(historia, LINEAS, std::string(1500, 'x'));
        ventas::abrir_caja(QStringLiteral("100"), negocio::Operador{"ana", "Ana", true, true, {}});
        // One real charge gives the receipt document the floor queues.
        ventas::cobrar(ticket_de_cinco(), QStringLiteral("100"), QString(), std::nullopt, true, true);
        recibo_ = db::uno(QStringLiteral("SELECT documento FROM tpv_impresion ORDER BY id DESC LIMIT 1"))
                      ->operator[](0)
                      .texto()
                      .toStdString();
    }
    ~Base() { db::cerrar(); }

    int historia() const { return historia_; }
    const std::string& recibo() const { return recibo_; }

    static std::int64_t ticket_de_cinco() {
        const std::int64_t id = ventas::abrir_cuenta();
        for (int i = 0; i < LINEAS; ++i) ventas::anadir_linea(id, QStringLiteral("P%1").arg(i), 1 + i, std::nullopt);
        return id;
    }

private:
    QTemporaryDir carpeta_;
    int historia_;
    std::string recibo_;
};

// One database at a time: the storage layer has one open database per process.
std::unique_ptr<Base> actual;
Base& base(int historia) {
    if (!actual || actual->historia() != historia) {
        actual.reset();
        actual = std::make_unique<Base>(historia);
    }
    return *actual;
}

// Argument 1 switches VeriFactu on: its record must not make a charge more than 1.3 times slower.
void BM_Cobro(benchmark::State& state) {
    base(static_cast<int>(state.range(0)));
    const bool verifactu = state.range(1) != 0;
    db::ajustar(QStringLiteral("vf_activo"), verifactu);
    db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
    db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
    state.SetLabel(verifactu ? "verifactu" : "sin verifactu");
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t id = Base::ticket_de_cinco();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ventas::cobrar(id, QStringLiteral("100"), QString(), std::nullopt, true, true));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Suelo(benchmark::State& state) {
    const Base& b = base(static_cast<int>(state.range(0)));
    sqlite3* c = db::con();
    Sentencia secuencia(c, "INSERT INTO secuencias (codserie, ejercicio, numero) VALUES ('S', '2099', 1) "
                           "ON CONFLICT (codserie, ejercicio) DO UPDATE SET numero = numero + 1");
    Sentencia factura(c, "INSERT INTO facturas (codigo, codserie, numero, ejercicio, fecha, hora, codcliente, "
                         "nombrecliente, cifnif, neto, totaliva, total, codpago) "
                         "VALUES (?, 'S', ?, '2099', '2099-01-01', '12:00:00', '1', 'Contado', '', 10, 1, 11, 'CONT')");
    Sentencia linea(c, "INSERT INTO lineas_factura (idfactura, referencia, descripcion, cantidad, pvpunitario, "
                       "pvptotal, codimpuesto, iva) VALUES (?, ?, ?, ?, 2.0, 2.0, 'IVA10', 10)");
    Sentencia cobro(c, "INSERT INTO tpv_cobro (idcuenta, idcaja, idfactura, efectivo, entregado, tarjeta, bizum) "
                       "VALUES (?, (SELECT MAX(id) FROM tpv_caja), ?, 11, 100, 0, 0)");
    Sentencia borrar(c, "DELETE FROM tpv_cuenta_linea WHERE idcuenta = ?");
    Sentencia cerrar(c, "UPDATE tpv_cuenta SET idcaja = (SELECT MAX(id) FROM tpv_caja), idfactura = ?, abierta = 0 "
                        "WHERE id = ?");
    Sentencia recibo(c, "INSERT INTO tpv_impresion (destino, documento) VALUES ('ticket', ?)");
    static long long numero = 0;  // the function runs several times on one database
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t id = Base::ticket_de_cinco();
        ++numero;
        const std::string codigo = "F2099S" + std::to_string(numero);
        state.ResumeTiming();
        mandar(c, "BEGIN IMMEDIATE");
        secuencia();
        factura(codigo, numero);
        const long long idfactura = sqlite3_last_insert_rowid(c);
        for (int i = 0; i < LINEAS; ++i)
            linea(idfactura, "P" + std::to_string(i), "Producto " + std::to_string(i), 1.0 + i);
        cobro(static_cast<long long>(id), idfactura);
        borrar(static_cast<long long>(id));
        cerrar(idfactura, static_cast<long long>(id));
        recibo(b.recibo());
        mandar(c, "COMMIT");
    }
    state.SetItemsProcessed(state.iterations());
}

// Grouped by database, so each one is built once.
BENCHMARK(BM_Suelo)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cobro)->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Suelo)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cobro)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    actual.reset();  // before the libraries' own statics go
    benchmark::Shutdown();
    return 0;
}
