/*
 * Runs the bar and restaurant operations against a test database: table states, the room, kitchen
 * and bar orders, notes, serving, splitting a bill and moving lines. Tickets and lines are made
 * through the sales module, the operation under test acts on them, and the result is read straight
 * from the ticket rows, the print queue and the audit log. Those tables, the business type setting
 * and the replaceable clock are the shared state. Order matters in the calls: a line with a
 * destination must be sent before it can be served, and its note can change only until then.
 */
#include "ventas_fixture.h"

#include "tpv/hosteleria.h"

#include <cmath>
#include <functional>

using namespace tpv;
using tpv::pruebas::ConVentas;
using tpv::pruebas::frase_de;
using J = nlohmann::ordered_json;

namespace {

class Hosteleria : public ConVentas {
protected:
    // The base set-up goes first because the setting and the product are written to the database
    // it prepares. The type is "bar" since most operations here refuse a business that is neither
    // bar nor restaurant.
    void SetUp() override {
        ConVentas::SetUp();
        db::ajustar("tipo", "bar");
        producto("ENS", "Ensalada", 6.00, "IVA10", "COC");
    }

    // A separate line of `cant` units, never joined to another.
    static std::int64_t linea(std::int64_t idcuenta, const char* ref, double cant = 1) {
        return ventas::anadir_linea(idcuenta, QString::fromUtf8(ref), cant, std::nullopt, std::nullopt, false);
    }
    // Both row readers dereference the result at once, so call them only with an id that exists.
    static db::Fila fila_linea(std::int64_t id) { return *db::uno("SELECT * FROM tpv_cuenta_linea WHERE id = ?", {id}); }
    static db::Fila fila_cuenta(std::int64_t id) { return *db::uno("SELECT * FROM tpv_cuenta WHERE id = ?", {id}); }
    // Writes a column directly, past the rules of the operations, to reach states they would
    // refuse. The column name goes into the SQL text because a placeholder can stand only for a
    // value, so pass literal names and leave the data to the bound parameter.
    static void poner(const char* columna, const db::Valor& valor, std::int64_t idlinea) {
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET %1 = ? WHERE id = ?").arg(QLatin1String(columna)),
                     {valor, idlinea});
    }

    // The queued orders: destination and the texts of the document, in queue order.
    static std::vector<std::pair<QString, QStringList>> cola() {
        std::vector<std::pair<QString, QStringList>> r;
        for (const db::Fila& f : db::todos("SELECT destino, documento FROM tpv_impresion ORDER BY id")) {
            QStringList textos;
            const J doc = J::parse(f["documento"].texto().toStdString());
            // Elements of other kinds are skipped, so the expected lists in the tests hold the
            // printed texts and nothing about the layout.
            for (const J& e : doc["lineas"])
                if (e["t"] == "texto") textos << QString::fromStdString(e["v"].get<std::string>());
            r.emplace_back(f["destino"].texto(), textos);
        }
        return r;
    }
    // The newest entry is found by id and not by time: the clock stands still in these tests, so
    // several entries can share the same hour. At least one entry for the action must exist.
    static QString ultimo_registro(const char* accion) {
        return (*db::uno("SELECT detalle FROM tpv_registro WHERE accion = ? ORDER BY id DESC LIMIT 1",
                         {QString::fromUtf8(accion)}))[0]
            .texto();
    }
};

// --- table states and the room -------------------------------------------------------

TEST_F(Hosteleria, EstadoDeLaMesaSegunSusLineas) {
    struct Caso {
        const char* nombre;
        std::vector<std::pair<const char*, std::optional<const char*>>> lineas;  // reference, served time
        const char* estado;
    };
    // One unserved line is enough to keep a table waiting: TOST served and MENU not still gives
    // "Pendiente de servir". An empty served time counts as unserved, and whether a line was sent
    // plays no part.
    const std::vector<Caso> casos = {
        {"sin líneas", {}, "Abierta sin consumiciones"},
        {"una sin servir", {{"CANA", std::nullopt}}, "Pendiente de servir"},
        {"una de ticket sin servir", {{"TOST", "2025-03-01 09:00:00"}, {"MENU", std::nullopt}}, "Pendiente de servir"},
        {"servida vacía", {{"CANA", ""}}, "Pendiente de servir"},
        {"todas servidas, aunque sin enviar", {{"CANA", "2025-03-01 09:00:00"}, {"MENU", "2025-03-01 09:05:00"}},
         "Pendiente de cobro"},
    };
    for (const Caso& c : casos) {
        const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
        for (const auto& [ref, servida] : c.lineas) {
            const std::int64_t l = linea(id, ref);
            // Set by hand because servir would refuse a CANA that has not been sent.
            if (servida) poner("servida", *servida, l);
        }
        const hosteleria::Estado e = hosteleria::_estado(id);
        EXPECT_EQ(e.estado, c.estado) << c.nombre;
        EXPECT_EQ(e.total, ventas::total_cuenta(id)) << c.nombre;
        db::ejecutar("DELETE FROM tpv_cuenta");
    }
}

