// Every statement a sale runs (tickets, charges, receipts, refunds, X and Z) is
// recorded as SQLite runs it, and its query plan may not walk a whole table that
// grows with the sales history: the till must not slow down month after month.
#include "ventas_fixture.h"

#include "tpv/comercio.h"
#include "tpv/facturas.h"
#include "tpv/impresion.h"

#include <sqlite3.h>

#include <QRegularExpression>

#include <map>
#include <set>
#include <string>

using namespace tpv;
using tpv::pruebas::ConVentas;

namespace {

// Tables that gain rows with every sale, shift or refund.
const std::set<QString> CRECEN = {
    QStringLiteral("facturas"),         QStringLiteral("lineas_factura"),       QStringLiteral("tpv_cobro"),
    QStringLiteral("tpv_cuenta"),       QStringLiteral("tpv_cuenta_linea"),     QStringLiteral("tpv_caja"),
    QStringLiteral("tpv_impresion"),    QStringLiteral("tpv_registro"),         QStringLiteral("tpv_movimiento_stock"),
    QStringLiteral("vf_registro"),      QStringLiteral("tpv_cita"),
};

int anotar(unsigned, void* contexto, void* p, void*) {
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p)))
        static_cast<std::set<std::string>*>(contexto)->insert(sql);
    return 0;
}

// The table behind each name a plan may use: aliases ("tpv_cobro c") and plain names.
std::map<QString, QString> nombres_de_tablas(const QString& sql) {
    static const QRegularExpression tabla(
        QStringLiteral(R"(\b(?:FROM|JOIN|UPDATE|INTO)\s+(\w+)(?:\s+(?:AS\s+)?(\w+))?)"),
        QRegularExpression::CaseInsensitiveOption);
    static const std::set<QString> palabras = {"WHERE", "ON", "JOIN", "LEFT", "INNER", "ORDER", "GROUP", "LIMIT",
                                               "SET", "VALUES", "USING", "CROSS", "AND", "UNION"};
    std::map<QString, QString> r;
    for (auto it = tabla.globalMatch(sql); it.hasNext();) {
        const auto m = it.next();
        r[m.captured(1)] = m.captured(1);
        if (!m.captured(2).isEmpty() && !palabras.count(m.captured(2).toUpper())) r[m.captured(2)] = m.captured(1);
    }
    return r;
}

// "SCAN <table>" lines of the statement's plan that walk a growing table.
QStringList recorridos(sqlite3* c, const std::string& sql) {
    QStringList r;
    sqlite3_stmt* st = nullptr;
    const std::string plan = "EXPLAIN QUERY PLAN " + sql;
    if (sqlite3_prepare_v2(c, plan.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        r << QStringLiteral("no se pudo analizar: ") + QString::fromUtf8(sqlite3_errmsg(c));
        return r;
    }
    const auto tablas = nombres_de_tablas(QString::fromStdString(sql));
    static const QRegularExpression scan(QStringLiteral(R"(^SCAN (?:TABLE )?(\w+))"));
    while (sqlite3_step(st) == SQLITE_ROW) {
        const QString detalle = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
        const auto m = scan.match(detalle);
        if (!m.hasMatch()) continue;
        const auto t = tablas.find(m.captured(1));
        const QString nombre = t == tablas.end() ? m.captured(1) : t->second;
        if (CRECEN.count(nombre)) r << detalle;
    }
    sqlite3_finalize(st);
    return r;
}

class Planes : public ConVentas {
protected:
    std::set<std::string> sentencias;

    void SetUp() override {
        ConVentas::SetUp();
        sqlite3_trace_v2(db::con(), SQLITE_TRACE_STMT, anotar, &sentencias);
    }
    void TearDown() override {
        sqlite3_trace_v2(db::con(), 0, nullptr, nullptr);
        ConVentas::TearDown();
    }
};

TEST(PlanesDeConsulta, UnRecorridoCompletoSeDetecta) {
    // The checker itself: without the index, the charge's lookup by invoice walks tpv_cobro.
    QTemporaryDir carpeta;
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(carpeta.filePath(QStringLiteral("p.sqlite3")).toUtf8().constData(), &c), SQLITE_OK);
    db::ejecutar_script(c, "CREATE TABLE tpv_cobro (id INTEGER PRIMARY KEY, idfactura INTEGER, bizum REAL)");
    const std::string sql = "SELECT COALESCE(SUM(c.bizum), 0) FROM tpv_cobro c WHERE c.idfactura = ?";
    EXPECT_EQ(recorridos(c, sql).size(), 1);
    db::ejecutar_script(c, "CREATE INDEX i ON tpv_cobro (idfactura)");
    EXPECT_TRUE(recorridos(c, sql).isEmpty());
    sqlite3_close(c);
}

