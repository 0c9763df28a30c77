/*
 * Checks appointments: when a professional counts as busy, how start, duration and client are
 * read, the list of a day, and the path from an appointment to its ticket. Most cases save through
 * citas::guardar_cita and compare the refusal sentence, where an empty one means the call was
 * accepted; the stored row is then read back directly. An appointment starts as pending, and
 * cita_a_cuenta opens a ticket for it or returns the one it already has. Charging that ticket in
 * full marks the appointment as done, after which it gives no more tickets.
 */
#include "ventas_fixture.h"

#include "tpv/citas.h"

#include <cmath>
#include <functional>

using namespace tpv;
using tpv::pruebas::ConVentas;
using tpv::pruebas::frase_de;

namespace {

class Citas : public ConVentas {
protected:
    void SetUp() override {
        ConVentas::SetUp();
        // The setting goes into the database, so it has to follow the base SetUp.
        db::ajustar("tipo", "peluqueria");
    }

    // An appointment of Eva on 2025-03-01 at `hora` ("HH:mm"), of `minutos`, for a professional.
    static std::int64_t cita(const char* hora, long long minutos = 30, std::optional<const char*> agente = "3",
                             std::optional<const char*> referencia = std::nullopt) {
        // No id is set, so guardar_cita creates a new appointment and returns its id. Without a
        // professional the field stays empty and the overlap rule does not apply.
        citas::DatosCita d;
        d.inicio = QStringLiteral("2025-03-01 ") + QString::fromUtf8(hora);
        d.duracion = static_cast<double>(minutos);
        if (agente) d.codagente = QString::fromUtf8(*agente);
        d.nombre_cliente = QStringLiteral("Eva");
        if (referencia) d.referencia = QString::fromUtf8(*referencia);
        return citas::guardar_cita(d);
    }
    // The id must exist: the result is dereferenced without a check.
    static db::Fila fila(std::int64_t id) { return *db::uno("SELECT * FROM tpv_cita WHERE id = ?", {id}); }
    // Writes the state directly, so a test can have a done appointment without charging a ticket.
    static void estado(std::int64_t id, const char* e) {
        db::ejecutar("UPDATE tpv_cita SET estado = ? WHERE id = ?", {QString::fromUtf8(e), id});
    }
    // Gives an empty text when f throws nothing, which the case tables use as the sign of
    // acceptance.
    static QString en(const std::function<void()>& f) { return frase_de(f); }
};

constexpr const char* OCUPADO = "Ese profesional ya tiene una cita a esa hora";

// --- saving and the overlap rule ------------------------------------------------------------

TEST_F(Citas, SolapeSoloConCitasPendientesDelMismoProfesional) {
    // Holds professional 3 from 10:00 to 10:30; the cases below are measured against it.
    const std::int64_t a = cita("10:00");
    struct Caso {
        const char* hora;
        long long minutos;
        std::optional<const char*> agente;
        bool aceptada;
    };
    // The end is not part of the appointment: 9:30 plus 30 minutes ends at 10:00 and fits, while
    // 9:31 ends at 10:01 and clashes. The 480 minutes from 09:00 enclose the stored one, and 10:10
    // plus 5 lies inside it. Professional 5, or none, is free at the same hour.
    const std::vector<Caso> casos = {
        {"10:30", 30, "3", true},           {"9:30", 30, "3", true},        {"9:31", 30, "3", false},
        {"10:25", 5, "3", false},           {"10:00", 30, "5", true},       {"10:00", 30, std::nullopt, true},
        {"09:00", 480, "3", false},         {"10:10", 5, "3", false},
    };
    for (const Caso& c : casos) {
        const QString frase = en([&] { cita(c.hora, c.minutos, c.agente); });
        EXPECT_EQ(frase, c.aceptada ? "" : OCUPADO) << c.hora << " " << c.minutos;
        // Accepted cases leave a row that could block a later case, so only the first appointment
        // is kept.
        db::ejecutar("DELETE FROM tpv_cita WHERE id != ?", {a});
    }

    // Two without a professional at one time; the appointment does not clash with itself.
    cita("10:00", 30, std::nullopt);
    cita("10:00", 30, std::nullopt);
    // Moves the appointment by ten minutes, onto part of its own old time. It now ends at 10:40,
    // which is why 10:35, free until now, is refused below.
    citas::DatosCita d{static_cast<double>(a), QStringLiteral("2025-03-01 10:10"), 30.0, QStringLiteral("3"), QStringLiteral("Eva")};
    EXPECT_EQ(citas::guardar_cita(d), a);
    EXPECT_EQ(fila(a)["inicio"].texto(), "2025-03-01 10:10:00");
    EXPECT_EQ(en([] { cita("10:35"); }), OCUPADO);
}

TEST_F(Citas, CitasHechasAnuladasOYaTerminadasNoBloquean) {
    // Three appointments that must not block: a done one, a cancelled one, and one of the day
    // before that ends exactly at 00:00.
    estado(cita("10:00"), "hecha");
    const std::int64_t anulada = cita("11:00");
    citas::cancelar(anulada);
    citas::DatosCita ayer{{}, QStringLiteral("2025-02-28 23:00"), 60.0, QStringLiteral("3"), QStringLiteral("Eva")};
    citas::guardar_cita(ayer);
    // The new ones last 30 minutes and do not meet each other either: 0:00 ends as 0:30 begins.
    for (const char* hora : {"10:00", "11:00", "0:00", "0:30"}) EXPECT_EQ(en([&] { cita(hora); }), "") << hora;
}

// An appointment that runs past midnight holds its professional on the next day too, and one
// booked late on a day meets the next morning's.
TEST_F(Citas, SolapeQueCruzaLaMedianoche) {
    struct Caso {
        const char* guardada;  // 23:00 of the day before or 00:30 of the day after, with its minutes
        long long su_duracion;
        const char* nueva;
        long long minutos;
        std::optional<const char*> agente;
        bool aceptada;
    };
    // 23:00 plus 120 minutes ends at 01:00, so 00:59 clashes and 01:00 does not. 480 minutes from
    // 16:00 end at midnight and leave 00:00 free; from 16:30 they reach 00:30 and block it. The
    // other way round, a new 23:00 appointment of 120 minutes meets the next day's 00:30 but not
    // its 01:00. The last one ended at 07:00 on the 28th.
    const Caso casos[] = {
        {"2025-02-28 23:00", 120, "2025-03-01 00:30", 30, "3", false},
        {"2025-02-28 23:00", 120, "2025-03-01 00:59", 30, "3", false},
        {"2025-02-28 23:00", 120, "2025-03-01 01:00", 30, "3", true},
        {"2025-02-28 23:00", 120, "2025-03-01 00:30", 30, "5", true},
        {"2025-02-28 16:00", 480, "2025-03-01 00:00", 30, "3", true},
        {"2025-02-28 16:30", 480, "2025-03-01 00:00", 30, "3", false},
        {"2025-03-02 00:30", 30, "2025-03-01 23:00", 120, "3", false},
        {"2025-03-02 01:00", 30, "2025-03-01 23:00", 120, "3", true},
        {"2025-02-27 23:00", 480, "2025-03-01 00:00", 30, "3", true},
    };
    for (const Caso& c : casos) {
        citas::DatosCita antes{{}, QString::fromUtf8(c.guardada), static_cast<double>(c.su_duracion), QStringLiteral("3"),
                               QStringLiteral("Eva")};
        citas::guardar_cita(antes);
        citas::DatosCita nueva{{}, QString::fromUtf8(c.nueva), static_cast<double>(c.minutos),
                               c.agente ? std::optional<QString>(QString::fromUtf8(*c.agente)) : std::nullopt,
                               QStringLiteral("Ana")};
        // Counted before saving, so the check below shows that a refusal adds no row and an
        // acceptance exactly one.
        const auto n = db::uno("SELECT count(*) FROM tpv_cita")->valores()[0].entero();
        EXPECT_EQ(en([&] { citas::guardar_cita(nueva); }), c.aceptada ? "" : OCUPADO) << c.guardada << " " << c.nueva;
        EXPECT_EQ(db::uno("SELECT count(*) FROM tpv_cita")->valores()[0].entero(), n + (c.aceptada ? 1 : 0));
        db::ejecutar("DELETE FROM tpv_cita");
    }
    // Changing the late appointment so that it meets the next one is refused the same way.
    const std::int64_t tarde = citas::guardar_cita({{}, QStringLiteral("2025-02-28 22:00"), 60.0, QStringLiteral("3"),
                                                   QStringLiteral("Eva")});
    citas::guardar_cita({{}, QStringLiteral("2025-03-01 00:15"), 30.0, QStringLiteral("3"), QStringLiteral("Ana")});
    // From 22:00 to 23:00 there is no clash with 00:15; moved to 23:30 with 60 minutes it would
    // run until 00:30.
    EXPECT_EQ(en([&] {
                  citas::guardar_cita({static_cast<double>(tarde), QStringLiteral("2025-02-28 23:30"), 60.0,
                                       QStringLiteral("3"), QStringLiteral("Eva")});
              }),
              OCUPADO);
    // The refused change leaves the old start in place.
    EXPECT_EQ(fila(tarde)["inicio"].texto(), "2025-02-28 22:00:00");
}

TEST_F(Citas, DuracionEnMinutosEnteros) {
    struct Caso {
        util::Entrada duracion;
        std::optional<long long> guardada;  // none: refused
    };
    // No value, an empty text and the number 0 take the default of 30, but the text "0" is
    // refused. A number loses its decimals, 45.9 giving 45, while the text "45.5" is refused.
    // Spaces around a number are ignored, yet a text of spaces alone does not count as empty. The
    // range is 5 to 480.
    const std::vector<Caso> casos = {
        {std::monostate{}, 30},     {QString(), 30},           {0.0, 30},
        {QStringLiteral("0"), {}},  {4.0, {}},                 {481.0, {}},
        {5.0, 5},                   {480.0, 480},              {45.9, 45},
        {QStringLiteral("45.5"), {}}, {QStringLiteral(" 45 "), 45}, {QStringLiteral("abc"), {}},
        {-30.0, {}},                {std::nan(""), {}},         {QStringLiteral("  "), {}},
    };
    for (const Caso& c : casos) {
        // No professional is given, so the accepted cases can share 10:00 without clashing.
        citas::DatosCita d{{}, QStringLiteral("2025-03-01 10:00"), c.duracion, {}, QStringLiteral("Eva")};
        std::int64_t id = 0;
        const QString frase = en([&] { id = citas::guardar_cita(d); });
        if (c.guardada) {
            ASSERT_EQ(frase, "");
            EXPECT_EQ(fila(id)["duracion"].entero(), *c.guardada);
        } else {
            EXPECT_EQ(frase, "Duración no válida");
        }
    }
    // Seven of the cases are accepted, and the refused ones stored nothing.
    EXPECT_EQ(filas("tpv_cita"), 7);
}

TEST_F(Citas, InicioConOSinSegundos) {
    struct Caso {
        const char* texto;
        const char* guardado;  // "" when refused
    };
    // Missing seconds are stored as :00 and single digits are padded, so stored starts share one
    // form. Several spaces may separate date and hour, but not a "T" or other text. The date must
    // exist: 29 February passes in 2024, 30 February does not. 24:00 and a second of 60 are out of
    // range.
    const std::vector<Caso> casos = {
        {" 2025-03-01 9:05 ", "2025-03-01 09:05:00"},
        {"2025-03-01 10:00:30", "2025-03-01 10:00:30"},
        {"2025-3-1   10:00", "2025-03-01 10:00:00"},
        {"2024-02-29 23:59:59", "2024-02-29 23:59:59"},
        {"2025-03-01T10:00", ""},
        {"2025-03-01 x 10:00", ""},
        {"2025-02-30 10:00", ""},
        {"25-03-01 10:00", ""},
        {"2025-03-01 24:00", ""},
        {"2025-03-01 10:60", ""},
        {"2025-03-01 10:00:60", ""},
        {"2025-03-01 100:00", ""},
        {"2025-03-01", ""},
        {"", ""},
    };
    for (const Caso& c : casos) {
        citas::DatosCita d{{}, QString::fromUtf8(c.texto), {}, {}, QStringLiteral("Eva")};
        std::int64_t id = 0;
        const QString frase = en([&] { id = citas::guardar_cita(d); });
        // Looks at the first character: an empty expected text marks a case that must be refused.
        if (*c.guardado) {
            ASSERT_EQ(frase, "") << c.texto;
            EXPECT_EQ(fila(id)["inicio"].texto(), c.guardado) << c.texto;
        } else {
            EXPECT_EQ(frase, "Fecha u hora no válida") << c.texto;
        }
    }
}

TEST_F(Citas, NombreTelefonoYServicio) {
    EXPECT_EQ(en([] { citas::guardar_cita({{}, QStringLiteral("2025-03-01 10:00"), {}, {}, QStringLiteral("  ")}); }),
              "Indica el nombre del cliente");
    // A name left out is refused like one made of spaces.
    EXPECT_EQ(en([] { citas::guardar_cita({{}, QStringLiteral("2025-03-01 10:00")}); }), "Indica el nombre del cliente");
    const QString largo(150, u'é');
    // The name is trimmed before it is cut: two spaces and 150 letters give 100 letters, where
    // cutting first would leave 98. The phone keeps its spaces, and an empty professional or
    // service is stored as NULL.
    const std::int64_t id = citas::guardar_cita({{}, QStringLiteral("2025-03-01 10:00"), QString(), QString(),
                                                 "  " + largo, QStringLiteral(" 600 000 000 "), QString()});
    const db::Fila f = fila(id);
    EXPECT_EQ(f["nombre_cliente"].texto(), QString(100, u'é'));
    EXPECT_EQ(f["telefono"].texto(), " 600 000 000 ");
    EXPECT_TRUE(f["codagente"].nulo());
    EXPECT_TRUE(f["referencia"].nulo());
    // The caller gave neither state nor origin; a new appointment gets both.
    EXPECT_EQ(f["estado"].texto(), "pendiente");
    EXPECT_EQ(f["origen"].texto(), "tpv");
    EXPECT_TRUE(f["pago_estado"].nulo());
}

TEST_F(Citas, CambiarUnaCitaSoloTocaSusSeisCampos) {
    const std::int64_t id = cita("10:00", 30, "3", "CORTE");
    // Fills columns that guardar_cita does not take, so that a change which overwrote them would
    // show.
    db::ejecutar("UPDATE tpv_cita SET estado = 'hecha', senal = 5, pago_estado = 'pagado', codigo = 'X1' WHERE id = ?",
                 {id});
    // The id and the duration may also come as text. The service is left out of the call and the
    // stored CORTE is cleared: a change replaces the fields and does not merge them with the old
    // ones.
    EXPECT_EQ(citas::guardar_cita({QString::number(id), QStringLiteral("2025-03-02 12:00"), QStringLiteral("45"),
                                   QString(), QStringLiteral("Ana")}),
              id);
    const db::Fila f = fila(id);
    EXPECT_EQ(f["inicio"].texto(), "2025-03-02 12:00:00");
    EXPECT_EQ(f["duracion"].entero(), 45);
    EXPECT_TRUE(f["codagente"].nulo());
    EXPECT_TRUE(f["referencia"].nulo());
    EXPECT_EQ(f["estado"].texto(), "hecha");
    EXPECT_EQ(f["senal"].real(), 5.0);
    EXPECT_EQ(f["pago_estado"].texto(), "pagado");
    EXPECT_EQ(f["codigo"].texto(), "X1");

    // The first failing check speaks; an id that is no number is a fault, not a refusal.
    EXPECT_EQ(en([] { citas::guardar_cita({9999.0, QString(), {}, {}, QString()}); }), "Esa cita no existe");
    // "0" is looked up as an id and not found; it does not ask for a new appointment. In the call
    // before, date and name are empty too, but the missing appointment is reported first.
    EXPECT_EQ(en([] { citas::guardar_cita({QStringLiteral("0"), QString(), {}, {}, QStringLiteral("Eva")}); }),
              "Esa cita no existe");
    EXPECT_THROW(citas::guardar_cita({QStringLiteral("uno"), QStringLiteral("2025-03-01 10:00"), {}, {},
                                      QStringLiteral("Eva")}),
                 std::invalid_argument);
    // The failed calls did not create an appointment in place of the missing one.
    EXPECT_EQ(filas("tpv_cita"), 1);
}

TEST_F(Citas, ListaDelDia) {
    // Saved before the 09:00 one, so the expected order can only come from sorting by start.
    const std::int64_t tarde = cita("17:00");
    const std::int64_t hecha = cita("09:00");
    estado(hecha, "hecha");
    // A cancelled appointment is left out of the list; the done one above stays in.
    citas::cancelar(cita("12:00"));
    // The nearest starts on either side of the day: midnight of the next one and the last second
    // of the one before. Both must stay out.
    citas::guardar_cita({{}, QStringLiteral("2025-03-02 00:00"), {}, {}, QStringLiteral("Eva")});
    citas::guardar_cita({{}, QStringLiteral("2025-02-28 23:59:59"), {}, {}, QStringLiteral("Eva")});

    const db::Filas dia = citas::citas_del_dia(QStringLiteral("2025-03-01"));
    ASSERT_EQ(dia.size(), 2u);
    EXPECT_EQ(dia[0]["id"].entero(), hecha);
    EXPECT_EQ(dia[1]["id"].entero(), tarde);
    EXPECT_TRUE(dia[1].tiene("pago_estado"));

    // The date without leading zeros passes the check but finds no rows, although the padded form
    // has just given two. A caller has to pass the padded form to get the appointments.
    EXPECT_TRUE(citas::citas_del_dia(QStringLiteral("2025-3-1")).empty());
    for (const char* mal : {"2025-02-30", "01-03-2025", " 2025-03-01", "2025-03-01 10:00", ""})
        EXPECT_EQ(en([&] { citas::citas_del_dia(QString::fromUtf8(mal)); }), "Fecha no válida") << mal;
}

// --- actions and the ticket of an appointment -----------------------------------------------

TEST_F(Citas, CitaACuentaDosVecesDaElMismoTicket) {
    const std::int64_t id = cita("10:00", 30, "3", "CORTE");
    const std::int64_t cuenta = citas::cita_a_cuenta(id);
    // The second call must return the open ticket; a new one, or the service added twice, would
    // show in the single line checked below.
    EXPECT_EQ(citas::cita_a_cuenta(id), cuenta);
    const db::Filas lineas = ventas::_lineas(cuenta);
    ASSERT_EQ(lineas.size(), 1u);
    EXPECT_EQ(lineas[0]["referencia"].texto(), "CORTE");
    EXPECT_EQ(lineas[0]["cantidad"].real(), 1.0);
    // The price is that of the product CORTE, and the line carries the professional of the
    // appointment.
    EXPECT_EQ(lineas[0]["pvp"].real(), 12.10);
    EXPECT_EQ(lineas[0]["codagente"].texto(), "3");
    const db::Fila c = *db::uno("SELECT * FROM tpv_cuenta WHERE id = ?", {cuenta});
    // idcita ties the ticket to its appointment. Opening the ticket does not change the state,
    // which stays pending until the charge.
    EXPECT_EQ(c["idcita"].entero(), id);
    EXPECT_TRUE(c["responsable"].nulo());
    EXPECT_EQ(fila(id)["estado"].texto(), "pendiente");

    // A parked ticket is the appointment's ticket still.
    ventas::apartar(cuenta, QStringLiteral("Eva"));
    EXPECT_EQ(citas::cita_a_cuenta(id), cuenta);
    EXPECT_EQ(filas("tpv_cuenta"), 1);
}

TEST_F(Citas, CitaACuentaSinServicioNiProfesional) {
    const std::int64_t sin_servicio = cita("10:00");
    const std::int64_t cuenta = citas::cita_a_cuenta(sin_servicio);
    // Without a service the ticket is opened empty, with no line.
    EXPECT_TRUE(ventas::_lineas(cuenta).empty());

    const std::int64_t sin_profesional = cita("11:00", 30, std::nullopt, "CORTE");
    // The service line is added even without a professional; its codagente is then NULL.
    EXPECT_TRUE(ventas::_lineas(citas::cita_a_cuenta(sin_profesional))[0]["codagente"].nulo());
}

TEST_F(Citas, CitaACuentaTrasCobrarOAnularElTicket) {
    abrir_caja();
    const std::int64_t id = cita("10:00", 30, "3", "CORTE");
    // Voiding the ticket leaves the appointment pending, so the next call can open another. The
    // count of one below shows that the voided ticket keeps no row.
    ventas::anular_cuenta(citas::cita_a_cuenta(id));
    const std::int64_t otra = citas::cita_a_cuenta(id);
    EXPECT_EQ(filas("tpv_cuenta"), 1);
    EXPECT_EQ(ventas::_lineas(otra).size(), 1u);

    // Charging some units leaves the ticket open and the appointment pending.
    const std::int64_t extra = ventas::anadir_linea(otra, "CANA", 1, std::nullopt, std::nullopt, false);
    // Charges only the unit of CANA. CORTE is still unpaid, so the ticket stays open and
    // cita_a_cuenta goes on returning it.
    ventas::cobrar(otra, QStringLiteral("5"), QString(), ventas::Seleccion{{extra, 1}}, false, false);
    EXPECT_EQ(citas::cita_a_cuenta(id), otra);
    EXPECT_EQ(fila(id)["estado"].texto(), "pendiente");

    // With no selection the rest of the ticket is charged, and that is what marks the appointment
    // as done.
    ventas::cobrar(otra, QStringLiteral("20"), QString(), std::nullopt, false, false);
    EXPECT_EQ(fila(id)["estado"].texto(), "hecha");
    EXPECT_EQ(en([&] { citas::cita_a_cuenta(id); }), "Esa cita no está pendiente");
}

TEST_F(Citas, CitaACuentaRechazada) {
    // The appointment is saved although its service does not exist; the product is looked up only
    // when the ticket is made.
    const std::int64_t sin_producto = cita("10:00", 30, "3", "NOEXISTE");
    const long long cuentas = filas("tpv_cuenta");
    EXPECT_EQ(en([&] { citas::cita_a_cuenta(sin_producto); }), "Ese producto no existe");
    // The refusal must not leave an empty ticket behind.
    EXPECT_EQ(filas("tpv_cuenta"), cuentas);

    const std::int64_t anulada = cita("11:00");
    citas::anular_cita(anulada);
    // A cancelled appointment and an unknown id get the same sentence.
    for (const std::int64_t id : {anulada, std::int64_t{9999}})
        EXPECT_EQ(en([&] { citas::cita_a_cuenta(id); }), "Esa cita no está pendiente") << id;
    EXPECT_EQ(filas("tpv_cuenta"), cuentas);
}

TEST_F(Citas, AnularCancelarYMarcarPagada) {
    const std::int64_t hecha = cita("10:00");
    estado(hecha, "hecha");
    // anular_cita acts on pending appointments only, so the done one is left as it is. cancelar,
    // below, also changes a done one.
    citas::anular_cita(hecha);
    EXPECT_EQ(fila(hecha)["estado"].texto(), "hecha");
    citas::cancelar(hecha);
    EXPECT_EQ(fila(hecha)["estado"].texto(), "anulada");
    const std::int64_t pendiente = cita("11:00");
    citas::anular_cita(pendiente);
    EXPECT_EQ(fila(pendiente)["estado"].texto(), "anulada");
    EXPECT_NO_THROW(citas::anular_cita(9999));
    EXPECT_NO_THROW(citas::cancelar(9999));

    struct Caso {
        std::optional<const char*> antes;
        std::optional<const char*> despues;
    };
    // Only "pendiente" becomes "pagado". Without a payment state the column stays NULL even though
    // a deposit of 10 is set, and marking a paid one again changes nothing.
    for (const Caso& c : {Caso{std::nullopt, std::nullopt}, Caso{"pendiente", "pagado"}, Caso{"pagado", "pagado"}}) {
        // Without a professional, the three can share 12:00.
        const std::int64_t id = cita("12:00", 30, std::nullopt);
        db::ejecutar("UPDATE tpv_cita SET pago_estado = ?, senal = 10 WHERE id = ?",
                     {c.antes ? db::Valor(*c.antes) : db::Valor(), id});
        citas::marcar_pagada(id);
        EXPECT_EQ(fila(id)["pago_estado"].texto_o_nulo(),
                  c.despues ? std::optional<QString>(QString::fromUtf8(*c.despues)) : std::nullopt);
    }
    EXPECT_NO_THROW(citas::marcar_pagada(9999));
}

}  // namespace