TEST_F(Hosteleria, MesaLibre) {
    // No ticket and ticket 0 both mean a free table.
    for (const auto id : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0)}) {
        hosteleria::Estado e = hosteleria::_estado(id);
        EXPECT_EQ(e.estado, "Libre");
        EXPECT_EQ(e.total, 0.0);
        EXPECT_FALSE(e.segundos || e.responsable || e.comensales);
        // Changing the returned value must not show in later calls; the check after the loop would
        // read "cambiado" if the free state were shared.
        e.estado = "cambiado";
    }
    EXPECT_EQ(hosteleria::_estado(std::nullopt).estado, "Libre");
}

TEST_F(Hosteleria, TiempoResponsableYComensales) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3, admin());
    linea(id, "CANA", 2);
    db::ejecutar("UPDATE tpv_cuenta SET creado = '2025-03-01 09:59:00', comensales = 4 WHERE id = ?", {id});
    // The ticket was created at 09:59:00, so 59.9 seconds have passed and 59 are expected:
    // fractions are cut, not rounded.
    const QDateTime casi = QDateTime::fromString("2025-03-01 09:59:59.900", "yyyy-MM-dd HH:mm:ss.zzz");
    util::fijar_reloj([casi] { return casi; });
    hosteleria::Estado e = hosteleria::_estado(id);
    EXPECT_EQ(e.segundos, 59);
    // The row stores the nick "ana" and the state shows the person's name. A nick that matches
    // nobody, such as "nadie" below, is shown as it is.
    EXPECT_EQ(e.responsable, "Ana");
    EXPECT_EQ(e.comensales, 4);
    EXPECT_EQ(e.total, 3.0);

    db::ejecutar("UPDATE tpv_cuenta SET creado = '2025-03-01 11:00:00', responsable = 'nadie' WHERE id = ?", {id});
    e = hosteleria::_estado(id);
    // The creation time is now about an hour ahead of the clock; a negative wait is reported as 0.
    EXPECT_EQ(e.segundos, 0);
    EXPECT_EQ(e.responsable, "nadie");

    // An empty nick and a NULL number of diners both come back as absent values, not as "" or 0.
    db::ejecutar("UPDATE tpv_cuenta SET responsable = '', comensales = NULL WHERE id = ?", {id});
    e = hosteleria::_estado(id);
    EXPECT_FALSE(e.responsable);
    EXPECT_FALSE(e.comensales);

    // A creation time that cannot be read is no TpvError: it is a fault, not a refusal.
    db::ejecutar("UPDATE tpv_cuenta SET creado = 'ayer' WHERE id = ?", {id});
    // TpvError is caught first, so that it fails the test before the wider handler after it could
    // accept it.
    try {
        hosteleria::_estado(id);
        ADD_FAILURE() << "sin error";
    } catch (const TpvError& e) {
        ADD_FAILURE() << e.what();
    } catch (const std::runtime_error&) {
    }
}

TEST_F(Hosteleria, SalaPorZonasConElEstadoDeCadaMesa) {
    // Ids and order disagree on purpose. Terraza has id 2 but order 0, and T1 has id 21 but order
    // 0, so a room sorted by id would fail the checks below.
    db::ejecutar("INSERT INTO tpv_zona (id, nombre, orden) VALUES (2, 'Terraza', 0), (4, 'Vacía', 2)");
    db::ejecutar("UPDATE tpv_zona SET orden = 1 WHERE id = 1");
    db::ejecutar("INSERT INTO tpv_mesa (id, idzona, nombre, orden) VALUES (20, 2, 'T2', 1), (21, 2, 'T1', 0)");
    // Three tables of the main zone get a ticket each, one open, one parked and one paid. Only the
    // open one should occupy its table.
    const std::int64_t ocupada = ventas::abrir_cuenta(std::nullopt, 3, empleado());
    linea(ocupada, "CANA");
    const std::int64_t aparcada = ventas::abrir_cuenta(std::nullopt, 5);
    linea(aparcada, "CANA");
    ventas::apartar(aparcada, QStringLiteral("Juan"));
    abrir_caja();
    const std::int64_t cobrada = ventas::abrir_cuenta(std::nullopt, 7);
    linea(cobrada, "CANA");
    ventas::cobrar(cobrada, QStringLiteral("5"), QString(), std::nullopt, false, false);

    // Any business type gets the room.
    db::ajustar("tipo", "comercio");
    const std::vector<hosteleria::ZonaSala> sala = hosteleria::sala();
    ASSERT_EQ(sala.size(), 3u);
    EXPECT_EQ(sala[0].nombre, "Terraza");
    EXPECT_EQ(sala[1].nombre, "Sala");
    EXPECT_EQ(sala[2].nombre, "Vacía");
    EXPECT_TRUE(sala[2].mesas.empty());
    ASSERT_EQ(sala[0].mesas.size(), 2u);
    EXPECT_EQ(sala[0].mesas[0].nombre, "T1");
    EXPECT_EQ(sala[0].mesas[0].id, 21);
    ASSERT_EQ(sala[1].mesas.size(), 3u);
    const hosteleria::MesaSala& m3 = sala[1].mesas[0];
    EXPECT_EQ(m3.idcuenta, ocupada);
    EXPECT_EQ(m3.estado, "Pendiente de servir");
    EXPECT_EQ(m3.total, 1.5);
    EXPECT_EQ(m3.responsable, "Luis");
    EXPECT_EQ(m3.idzona, 1);
    // The tables with the parked and the paid ticket: both are free for new guests, and neither
    // gives away the id of its old ticket.
    for (const hosteleria::MesaSala& libre : {sala[1].mesas[1], sala[1].mesas[2]}) {
        EXPECT_EQ(libre.estado, "Libre") << libre.nombre.toStdString();
        EXPECT_FALSE(libre.idcuenta);
        EXPECT_FALSE(libre.segundos);
    }

    db::ejecutar("DELETE FROM tpv_mesa");
    db::ejecutar("DELETE FROM tpv_zona");
    EXPECT_TRUE(hosteleria::sala().empty());
}

