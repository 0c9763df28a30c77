/*
 * Builds the database that the sales tests run against and gives them short helpers for writing to
 * it and reading it back. ConVentas adds its rows on top of what the base SetUp prepares, so a
 * class that overrides SetUp again must call the inherited one first. Tickets and shifts go
 * through the ventas functions, while the fixed data is inserted directly. ConVerifactu goes one
 * step further and starts each test with a shift already open.
 */
#pragma once
// A small shop of its own for the sales tests: taxes, categories, products,
// tables, staff and the business record, written with plain SQL.

#include "base.h"

#include "tpv/facturas.h"
#include "tpv/negocio.h"
#include "tpv/ventas.h"

namespace tpv::pruebas {

class ConVentas : public ConBaseDeDatos {
protected:
    void SetUp() override {
        ConBaseDeDatos::SetUp();
        // The clock is fixed before any row is written, so dates in the expected results can be
        // literals.
        fijar_hora(QStringLiteral("2025-03-01 10:00:00"));
        // Rows that others refer to go first: zone 1 exists before the tables that name it, and
        // taxes and families before the products below.
        for (const char* sql : {
                 "INSERT INTO impuestos VALUES ('IVA21', 'IVA 21%', 21), ('IVA10', 'IVA 10%', 10), "
                 "('IVA4', 'IVA 4%', 4), ('IVA0', 'Exento', 0)",
                 "INSERT INTO familias (codfamilia, descripcion, destino) VALUES ('BEB', 'Bebidas', 'barra'), "
                 "('COC', 'Cocina', 'cocina'), ('GEN', 'General', 'ticket')",
                 "INSERT INTO clientes (codcliente, nombre) VALUES ('1', 'Contado')",
                 "INSERT INTO empresa (id, nombre, cifnif, direccion, codpostal, ciudad, telefono) "
                 "VALUES (1, 'Bar Pepe', 'B12345674', 'Calle Mayor 1', '46001', 'Valencia', '960000000')",
                 "INSERT INTO tpv_zona (id, nombre) VALUES (1, 'Sala')",
                 "INSERT INTO tpv_mesa (id, idzona, nombre) VALUES (3, 1, '3'), (5, 1, '5'), (7, 1, 'T1')",
                 "INSERT INTO agentes (codagente, nombre) VALUES ('3', 'Lucía'), ('5', 'Marta')",
                 "INSERT INTO usuarios (nick, nombre, admin) VALUES ('ana', 'Ana', 1), ('luis', 'Luis', 0)",
             })
            db::ejecutar(QString::fromUtf8(sql));
        producto("CANA", "Caña", 1.50, "IVA10", "BEB");
        producto("CAFE", "Café", 1.20, "IVA10", "BEB");
        producto("TOST", "Tostada", 2.50, "IVA10", "COC");
        producto("MENU", "Menú", 3.50, "IVA10", "GEN");
        producto("CORTE", "Corte", 12.10, "IVA21", "");
    }

    static void producto(const QString& ref, const QString& desc, double pvp, const QString& codimpuesto,
                         const QString& familia) {
        // An empty family is bound as a default db::Valor, not as empty text, so CORTE does not
        // point to a family with an empty code.
        db::ejecutar(QStringLiteral("INSERT INTO productos (referencia, descripcion, codfamilia, codimpuesto, pvp) "
                                    "VALUES (?, ?, ?, ?, ?)"),
                     {ref, desc, familia.isEmpty() ? db::Valor() : db::Valor(familia), codimpuesto, pvp});
    }

    static negocio::Operador admin() { return {QStringLiteral("ana"), QStringLiteral("Ana"), true, true, {}}; }
    static negocio::Operador empleado() { return {QStringLiteral("luis"), QStringLiteral("Luis"), false, false, {}}; }

    // The result is dereferenced unchecked, so the query must return a row; a COUNT without GROUP
    // BY does so even on an empty table.
    static long long contar(const QString& sql, db::Parametros p = {}) { return (*db::uno(sql, p))[0].entero(); }
    static long long filas(const char* tabla) {
        return contar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(tabla)));
    }

    // A ticket without table holding the given (reference, quantity) lines.
    static std::int64_t ticket(std::initializer_list<std::pair<const char*, double>> lineas) {
        const std::int64_t id = ventas::abrir_cuenta();
        for (const auto& [ref, cant] : lineas) ventas::anadir_linea(id, QString::fromUtf8(ref), cant, std::nullopt);
        return id;
    }

    static std::int64_t abrir_caja(const QString& inicial = QStringLiteral("100")) {
        return ventas::abrir_caja(inicial, admin());
    }

    // The charges' daily totals as the database keeps them equal, day by day, a recount
    // of every charge.
    static void totales_al_dia() {
        // A day whose charges were all moved or deleted may keep a row with a zero count. The
        // recount has no group for such a day, so those rows are left out before comparing.
        const db::Filas guardados =
            db::todos("SELECT dia, cobros, importe FROM tpv_cobro_dia WHERE cobros != 0 ORDER BY dia");
        const db::Filas recuento = db::todos(
            "SELECT substr(creado, 1, 10), COUNT(*), SUM(efectivo + tarjeta) FROM tpv_cobro GROUP BY 1 ORDER BY 1");
        // ASSERT only leaves this helper, not the calling test. It keeps the loop from indexing
        // past the shorter list.
        ASSERT_EQ(guardados.size(), recuento.size());
        for (std::size_t i = 0; i < recuento.size(); ++i) {
            EXPECT_EQ(guardados[i][0].texto(), recuento[i][0].texto());
            EXPECT_EQ(guardados[i][1].entero(), recuento[i][1].entero()) << recuento[i][0].texto().toStdString();
            // The two sums may add the same doubles in a different order, hence the tolerance.
            EXPECT_NEAR(guardados[i][2].real(), recuento[i][2].real(), 1e-9) << recuento[i][0].texto().toStdString();
        }
    }
};

// Sales with an open shift and VeriFactu on, under a maker's name and tax ID.
class ConVerifactu : public ConVentas {
protected:
    void SetUp() override {
        ConVentas::SetUp();
        abrir_caja();
        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "b99999997");
    }
};

}  // namespace tpv::pruebas
