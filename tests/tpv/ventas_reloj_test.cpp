// A computer clock set back never dates an invoice before the last one: charges, refunds and
// the VeriFactu chain, each clock either issued in order or refused with nothing written.
#include "cadena_verifactu.h"
#include "ventas_fixture.h"

#include "tpv/verifactu.h"

using namespace tpv;
using tpv::pruebas::ConVerifactu;
using tpv::pruebas::frase_de;

namespace {

// A clock reading given as "yyyy-MM-dd HH:mm:ss" (local) or ISO 8601 with an offset, held as
// the computer's local time, as the system clock gives it.
QDateTime hora(const QString& t) {
    const QDateTime r = t.contains(u'T') ? QDateTime::fromString(t, Qt::ISODate)
                                         : QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_TRUE(r.isValid()) << t.toStdString();
    return r.toLocalTime();
}
QDateTime hora(const char* texto) { return hora(QString::fromUtf8(texto)); }

void a_las(const char* texto) {
    const QDateTime t = hora(texto);
    util::fijar_reloj([t] { return t; });
}

class Reloj : public ConVerifactu {
protected:
    static db::Fila cobrar(std::initializer_list<std::pair<const char*, double>> lineas = {{"CANA", 1}}) {
        const auto r = ventas::cobrar(ticket(lineas), QStringLiteral("50"), QString(), std::nullopt, false, false);
        return *facturas::factura(r["idfactura"].get<std::int64_t>());
    }
    static db::Fila registro(std::int64_t idfactura) {
        return *db::uno("SELECT * FROM vf_registro WHERE idfactura = ?", {idfactura});
    }
    static std::int64_t cobro_de(const db::Fila& factura) {
        return (*db::uno("SELECT id FROM tpv_cobro WHERE idfactura = ?", {factura["idfactura"]}))[0].entero();
    }

    // Every row an issuing operation may write, as text: equal before and after means nothing written.
    static QString escrito() {
        QString todo;
        for (const char* tabla : {"facturas", "lineas_factura", "secuencias", "vf_registro", "tpv_cobro", "tpv_cuenta",
                                  "tpv_cuenta_linea", "tpv_impresion", "tpv_registro", "productos"}) {
            todo += QString::fromUtf8(tabla) + u'\n';
            for (const db::Fila& f : db::todos(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(tabla)))) {
                for (std::size_t i = 0; i < f.size(); ++i) todo += f[i].texto() + u'|';
                todo += u'\n';
            }
        }
        return todo;
    }
};

QString rechazo(const char* reloj, const char* ultima) {
    return QStringLiteral("La fecha del ordenador (%1) es anterior a la última factura (%2): corrige la fecha y la "
                          "hora antes de cobrar")
        .arg(QString::fromUtf8(reloj), QString::fromUtf8(ultima));
}

struct Caso {
    const char* nombre;
    const char* previa;      // the clock when the invoice before was issued
    const char* reloj;       // the clock at the charge
    bool previa_sin_huso;    // the invoice before was written without its instant (an older version)
    const char* codigo;      // the new invoice's code, or null when refused
    const char* emitida;     // its instant
    const char* generado;    // its VeriFactu record's generation time
    const char* fecha_reloj = nullptr;  // refused: the two dates the sentence names
    const char* fecha_ultima = nullptr;
};

