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
    // A "T" marks the ISO form, whose offset tells apart the two readings of the hour repeated in
    // October. The other form is taken as local time.
    const QDateTime r = t.contains(u'T') ? QDateTime::fromString(t, Qt::ISODate)
                                         : QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // An unreadable literal fails the test but does not stop it, so the text is printed to find
    // the bad one.
    EXPECT_TRUE(r.isValid()) << t.toStdString();
    // The expected values end in +01:00 and +02:00, so the tests need a computer whose local zone
    // has those offsets in winter and summer.
    return r.toLocalTime();
}
QDateTime hora(const char* texto) { return hora(QString::fromUtf8(texto)); }

void a_las(const char* texto) {
    const QDateTime t = hora(texto);
    // The clock stands still at this reading until the next call. Every operation in between sees
    // the same second, which is what lets the tests expect exact times.
    util::fijar_reloj([t] { return t; });
}

// The tests set the clock with a_las, issue through these helpers and compare rows. Charges go
// through the real VeriFactu registration, so an invoice normally has its vf_registro row as well.
class Reloj : public ConVerifactu {
protected:
    // Pays with 50 in cash, so the ticket must not cost more. A refusal leaves as an exception,
    // for frase_de to catch. The invoice is read back from the table, so the row shows what was
    // really stored.
    static db::Fila cobrar(std::initializer_list<std::pair<const char*, double>> lineas = {{"CANA", 1}}) {
        const auto r = ventas::cobrar(ticket(lineas), QStringLiteral("50"), QString(), std::nullopt, false, false);
        return *facturas::factura(r["idfactura"].get<std::int64_t>());
    }
    // Back to a shop that has issued nothing, for the next case of a table.
    static void sin_facturas() {
        // What points to an invoice is deleted or set to null before the invoices themselves. The
        // sequences go too, so the next sale is S1 again and the one after it S2, as the tables of
        // cases expect. The till is left as it is, so its opening still counts.
        for (const char* sql : {"DELETE FROM vf_registro", "DELETE FROM tpv_cobro", "DELETE FROM lineas_factura",
                                "UPDATE tpv_cuenta SET idfactura = NULL", "DELETE FROM facturas", "DELETE FROM secuencias"})
            db::ejecutar(QString::fromUtf8(sql));
    }
    static db::Fila registro(std::int64_t idfactura) {
        // Dereferenced unchecked: it is for invoices that were registered.
        return *db::uno("SELECT * FROM vf_registro WHERE idfactura = ?", {idfactura});
    }
    // Like cobrar, but passes the date that the user confirmed for a clock far ahead of the last
    // invoice. An empty value is the same as not having been asked.
    static db::Fila cobrar_confirmando(std::optional<QDate> confirmada,
                                       std::initializer_list<std::pair<const char*, double>> lineas = {{"CANA", 1}}) {
        const auto r = ventas::cobrar(ticket(lineas), QStringLiteral("50"), QString(), std::nullopt, false, false,
                                      std::nullopt, confirmada);
        return *facturas::factura(r["idfactura"].get<std::int64_t>());
    }
    static db::Fila cobro_fila(const db::Fila& factura) {
        return *db::uno("SELECT * FROM tpv_cobro WHERE idfactura = ?", {factura["idfactura"]});
    }
    static std::int64_t cobro_de(const db::Fila& factura) {
        // rectificar takes the id of the charge and not that of the invoice.
        return (*db::uno("SELECT id FROM tpv_cobro WHERE idfactura = ?", {factura["idfactura"]}))[0].entero();
    }

    // Every row an issuing operation may write, as text: equal before and after means nothing written.
    static QString escrito() {
        QString todo;
        // A table missing from this list could change without any test noticing, so one that
        // issuing starts to write must be added here. The sequences are included because a refused
        // charge must not use up a number, and the tickets because it must leave them open as they
        // were.
        for (const char* tabla : {"facturas", "lineas_factura", "secuencias", "vf_registro", "tpv_cobro", "tpv_cuenta",
                                  "tpv_cuenta_linea", "tpv_impresion", "tpv_registro", "productos", "tpv_caja",
                                  "tpv_cobro_dia", "ajustes"}) {
            todo += QString::fromUtf8(tabla) + u'\n';
            // The tables without a rowid are in the order of their key.
            const bool sin_rowid = qstrcmp(tabla, "tpv_cobro_dia") == 0 || qstrcmp(tabla, "ajustes") == 0;
            // A fixed order is needed for two snapshots to be comparable; "1" sorts by the first
            // column.
            for (const db::Fila& f : db::todos(QStringLiteral("SELECT * FROM %1 ORDER BY %2")
                                                   .arg(QLatin1String(tabla), sin_rowid ? "1" : "rowid"))) {
                // The bar keeps neighbouring values apart: without it 1 and 23 would read the same
                // as 12 and 3.
                for (std::size_t i = 0; i < f.size(); ++i) todo += f[i].texto() + u'|';
                todo += u'\n';
            }
        }
        return todo;
    }
};

