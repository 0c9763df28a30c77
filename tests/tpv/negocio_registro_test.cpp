// Audit log.

#include "tpv/base.h"
#include "tpv/negocio.h"

#include <gtest/gtest.h>

namespace tpv::pruebas {
namespace {

// Checks the audit log from both ends: what anotar() stores and what registro() returns. Entries
// get in either through anotar(), to test cutting, rounding and the copied operator, or through
// direct inserts, to control the date that the filters work on. Reading returns the newest entry
// first, so index 0 is the last one written.
class NegocioRegistro : public ConBaseDeDatos {
protected:
    static void entrada(const QString& fecha, const QString& accion) {
        db::ejecutar("INSERT INTO tpv_registro (fecha, accion) VALUES (?, ?)", {fecha, accion});
    }
    static QStringList acciones(const db::Filas& filas) {
        QStringList a;
        for (const auto& f : filas) a << f["accion"].texto();
        return a;
    }
};

// The limit is 2000 characters. "ñ" takes two bytes in UTF-8, so a cut at 2000 bytes would keep
// just 1000 of them. A text of exactly 2000 is left whole.
TEST_F(NegocioRegistro, DetalleCortadoEnCaracteres) {
    const std::pair<QString, QString> casos[] = {
        {QString(2500, u'ñ'), QString(2000, u'ñ')},
        {QString(2000, u'ñ'), QString(2000, u'ñ')},
        {"", ""},
    };
    for (const auto& [detalle, guardado] : casos) {
        negocio::anotar("precio", detalle, std::nullopt, std::nullopt);
        EXPECT_EQ(db::uno("SELECT detalle FROM tpv_registro ORDER BY id DESC")->operator[](0).texto(), guardado);
    }
}

// Rounding works on the binary value, not on the decimal as typed: 2.675 is held as slightly less
// than that and gives 2.67, and -1.005 falls just short of the half and gives -1.0. A missing
// amount stays null.
TEST_F(NegocioRegistro, ImporteRedondeadoADosDecimales) {
    const std::pair<std::optional<double>, std::optional<double>> casos[] = {
        {3.14159, 3.14}, {10.0, 10.0}, {0.0, 0.0}, {2.675, 2.67}, {-1.005, -1.0}, {std::nullopt, std::nullopt},
    };
    for (const auto& [importe, guardado] : casos) {
        negocio::anotar("abrir-caja", "Fondo inicial", importe, std::nullopt);
        const db::Valor v = db::uno("SELECT importe FROM tpv_registro ORDER BY id DESC")->operator[](0);
        // The -999 merely labels the null case in a failure message; it is not stored.
        EXPECT_EQ(v.real_o_nulo(), guardado) << (importe ? *importe : -999);
        EXPECT_EQ(v.es_real(), guardado.has_value());  // 10 stays 10.0 and 0 is 0.0, not null
    }
}

// An Operador with no data is treated like no operator: nick and nombre are stored as null, not as
// empty text. Rows 0 and 1 are entries "c" and "b", row 2 is "a".
TEST_F(NegocioRegistro, OperadorCopiadoONulo) {
    negocio::anotar("cierre-x", "a", std::nullopt, negocio::Operador{"emp-eva", "Eva", true, false, "1"});
    negocio::anotar("cierre-x", "b", std::nullopt, std::nullopt);
    negocio::anotar("cierre-x", "c", std::nullopt, negocio::Operador{});
    const db::Filas filas = negocio::registro(std::nullopt, std::nullopt);
    ASSERT_EQ(filas.size(), 3u);
    EXPECT_EQ(filas[2]["nick"].texto(), "emp-eva");
    EXPECT_EQ(filas[2]["nombre"].texto(), "Eva");
    for (int i : {0, 1}) {
        EXPECT_TRUE(filas[i]["nick"].nulo());
        EXPECT_TRUE(filas[i]["nombre"].nulo());
    }
    EXPECT_EQ(filas[0].columnas(),
              (std::vector<QString>{"id", "fecha", "nick", "nombre", "accion", "detalle", "importe"}));
}

// anotar() writes inside the transaction already open, so undoing the operation undoes its entry
// as well. tx() passes the exception on to the caller after rolling back.
TEST_F(NegocioRegistro, UnaTransaccionDeshechaNoDejaEntrada) {
    EXPECT_THROW(db::tx([] {
                     negocio::anotar("rectificar", "x", 1.0, std::nullopt);
                     throw TpvError("no");
                 }),
                 TpvError);
    EXPECT_TRUE(negocio::registro(std::nullopt, std::nullopt).empty());
}

// Both limits are whole days: a final day of 2026-03-01 takes in 23:59:59 and leaves out midnight
// of the 2nd. A null QString means no limit, just as nullopt does, and the third argument caps the
// rows after the newest-first ordering.
TEST_F(NegocioRegistro, LimitesDeDiaIncluyenAmbosExtremos) {
    entrada("2026-02-28 23:59:59", "antes");
    entrada("2026-03-01 00:00:00", "primera");
    entrada("2026-03-01 23:59:59", "ultima");
    entrada("2026-03-02 00:00:00", "despues");
    EXPECT_EQ(acciones(negocio::registro(QString("2026-03-01"), QString("2026-03-01"))),
              (QStringList{"ultima", "primera"}));
    EXPECT_EQ(acciones(negocio::registro(QString("2026-03-01"), QString())),
              (QStringList{"despues", "ultima", "primera"}));
    EXPECT_EQ(acciones(negocio::registro(std::nullopt, QString("2026-02-28"))), (QStringList{"antes"}));
    EXPECT_EQ(acciones(negocio::registro(std::nullopt, std::nullopt, 2)), (QStringList{"despues", "ultima"}));
}

// All 301 entries share one second, so the date cannot order them and the writing order must
// decide. They are numbered 0 to 300; the default cap of 300 drops number 0.
TEST_F(NegocioRegistro, OrdenDeEscrituraYTrescientasPorDefecto) {
    db::tx([] {
        for (int i = 0; i < 301; ++i) entrada("2026-03-01 10:00:00", QString::number(i));
    });
    const db::Filas filas = negocio::registro(QString(), QString());
    ASSERT_EQ(filas.size(), 300u);
    EXPECT_EQ(filas.front()["accion"].texto(), "300");  // same second: newest written first
    EXPECT_EQ(filas.back()["accion"].texto(), "1");      // the oldest one is left out
}

}  // namespace
}  // namespace tpv::pruebas
