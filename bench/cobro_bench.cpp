// How long one charge of a five-line ticket takes, on an empty database and on one holding
// 100 000 invoices of history, next to the floor set by the storage: one BEGIN IMMEDIATE
// transaction on the same connection writing the same rows into the same tables (counter,
// invoice, five invoice lines, charge, the ticket's lines and row, queued receipt) with prepared
// statements and nothing else. Charges and floor transactions take turns in one run, so the
// disk and the machine treat both alike; each is timed in wall and CPU time, medians reported.
//
// Targets: charge ≤ 1.5 × floor (counter "proporcion"; "proporcion_cpu" beside it); charge at
// 100 000 invoices ≤ 1.2 × charge on the empty one; VeriFactu on ≤ 1.3 × off.

#include "historia.h"

#include "tpv/db.h"
#include "tpv/ventas.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <ctime>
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

// The storage floor: the rows a charge writes, in one transaction of prepared statements.
class Suelo {
public:
    explicit Suelo(const Base& b)
        : c_(db::con()),
          recibo_texto_(b.recibo()),
          // An exercise of its own keeps its codes apart from the service's; dated today at
          // midnight, so the service's charges that follow never see the clock behind it.
          secuencia_(c_, "INSERT INTO secuencias (codserie, ejercicio, numero) VALUES ('S', '2099', 1) "
                         "ON CONFLICT (codserie, ejercicio) DO UPDATE SET numero = numero + 1"),
          factura_(c_, "INSERT INTO facturas (codigo, codserie, numero, ejercicio, fecha, hora, codcliente, "
                       "nombrecliente, cifnif, neto, totaliva, total, codpago) "
                       "VALUES (?, 'S', ?, '2099', date('now', 'localtime'), '00:00:00', '1', 'Contado', '', 10, 1, 11, "
                       "'CONT')"),
          linea_(c_, "INSERT INTO lineas_factura (idfactura, referencia, descripcion, cantidad, pvpunitario, "
                     "pvptotal, codimpuesto, iva, importe) VALUES (?, ?, ?, ?, 2.0, 2.0, 'IVA10', 10, 2.2)"),
          cobro_(c_, "INSERT INTO tpv_cobro (idcuenta, idcaja, idfactura, efectivo, entregado, tarjeta, bizum) "
                     "VALUES (?, (SELECT MAX(id) FROM tpv_caja), ?, 11, 100, 0, 0)"),
          borrar_(c_, "DELETE FROM tpv_cuenta_linea WHERE idcuenta = ?"),
          cerrar_(c_, "UPDATE tpv_cuenta SET idcaja = (SELECT MAX(id) FROM tpv_caja), idfactura = ?, abierta = 0 "
                      "WHERE id = ?"),
          recibo_(c_, "INSERT INTO tpv_impresion (destino, documento) VALUES ('ticket', ?)") {}

    void operator()(std::int64_t id) {
        static long long numero = 0;  // several runs on one database
        ++numero;
        mandar(c_, "BEGIN IMMEDIATE");
        secuencia_();
        factura_("F2099S" + std::to_string(numero), numero);
        const long long idfactura = sqlite3_last_insert_rowid(c_);
        for (int i = 0; i < LINEAS; ++i) linea_(idfactura, "P" + std::to_string(i), "Producto " + std::to_string(i), 1.0 + i);
        cobro_(static_cast<long long>(id), idfactura);
        borrar_(static_cast<long long>(id));
        cerrar_(idfactura, static_cast<long long>(id));
        recibo_(recibo_texto_);
        mandar(c_, "COMMIT");
    }

private:
    sqlite3* c_;
    std::string recibo_texto_;
    Sentencia secuencia_, factura_, linea_, cobro_, borrar_, cerrar_, recibo_;
};

// Wall and CPU seconds of one call.
struct Tiempo {
    double pared, cpu;
};

double cpu_ahora() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F>
Tiempo medir(F&& f) {
    const auto pared = std::chrono::steady_clock::now();
    const double cpu = cpu_ahora();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - pared).count(), cpu_ahora() - cpu};
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Argument 0: the invoices of history; argument 1 switches VeriFactu on.
void BM_Cobro(benchmark::State& state) {
    Base& b = base(static_cast<int>(state.range(0)));
    const bool verifactu = state.range(1) != 0;
    db::ajustar(QStringLiteral("vf_activo"), verifactu);
    db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
    db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
    state.SetLabel(verifactu ? "verifactu" : "sin verifactu");
    Suelo suelo(b);
    std::vector<double> cobro_pared, cobro_cpu, suelo_pared, suelo_cpu;
    for (auto _ : state) {
        const std::int64_t para_cobrar = Base::ticket_de_cinco();
        const Tiempo c = medir([&] {
            benchmark::DoNotOptimize(ventas::cobrar(para_cobrar, QStringLiteral("100"), QString(), std::nullopt, true, true));
        });
        const std::int64_t para_suelo = Base::ticket_de_cinco();
        const Tiempo s = medir([&] { suelo(para_suelo); });
        state.SetIterationTime(c.pared);
        cobro_pared.push_back(c.pared);
        cobro_cpu.push_back(c.cpu);
        suelo_pared.push_back(s.pared);
        suelo_cpu.push_back(s.cpu);
    }
    const double cp = mediana(cobro_pared), cc = mediana(cobro_cpu), sp = mediana(suelo_pared), sc = mediana(suelo_cpu);
    state.counters["cobro_us"] = 1e6 * cp;
    state.counters["cobro_cpu_us"] = 1e6 * cc;
    state.counters["suelo_us"] = 1e6 * sp;
    state.counters["suelo_cpu_us"] = 1e6 * sc;
    state.counters["proporcion"] = sp > 0 ? cp / sp : 0;
    state.counters["proporcion_cpu"] = sc > 0 ? cc / sc : 0;
    state.counters["objetivo"] = 1.5;
}

// Grouped by database, so each one is built once.
BENCHMARK(BM_Cobro)->Args({0, 0})->Args({0, 1})->Args({100000, 0})->Args({100000, 1})->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    actual.reset();  // before the libraries' own statics go
    benchmark::Shutdown();
    return 0;
}