// The refusal for a clock that cannot be right, being earlier than the till's opening too. It
// sends nobody to an administrator, and its dates go down to the minute, without seconds.
QString rechazo(const char* reloj, const char* ultima) {
    return QStringLiteral("La fecha del ordenador (%1) es anterior a la última factura (%2): corrige la fecha y la "
                          "hora antes de cobrar")
        .arg(QString::fromUtf8(reloj), QString::fromUtf8(ultima));
}

// The refusal when what is dated ahead follows a history before the clock: the clock may be the
// right one, and only an administrator lifts it.
QString posterior(const char* que, const char* cuando, const char* reloj, const char* barra,
                  const char* accion = "cobrar") {
    // %4 is the label of the notice, which the sentence quotes so that the cashier can find it,
    // and %5 is what was being attempted. The texts are filled in by a single arg call, so a "%"
    // inside one of them is not taken for a marker.
    return QStringLiteral("%1 (%2) es posterior a la fecha del ordenador (%3). Si la fecha del ordenador es la "
                          "correcta, pide a un administrador que pulse «%4», arriba, y la confirme con su PIN; si no, "
                          "corrígela antes de %5")
        .arg(QString::fromUtf8(que), QString::fromUtf8(cuando), QString::fromUtf8(reloj), QString::fromUtf8(barra),
             QString::fromUtf8(accion));
}

// Only the sentence of the current notice, or nothing when the clock holds nothing back.
std::optional<QString> aviso() {
    const auto a = facturas::aviso_reloj();
    return a ? std::optional(a->frase) : std::nullopt;
}

// The code decides how a case is read: when it is null the charge must be refused and the two
// dates name the clock and the last invoice; otherwise the instants are what must be written.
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
    bool confirmable = false;  // after the till's opening: the clock may be right, an administrator confirms it
};

// Up to 60 seconds back, the charge takes the last invoice's instant; at two minutes it is
// refused. In October real instants count: 02:50+02:00 is 00:50 UTC and 02:10+01:00 is 01:10 UTC,
// so it is 20 minutes later, while 02:50+01:00 is 01:50 UTC and the same 02:10 is 40 minutes
// behind. A refusal can be confirmed when the clock is after the till's opening on 01/03/2025: a
// year back still is, the year 2000 is not.
const Caso CASOS[] = {
    {"mismo segundo", "2026-12-18 13:37:00", "2026-12-18 13:37:00", false, "F2026S2", "2026-12-18T13:37:00+01:00",
     "2026-12-18T13:37:00+01:00"},
    {"30 s atrás: toma el instante de la última", "2026-12-18 13:37:00", "2026-12-18 13:36:30", false, "F2026S2",
     "2026-12-18T13:37:00+01:00", "2026-12-18T13:37:00+01:00"},
    {"justo un minuto atrás", "2026-12-18 13:37:00", "2026-12-18 13:36:00", false, "F2026S2",
     "2026-12-18T13:37:00+01:00", "2026-12-18T13:37:00+01:00"},
    {"2 min atrás", "2026-12-18 13:37:00", "2026-12-18 13:35:00", false, nullptr, nullptr, nullptr,
     "18/12/2026 13:35", "18/12/2026 13:37", true},
    {"fin del horario de verano: 02:50 CEST y luego 02:10 CET", "2026-10-25T02:50:00+02:00",
     "2026-10-25T02:10:00+01:00", false, "F2026S2", "2026-10-25T02:10:00+01:00", "2026-10-25T02:10:00+01:00"},
    {"la hora repetida, de verdad atrás: 02:50 CET y luego 02:10 CET", "2026-10-25T02:50:00+01:00",
     "2026-10-25T02:10:00+01:00", false, nullptr, nullptr, nullptr, "25/10/2026 02:10", "25/10/2026 02:50", true},
    {"fin del verano tras una factura sin huso", "2026-10-25T02:50:00+02:00", "2026-10-25T02:10:00+01:00", true,
     "F2026S2", "2026-10-25T02:10:00+01:00", "2026-10-25T02:10:00+01:00"},
    {"un año atrás", "2026-12-18 13:37:00", "2025-12-18 13:37:00", false, nullptr, nullptr, nullptr,
     "18/12/2025 13:37", "18/12/2026 13:37", true},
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
        // Each case starts with no invoices, so the one before it is S1 and the code expected here
        // does not depend on the order of the table.
        sin_facturas();
        a_las(c.previa);
        const db::Fila previa = cobrar();
        // Leaves just the local date and time, which in the repeated hour do not say which of the
        // two readings was meant. The case in the table expects the charge to go through then.
        if (c.previa_sin_huso) db::ejecutar("UPDATE facturas SET emitida = NULL WHERE idfactura = ?", {previa["idfactura"]});
        a_las(c.reloj);
        // Opened before the snapshot: the ticket itself is a legitimate write, and after a refusal
        // it must still be there, unchanged.
        const std::int64_t cuenta = ticket({{"CAFE", 2}});
        const QString antes = escrito();

        if (!c.codigo) {
            const QString esperada = c.confirmable ? posterior("La última factura", c.fecha_ultima, c.fecha_reloj,
                                                               "Factura con fecha adelantada")
                                                   : rechazo(c.fecha_reloj, c.fecha_ultima);
            // The notice shown beforehand and the refusal on charging must be the same sentence,
            // so that the till never warns of one thing and refuses for another.
            EXPECT_EQ(aviso(), std::optional<QString>(esperada));
            EXPECT_EQ(frase_de([&] { ventas::cobrar(cuenta, QStringLiteral("50"), QString(), std::nullopt, false, false); }),
                      esperada);
            EXPECT_EQ(escrito(), antes);
            continue;
        }
        EXPECT_EQ(aviso(), std::nullopt);
        const auto r = ventas::cobrar(cuenta, QStringLiteral("50"), QString(), std::nullopt, false, false);
        const db::Fila f = *facturas::factura(r["idfactura"].get<std::int64_t>());
        const QDateTime emitida = hora(c.emitida);
        EXPECT_EQ(f["codigo"].texto(), QString::fromUtf8(c.codigo));
        EXPECT_EQ(f["emitida"].texto(), QString::fromUtf8(c.emitida));
        // The local date and time come from the instant written and not from the clock: with the
        // clock at 23:59:50 on 31/12/2026, the last case stores 2027-01-01 and 00:00:10.
        EXPECT_EQ(f["fecha"].texto(), util::texto_fecha(emitida));
        EXPECT_EQ(f["hora"].texto(), emitida.toString(QStringLiteral("HH:mm:ss")));
        // Compared as instants, since by local time 02:10 after 02:50 would look like going back.
        // The row of the previous invoice was read before its instant was erased, so it still has
        // it.
        EXPECT_GE(facturas::instante(f), facturas::instante(previa));
        const db::Fila vf = registro(f["idfactura"].entero());
        EXPECT_EQ(vf["fecha_hora_gen"].texto(), QString::fromUtf8(c.generado));
        // The records have their own order to keep, apart from that of the invoices.
        EXPECT_GE(hora(c.generado), hora(registro(previa["idfactura"].entero())["fecha_hora_gen"].texto()));
        EXPECT_EQ(pruebas::fallos_cadena(), std::vector<QString>{});
    }
}