TEST_F(Planes, NingunaSentenciaDeVentaRecorreUnaTablaQueCrece) {
    db::ajustar(QStringLiteral("tipo"), "bar");
    comercio::control_stock(QStringLiteral("CANA"), true);
    comercio::venta_sin_stock(QStringLiteral("CANA"), true);
    abrir_caja();
    const negocio::Operador ana = admin();

    // Tickets: lines, changes, lists, parking, a table, cancelling.
    const std::int64_t t1 = ticket({{"CANA", 2}, {"TOST", 1}});
    const std::int64_t linea = ventas::anadir_linea(t1, QStringLiteral("CAFE"), 1, QStringLiteral("3"));
    ventas::cambiar_cantidad(linea, 2);
    ventas::cambiar_precio(linea, 1.0, ana);
    ventas::cambiar_nombre(linea, QStringLiteral("Café solo"));
    ventas::cuenta(t1);
    ventas::cuentas_abiertas();
    ventas::cuentas_abiertas_vacias();
    const std::int64_t mesa = ventas::abrir_cuenta(std::nullopt, 3);
    ventas::anadir_linea(mesa, QStringLiteral("MENU"), 2, std::nullopt);
    ventas::apartar(mesa, QStringLiteral("Juan"));
    ventas::cuentas_apartadas();
    ventas::recuperar(mesa, 5);
    ventas::imprimir_cuenta(mesa);
    const std::int64_t anulada = ticket({{"CAFE", 1}});
    ventas::quitar_linea(ventas::anadir_linea(anulada, QStringLiteral("MENU"), 1, std::nullopt));
    ventas::anular_cuenta(anulada, ana);

    // Charges: whole, by units, several at once, with an appointment's Bizum deposit.
    const auto cobro = ventas::cobrar(t1, QStringLiteral("50"), QString());
    const std::int64_t linea_mesa = (*db::uno("SELECT id FROM tpv_cuenta_linea WHERE idcuenta = ?", {mesa}))[0].entero();
    ventas::cobrar(mesa, QStringLiteral("50"), QString(), ventas::Seleccion{{linea_mesa, 1}});
    ventas::cobrar_varias({mesa, ticket({{"CANA", 1}})}, QStringLiteral("20"), QString());
    const std::int64_t cita = db::ejecutar(
        "INSERT INTO tpv_cita (inicio, duracion, nombre_cliente, senal, pago_estado) "
        "VALUES ('2025-03-01 10:00', 30, 'Eva', 5, 'pagado')");
    const std::int64_t con_cita = ventas::abrir_cuenta(cita);
    ventas::anadir_linea(con_cita, QStringLiteral("CORTE"), 1, std::nullopt);
    ventas::senal_pagada(con_cita);
    ventas::cobrar(con_cita, QStringLiteral("10"), QString());

    // Receipts and refunds.
    const std::int64_t idfactura = cobro["idfactura"].get<std::int64_t>();
    const std::int64_t idcobro = (*db::uno("SELECT id FROM tpv_cobro WHERE idfactura = ?", {idfactura}))[0].entero();
    ventas::doc_ticket(idfactura, true);
    ventas::imprimir_ticket(idfactura);
    ventas::reimprimir(idcobro, ana);
    const auto lineas = ventas::lineas_venta(idcobro);
    ventas::rectificar(idcobro, ventas::Seleccion{{lineas[0]["idlinea"].get<std::int64_t>(), 1}},
                       QStringLiteral("Sobraba"), ana);
    ventas::rectificar(idcobro, std::nullopt, QString(), ana);

    // X and Z.
    ventas::informe_x();
    ventas::imprimir_cierre_x(ana);
    ventas::cerrar_caja(QStringLiteral("100"), ana);

    // The charged-tickets list on a day (its page, totals and next page), the next page of
    // the whole history, and the top bar's print check.
    ventas::ventas(QStringLiteral("2025-03-01"), QStringLiteral("2025-03-01"));
    ventas::ventas_antes(QStringLiteral("2025-03-01"), QStringLiteral("2025-03-01"), idcobro);
    ventas::ventas_antes(std::nullopt, std::nullopt, idcobro);
    impresion::hay_pendientes_antiguas();

    // The top bar's clock check, every few seconds: a till and a charge dated ahead, then the
    // clock corrected behind them while the history before is right.
    pruebas::fijar_hora(QStringLiteral("2025-03-03 10:00:00"));
    abrir_caja();
    ventas::cobrar(ticket({{"CAFE", 1}}), QStringLiteral("10"), QString());
    pruebas::fijar_hora(QStringLiteral("2025-03-02 10:00:00"));
    const auto aviso = facturas::aviso_reloj();
    ASSERT_TRUE(aviso && aviso->confirmable);
    EXPECT_TRUE(facturas::pregunta_adelanto());
    facturas::fecha_a_confirmar();

    // Opening the file again: whether it needs preparing.
    db::esquema_al_dia(db::con());
    // The printing thread's pass, every second: each row claimed, sent and marked.
    const auto acepta = std::make_shared<const impresion::Sistema>(
        impresion::Sistema{[] { return std::vector<impresion::ImpresoraSistema>{}; }, [] { return QStringLiteral("Caja"); },
                           [](const QString&, const QByteArray&) {}});
    impresion::fijar_sistema([acepta] { return acepta; });
    const int impresas = impresion::imprimir_pendientes();
    impresion::fijar_sistema({});
    impresion::_vaciar_cache();
    EXPECT_GT(impresas, 0);

    sqlite3_trace_v2(db::con(), 0, nullptr, nullptr);
    ASSERT_GT(sentencias.size(), 30u);
    QStringList fallos;
    for (const std::string& sql : sentencias)
        for (const QString& detalle : recorridos(db::con(), sql))
            fallos << QString::fromStdString(sql) + QStringLiteral("  →  ") + detalle;
    EXPECT_TRUE(fallos.isEmpty()) << fallos.join(u'\n').toStdString();
}

}  // namespace