TEST_F(Hosteleria, LineaDeCuentaSoloDeCuentasAbiertas) {
    abrir_caja();
    const std::int64_t cobrada = ventas::abrir_cuenta(std::nullopt, 3);
    linea(cobrada, "CANA");
    ventas::cobrar(cobrada, QStringLiteral("5"), QString(), std::nullopt, false, false);
    const std::int64_t aparcada = ventas::abrir_cuenta(std::nullopt, 5);
    const std::int64_t l_aparcada = linea(aparcada, "CANA");
    ventas::apartar(aparcada, QStringLiteral("Juan"));
    const std::int64_t abierta = ventas::abrir_cuenta(std::nullopt, 7);
    const std::int64_t l_abierta = linea(abierta, "CANA");
    // A line put by hand into a paid ticket. Without it the id would not be found and the refusal
    // would be about the line, not about the payment.
    db::ejecutar("INSERT INTO tpv_cuenta_linea (idcuenta, referencia, descripcion, cantidad, pvp) "
                 "VALUES (?, 'CANA', 'Caña', 1, 1.5)",
                 {cobrada});
    const std::int64_t l_de_cobrada = (*db::uno("SELECT MAX(id) FROM tpv_cuenta_linea"))[0].entero();

    EXPECT_EQ(frase_de([] { hosteleria::_linea_de_cuenta(9999); }), "Selecciona una línea pendiente de esta cuenta");
    EXPECT_EQ(frase_de([&] { hosteleria::_linea_de_cuenta(l_de_cobrada); }), "La cuenta ya está cobrada");
    EXPECT_EQ(frase_de([&] { hosteleria::_linea_de_cuenta(l_aparcada); }), "La cuenta no está abierta");
    // On success both rows come back, the line and then its ticket, so callers need no second
    // query.
    const auto [l, c] = hosteleria::_linea_de_cuenta(l_abierta);
    EXPECT_EQ(l["id"].entero(), l_abierta);
    EXPECT_EQ(c["id"].entero(), abierta);
}

TEST_F(Hosteleria, SoloBaresYRestaurantesAntesQueCualquierOtraNegativa) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    const std::int64_t l = linea(id, "CANA");
    for (const char* tipo : {"comercio", "peluqueria"}) {
        db::ajustar("tipo", tipo);
        // Almost every call here is also wrong for another reason, such as a ticket 9999 that does
        // not exist or "abc" as diners. Getting the sentence about the business type shows that
        // this check comes before the others.
        const std::vector<std::function<void()>> operaciones = {
            [] { hosteleria::_exigir(); },
            [] { hosteleria::nota_linea(9999, QStringLiteral("x"), std::nullopt); },
            [] { hosteleria::servir(9999, std::nullopt); },
            [] { hosteleria::datos(9999, QStringLiteral("abc"), std::nullopt, admin()); },
            [] { hosteleria::trasladar(9999, std::nullopt, std::nullopt); },
            [&] { hosteleria::servir(l, std::nullopt); },
        };
        for (const auto& op : operaciones) EXPECT_EQ(frase_de(op), "Operación exclusiva de Bar/Restaurante") << tipo;
    }
    for (const char* tipo : {"bar", "restaurante"}) {
        db::ajustar("tipo", tipo);
        EXPECT_NO_THROW(hosteleria::_exigir()) << tipo;
    }
    // Refused operations leave no entry in the audit log.
    EXPECT_EQ(filas("tpv_registro"), 0);
}

// --- kitchen and bar orders ----------------------------------------------------------------