const Caso CASOS[] = {
    {"mismo segundo", "2026-12-18 13:37:00", "2026-12-18 13:37:00", false, "F2026S2", "2026-12-18T13:37:00+01:00",
     "2026-12-18T13:37:00+01:00"},
    {"30 s atrás: toma el instante de la última", "2026-12-18 13:37:00", "2026-12-18 13:36:30", false, "F2026S2",
     "2026-12-18T13:37:00+01:00", "2026-12-18T13:37:00+01:00"},
    {"justo un minuto atrás", "2026-12-18 13:37:00", "2026-12-18 13:36:00", false, "F2026S2",
     "2026-12-18T13:37:00+01:00", "2026-12-18T13:37:00+01:00"},
    {"2 min atrás", "2026-12-18 13:37:00", "2026-12-18 13:35:00", false, nullptr, nullptr, nullptr,
     "18/12/2026 13:35", "18/12/2026 13:37"},
    {"fin del horario de verano: 02:50 CEST y luego 02:10 CET", "2026-10-25T02:50:00+02:00",
     "2026-10-25T02:10:00+01:00", false, "F2026S2", "2026-10-25T02:10:00+01:00", "2026-10-25T02:10:00+01:00"},
    {"la hora repetida, de verdad atrás: 02:50 CET y luego 02:10 CET", "2026-10-25T02:50:00+01:00",
     "2026-10-25T02:10:00+01:00", false, nullptr, nullptr, nullptr, "25/10/2026 02:10", "25/10/2026 02:50"},
    {"fin del verano tras una factura sin huso", "2026-10-25T02:50:00+02:00", "2026-10-25T02:10:00+01:00", true,
     "F2026S2", "2026-10-25T02:10:00+01:00", "2026-10-25T02:10:00+01:00"},
    {"un año atrás", "2026-12-18 13:37:00", "2025-12-18 13:37:00", false, nullptr, nullptr, nullptr,
     "18/12/2025 13:37", "18/12/2026 13:37"},
    {"2000-01-01", "2026-12-18 13:37:00", "2000-01-01 09:00:00", false, nullptr, nullptr, nullptr, "01/01/2000 09:00",
     "18/12/2026 13:37"},
    {"2000-01-01 tras una factura sin huso", "2026-12-18 13:37:00", "2000-01-01 09:00:00", true, nullptr, nullptr,
     nullptr, "01/01/2000 09:00", "18/12/2026 13:37"},
    {"primera factura del año nuevo", "2026-12-31 23:59:50", "2027-01-01 00:00:05", false, "F2027S1",
     "2027-01-01T00:00:05+01:00", "2027-01-01T00:00:05+01:00"},
    {"año nuevo con el reloj 20 s atrás: sigue en el año de la última", "2027-01-01 00:00:10", "2026-12-31 23:59:50",
     false, "F2027S2", "2027-01-01T00:00:10+01:00", "2027-01-01T00:00:10+01:00"},
};

TEST_F(Reloj, CadaRelojCobraEnOrdenONoEscribeNada) {
    for (const Caso& c : CASOS) {
        SCOPED_TRACE(c.nombre);
        db::ejecutar("DELETE FROM vf_registro");
        db::ejecutar("DELETE FROM tpv_cobro");
        db::ejecutar("DELETE FROM lineas_factura");
        db::ejecutar("UPDATE tpv_cuenta SET idfactura = NULL");
        db::ejecutar("DELETE FROM facturas");
        db::ejecutar("DELETE FROM secuencias");
        a_las(c.previa);
        const db::Fila previa = cobrar();
        if (c.previa_sin_huso) db::ejecutar("UPDATE facturas SET emitida = NULL WHERE idfactura = ?", {previa["idfactura"]});
        a_las(c.reloj);
        const std::int64_t cuenta = ticket({{"CAFE", 2}});
        const QString antes = escrito();

        if (!c.codigo) {
            const QString esperada = rechazo(c.fecha_reloj, c.fecha_ultima);
            EXPECT_EQ(facturas::aviso_reloj(), std::optional<QString>(esperada));
            EXPECT_EQ(frase_de([&] { ventas::cobrar(cuenta, QStringLiteral("50"), QString(), std::nullopt, false, false); }),
                      esperada);
            EXPECT_EQ(escrito(), antes);
            continue;
        }
        EXPECT_EQ(facturas::aviso_reloj(), std::nullopt);
        const auto r = ventas::cobrar(cuenta, QStringLiteral("50"), QString(), std::nullopt, false, false);
        const db::Fila f = *facturas::factura(r["idfactura"].get<std::int64_t>());
        const QDateTime emitida = hora(c.emitida);
        EXPECT_EQ(f["codigo"].texto(), QString::fromUtf8(c.codigo));
        EXPECT_EQ(f["emitida"].texto(), QString::fromUtf8(c.emitida));
        EXPECT_EQ(f["fecha"].texto(), util::texto_fecha(emitida));
        EXPECT_EQ(f["hora"].texto(), emitida.toString(QStringLiteral("HH:mm:ss")));
        EXPECT_GE(facturas::instante(f), facturas::instante(previa));
        const db::Fila vf = registro(f["idfactura"].entero());
        EXPECT_EQ(vf["fecha_hora_gen"].texto(), QString::fromUtf8(c.generado));
        EXPECT_GE(hora(c.generado), hora(registro(previa["idfactura"].entero())["fecha_hora_gen"].texto()));
        EXPECT_EQ(pruebas::fallos_cadena(), std::vector<QString>{});
    }
}