// The same ticket is refused with the clock in 2000 and charged once it is right, with nothing
// left behind by the attempt.
TEST_F(Reloj, HoyDespuesEl2000YHoyOtraVez) {
    a_las("2026-12-18 13:37:00");
    EXPECT_EQ(cobrar()["codigo"].texto(), QStringLiteral("F2026S1"));

    a_las("2000-01-01 09:00:00");
    // Opening a ticket and adding to it is not held back by the clock; charging it is.
    const std::int64_t cuenta = ticket({{"TOST", 1}});
    const QString antes = escrito();
    EXPECT_EQ(frase_de([&] { ventas::cobrar(cuenta, QStringLiteral("50"), QString()); }),
              QStringLiteral("La fecha del ordenador (01/01/2000 09:00) es anterior a la última factura (18/12/2026 "
                             "13:37): corrige la fecha y la hora antes de cobrar"));
    // Before every invoice and till: the clock is what is wrong, and no one may confirm it.
    EXPECT_EQ(facturas::pregunta_adelanto(), std::nullopt);
    // Even an administrator gets the refusal, with the same sentence as the cashier, and no
    // confirmation is logged.
    EXPECT_EQ(frase_de([] { facturas::aceptar_reloj(admin()); }),
              QStringLiteral("La fecha del ordenador (01/01/2000 09:00) es anterior a la última factura (18/12/2026 "
                             "13:37): corrige la fecha y la hora antes de cobrar"));
    EXPECT_EQ(escrito(), antes);
    // Issuing would have opened a series for the year 2000; the refusal comes before that.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM secuencias WHERE ejercicio = '2000'"), 0);

    a_las("2026-12-18 13:52:10");
    const auto r = ventas::cobrar(cuenta, QStringLiteral("50"), QString());
    // S2 follows S1 directly: the refused charge has left no gap.
    EXPECT_EQ(r["codigo"], "F2026S2");
    EXPECT_EQ(registro(r["idfactura"].get<std::int64_t>())["fecha_hora_gen"].texto(),
              QStringLiteral("2026-12-18T13:52:10+01:00"));
    EXPECT_EQ(pruebas::fallos_cadena(), std::vector<QString>{});
}