TEST_F(Hosteleria, EnviarUnaComandaPorDestino) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    const std::int64_t paella = linea(id, "TOST");
    const std::int64_t cana = linea(id, "CANA", 2);
    linea(id, "ENS");
    linea(id, "MENU");
    db::ejecutar("UPDATE tpv_cuenta_linea SET nota_cocina = 'sin espuma' WHERE id = ?", {cana});
    // An empty note must print like no note at all: the order says "1 x Tostada" with no separator
    // after it.
    db::ejecutar("UPDATE tpv_cuenta_linea SET nota_cocina = '' WHERE id = ?", {paella});

    // The result counts orders, not lines. Four lines give two: TOST and ENS share the kitchen
    // order, CANA goes to the bar, and MENU has no destination and is printed nowhere.
    EXPECT_EQ(hosteleria::enviar(id), 2);
    const auto c = cola();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].first, "cocina");
    EXPECT_EQ(c[0].second, QStringList({"COCINA", "Mesa 3", "10:00", "1 x Tostada", "1 x Ensalada"}));
    EXPECT_EQ(c[1].first, "barra");
    EXPECT_EQ(c[1].second, QStringList({"BARRA", "Mesa 3", "10:00", "2 x Caña · sin espuma"}));
    // MENU is marked as sent too, although no order carried it.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cuenta_linea WHERE idcuenta = ? AND enviada = 0", {id}), 0);

    // With every line already marked, a second call finds nothing to send, so pressing twice does
    // not print an order again.
    EXPECT_EQ(hosteleria::enviar(id), 0);
    EXPECT_EQ(filas("tpv_impresion"), 2);
}

TEST_F(Hosteleria, EnviarSigueElOrdenDeLasLineasYLlevaLaNotaDelPedido) {
    const std::int64_t id = ventas::abrir_cuenta();
    linea(id, "CANA");
    linea(id, "TOST");
    db::ejecutar("UPDATE tpv_cuenta SET nota_cocina = 'alergia al gluten' WHERE id = ?", {id});
    EXPECT_EQ(hosteleria::enviar(id), 2);
    const auto c = cola();
    ASSERT_EQ(c.size(), 2u);
    // A ticket without a table is named after its id, with "Barra" in a bar and "Ticket" in a
    // shop, as the later order shows.
    const QString nombre = QStringLiteral("Barra #%1").arg(id);
    // Orders are queued by the first line of each destination. CANA was added before TOST, so the
    // bar comes first here, while in the previous test the kitchen did.
    EXPECT_EQ(c[0].second, QStringList({"BARRA", nombre, "10:00", "NOTA PEDIDO: alergia al gluten", "1 x Caña"}));
    EXPECT_EQ(c[1].second, QStringList({"COCINA", nombre, "10:00", "NOTA PEDIDO: alergia al gluten", "1 x Tostada"}));

    // Later lines go out with the note again; any business type may send.
    db::ajustar("tipo", "comercio");
    linea(id, "ENS");
    EXPECT_EQ(hosteleria::enviar(id), 1);
    EXPECT_EQ(cola()[2].second, QStringList({"COCINA", QStringLiteral("Ticket #%1").arg(id), "10:00",
                                             "NOTA PEDIDO: alergia al gluten", "1 x Ensalada"}));
}

TEST_F(Hosteleria, EnviarSinDestinosDeCocinaNiBarra) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    linea(id, "MENU");
    // Destinations are compared exactly: "Cocina" with a capital is not the kitchen, so this line
    // gets no order but is still marked as sent.
    poner("destino", "Cocina", linea(id, "TOST"));
    EXPECT_EQ(hosteleria::enviar(id), 0);
    EXPECT_EQ(filas("tpv_impresion"), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cuenta_linea WHERE enviada = 1"), 2);
}

TEST_F(Hosteleria, EnviarRechazaCuentasInexistentesOCobradas) {
    abrir_caja();
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    linea(id, "CANA");
    ventas::cobrar(id, QStringLiteral("5"), QString(), std::nullopt, false, false);
    // An unsent kitchen line in the paid ticket gives enviar something it could send; otherwise
    // the zero counts below would prove nothing.
    db::ejecutar("INSERT INTO tpv_cuenta_linea (idcuenta, referencia, descripcion, cantidad, pvp, destino) "
                 "VALUES (?, 'TOST', 'Tostada', 1, 2.5, 'cocina')",
                 {id});
    EXPECT_EQ(frase_de([] { hosteleria::enviar(9999); }), "Esa cuenta no existe");
    EXPECT_EQ(frase_de([&] { hosteleria::enviar(id); }), "La cuenta ya está cobrada");
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cuenta_linea WHERE enviada = 1"), 0);
    // Receipts are left out of the count because only a kitchen or bar order would mean that the
    // refusal came too late.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_impresion WHERE destino != 'ticket'"), 0);
}

// --- notes, serving, diners ----------------------------------------------------------------

