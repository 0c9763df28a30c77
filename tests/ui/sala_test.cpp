// The room view of a restaurant: zone tabs, table tiles and their states, opening a table's
// ticket on the sale screen, the bottom bar and the refresh timer.
#include "base_ui.h"

#include "tpv/hosteleria.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/sala.h"
#include "tpv/ui/venta.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace tpv;
using namespace tpv::ui;

namespace {

// Reads the text of the window's floating notice. The pointer is used unchecked, so the window
// must already own an Alerta; a notice raised earlier in the same test may still be what is read.
QString aviso(VentanaPrincipal& v) { return v.findChild<comun::Alerta*>()->text(); }

// The ticket the sale screen was asked to show.
std::optional<std::int64_t> cuenta_en_venta(VentanaPrincipal& v) {
    // The static cast relies on the view named "tpv" being a VentaVista. The result is optional
    // because the sale screen may hold no ticket at all.
    return static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")))->idcuenta;
}

// The texts of a layout's buttons, in layout order. A stretch has no widget, so the cast gives
// null and the item is skipped; that lets a row ending in a stretch be compared with a plain list
// of captions.
QStringList textos(QLayout* lay) {
    QStringList r;
    for (int i = 0; i < lay->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(lay->itemAt(i)->widget())) r << b->text();
    return r;
}

// The search is recursive and follows the order in which the labels became children, so the lists
// compared below depend on the order in which a tile creates its labels.
QStringList etiquetas(QWidget* w) {
    QStringList r;
    for (auto* l : w->findChildren<QLabel*>()) r << l->text();
    return r;
}

// Finds a table's id by its visible name across the zones. The first match wins, and 0 comes back
// when no table has that name.
std::int64_t mesa(const QString& nombre) {
    for (const auto& z : negocio::zonas())
        for (const auto& m : z.mesas)
            if (m.nombre == nombre) return m.id;
    return 0;
}

// Looks among the tiles now inside the scroll area, so a table of a zone that is not selected
// gives null. The tests call it again after going back to the room, as a paint may have replaced
// the tiles.
BotonMesa* tile(SalaVista* s, std::int64_t idmesa) {
    for (auto* b : s->scroll->widget()->findChildren<BotonMesa*>())
        if (b->idmesa == idmesa) return b;
    return nullptr;
}

// Counts rows with no filter, so parked and empty tickets count too. The tests compare it before
// and after a tap to learn whether a ticket was created.
long long cuentas() { return db::uno(QStringLiteral("SELECT COUNT(*) FROM tpv_cuenta"))->valores()[0].entero(); }

// The reference of the product at position i of the installed list. A position past the end throws
// from at() instead of giving an empty reference.
QString referencia(int i) { return negocio::productos().at(static_cast<std::size_t>(i))["referencia"].texto(); }

}  // namespace