TEST_F(Reloj, CobrarVariasYRectificarSeNieganIgual) {
    a_las("2026-12-18 13:37:00");
    const db::Fila venta = cobrar({{"CANA", 2}, {"CAFE", 1}});
    // Both tickets are opened before the clock goes wrong and are used twice: first refused
    // together, then charged together.
    const std::int64_t a = ticket({{"TOST", 1}}), b = ticket({{"MENU", 1}});

    a_las("2000-01-01 09:00:00");
    const QString antes = escrito();
    const QString esperada = rechazo("01/01/2000 09:00", "18/12/2026 13:37");
    // One refusal covers all the tickets of the payment, and the refund gets the same sentence,
    // which also says "antes de cobrar".
    EXPECT_EQ(frase_de([&] { ventas::cobrar_varias({a, b}, QStringLiteral("20"), QString()); }), esperada);
    EXPECT_EQ(frase_de([&] { ventas::rectificar(cobro_de(venta), std::nullopt, QStringLiteral("Sobraba"), admin()); }),
              esperada);
    EXPECT_EQ(escrito(), antes);

    // 40 s back: both issue in order, at the last invoice's instant.
    a_las("2026-12-18 13:36:20");
    // A single payment issues one invoice per ticket, with consecutive numbers.
    const auto varias = ventas::cobrar_varias({a, b}, QStringLiteral("20"), QString());
    EXPECT_EQ(varias["codigos"], util::Json::array({"F2026S2", "F2026S3"}));
    const auto r = ventas::rectificar(cobro_de(venta), std::nullopt, QStringLiteral("Sobraba"), admin());
    EXPECT_EQ(r["codigo"], "F2026R1");
    // Leaves out the first sale, which has id 1 in a new database. The two charges and the refund
    // share its instant, 13:37:00, although the clock read 13:36:20: equal instants are in order,
    // earlier ones are not.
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
    // The clock moves on between dating the invoice and registering it: the invoice is of 13:37:00
    // and its record of 13:37:01. The hook takes the place of the usual registration, so it has to
    // call al_emitir itself.
    ventas::_fijar_registro([](std::int64_t idfactura) {
        a_las("2026-12-18 13:37:01");
        verifactu::al_emitir(idfactura);
    });
    const db::Fila primera = cobrar();
    // Puts the usual registration back; otherwise the second charge would move the clock to
    // 13:37:01 again.
    ventas::_fijar_registro({});
    // If this gap of a second were not there, the rest of the test would prove nothing, so it
    // stops here.
    ASSERT_EQ(registro(primera["idfactura"].entero())["fecha_hora_gen"].texto(),
              QStringLiteral("2026-12-18T13:37:01+01:00"));

    // The clock nudged 20 s back: the invoice takes the last one's instant, the record the
    // previous record's time.
    a_las("2026-12-18 13:36:40");
    // Each one is held to its own predecessor: the clock is 20 s behind the last invoice and 21 s
    // behind the last record, so the invoice gets 13:37:00 and the record 13:37:01.
    const db::Fila segunda = cobrar();
    EXPECT_EQ(segunda["emitida"].texto(), QStringLiteral("2026-12-18T13:37:00+01:00"));
    EXPECT_EQ(registro(segunda["idfactura"].entero())["fecha_hora_gen"].texto(),
              QStringLiteral("2026-12-18T13:37:01+01:00"));
    EXPECT_EQ(pruebas::fallos_cadena(), std::vector<QString>{});
}

// --- a clock set forward ---------------------------------------------------------------

QDate dia(int a, int m, int d) { return QDate(a, m, d); }

// A clock ahead of the last invoice by more than seven days needs the date confirmed with the
// operation itself. Seven days exactly raise no question; one minute more does.
TEST_F(Reloj, MuyPorDelanteDeLaUltimaSeConfirmaAntes) {
    struct Caso {
        const char* reloj;
        const char* pregunta;  // null: no question
    };
    const Caso casos[] = {
        {"2026-12-26 12:00:00", nullptr},  // a week to the minute: a shop back after a long closure
        {"2026-12-26 12:01:00", "¿Es correcta la fecha 26/12/2026? La última factura es del 19/12/2026"},
        {"2027-12-19 12:00:00", "¿Es correcta la fecha 19/12/2027? La última factura es del 19/12/2026"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.reloj);
        // Starts over, because the invoices left by the previous case would change the distance
        // being measured.
        sin_facturas();
        a_las("2026-12-19 12:00:00");
        const db::Fila venta = cobrar();
        a_las(c.reloj);
        const auto pregunta = facturas::fecha_a_confirmar();
        if (!c.pregunta) {
            EXPECT_EQ(pregunta, std::nullopt);
            // The first ten characters are the date: the charge goes through unconfirmed, dated by
            // the clock.
            EXPECT_EQ(cobrar()["fecha"].texto(), QString::fromUtf8(c.reloj).left(10));
            continue;
        }
        // Stops the test when there is no question, because it is dereferenced below.
        ASSERT_TRUE(pregunta);
        EXPECT_EQ(pregunta->frase, QString::fromUtf8(c.pregunta));
        EXPECT_EQ(pregunta->fecha, hora(c.reloj).date());

        // Unconfirmed, or confirmed for another day: nothing is written, charge or refund.
        const std::int64_t cuenta = ticket({{"CAFE", 2}});
        const QString antes = escrito();
        // The last invoice appears here by its day alone, while the clock is shown to the minute.
        const QString rechazo = QStringLiteral("La fecha del ordenador (") +
                                hora(c.reloj).toString(QStringLiteral("dd/MM/yyyy HH:mm")) +
                                QStringLiteral(") es muy posterior a la última factura (19/12/2026): confirma que es "
                                               "correcta antes de cobrar");
        // A confirmation is good for one day only: that of the day before is refused as if nothing
        // had been confirmed. This covers a date that was confirmed and then changed before
        // charging.
        for (const std::optional<QDate> confirmada : {std::optional<QDate>(), std::optional(pregunta->fecha.addDays(-1))}) {
            EXPECT_EQ(frase_de([&] {
                          ventas::cobrar(cuenta, QStringLiteral("50"), QString(), std::nullopt, false, false,
                                         std::nullopt, confirmada);
                      }),
                      rechazo);
            EXPECT_EQ(frase_de([&] { ventas::cobrar_varias({cuenta}, QStringLiteral("50"), QString(), false, false,
                                                           std::nullopt, confirmada); }),
                      rechazo);
            EXPECT_EQ(frase_de([&] {
                          // The date goes in after the operator, and without it the refund is
                          // refused like the charges.
                          ventas::rectificar(cobro_de(venta), std::nullopt, QString(), admin(), confirmada);
                      }),
                      rechazo);
        }
        EXPECT_EQ(escrito(), antes);

        // Confirmed: dated by the clock, and the next one is no longer far from the last.
        const auto r = ventas::cobrar(cuenta, QStringLiteral("50"), QString(), std::nullopt, false, false,
                                      std::nullopt, pregunta->fecha);
        EXPECT_EQ((*facturas::factura(r["idfactura"].get<std::int64_t>()))["emitida"].texto(),
                  util::texto_con_huso(hora(c.reloj)));
        // The invoice just issued is now the last one and carries the clock's own date, so the
        // distance is zero and the refund that follows needs no confirmation.
        EXPECT_EQ(facturas::fecha_a_confirmar(), std::nullopt);
        // The first five characters are the F and the year, so this checks that the refund goes in
        // the series of the confirmed year: F2026 in one case and F2027 in the other.
        EXPECT_EQ(ventas::rectificar(cobro_de(venta), std::nullopt, QString(), admin())["codigo"].get<std::string>().substr(0, 5),
                  "F" + std::to_string(pregunta->fecha.year()));
    }
    // Looks at the chain of the last case alone, since sin_facturas deletes the records of the
    // earlier ones.
    EXPECT_EQ(pruebas::fallos_cadena(), std::vector<QString>{});
}