TEST_F(Hosteleria, NotaDeLinea) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    const std::int64_t l = linea(id, "TOST", 2);
    // The note is stored and logged without the spaces around it.
    hosteleria::nota_linea(l, QStringLiteral("  poco hecha "), admin());
    EXPECT_EQ(fila_linea(l)["nota_cocina"].texto(), "poco hecha");
    EXPECT_EQ(ultimo_registro("hosteleria-nota"), "Mesa 3 · 2 x Tostada · Nota: poco hecha");
    const db::Fila r = *db::uno("SELECT nick, nombre, importe FROM tpv_registro");
    EXPECT_EQ(r["nick"].texto(), "ana");
    EXPECT_TRUE(r["importe"].nulo());

    hosteleria::nota_linea(l, QString(600, u'ñ'), admin());
    // The limit is 500 characters, not bytes: "ñ" takes two bytes in UTF-8, so a cut by bytes
    // would keep only 250 of them.
    EXPECT_EQ(fila_linea(l)["nota_cocina"].texto(), QString(500, u'ñ'));
    // A blank note and a missing one both erase the stored note to NULL, and the change is still
    // logged, with nothing after "Nota: ".
    for (const std::optional<QString>& vacia : {std::optional<QString>(QStringLiteral("   ")), std::optional<QString>()}) {
        hosteleria::nota_linea(l, vacia, admin());
        EXPECT_TRUE(fila_linea(l)["nota_cocina"].nulo());
        EXPECT_EQ(ultimo_registro("hosteleria-nota"), "Mesa 3 · 2 x Tostada · Nota: ");
    }

    // Sent lines keep their note, receipt-only ones too.
    const std::int64_t menu = linea(id, "MENU");
    hosteleria::enviar(id);
    const long long registro = filas("tpv_registro");
    for (const std::int64_t enviada : {l, menu})
        EXPECT_EQ(frase_de([&] { hosteleria::nota_linea(enviada, QStringLiteral("x"), admin()); }),
                  "La comanda ya se envió");
    EXPECT_EQ(filas("tpv_registro"), registro);
}

TEST_F(Hosteleria, NotaYServirRechazanCuentasAparcadas) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    // MENU has no destination and could be served without sending it, so the refusals below can
    // come only from the parked ticket.
    const std::int64_t l = linea(id, "MENU");
    ventas::apartar(id, QStringLiteral("Juan"));
    EXPECT_EQ(frase_de([&] { hosteleria::nota_linea(l, QStringLiteral("x"), admin()); }), "La cuenta no está abierta");
    EXPECT_EQ(frase_de([&] { hosteleria::servir(l, admin()); }), "La cuenta no está abierta");
    // Diners and the ticket's note may still be changed while it is parked, unlike what belongs to
    // a single line.
    EXPECT_NO_THROW(hosteleria::datos(id, QStringLiteral("2"), std::nullopt, admin()));
    EXPECT_TRUE(fila_linea(l)["servida"].nulo());
}

TEST_F(Hosteleria, ServirGuardaLaPrimeraHora) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    const std::int64_t menu = linea(id, "MENU");
    const std::int64_t cana = linea(id, "CANA", 2);
    // CANA has a destination, so it must be sent before it is served. MENU, just below, has none
    // and can be served at once.
    EXPECT_EQ(frase_de([&] { hosteleria::servir(cana, admin()); }), "Envía primero la comanda");

    hosteleria::servir(menu, admin());
    EXPECT_EQ(fila_linea(menu)["servida"].texto(), "2025-03-01 10:00:00");
    pruebas::fijar_hora("2025-03-01 10:05:00");
    // Serving again five minutes later is accepted and logged a second time, but the line keeps
    // its first hour, 10:00.
    hosteleria::servir(menu, admin());
    EXPECT_EQ(fila_linea(menu)["servida"].texto(), "2025-03-01 10:00:00");
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_registro WHERE accion = 'hosteleria-servir' AND detalle = ?",
                     {QStringLiteral("Mesa 3 · 1 x Menú")}),
              2);

    // An empty served time never counted as served: serving fills it.
    hosteleria::enviar(id);
    poner("servida", "", cana);
    hosteleria::servir(cana, admin());
    EXPECT_EQ(fila_linea(cana)["servida"].texto(), "2025-03-01 10:05:00");
    EXPECT_EQ(hosteleria::_estado(id).estado, "Pendiente de cobro");
    EXPECT_EQ(ultimo_registro("hosteleria-servir"), "Mesa 3 · 2 x Caña");
}