// Each test starts from a freshly installed restaurant and builds its own window as a local
// variable, so the window is gone before cleanup() drops the environment under it.
class SalaTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;
    // Signed in with the nick "admin" but shown as "Ana": tickets store the nick in responsable,
    // while the tiles show the name.
    negocio::Operador ana;

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    // The order matters: the installation needs the environment, and the sign-in needs the user
    // that the installation creates. The register is left closed, which the test about opening it
    // relies on.
    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        pruebas::instalar(QStringLiteral("restaurante"));
        ana = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
    }
    void cleanup() { entorno.reset(); }

    // The cases sit on both sides of each change of text. Minutes are cut, not rounded, so 119 s
    // is still "1 min"; they are not turned into hours, so 7200 s is "120 min". A negative time,
    // as after a clock set back, reads like zero, and no time at all gives an empty text.
    void tiempo_del_ticket_data() {
        QTest::addColumn<std::optional<std::int64_t>>("segundos");
        QTest::addColumn<QString>("texto");
        QTest::newRow("nada") << std::optional<std::int64_t>() << "";
        QTest::newRow("negativo") << std::optional<std::int64_t>(-5) << "menos de 1 min";
        QTest::newRow("0") << std::optional<std::int64_t>(0) << "menos de 1 min";
        QTest::newRow("59") << std::optional<std::int64_t>(59) << "menos de 1 min";
        QTest::newRow("60") << std::optional<std::int64_t>(60) << "1 min";
        QTest::newRow("119") << std::optional<std::int64_t>(119) << "1 min";
        QTest::newRow("dos horas") << std::optional<std::int64_t>(7200) << "120 min";
    }
    void tiempo_del_ticket() {
        // The type and the name must match the column declared in the data function exactly, or
        // the fetch aborts the test.
        QFETCH(std::optional<std::int64_t>, segundos);
        QFETCH(QString, texto);
        QCOMPARE(sala::_tiempo(segundos), texto);
    }

    void columnas_segun_ancho() {
        // The widths agree with one column per 170 px and no fewer than two: 510 / 170 = 3, 509
        // falls to 2, 1366 / 170 gives 8, and 339 would give 1 but is raised to 2. A width of 0,
        // as before a first layout, gives 5 instead of the minimum.
        const std::pair<int, int> casos[] = {{0, 5}, {339, 2}, {509, 2}, {510, 3}, {1366, 8}};
        for (const auto& [ancho, cols] : casos) QCOMPARE(sala::columnas(ancho), cols);
    }

    void pestanas_mesas_y_barra() {
        // The tickets are set up before the window exists, so the first paint of the room already
        // has to show them. This one has lines and guests at table 2.
        const auto ocupada = ventas::abrir_cuenta(std::nullopt, mesa(QStringLiteral("2")), ana);
        ventas::anadir_linea(ocupada, referencia(0), 2, std::nullopt);
        hosteleria::datos(ocupada, 4.0, std::nullopt, ana);
        const auto barra = ventas::abrir_cuenta();
        ventas::anadir_linea(barra, referencia(1), 1, std::nullopt);
        ventas::abrir_cuenta();  // an empty bar ticket gets no button
        // A ticket of table T1 that is then parked. It must show up in the count of "Aplazados"
        // and leave its table free, so the Terraza tab still says 0 occupied.
        const auto aparcada = ventas::abrir_cuenta(std::nullopt, mesa(QStringLiteral("T1")), ana);
        ventas::anadir_linea(aparcada, referencia(2), 1, std::nullopt);
        ventas::apartar(aparcada, QStringLiteral("Luis"));

        VentanaPrincipal v;
        v.show();
        v.operador = ana;
        v.ir(QStringLiteral("sala"));
        auto* s = static_cast<SalaVista*>(v.vista(QStringLiteral("sala")));
        QCOMPARE(textos(s->pestanas), (QStringList{"Salón · 7 libres / 1 ocupadas", "Terraza · 4 libres / 0 ocupadas"}));
        // With no zone chosen yet, the first tab is the selected one.
        QCOMPARE(qobject_cast<QPushButton*>(s->pestanas->itemAt(0)->widget())->property("clase").toString(), "sel");
        // A tab that is not selected has no "clase" property at all, which is stricter than having
        // an empty one.
        QVERIFY(!qobject_cast<QPushButton*>(s->pestanas->itemAt(1)->widget())->property("clase").isValid());
        // Just the tables of the selected zone are painted: the 7 free and 1 occupied of Salón,
        // without the 4 of Terraza.
        QCOMPARE(s->scroll->widget()->findChildren<BotonMesa*>().size(), 8);

        BotonMesa* dos = tile(s, mesa(QStringLiteral("2")));
        QVERIFY(dos->ocupada);
        // Taken from the same service the tile uses, so the test does not depend on the prices of
        // the installed products.
        const double total = ventas::total_cuenta(ocupada);
        QCOMPARE(etiquetas(dos), (QStringList{"2", util::eur(total), "● Pendiente de servir",
                                              "menos de 1 min · Ana · 4 comensales"}));
        QVERIFY(dos->styleSheet().contains("background: rgba(251,191,36,0.14)"));
        // Its texts never ask for more width than a tile of a wide screen's grid (about 160 px).
        QVERIFY(dos->minimumSizeHint().width() < 140);
        BotonMesa* uno = tile(s, mesa(QStringLiteral("1")));
        QVERIFY(!uno->ocupada);
        QCOMPARE(etiquetas(uno), (QStringList{"1", "○ Libre"}));
        QVERIFY(uno->styleSheet().contains("background: rgba(34,197,94,0.08)"));

        // Fixed buttons surround one button for each open bar ticket that has lines. The ticket of
        // table 2 is absent because it belongs to a table, and the parked one is just counted.
        QCOMPARE(textos(s->barras), (QStringList{"Barra rápida", QStringLiteral("Barra #%1 · ").arg(barra) +
                                                                     util::eur(ventas::total_cuenta(barra)),
                                                 "Aplazados (1)", "Tickets"}));

        // The other zone's tab: its tables, and the parked table counts as free.
        qobject_cast<QPushButton*>(s->pestanas->itemAt(1)->widget())->click();
        // The selection is kept as the zone's id, not as the tab's position. The tabs are fetched
        // from the layout again below because the click repaints the view.
        QCOMPARE(s->zona_sel, std::optional<std::int64_t>(negocio::zonas().at(1).id));
        QCOMPARE(qobject_cast<QPushButton*>(s->pestanas->itemAt(1)->widget())->property("clase").toString(), "sel");
        QCOMPARE(s->scroll->widget()->findChildren<BotonMesa*>().size(), 4);
        QVERIFY(!tile(s, mesa(QStringLiteral("T1")))->ocupada);

        // Bottom-bar buttons lead to their screens.
        pruebas::boton_de(s, QStringLiteral("Aplazados (1)"))->click();
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("aplazados")));
        v.ir(QStringLiteral("sala"));
        QCOMPARE(s->zona_sel, std::optional<std::int64_t>(negocio::zonas().at(1).id));  // kept between visits
        pruebas::boton_de(s, QStringLiteral("Barra #%1 · ").arg(barra) + util::eur(ventas::total_cuenta(barra)))->click();
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("tpv")));
        QCOMPARE(cuenta_en_venta(v), std::optional<std::int64_t>(barra));
        v.ir(QStringLiteral("sala"));
        pruebas::boton_de(s, QStringLiteral("Barra rápida"))->click();
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("tpv")));
        QVERIFY(cuenta_en_venta(v) && *cuenta_en_venta(v) != barra);  // a new, empty ticket
    }

    void tocar_una_mesa_abre_su_ticket() {
        // A second employee is needed so that the one who taps differs from the one who opened the
        // tickets; otherwise an overwritten waiter would go unnoticed. The nick "emp-luis" used
        // below is made from this name.
        negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("5678"));
        const auto abierta = ventas::abrir_cuenta(std::nullopt, mesa(QStringLiteral("3")), ana);
        const auto aparcada = ventas::abrir_cuenta(std::nullopt, mesa(QStringLiteral("4")), ana);
        ventas::anadir_linea(aparcada, referencia(2), 1, std::nullopt);
        ventas::apartar(aparcada, QStringLiteral("Marta"));

        VentanaPrincipal v;
        v.show();
        v.operador = negocio::identificar(QStringLiteral("emp-luis"), QStringLiteral("5678"));
        v.ir(QStringLiteral("sala"));
        auto* s = static_cast<SalaVista*>(v.vista(QStringLiteral("sala")));
        // Taken once the room is on screen, so that the comparisons below measure the taps alone.
        const long long antes = cuentas();

        // An occupied table: that very ticket, its waiter unchanged, nothing created.
        tile(s, mesa(QStringLiteral("3")))->click();
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("tpv")));
        QCOMPARE(cuenta_en_venta(v), std::optional<std::int64_t>(abierta));
        QCOMPARE(cuentas(), antes);
        QCOMPARE(db::uno("SELECT responsable FROM tpv_cuenta WHERE id = ?", {abierta})->valores()[0].texto(), "admin");

        // A table whose only ticket is parked is free: a new ticket for the one who taps.
        v.ir(QStringLiteral("sala"));
        tile(s, mesa(QStringLiteral("4")))->click();
        const auto nueva = cuenta_en_venta(v);
        QVERIFY(nueva && *nueva != aparcada);
        QCOMPARE(cuentas(), antes + 1);
        const auto fila = db::uno("SELECT idmesa, responsable, apartada FROM tpv_cuenta WHERE id = ?", {*nueva});
        QCOMPARE((*fila)["idmesa"].entero(), mesa(QStringLiteral("4")));
        QCOMPARE((*fila)["responsable"].texto(), "emp-luis");

        // Nobody signed in: the new ticket has no waiter.
        v.operador.reset();
        v.ir(QStringLiteral("sala"));
        tile(s, mesa(QStringLiteral("5")))->click();
        QVERIFY(db::uno("SELECT responsable FROM tpv_cuenta WHERE id = ?", {*cuenta_en_venta(v)})
                    ->valores()[0]
                    .nulo());

        // A table deleted after the paint: the notice, and the room view stays.
        v.ir(QStringLiteral("sala"));
        // The tile is kept while its table is deleted through the service, which does not repaint
        // the room. The button therefore still carries the id of a table that is gone, as when
        // another till deletes it.
        BotonMesa* seis = tile(s, mesa(QStringLiteral("6")));
        negocio::borrar_mesa(seis->idmesa);
        const long long total = cuentas();
        seis->click();
        QCOMPARE(aviso(v), QStringLiteral("Esa mesa no existe"));
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("sala")));
        QCOMPARE(cuentas(), total);
    }

    // With the register still closed, the table tapped is the ticket left on screen once it opens.
    void la_mesa_sigue_tras_abrir_la_caja() {
        ventas::abrir_cuenta();  // an empty bar ticket, which the sale screen would otherwise reuse
        VentanaPrincipal v;
        v.show();
        v.operador = ana;
        v.ir(QStringLiteral("sala"));
        auto* s = static_cast<SalaVista*>(v.vista(QStringLiteral("sala")));
        tile(s, mesa(QStringLiteral("2")))->click();
        auto* venta = static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")));
        QVERIFY(venta->caja_cerrada->isVisible());
        // Noted before the register opens, to compare with the ticket shown afterwards: opening it
        // refreshes the sale screen, which must keep this ticket and not fall back on the empty
        // bar one.
        const auto de_la_mesa = cuenta_en_venta(v);
        pruebas::boton_de(venta->caja_cerrada, QStringLiteral("Abrir caja"))->click();
        QVERIFY(ventas::caja_abierta());
        QCOMPARE(cuenta_en_venta(v), de_la_mesa);
        QCOMPARE(venta->tk_nombre->text(), QStringLiteral("MESA 2"));
    }

    void sin_zonas_y_zona_vacia() {
        // Deletes the tables but leaves the zones, so the tabs remain with zero counts.
        db::ejecutar("DELETE FROM tpv_mesa");
        VentanaPrincipal v;
        v.show();
        auto* s = static_cast<SalaVista*>(v.vista(QStringLiteral("sala")));
        v.ir(QStringLiteral("sala"));
        QCOMPARE(textos(s->pestanas), (QStringList{"Salón · 0 libres / 0 ocupadas", "Terraza · 0 libres / 0 ocupadas"}));
        QVERIFY(etiquetas(s->scroll->widget()).isEmpty());  // an empty zone shows no text

        // With no zones left there is nothing to move the selection to, so a paint leaves the old
        // id in place; it is replaced once there are zones again.
        const auto elegida = s->zona_sel;
        db::ejecutar("DELETE FROM tpv_zona");
        s->pintar();
        QCOMPARE(s->pestanas->count(), 1);  // only the stretch
        QCOMPARE(etiquetas(s->scroll->widget()), QStringList{"No hay mesas. Créalas en Configuración → Mesas."});
        QCOMPARE(s->zona_sel, elegida);
        QCOMPARE(textos(s->barras), (QStringList{"Barra rápida", "Aplazados (0)", "Tickets"}));

        // The selected zone deleted: the next paint moves to the first one.
        const auto z1 = negocio::crear_zona(QStringLiteral("Patio"));
        negocio::crear_zona(QStringLiteral("Comedor"));
        s->pintar();
        QCOMPARE(s->zona_sel, std::optional<std::int64_t>(z1));
    }

    void el_reloj_solo_corre_a_la_vista() {
        VentanaPrincipal v;
        v.show();
        auto* s = static_cast<SalaVista*>(v.vista(QStringLiteral("sala")));
        // Getting the view does not start its timer; going to it does, and leaving it stops it.
        QVERIFY(!s->t->isActive());
        v.ir(QStringLiteral("sala"));
        QVERIFY(s->t->isActive());
        // In milliseconds: the room is painted again every 15 seconds, not once.
        QCOMPARE(s->t->interval(), 15000);
        QVERIFY(!s->t->isSingleShot());
        v.ir(QStringLiteral("menu"));
        QVERIFY(!s->t->isActive());

        // A paint that fails on entry shows the notice and leaves the timer stopped.
        db::ejecutar("ALTER TABLE tpv_zona RENAME TO tpv_zona_x");
        // Renaming the table makes the paint's query fail without losing its rows. Starting the
        // timer regardless would repeat the failure every 15 seconds. The text after the prefix is
        // the database's own, so just the prefix is compared.
        v.ir(QStringLiteral("sala"));
        QVERIFY(aviso(v).startsWith("No se pudo completar: "));
        QVERIFY(!s->t->isActive());
        db::ejecutar("ALTER TABLE tpv_zona_x RENAME TO tpv_zona");
    }
};

QTEST_MAIN(SalaTest)
#include "sala_test.moc"