// 2026 → 2027 by mistake → 2026 again: the till sells again the same day once an administrator
// confirms, and the invoice dated ahead stays, to be corrected by a rectifying invoice.
TEST_F(Reloj, RelojCorregidoTrasUnaFacturaAdelantada) {
    a_las("2026-12-19 10:00:00");
    const db::Fila primera = cobrar();
    a_las("2027-12-19 12:00:00");
    // A year ahead is more than a week, so the mistaken date has to be confirmed for the invoice
    // to exist at all.
    const db::Fila adelantada = cobrar_confirmando(dia(2027, 12, 19));
    ASSERT_EQ(adelantada["codigo"].texto(), QStringLiteral("F2027S1"));

    a_las("2026-12-19 11:05:00");
    // The cashier is not told to correct a clock that may be right, but who confirms it, and where.
    const QString atrasado = QStringLiteral(
        "La última factura (19/12/2027 12:00) es posterior a la fecha del ordenador (19/12/2026 11:05). Si la fecha "
        "del ordenador es la correcta, pide a un administrador que pulse «Factura con fecha adelantada», arriba, y la "
        "confirme con su PIN; si no, corrígela antes de cobrar");
    const auto a = facturas::aviso_reloj();
    // Stops the test here because the notice is dereferenced next.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->frase, atrasado);
    // The short label is the one that the sentence quotes between « and ».
    EXPECT_EQ(a->barra, QStringLiteral("Factura con fecha adelantada"));
    EXPECT_TRUE(a->confirmable);
    EXPECT_EQ(frase_de([] { cobrar(); }), atrasado);
    // The question for the administrator goes further than the cashier's sentence: it names the
    // invoice dated ahead and says how to correct it, and that nothing is deleted.
    EXPECT_EQ(facturas::pregunta_adelanto(),
              std::optional<QString>(QStringLiteral(
                  "La factura F2027S1 tiene fecha 19/12/2027 12:00, posterior a la del ordenador (19/12/2026 11:05). "
                  "Si la fecha del ordenador es la correcta, lo que se cobre desde ahora llevará esa fecha y no se "
                  "borra nada. Para corregir su fecha, anula F2027S1 con una factura rectificativa desde Tickets y "
                  "vuelve a cobrarla. ¿Es correcta la fecha del ordenador, 19/12/2026?")));

    // Only an administrator confirms, and only once.
    const QString antes = escrito();
    // The refusal must come before anything is logged, which the snapshot confirms.
    EXPECT_EQ(frase_de([] { facturas::aceptar_reloj(empleado()); }),
              QStringLiteral("Solo el administrador puede hacer esto"));
    EXPECT_EQ(escrito(), antes);
    facturas::aceptar_reloj(admin());
    // The confirmation leaves a trace of who gave it, what the clock read and which invoice was
    // ahead of it.
    const db::Fila entrada = *db::uno("SELECT * FROM tpv_registro WHERE accion = 'reloj'");
    EXPECT_EQ(entrada["nick"].texto(), QStringLiteral("ana"));
    EXPECT_EQ(entrada["nombre"].texto(), QStringLiteral("Ana"));
    EXPECT_EQ(entrada["detalle"].texto(),
              QStringLiteral("Confirma la fecha del ordenador (19/12/2026 11:05) aunque F2027S1 tiene fecha 19/12/2027 "
                             "12:00"));
    EXPECT_FALSE(facturas::aviso_reloj());
    EXPECT_EQ(facturas::pregunta_adelanto(), std::nullopt);
    // A second confirmation finds nothing ahead any more and is refused, so no empty entry reaches
    // the log.
    EXPECT_EQ(frase_de([] { facturas::aceptar_reloj(admin()); }),
              QStringLiteral("La fecha del ordenador no es anterior a ninguna factura ni a la caja: no hay nada que "
                             "confirmar"));

    // Later invoices and their records carry the real clock; the one dated ahead is corrected by a refund.
    a_las("2026-12-19 11:06:30");
    const db::Fila siguiente = cobrar();
    // The 2026 series goes on from S1 although F2027S1 was issued in between.
    EXPECT_EQ(siguiente["codigo"].texto(), QStringLiteral("F2026S2"));
    EXPECT_EQ(siguiente["emitida"].texto(), QStringLiteral("2026-12-19T11:06:30+01:00"));
    // After the confirmation the record is not pushed to the time of the one dated 2027, and the
    // chain checked below still holds.
    EXPECT_EQ(registro(siguiente["idfactura"].entero())["fecha_hora_gen"].texto(),
              QStringLiteral("2026-12-19T11:06:30+01:00"));
    // Today's refund corrects an invoice dated a year later, and takes its own number and date
    // from the real clock.
    const auto r = ventas::rectificar(cobro_de(adelantada), std::nullopt, QStringLiteral("Fecha equivocada"), admin());
    EXPECT_EQ(r["codigo"], "F2026R1");
    // The whole row is compared: an issued invoice stays as it was, wrong date included.
    EXPECT_EQ(facturas::factura(adelantada["idfactura"].entero())->json(), adelantada.json());
    // The first sale, the one dated ahead, the next one and the refund, each with its record. The
    // refused charges added none.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM facturas"), 4);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM vf_registro"), 4);
    EXPECT_EQ(pruebas::fallos_cadena(), std::vector<QString>{});
    EXPECT_GE(facturas::instante(siguiente), facturas::instante(primera));

    // The rule of the clock behind stands, now against the confirmation and what followed it.
    a_las("2026-12-19 11:00:00");
    // Six and a half minutes behind the last invoice of 11:06:30, so it is refused again. The
    // sentence names that invoice and not the one of 2027: one confirmation does not lift the rule
    // for good.
    EXPECT_EQ(aviso(), std::optional<QString>(posterior("La última factura", "19/12/2026 11:06", "19/12/2026 11:00",
                                                         "Factura con fecha adelantada")));
    a_las("2026-12-19 20:00:00");
    db::ejecutar("DELETE FROM tpv_cuenta_linea");  // the ticket refused above, left empty
    // The till can be closed with the real time even though F2027S1 is dated later.
    EXPECT_EQ(ventas::cerrar_caja(QStringLiteral("100"), admin())["cierre"], "2026-12-19 20:00:00");
}