TEST_F(Hosteleria, ComensalesLeidosComoNumeroEntero) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    struct Caso {
        util::Entrada comensales;
        std::optional<long long> guardado;  // none: refused
    };
    // Numbers lose their fraction, so 2.9 is stored as 2, while text must be a whole number: " 12
    // " passes and "2.5" does not. No value and an empty text give 0, but a single space is
    // refused. The range is 0 to 999.
    const std::vector<Caso> casos = {
        {std::monostate{}, 0}, {QString(), 0}, {0.0, 0}, {QStringLiteral("7"), 7}, {QStringLiteral(" 12 "), 12},
        {2.9, 2}, {999.0, 999}, {QStringLiteral("999"), 999}, {QStringLiteral("abc"), std::nullopt},
        {-1.0, std::nullopt}, {QStringLiteral("-1"), std::nullopt}, {1000.0, std::nullopt},
        {QStringLiteral("2.5"), std::nullopt}, {QStringLiteral(" "), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const Caso& c : casos) {
        // Back to NULL before each case, so that a refused value can be told from one left by the
        // case before.
        db::ejecutar("UPDATE tpv_cuenta SET comensales = NULL WHERE id = ?", {id});
        const QString frase = frase_de([&] { hosteleria::datos(id, c.comensales, std::nullopt, admin()); });
        if (c.guardado) {
            EXPECT_EQ(frase, "");
            EXPECT_EQ(fila_cuenta(id)["comensales"].entero_o_nulo(), *c.guardado);
        } else {
            EXPECT_EQ(frase, "Comensales no válidos");
            EXPECT_TRUE(fila_cuenta(id)["comensales"].nulo());
        }
    }
}

TEST_F(Hosteleria, DatosDeLaCuenta) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3, empleado());
    // Whoever changes the data becomes responsible for the ticket: it was opened by luis and
    // passes to ana. The row keeps the nick, the log entry the name.
    hosteleria::datos(id, QStringLiteral("4"), QStringLiteral(" sin sal "), admin());
    db::Fila c = fila_cuenta(id);
    EXPECT_EQ(c["comensales"].entero(), 4);
    EXPECT_EQ(c["responsable"].texto(), "ana");
    EXPECT_EQ(c["nota_cocina"].texto(), "sin sal");
    EXPECT_EQ(ultimo_registro("hosteleria-datos"), "Mesa 3 · 4 comensales · Responsable: Ana");

    // Once a line went out, diners still change but the note stays.
    linea(id, "CANA");
    hosteleria::enviar(id);
    // The note is trimmed before it is compared with the stored one, so this counts as the same
    // note and the new number of diners is accepted.
    hosteleria::datos(id, QStringLiteral("5"), QStringLiteral("  sin sal\t"), empleado());
    EXPECT_EQ(fila_cuenta(id)["comensales"].entero(), 5);
    EXPECT_EQ(fila_cuenta(id)["responsable"].texto(), "luis");
    const long long registro = filas("tpv_registro");
    // Leaving the note out means erasing it, which is a change as well. The refusal covers the
    // whole call: the diners stay at 5, not 6, and luis stays responsible.
    for (const std::optional<QString>& otra : {std::optional<QString>(QStringLiteral("con sal")), std::optional<QString>()})
        EXPECT_EQ(frase_de([&] { hosteleria::datos(id, QStringLiteral("6"), otra, admin()); }),
                  "La comanda ya se envió; no se puede cambiar su nota");
    c = fila_cuenta(id);
    EXPECT_EQ(c["comensales"].entero(), 5);
    EXPECT_EQ(c["responsable"].texto(), "luis");
    EXPECT_EQ(filas("tpv_registro"), registro);

    // No note before and none now: nothing changes.
    const std::int64_t otra = ventas::abrir_cuenta(std::nullopt, 5);
    linea(otra, "CANA");
    hosteleria::enviar(otra);
    // The blank note becomes no note, which equals the stored NULL, so the sent line does not
    // block the call.
    EXPECT_NO_THROW(hosteleria::datos(otra, QString(), QStringLiteral("  "), admin()));
    EXPECT_TRUE(fila_cuenta(otra)["nota_cocina"].nulo());
    EXPECT_EQ(fila_cuenta(otra)["comensales"].entero_o_nulo(), 0);

    EXPECT_EQ(frase_de([] { hosteleria::datos(9999, QString(), std::nullopt, admin()); }), "Esa cuenta no existe");
}

TEST_F(Hosteleria, PartesSumanElTotalEnCentimos) {
    struct Caso {
        double total;
        long long personas;
        std::vector<double> esperado;
    };
    // Amounts are split in whole cents and the spare ones go to the first people: 1000 cents among
    // 3 give 333 each and 1 left over, so 3.34, 3.33 and 3.33. The total is rounded to cents
    // first, with 0.125 taken as 12 cents and 0.135 as 14.
    const std::vector<Caso> casos = {
        {10.00, 3, {3.34, 3.33, 3.33}},
        {0.0, 2, {0.0, 0.0}},
        {0.125, 2, {0.06, 0.06}},
        {0.135, 2, {0.07, 0.07}},
        {0.05, 4, {0.02, 0.01, 0.01, 0.01}},
        {100.0, 100, std::vector<double>(100, 1.0)},
    };
    for (const Caso& c : casos) EXPECT_EQ(hosteleria::partes(c.total, c.personas), c.esperado) << c.total;

    for (const double total : {0.01, 7.77, 19.99, 123.45, 1000.01})
        for (long long personas = 2; personas <= 100; ++personas) {
            long long suma = 0;
            // Each part is turned back into whole cents before adding, since summing the decimals
            // could drift and hide or fake a lost cent.
            for (const double p : hosteleria::partes(total, personas)) suma += std::llround(p * 100);
            EXPECT_EQ(suma, std::llround(total * 100)) << total << " / " << personas;
        }

    // People outside 2 to 100, a negative total, one that is not a number and one too large to
    // count in cents all get the same sentence.
    for (const auto& [total, personas] : std::vector<std::pair<double, long long>>{
             {10, 1}, {10, 101}, {10, 0}, {-0.01, 2}, {std::nan(""), 2}, {1e300, 2}})
        EXPECT_EQ(frase_de([&] { hosteleria::partes(total, personas); }), "Número de personas no válido (de 2 a 100)")
            << total << " / " << personas;
}