TEST_F(Reloj, HoyDespuesEl2000YHoyOtraVez) {
    a_las("2026-12-18 13:37:00");
    EXPECT_EQ(cobrar()["codigo"].texto(), QStringLiteral("F2026S1"));

    a_las("2000-01-01 09:00:00");
    const std::int64_t cuenta = ticket({{"TOST", 1}});
    const QString antes = escrito();
    EXPECT_EQ(frase_de([&] { ventas::cobrar(cuenta, QStringLiteral("50"), QString()); }),
              QStringLiteral("La fecha del ordenador (01/01/2000 09:00) es anterior a la última factura (18/12/2026 "
                             "13:37): corrige la fecha y la hora antes de cobrar"));
    EXPECT_EQ(escrito(), antes);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM secuencias WHERE ejercicio = '2000'"), 0);

    a_las("2026-12-18 13:52:10");
    const auto r = ventas::cobrar(cuenta, QStringLiteral("50"), QString());
    EXPECT_EQ(r["codigo"], "F2026S2");
    EXPECT_EQ(registro(r["idfactura"].get<std::int64_t>())["fecha_hora_gen"].texto(),
              QStringLiteral("2026-12-18T13:52:10+01:00"));
    EXPECT_EQ(pruebas::fallos_cadena(), std::vector<QString>{});
}

TEST_F(Reloj, CobrarVariasYRectificarSeNieganIgual) {
    a_las("2026-12-18 13:37:00");
    const db::Fila venta = cobrar({{"CANA", 2}, {"CAFE", 1}});
    const std::int64_t a = ticket({{"TOST", 1}}), b = ticket({{"MENU", 1}});

    a_las("2000-01-01 09:00:00");
    const QString antes = escrito();
    const QString esperada = rechazo("01/01/2000 09:00", "18/12/2026 13:37");
    EXPECT_EQ(frase_de([&] { ventas::cobrar_varias({a, b}, QStringLiteral("20"), QString()); }), esperada);
    EXPECT_EQ(frase_de([&] { ventas::rectificar(cobro_de(venta), std::nullopt, QStringLiteral("Sobraba"), admin()); }),
              esperada);
    EXPECT_EQ(escrito(), antes);

    // 40 s back: both issue in order, at the last invoice's instant.
    a_las("2026-12-18 13:36:20");
    const auto varias = ventas::cobrar_varias({a, b}, QStringLiteral("20"), QString());
    EXPECT_EQ(varias["codigos"], util::Json::array({"F2026S2", "F2026S3"}));
    const auto r = ventas::rectificar(cobro_de(venta), std::nullopt, QStringLiteral("Sobraba"), admin());
    EXPECT_EQ(r["codigo"], "F2026R1");
    for (const db::Fila& f : db::todos("SELECT * FROM facturas WHERE idfactura > 1")) {
        EXPECT_EQ(f["emitida"].texto(), QStringLiteral("2026-12-18T13:37:00+01:00")) << f["codigo"].texto().toStdString();
        EXPECT_EQ(f["hora"].texto(), QStringLiteral("13:37:00"));
    }
    EXPECT_EQ(pruebas::fallos_cadena(), std::vector<QString>{});
}

TEST_F(Reloj, ElRegistroVerifactuNuncaAntesQueElAnterior) {
    // The record of the first charge generated a second after its invoice, as when the clock
    // turns between the two readings.
    a_las("2026-12-18 13:37:00");
    ventas::_fijar_registro([](std::int64_t idfactura) {
        a_las("2026-12-18 13:37:01");
        verifactu::al_emitir(idfactura);
    });
    const db::Fila primera = cobrar();
    ventas::_fijar_registro({});
    ASSERT_EQ(registro(primera["idfactura"].entero())["fecha_hora_gen"].texto(),
              QStringLiteral("2026-12-18T13:37:01+01:00"));

    // The clock nudged 20 s back: the invoice takes the last one's instant, the record the
    // previous record's time.
    a_las("2026-12-18 13:36:40");
    const db::Fila segunda = cobrar();
    EXPECT_EQ(segunda["emitida"].texto(), QStringLiteral("2026-12-18T13:37:00+01:00"));
    EXPECT_EQ(registro(segunda["idfactura"].entero())["fecha_hora_gen"].texto(),
              QStringLiteral("2026-12-18T13:37:01+01:00"));
    EXPECT_EQ(pruebas::fallos_cadena(), std::vector<QString>{});
}

TEST_F(Reloj, SinFacturasNoHayAviso) {
    a_las("2000-01-01 09:00:00");
    EXPECT_EQ(facturas::aviso_reloj(), std::nullopt);
    EXPECT_EQ(cobrar()["codigo"].texto(), QStringLiteral("F2000S1"));
}

}  // namespace