// A till opened under the clock set forward holds back its charges and its Z closing until an
// administrator confirms the corrected clock: nothing is dated before its till's opening.
TEST_F(Reloj, CajaAbiertaConElRelojAdelantado) {
    a_las("2026-12-18 20:00:00");
    // The fixture's till is closed first, so that the one opened next is the only one in play.
    ventas::cerrar_caja(QStringLiteral("100"), admin());
    // Three days ahead. No invoice is issued under this clock, so the opening alone ends up later
    // than the corrected clock.
    a_las("2026-12-22 09:00:00");
    abrir_caja();
    a_las("2026-12-19 09:05:00");
    const auto a = facturas::aviso_reloj();
    ASSERT_TRUE(a);
    // The label says that it is the till that is ahead, not an invoice.
    EXPECT_EQ(a->barra, QStringLiteral("Caja abierta con fecha adelantada"));
    EXPECT_TRUE(a->confirmable);
    const std::int64_t cuenta = ticket({{"CAFE", 1}});
    const QString antes = escrito();
    EXPECT_EQ(frase_de([&] { ventas::cobrar(cuenta, QStringLiteral("50"), QString(), std::nullopt, false, false,
                                            empleado()); }),
              QStringLiteral("La apertura de la caja (22/12/2026 09:00) es posterior a la fecha del ordenador "
                             "(19/12/2026 09:05). Si la fecha del ordenador es la correcta, pide a un administrador que "
                             "pulse «Caja abierta con fecha adelantada», arriba, y la confirme con su PIN; si no, "
                             "corrígela antes de cobrar"));
    // The sentence is the same with no operator given as for the employee, and the same as the
    // notice's.
    EXPECT_EQ(a->frase, frase_de([&] { ventas::cobrar(cuenta, QStringLiteral("50"), QString()); }));
    EXPECT_EQ(escrito(), antes);
    db::ejecutar("DELETE FROM tpv_cuenta_linea");
    // An administrator cannot close directly either; the date has to be confirmed first. The
    // ending changes to "cerrar la caja".
    EXPECT_EQ(frase_de([] { ventas::cerrar_caja(QStringLiteral("100"), admin()); }),
              posterior("La apertura de la caja", "22/12/2026 09:00", "19/12/2026 09:05",
                        "Caja abierta con fecha adelantada", "cerrar la caja"));
    // There is no invoice to correct here, so the question leaves out the advice on rectifying
    // that it gives for an invoice dated ahead.
    EXPECT_EQ(facturas::pregunta_adelanto(),
              std::optional<QString>(QStringLiteral(
                  "La fecha del ordenador (19/12/2026 09:05) es anterior a la apertura de la caja (22/12/2026 09:00). "
                  "Si la fecha del ordenador es la correcta, lo que se cobre desde ahora llevará esa fecha y no se "
                  "borra nada. ¿Es correcta la fecha del ordenador, 19/12/2026?")));
    facturas::aceptar_reloj(admin());
    EXPECT_FALSE(facturas::aviso_reloj());
    // Once confirmed, the charge carries the clock's time and is not moved to the opening of
    // 22/12.
    EXPECT_EQ(cobrar()["emitida"].texto(), QStringLiteral("2026-12-19T09:05:00+01:00"));
    // The amount counted is the opening 100 plus the 1.50 of the CANA just sold.
    EXPECT_EQ(ventas::cerrar_caja(QStringLiteral("101,50"), admin())["cierre"], "2026-12-19 09:05:00");
}