// --- moving a line --------------------------------------------------------------------------

TEST_F(Hosteleria, TrasladarAMesaNoValida) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    const std::int64_t l = linea(id, "CANA");
    // Table 3 is where the line already is, 99 does not exist, and the last case names no table.
    for (const auto mesa : {std::optional<std::int64_t>(3), std::optional<std::int64_t>(99), std::optional<std::int64_t>()})
        EXPECT_EQ(frase_de([&] { hosteleria::trasladar(l, mesa, admin()); }), "Mesa destino no válida");
    EXPECT_EQ(frase_de([] { hosteleria::trasladar(9999, 5, admin()); }), "Selecciona una línea pendiente de esta cuenta");
    EXPECT_EQ(fila_linea(l)["idcuenta"].entero(), id);
    // A refused move must not leave a new ticket behind on the target table.
    EXPECT_EQ(filas("tpv_cuenta"), 1);
}

TEST_F(Hosteleria, TrasladarUnaLineaEnviadaDeBarraAMesa) {
    const std::int64_t barra = ventas::abrir_cuenta();
    const std::int64_t l = linea(barra, "CANA", 2);
    hosteleria::enviar(barra);
    hosteleria::servir(l, admin());
    // Drops the order printed when the line was sent, so that the queue checked below holds only
    // what the move adds.
    db::ejecutar("DELETE FROM tpv_impresion");
    const db::Fila antes = fila_linea(l);

    hosteleria::trasladar(l, 5, empleado());
    const db::Fila despues = fila_linea(l);
    const std::int64_t nueva = despues["idcuenta"].entero();
    EXPECT_NE(nueva, barra);
    EXPECT_EQ(fila_cuenta(nueva)["idmesa"].entero(), 5);
    EXPECT_EQ(fila_cuenta(nueva)["responsable"].texto(), "luis");
    // The move changes the ticket of the same row instead of making a new line, so price, hour and
    // marks travel with it. A served line is not served again at its new table.
    for (const char* columna : {"cantidad", "pvp", "enviada", "servida", "destino", "referencia"})
        EXPECT_EQ(despues[columna], antes[columna]) << columna;
    EXPECT_TRUE(despues["nota_cocina"].nulo());
    // Losing its last line does not close the source ticket.
    EXPECT_EQ(fila_cuenta(barra)["abierta"].entero(), 1);

    const QString trayecto = QStringLiteral("Barra #%1 → Mesa 5").arg(barra);
    const auto c = cola();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].first, "barra");
    // The bar already has the original order, so a sent line prints a notice with the route,
    // telling the staff where the drinks belong now.
    EXPECT_EQ(c[0].second, QStringList({"BARRA", "Traslado " + trayecto, "10:00", "2 x Caña"}));
    EXPECT_EQ(ultimo_registro("hosteleria-trasladar"), "2 x Caña: " + trayecto);
    EXPECT_EQ(hosteleria::_estado(nueva).estado, "Pendiente de cobro");
    EXPECT_EQ(hosteleria::_estado(barra).estado, "Abierta sin consumiciones");
}

TEST_F(Hosteleria, TrasladarSeUneALaCuentaAbiertaDeLaMesa) {
    const std::int64_t origen = ventas::abrir_cuenta(std::nullopt, 3);
    const std::int64_t abierta = ventas::abrir_cuenta(std::nullopt, 5);
    const std::int64_t a = linea(origen, "CANA");
    hosteleria::trasladar(a, 5, admin());
    EXPECT_EQ(fila_linea(a)["idcuenta"].entero(), abierta);

    // A parked ticket on the target table is never used.
    const std::int64_t aparcada = ventas::abrir_cuenta(std::nullopt, 7);
    linea(aparcada, "CAFE");
    ventas::apartar(aparcada, QStringLiteral("Juan"));
    const std::int64_t b = linea(origen, "MENU");
    // Table 7 has only a parked ticket, so the move opens a second one there, with the person who
    // moves the line as responsible.
    hosteleria::trasladar(b, 7, admin());
    const std::int64_t nueva = fila_linea(b)["idcuenta"].entero();
    EXPECT_NE(nueva, aparcada);
    EXPECT_EQ(fila_cuenta(nueva)["idmesa"].entero(), 7);
    EXPECT_EQ(fila_cuenta(nueva)["responsable"].texto(), "ana");
    EXPECT_EQ(ultimo_registro("hosteleria-trasladar"), "1 x Menú: Mesa 3 → Mesa T1");
}