// Up to a minute before its till's opening, a charge takes the opening's instant; further, it is refused.
TEST_F(Reloj, UnCobroNuncaAntesDeLaAperturaDeSuCaja) {
    a_las("2026-12-18 20:00:00");
    ventas::cerrar_caja(QStringLiteral("100"), admin());
    a_las("2026-12-19 09:00:00");
    abrir_caja();
    a_las("2026-12-19 08:59:20");
    // 40 seconds before the opening is within the minute, so the invoice is dated 09:00:00.
    EXPECT_EQ(cobrar()["emitida"].texto(), QStringLiteral("2026-12-19T09:00:00+01:00"));
    a_las("2026-12-19 08:58:00");
    const std::int64_t cuenta = ticket({{"CAFE", 1}});
    const QString antes = escrito();
    // Two minutes before both the opening and the last invoice, which share the instant 09:00:00;
    // the sentence names the invoice.
    EXPECT_EQ(frase_de([&] { ventas::cobrar(cuenta, QStringLiteral("50"), QString()); }),
              posterior("La última factura", "19/12/2026 09:00", "19/12/2026 08:58", "Factura con fecha adelantada"));
    EXPECT_EQ(escrito(), antes);
}

// --- one instant per charge, and the tills by the same rule ----------------------------

TEST_F(Reloj, LaCuentaDelDiaYLaListaLlevanElInstanteDeLaFactura) {
    a_las("2027-01-01 00:00:10");
    cobrar();
    // 25 seconds before the last invoice, but on the previous day and in the previous year.
    a_las("2026-12-31 23:59:45");
    const db::Fila f = cobrar({{"CAFE", 2}});
    ASSERT_EQ(f["codigo"].texto(), QStringLiteral("F2027S2"));
    EXPECT_EQ(f["emitida"].texto(), QStringLiteral("2027-01-01T00:00:10+01:00"));
    EXPECT_EQ(registro(f["idfactura"].entero())["fecha_hora_gen"].texto(), QStringLiteral("2027-01-01T00:00:10+01:00"));
    EXPECT_EQ(cobro_fila(f)["creado"].texto(), QStringLiteral("2027-01-01 00:00:10"));
    const auto r = ventas::rectificar(cobro_de(f), std::nullopt, QString(), admin());
    const db::Fila rect = *db::uno("SELECT * FROM facturas WHERE codigo = ?", {QString::fromStdString(r["codigo"])});
    // The charge's time is the invoice's local date and time joined by a space, with no offset.
    EXPECT_EQ(cobro_fila(rect)["creado"].texto(), rect["fecha"].texto() + u' ' + rect["hora"].texto());
    EXPECT_EQ(cobro_fila(rect)["creado"].texto(), QStringLiteral("2027-01-01 00:00:10"));

    // A row for the old day may exist as long as it counts no charges.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cobro_dia WHERE dia = '2026-12-31' AND cobros != 0"), 0);
    // The two sales and the refund, which counts as one more charge.
    EXPECT_EQ(contar("SELECT cobros FROM tpv_cobro_dia WHERE dia = '2027-01-01'"), 3);
    totales_al_dia();
    // The same day is given as start and end, so the list covers just that day.
    const util::Json lista = ventas::ventas(QStringLiteral("2026-12-31"), QStringLiteral("2026-12-31"));
    EXPECT_EQ(lista["ventas"].size(), 0u);
    const util::Json dia_nuevo = ventas::ventas(QStringLiteral("2027-01-01"), QStringLiteral("2027-01-01"));
    EXPECT_EQ(dia_nuevo["ventas"].size(), 3u);
    for (const util::Json& v : dia_nuevo["ventas"]) {
        EXPECT_EQ(v["fecha"], "2027-01-01");
        EXPECT_EQ(v["hora"], "00:00");
    }
}