TEST_F(Hosteleria, TrasladarLlevaLaNotaDelPedidoDeOrigen) {
    struct Caso {
        const char* ref;
        bool enviar;
        std::optional<const char*> nota_linea, nota_pedido, nota_final;
        bool orden;
    };
    // A notice is printed only for a line that was sent and has a destination: the third case was
    // not sent and the fourth has none. The ticket's note is added to the line's own after " · ",
    // or stands alone as "Pedido origen: sin sal" when the line had none.
    const std::vector<Caso> casos = {
        {"TOST", true, std::nullopt, std::nullopt, std::nullopt, true},
        {"TOST", true, std::nullopt, "sin sal", "Pedido origen: sin sal", true},
        {"TOST", false, "sin hielo", "alergia al gluten", "sin hielo · Pedido origen: alergia al gluten", false},
        {"MENU", true, "sin hielo", std::nullopt, "sin hielo", false},
    };
    for (const Caso& c : casos) {
        db::ejecutar("DELETE FROM tpv_impresion");
        const std::int64_t origen = ventas::abrir_cuenta(std::nullopt, 3);
        const std::int64_t l = linea(origen, c.ref);
        // Both notes are written before sending, because a sent line no longer accepts them.
        if (c.nota_linea) hosteleria::nota_linea(l, QString::fromUtf8(*c.nota_linea), admin());
        if (c.nota_pedido) hosteleria::datos(origen, QString(), QString::fromUtf8(*c.nota_pedido), admin());
        if (c.enviar) hosteleria::enviar(origen);
        db::ejecutar("DELETE FROM tpv_impresion");

        hosteleria::trasladar(l, 5, admin());
        const db::Valor nota = fila_linea(l)["nota_cocina"];
        EXPECT_EQ(nota.texto_o_nulo(), c.nota_final ? std::optional<QString>(QString::fromUtf8(*c.nota_final))
                                                    : std::nullopt);
        const auto cola_ = cola();
        ASSERT_EQ(cola_.size(), c.orden ? 1u : 0u);
        if (c.orden) {
            EXPECT_EQ(cola_[0].first, "cocina");
            EXPECT_EQ(cola_[0].second.last(), "1 x " + hosteleria::_texto_comanda("Tostada", nota.texto()));
            // The note of the source ticket reaches the new table inside the line's text, not as a
            // note that would apply to everything ordered there.
            EXPECT_FALSE(cola_[0].second.join('|').contains("NOTA PEDIDO"));
        }
        db::ejecutar("DELETE FROM tpv_cuenta");
    }
}

TEST_F(Hosteleria, TrasladarQueFallaAMitadNoDejaNada) {
    const std::int64_t origen = ventas::abrir_cuenta(std::nullopt, 3);
    const std::int64_t l = linea(origen, "TOST");
    hosteleria::datos(origen, QString(), QStringLiteral("sin sal"), admin());
    hosteleria::enviar(origen);
    const long long cola_antes = filas("tpv_impresion");
    const long long registro_antes = filas("tpv_registro");
    // The whole row is kept, so the comparison after the failure covers each column and not just
    // the ticket it belongs to.
    const db::Fila antes = fila_linea(l);

    // The audit entry, the last write of the move, fails after the new ticket, the order and the line.
    db::ejecutar("CREATE TEMP TRIGGER falla BEFORE INSERT ON tpv_registro "
                 "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
    // ABORT undoes only the statement that failed. The new ticket, the notice and the moved line
    // vanish only if the whole move runs in one transaction, and that is what the following checks
    // prove.
    EXPECT_THROW(hosteleria::trasladar(l, 5, admin()), db::ErrorBD);
    EXPECT_EQ(fila_linea(l).valores(), antes.valores());
    EXPECT_EQ(filas("tpv_cuenta"), 1);
    EXPECT_EQ(filas("tpv_impresion"), cola_antes);
    EXPECT_EQ(filas("tpv_registro"), registro_antes);
    // The second table of the zone is table 5, the target: it must look free, with no empty ticket
    // occupying it.
    EXPECT_EQ(hosteleria::sala()[0].mesas[1].estado, "Libre");

    db::ejecutar("DROP TRIGGER falla");
    // The same move works once the trigger is gone, so the failed attempt left neither an open
    // transaction nor a half-made state in its way.
    hosteleria::trasladar(l, 5, admin());
    EXPECT_EQ(filas("tpv_cuenta"), 2);
}

}  // namespace