TEST_F(Reloj, AbrirYCerrarCajaNuncaAntesDeLoUltimo) {
    // The fixture's till opened on 2025-03-01 10:00.
    a_las("2026-12-18 13:37:00");
    cobrar();
    struct Caso {
        const char* nombre;
        const char* reloj;
        bool cerrar;            // else open a till
        const char* resultado;  // the time written, or the refusal
    };
    // The cases follow on from each other and their order matters: the till is closed at 13:37:00,
    // opened at 15:00 and closed at 22:00, and the refusals in between leave it as it was. The
    // last one finds no open till, so it is held to the last closing.
    const Caso casos[] = {
        {"Z en el 2000", "2000-01-01 09:00:00", true,
         "La fecha del ordenador (01/01/2000 09:00) es anterior a la última factura (18/12/2026 13:37): corrige la "
         "fecha y la hora antes de cerrar la caja"},
        {"Z 40 s antes de la última factura: toma su instante", "2026-12-18 13:36:20", true, "2026-12-18 13:37:00"},
        {"abrir en el 2000", "2000-01-01 09:00:00", false,
         "La fecha del ordenador (01/01/2000 09:00) es anterior a la última factura (18/12/2026 13:37): corrige la "
         "fecha y la hora antes de abrir la caja"},
        {"abrir con la hora buena", "2026-12-18 15:00:00", false, "2026-12-18 15:00:00"},
        {"Z antes de su apertura", "2026-12-18 14:00:00", true,
         "La apertura de la caja (18/12/2026 15:00) es posterior a la fecha del ordenador (18/12/2026 14:00). Si la "
         "fecha del ordenador es la correcta, pide a un administrador que pulse «Caja abierta con fecha adelantada», "
         "arriba, y la confirme con su PIN; si no, corrígela antes de cerrar la caja"},
        {"Z con la hora buena", "2026-12-18 22:00:00", true, "2026-12-18 22:00:00"},
        {"abrir antes del último cierre", "2026-12-18 21:00:00", false,
         "El último cierre de caja (18/12/2026 22:00) es posterior a la fecha del ordenador (18/12/2026 21:00). Si la "
         "fecha del ordenador es la correcta, pide a un administrador que pulse «Cierre de caja con fecha "
         "adelantada», arriba, y la confirme con su PIN; si no, corrígela antes de abrir la caja"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        a_las(c.reloj);
        const QString antes = escrito();
        // frase_de gives an empty text when nothing is thrown, so a success can be told from a
        // refusal.
        const QString frase = frase_de([&] {
            if (c.cerrar)
                ventas::cerrar_caja(QStringLiteral("100"), admin());
            else
                abrir_caja();
        });
        // Read after the operation, so it is the till just closed or just opened.
        const db::Fila caja = *db::uno("SELECT * FROM tpv_caja ORDER BY id DESC LIMIT 1");
        // The written times begin with the 2 of the year and the refusals with a letter, which is
        // enough to tell the two kinds of result apart.
        if (!QString::fromUtf8(c.resultado).startsWith(u'2')) {
            EXPECT_EQ(frase, QString::fromUtf8(c.resultado));
            EXPECT_EQ(escrito(), antes);
            continue;
        }
        EXPECT_EQ(frase, QString());
        EXPECT_EQ(caja[c.cerrar ? "cierre" : "apertura"].texto(), QString::fromUtf8(c.resultado));
    }
    // Four closings are attempted and two go through; the refused ones log nothing.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_registro WHERE accion = 'cierre-z'"), 2);
}

// With no invoice yet, only the till's opening (the fixture's, 01/03/2025 10:00) holds the clock back.
TEST_F(Reloj, SinFacturasSoloCuentaLaApertura) {
    // Before the opening as well, so this is the sentence that nobody can lift, naming the opening
    // instead of an invoice.
    a_las("2000-01-01 09:00:00");
    const QString antes_de_abrir = QStringLiteral(
        "La fecha del ordenador (01/01/2000 09:00) es anterior a la apertura de la caja (01/03/2025 10:00): corrige "
        "la fecha y la hora antes de cobrar");
    EXPECT_EQ(aviso(), std::optional<QString>(antes_de_abrir));
    EXPECT_EQ(frase_de([] { cobrar(); }), antes_de_abrir);
    // The very second of the opening is already good: there is no notice and the first charge is
    // S1.
    a_las("2025-03-01 10:00:00");
    EXPECT_EQ(aviso(), std::nullopt);
    EXPECT_EQ(cobrar()["codigo"].texto(), QStringLiteral("F2025S1"));
}

}  // namespace
