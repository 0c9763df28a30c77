// The sale screen on the example data of a shop and a bar: closed register, product taps,
// categories, scanning and weighing, line editing, charging, open, parked and deleted
// tickets, and the bar's orders, notes, diners and tables.
#include "base_ui.h"

#include "tpv/negocio.h"
#include "tpv/hosteleria.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/venta.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>

#include <nlohmann/json.hpp>

using namespace tpv;
using namespace tpv::ui;

namespace {

// The product buttons of the grid, in grid order.
QList<QPushButton*> botones_producto(VentaVista* s) {
    QList<QPushButton*> r;
    // Layout items that hold no push button, such as a spacer or a hint label, fail the cast and
    // are left out, so a category that shows just a hint gives an empty list rather than a null
    // entry.
    for (int i = 0; i < s->prods->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(s->prods->itemAt(i)->widget())) r << b;
    return r;
}

// The name label of a product button (the one before the price; a picture or letter may go first).
QLabel* nombre_de(QPushButton* b) {
    // findChildren() lists the labels in child order with the price last, so the name is at size()
    // - 2. A button with fewer than two labels would make the index negative.
    const QList<QLabel*> l = b->findChildren<QLabel*>();
    return l.at(l.size() - 2);
}

// Turns a category's description into its code by scanning the catalogue; the first match wins and
// an unknown name gives an empty string.
QString familia(const QString& nombre) {
    for (const auto& f : negocio::familias())
        if (f["descripcion"].texto() == nombre) return f["codfamilia"].texto();
    return {};
}

// The tiles of a catalogue column that its visible part shows only in part, and how many it shows whole.
std::pair<QStringList, int> cortadas(QScrollArea* area) {
    QStringList r;
    int enteras = 0;
    // The viewport's own rectangle starts at 0,0, so it is in the same coordinates as the tile
    // positions mapped to the viewport below.
    const QRect vista = area->viewport()->rect();
    for (auto* b : area->widget()->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        // Hidden buttons keep an old geometry, which would count as a cut or whole tile that
        // nobody sees.
        if (b->isHidden()) continue;
        const QRect g(b->mapTo(area->viewport(), QPoint(0, 0)), b->size());
        // A tile falls in one of three cases: wholly inside is counted, partly inside is reported,
        // and wholly scrolled out of view is neither.
        if (vista.contains(g))
            ++enteras;
        else if (vista.intersects(g)) {
            // The report joins the button's own text with that of its labels, because a tile may
            // carry its words in either. It ends up in the failure message together with the
            // tile's position, its size and the size of the view.
            QStringList textos{b->text()};
            for (auto* l : b->findChildren<QLabel*>()) textos << l->text();
            r << QStringLiteral("«%1» en %2,%3 %4×%5 de %6×%7")
                     .arg(textos.join(u' ').trimmed())
                     .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).arg(vista.width()).arg(vista.height());
        }
    }
    return {r, enteras};
}

// Finds a category tile by its label text. A name broken over two lines matches once its line
// break is read as a space, and a tile ending in " ›" matches the plain name too. The result is
// null when the category is not at the level shown, so callers first have to be at the right
// level.
QPushButton* boton_familia(VentaVista* s, const QString& nombre) {
    for (int i = 0; i < s->fams->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(s->fams->itemAt(i)->widget()))
            for (auto* l : b->findChildren<QLabel*>())
                if (const QString t = l->text().replace(u'\n', u' '); t == nombre || t == nombre + " ›") return b;
    return nullptr;
}

}  // namespace

// Drives the real main window against a database of its own. Qt Test calls init() and cleanup()
// around each test and each data row, so a test starts from a freshly installed shop with its
// administrator signed in and the register closed. Tests then act through taps and keys, or
// through the services directly, and compare the screen with what the services stored.
class VentaTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;
    // Declared after the environment so that it is destroyed before it; cleanup() keeps the same
    // order by hand.
    std::unique_ptr<VentanaPrincipal> v;
    // Borrowed from the window, which owns the view. It dangles once the window is reset, until
    // instalar() sets it again.
    VentaVista* s = nullptr;

    // Fills the example business, then builds the window over it, and signs in last because the
    // operator is kept in the window. It needs a fresh environment in place, so callers create one
    // just before.
    void instalar(const QString& tipo) {
        negocio::instalar(QStringLiteral("Tienda Sol S.L."), QStringLiteral("B12345674"),
                          QStringLiteral("Calle Mayor 1"), QStringLiteral("Ana"), QStringLiteral("1234"), tipo);
        v = std::make_unique<VentanaPrincipal>();
        v->resize(1366, 768);
        v->show();
        s = static_cast<VentaVista*>(v->vista(QStringLiteral("tpv")));
        // QVERIFY returns from this helper alone: a failure is recorded, but the test that called
        // it still goes on. The cast above is static, so this check catches a null view and not
        // one of another type.
        QVERIFY(s);
        v->operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
    }
    // Opens the register with a float of zero and enters the sale screen on a new ticket. The
    // register goes first, since with it closed the screen shows the opening card in place of the
    // ticket.
    void abrir_y_entrar() {
        ventas::abrir_caja(0.0, *v->operador);
        v->ir(QStringLiteral("tpv"), {.nuevo = true});
        QVERIFY(s->tk->isVisible());
        // The first category with products sold by the unit.
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() == 0) {
                // Picking the category of a product that is not weighed makes sure por_unidades()
                // has at least one button to tap afterwards.
                s->elegir_familia(p["codfamilia"].texto());
                break;
            }
    }
    // A bar with the register open; its first product for the kitchen and for the bar.
    std::pair<QString, QString> abrir_bar() {
        // init() has already set up a shop, so its window and its environment have to go before
        // the bar is installed. Pointers taken from the earlier window are stale after this call.
        cleanup();
        entorno = std::make_unique<pruebas::Entorno>();
        instalar(QStringLiteral("bar"));
        ventas::abrir_caja(0.0, *v->operador);
        QString cocina, barra;
        for (const auto& f : negocio::familias())
            for (const auto& p : negocio::productos())
                if (p["codfamilia"].texto() == f["codfamilia"].texto()) {
                    // Each reference is set once, while it is still empty, so it is the first
                    // match in category order. The destination belongs to the category and not to
                    // the product, hence the two nested loops.
                    if (cocina.isEmpty() && f["destino"].texto() == u"cocina") cocina = p["referencia"].texto();
                    if (barra.isEmpty() && f["destino"].texto() == u"barra") barra = p["referencia"].texto();
                }
        // QVERIFY expands to a plain return, which would not compile in a function that returns a
        // pair; the lambda gives it a void body. A failure is recorded and the pair is still
        // returned.
        [&] { QVERIFY(!cocina.isEmpty() && !barra.isEmpty()); }();
        return {cocina, barra};
    }
    // The last notice of the main window.
    QString aviso() const { return v->findChild<QLabel*>(QStringLiteral("alerta"))->text(); }
    // Searches the action buttons by text at the moment of the call. Null means that the button is
    // not offered, which several tests check, so a test that clicks the result relies on the
    // button being there.
    QPushButton* accion(const QString& texto) const { return pruebas::boton_de(s->botones, texto); }
    // Products sold by the unit in the grid.
    QList<QPushButton*> por_unidades() {
        // Weighed products are told apart by their price label, the last one, which ends in "/kg".
        // The list is built anew on each call, so an index refers to the grid as it is now and not
        // to buttons from before a repaint.
        QList<QPushButton*> r;
        for (auto* b : botones_producto(s))
            if (!b->findChildren<QLabel*>().last()->text().endsWith(QStringLiteral("/kg"))) r << b;
        return r;
    }

private slots:
    // Runs once, before the first init(), so that every window in these tests is built and
    // measured with the theme in place.
    void initTestCase() { pruebas::cargar_tema(); }
    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        instalar(QStringLiteral("comercio"));
    }
    void cleanup() {
        // The window goes while its environment still exists. Resetting an empty pointer does
        // nothing, so a test may call cleanup() itself and Qt Test may call it again afterwards.
        v.reset();
        entorno.reset();
    }

    void con_la_caja_cerrada_la_tarjeta_la_abre() {
        v->ir(QStringLiteral("tpv"), {.nuevo = true});
        QVERIFY(s->caja_cerrada->isVisible());
        QVERIFY(!s->tk->isVisible() && !s->catalogo->isVisible() && !s->botones->isVisible());
        // A second repaint must reuse or replace the opening card; if it added another, the count
        // of frames below would be 2.
        s->pintar();
        QCOMPARE(s->caja_cerrada->findChildren<QFrame*>(QStringLiteral("tarjeta")).size(), 1);
        auto* fondo = s->caja_cerrada->findChild<QLineEdit*>();
        QVERIFY(fondo);
        // Text that is no amount must leave the register closed and the field as typed, so the
        // cashier can correct it.
        fondo->setText(QStringLiteral("abc"));
        pruebas::boton_de(s->caja_cerrada, QStringLiteral("Abrir caja"))->click();
        QVERIFY(!ventas::caja_abierta());
        QCOMPARE(fondo->text(), QStringLiteral("abc"));  // a refused float stays typed
        // The comma is the decimal sign: 150,50 is stored as 150.5. This time Return in the field
        // does the work of the button, so both ways of opening are covered.
        fondo->setText(QStringLiteral("150,50"));
        QTest::keyClick(fondo, Qt::Key_Return);
        const auto caja = ventas::caja_abierta();
        QVERIFY(caja);
        QCOMPARE((*caja)["inicial"].real(), 150.5);
        QVERIFY(s->tk->isVisible() && !s->caja_cerrada->isVisible());
    }

    void sin_administrador_la_tarjeta_lo_pide() {
        // With nobody signed in, the card offers no field for the float, just the button that
        // leads to signing in as administrator.
        v->operador = std::nullopt;
        v->ir(QStringLiteral("tpv"), {.nuevo = true});
        QVERIFY(!s->caja_cerrada->findChild<QLineEdit*>());
        QVERIFY(pruebas::boton_de(s->caja_cerrada, QStringLiteral("Soy el administrador")));
    }

    void tres_productos_llenan_ticket_visor_y_total() {
        abrir_y_entrar();
        const auto prods = por_unidades();
        QVERIFY(prods.size() >= 2);
        prods.at(0)->click();
        prods.at(1)->click();
        prods.at(0)->click();  // joins the first line
        // Digits sent to the screen itself collect in its buffer, and the next product tap takes
        // them as its quantity. The second line therefore goes from 1 to 1 + 3 = 4, while the
        // first has 1 + 1 = 2.
        QTest::keyClicks(s, QStringLiteral("3"));
        prods.at(1)->click();  // three more of the second
        const util::Json c = ventas::cuenta(*s->idcuenta);
        QCOMPARE(c["lineas"].size(), std::size_t(2));
        QCOMPARE(s->tabla->rowCount(), 2);
        QCOMPARE(s->tabla->item(0, 0)->text(), QStringLiteral("2"));
        QCOMPARE(s->tabla->item(1, 0)->text(), QStringLiteral("4"));
        QCOMPARE(s->tabla->item(0, 1)->text(), QString::fromStdString(c["lineas"][0]["descripcion"].get<std::string>()));
        // The display is compared with two sources, the total inside the account and the one
        // computed by total_cuenta(), so the three cannot drift apart unnoticed.
        QCOMPARE(s->visor_num->text(), util::eur(c["total"].get<double>()));
        QCOMPARE(s->visor_num->text(), util::eur(ventas::total_cuenta(*s->idcuenta)));
        QCOMPARE(s->visor_txt->text(), QStringLiteral("Subtotal"));
        // The typed 3 must be used up by the tap; left behind, it would multiply the next product
        // as well.
        QVERIFY(s->buffer.isEmpty());
        // Marking a row shows its name; the table never takes the focus from the screen.
        s->tocar_fila(0, 0);
        QCOMPARE(s->tabla->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(s->tabla->focusPolicy(), Qt::NoFocus);
    }

    void una_categoria_estrecha_la_rejilla_y_volver_sube() {
        // The parent category has no products of its own, just a subcategory with one product, so
        // that opening the parent must give an empty grid with a hint.
        const QString madre = negocio::crear_familia(QStringLiteral("Zumos"));
        const QString hija = negocio::crear_familia(QStringLiteral("Naturales"), QStringLiteral("ticket"), madre);
        const QString ref = negocio::crear_producto(QStringLiteral("Zumo de naranja"), hija, QStringLiteral("IVA10"), 2.5);
        Q_UNUSED(ref);
        abrir_y_entrar();
        QVERIFY(botones_producto(s).size() > 0);
        boton_familia(s, QStringLiteral("Zumos"))->click();
        // The level now holds the code of the parent whose subcategories are listed. An empty
        // optional stands for the first level, as the check after going back shows.
        QCOMPARE(s->nivel_fam, std::optional<QString>(madre));
        QVERIFY(pruebas::boton_de(s->catalogo, QStringLiteral("‹ Volver")));
        QVERIFY(botones_producto(s).isEmpty());
        QVERIFY(s->catalogo->findChildren<QLabel*>().size() > 0);
        // The hint is looked for by its exact text among the labels of the catalogue, so its place
        // in the layout does not matter.
        bool pista = false;
        for (auto* l : s->catalogo->findChildren<QLabel*>())
            pista = pista || l->text() == u"Elige una subcategoría de la izquierda.";
        QVERIFY(pista);
        boton_familia(s, QStringLiteral("Naturales"))->click();
        const auto prods = botones_producto(s);
        QCOMPARE(prods.size(), 1);
        QCOMPARE(nombre_de(prods.at(0))->text().replace(u'\n', u' '), QStringLiteral("Zumo de naranja"));
        pruebas::boton_de(s->catalogo, QStringLiteral("‹ Volver"))->click();
        // Going back clears the level but keeps the parent selected, so the category the cashier
        // came from is still the current one.
        QVERIFY(!s->nivel_fam);
        QCOMPARE(s->familia_sel, std::optional<QString>(madre));
    }

    void un_nombre_largo_se_recorta_en_texto_plano() {
        // The name mixes markup with more text than a tile can hold, so one product checks both
        // the shortening and that the tags are shown as typed and not rendered.
        const QString fam = negocio::familias().front()["codfamilia"].texto();
        const QString largo = QStringLiteral("<b>Champú</b> reparador de cabello muy dañado con aceite de argán y "
                                             "extracto de romero, bote grande");
        negocio::crear_producto(largo, fam, QStringLiteral("IVA21"), 9.95);
        abrir_y_entrar();
        QLabel* l = nullptr;
        // The label's text is shortened, so the product is recognised by its tooltip, which
        // carries the whole name.
        for (auto* b : botones_producto(s))
            if (nombre_de(b)->toolTip() == largo) l = nombre_de(b);
        QVERIFY(l);
        QCOMPARE(l->textFormat(), Qt::PlainText);
        QVERIFY(l->text().endsWith(QStringLiteral("…")));
        QVERIFY(l->text().startsWith(QStringLiteral("<b>Champú")));
        // The label may take two lines of text at most, with 2 pixels to spare.
        QVERIFY(l->maximumHeight() <= 2 * l->fontMetrics().lineSpacing() + 2);
    }

    void el_selector_de_profesional_no_roba_el_teclado() {
        // A control that takes the focus would also receive the digits typed or scanned next, and
        // they would not reach the sale screen.
        QCOMPARE(s->prof->focusPolicy(), Qt::NoFocus);
    }

    void las_columnas_siguen_al_ancho_en_ambos_sentidos() {
        abrir_y_entrar();
        // The window has a size once the platform has applied it (within the window's limits); its
        // layouts then follow at once.
        const auto tamano = [&](QSize t) { return t.expandedTo(v->minimumSize()).boundedTo(v->maximumSize()); };
        v->resize(1920, 1080);
        // The platform may apply a resize later, so the test waits for the real size. The expected
        // size is clamped to the window's limits: if its minimum were wider than 1000, that
        // minimum is what would be awaited.
        QTRY_COMPARE(v->size(), tamano({1920, 1080}));
        // Layout changes travel as posted events; delivering them here makes the column count
        // reflect the new width and not the previous one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int anchas = s->_columnas();
        v->resize(1000, 700);
        QTRY_COMPARE(v->size(), tamano({1000, 700}));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int estrechas = s->_columnas();
        QVERIFY2(estrechas < anchas, qPrintable(QStringLiteral("%1 → %2").arg(anchas).arg(estrechas)));
        // A QGridLayout does not drop columns it once had, so columnCount() may stay at the wide
        // figure after narrowing. This is just an upper bound; the positions read below show which
        // columns are in use.
        QCOMPARE(s->prods->columnCount() <= anchas, true);
        int max_col = 0;
        for (int i = 0; i < s->prods->count(); ++i) {
            int r, c, rs, cs;
            s->prods->getItemPosition(i, &r, &c, &rs, &cs);
            max_col = std::max(max_col, c);
        }
        // Columns are counted from 0, so with 4 columns the highest index allowed is 3. A tile
        // left at its old place in the wide grid would fail here.
        QVERIFY(max_col < estrechas);
    }

    // In a salon the services scrolled down to their last row, then the products: they start at
    // their first row, and so do the services when tapped again; a repaint of the same category
    // keeps the place the cashier scrolled to.
    void otra_categoria_empieza_arriba() {
        // The shop from init() is swapped for a salon, which needs a new environment as well as a
        // new window.
        cleanup();
        entorno = std::make_unique<pruebas::Entorno>();
        instalar(QStringLiteral("peluqueria"));
        v->resize(1024, 680);
        const QString servicios = familia(QStringLiteral("Servicios"));
        // Twelve more services in a small window make the grid taller than its area, since without
        // a scroll range the test would have nothing to check.
        for (int i = 1; i <= 12; ++i)
            negocio::crear_producto(QStringLiteral("Servicio %1").arg(i), servicios, QStringLiteral("IVA21"), 20.0);
        abrir_y_entrar();
        boton_familia(s, QStringLiteral("Servicios"))->click();
        QScrollBar* barra = s->prods_area->verticalScrollBar();
        // The range of the bar is updated when the layout settles, after the click has returned,
        // so the test waits for it before scrolling.
        QTRY_VERIFY(barra->maximum() > 0);
        barra->setValue(barra->maximum());
        boton_familia(s, QStringLiteral("Productos"))->click();
        // Read straight after the click with no waiting: the jump to the top has to happen as part
        // of changing category.
        QCOMPARE(barra->value(), 0);
        boton_familia(s, QStringLiteral("Servicios"))->click();
        QCOMPARE(barra->value(), 0);
        QTRY_VERIFY(barra->maximum() > 0);
        barra->setValue(barra->maximum());
        // Adding a product and repainting leaves the category as it is, so the position at the
        // bottom has to survive both.
        botones_producto(s).last()->click();
        s->pintar();
        QCOMPARE(barra->value(), barra->maximum());
    }

    // At the smallest window and larger ones, the catalogue shows two rows of products or more and
    // each subcategory of the shop's first level, every tile whole before anything is scrolled.
    void las_baldosas_se_ven_enteras_data() {
        // Two kinds of business by three window sizes give six rows, each named after its values,
        // such as "comercio 1024×680".
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QSize>("tam");
        for (const char* tipo : {"comercio", "peluqueria"})
            for (const QSize tam : {QSize(1024, 680), QSize(1366, 768), QSize(1920, 1080)})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2×%3").arg(tipo).arg(tam.width()).arg(tam.height())))
                    << QString::fromUtf8(tipo) << tam;
    }
    void las_baldosas_se_ven_enteras() {
        QFETCH(QString, tipo);
        QFETCH(QSize, tam);
        cleanup();
        entorno = std::make_unique<pruebas::Entorno>();
        instalar(tipo);
        v->resize(tam);
        const bool tienda = tipo == u"comercio";
        // In the shop the filled category is a subcategory, reached through its parent further
        // down; in the salon it is at the first level.
        const QString llena = familia(tienda ? QStringLiteral("Frutas") : QStringLiteral("Servicios"));
        // Thirty tiles are enough for the check of two whole rows to be met with up to 15 columns.
        for (int i = 1; i <= 30; ++i)
            negocio::crear_producto(QStringLiteral("Artículo de prueba %1").arg(i), llena, QStringLiteral("IVA21"), 2.0);
        abrir_y_entrar();
        while (QPushButton* volver = pruebas::boton_de(s->catalogo, QStringLiteral("‹ Volver"))) volver->click();
        // abrir_y_entrar() may leave the screen inside a parent category. The loop above has
        // climbed back until no "‹ Volver" is left, because the tiles looked up here exist at the
        // first level only.
        if (tienda) boton_familia(s, QStringLiteral("Alimentación"))->click();
        boton_familia(s, tienda ? QStringLiteral("Frutas") : QStringLiteral("Servicios"))->click();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        // Settled: the layouts are done and the tiles fit the areas as they are laid out now.
        QTRY_VERIFY(!botones_producto(s).isEmpty() && botones_producto(s).at(0)->height() == s->_alto_productos() &&
                    s->prods_w->height() >= s->prods->minimumSize().height() && botones_producto(s).last()->y() > 0);
        // The second value of the pair counts whole tiles, not rows, in spite of the name it gets
        // here. That is why it is compared with twice the column count: 5 columns need 10 whole
        // tiles.
        const auto [productos, filas] = cortadas(s->prods_area);
        const auto [familias, de_familia] = cortadas(s->fams_area);
        QVERIFY2(productos.isEmpty() && familias.isEmpty(), qPrintable((productos + familias).join(u'\n')));
        QVERIFY2(filas >= 2 * s->_columnas(), qPrintable(QStringLiteral("%1 productos enteros").arg(filas)));
        // "‹ Volver" and both subcategories of the shop; both categories of the salon.
        QCOMPARE(de_familia, tienda ? 3 : 2);
        // A tile can be whole while its name is cut inside it, so the label must also be at least
        // as tall as its text asks for.
        for (QPushButton* b : botones_producto(s))
            QVERIFY2(nombre_de(b)->height() >= nombre_de(b)->sizeHint().height(),
                     qPrintable(nombre_de(b)->text() + QStringLiteral(": %1 px de alto").arg(nombre_de(b)->height())));
    }

    void una_cuenta_desaparecida_abre_una_vacia() {
        abrir_y_entrar();
        por_unidades().at(0)->click();
        const std::int64_t vieja = *s->idcuenta;
        // The ticket is deleted through the service, behind the screen's back, so the screen still
        // holds an id that no longer stands for it.
        ventas::anular_cuenta(vieja, v->operador);
        v->ir(QStringLiteral("tpv"));
        Q_UNUSED(vieja);  // the new ticket may take the freed id
        // This checks that the account shown is open and empty, not that its id differs, because
        // the freed id may be handed out again.
        QVERIFY(ventas::cuenta(*s->idcuenta)["abierta"].get<bool>());
        QCOMPARE(s->tabla->rowCount(), 0);
        QCOMPARE(s->visor_num->text(), QStringLiteral("0,00 €"));
        // Entering twice with `nuevo` reuses the empty ticket.
        const std::int64_t vacia = *s->idcuenta;
        v->ir(QStringLiteral("tpv"), {.nuevo = true});
        // Without this reuse, every visit to the screen would leave another empty ticket behind.
        QCOMPARE(*s->idcuenta, vacia);
    }

    void escaner_y_etiquetas_de_balanza() {
        abrir_y_entrar();
        QString ean, balanza, ref_peso;
        double pvp_peso = 0;
        for (const auto& p : negocio::productos()) {
            // The first barcode of 13 digits and the first scale code in the catalogue are used;
            // the check after the loop stops the test if the example data has neither.
            if (ean.isEmpty() && p["codbarras"].texto().size() == 13) ean = p["codbarras"].texto();
            if (balanza.isEmpty() && !p["codbalanza"].texto().isEmpty()) {
                balanza = p["codbalanza"].texto();
                ref_peso = p["referencia"].texto();
                pvp_peso = p["pvp"].real();
            }
        }
        QVERIFY(!ean.isEmpty() && !balanza.isEmpty());
        // A scanner types digits and Enter; a quantity half typed on the keypad does not swallow them.
        QTest::keyClicks(s, ean);
        // Return here and Enter for the next code are different keys in Qt, the main one and that
        // of the numeric pad; both must end a scan.
        QTest::keyClick(s, Qt::Key_Return);
        QCOMPARE(s->tabla->rowCount(), 1);
        QVERIFY(s->buffer.isEmpty());
        // The five digits after the scale code are a weight in grams here: 01250 becomes a
        // quantity of 1.25, shown as "1,250 kg".
        QTest::keyClicks(s, util::con_digito("21" + balanza + "01250"));
        QTest::keyClick(s, Qt::Key_Enter);
        QCOMPARE(s->tabla->rowCount(), 2);
        util::Json c = ventas::cuenta(*s->idcuenta);
        QCOMPARE(c["lineas"][1]["cantidad"].get<double>(), 1.25);
        QCOMPARE(s->tabla->item(1, 0)->text(), QStringLiteral("1,250 kg"));
        // With this setting the same five digits are read as an amount in cents: 00450 means 4.50
        // €. The scan now goes straight to escanear(), without the keyboard.
        db::ajustar(QStringLiteral("balanza_formato"), "precio");
        s->escanear(util::con_digito("21" + balanza + "00450"));
        c = ventas::cuenta(*s->idcuenta);
        QCOMPARE(c["lineas"].size(), std::size_t(3));
        const auto& l = c["lineas"][2];
        // The label gives the amount and the quantity is worked out from it, so quantity times
        // price is rounded to cents before it is compared with 4.5.
        QCOMPARE(util::redondear(l["cantidad"].get<double>() * l["pvp"].get<double>(), 2), 4.5);
        Q_UNUSED(ref_peso);
        Q_UNUSED(pvp_peso);
        // An unknown code leaves the ticket as it was.
        s->escanear(QStringLiteral("9999999999994"));
        QCOMPARE(s->tabla->rowCount(), 3);
    }

    // A product short of stock warns once per ticket, not at every tap.
    void el_aviso_de_stock_una_vez_por_ticket() {
        // Every product gets stock control and no stock at all. The sale still goes through, as
        // the two lines counted below show, so it is the notice alone that is under test.
        db::ejecutar(QStringLiteral("UPDATE productos SET controlstock = 1, stock = 0, ventasinstock = 0"));
        abrir_y_entrar();
        auto* alerta = v->findChild<comun::Alerta*>();
        // Hiding the notice before the tap means that one seen afterwards was raised by this tap;
        // an empty string stands for no notice.
        const auto tocar = [&](int i) {
            alerta->hide();
            por_unidades().at(i)->click();
            return alerta->isVisible() ? alerta->text() : QString();
        };
        const QString primero = tocar(0);
        QVERIFY2(primero.startsWith(QStringLiteral("Ojo: de «")), qPrintable(primero));
        QCOMPARE(tocar(0), QString());
        QCOMPARE(tocar(0), QString());
        // The warning is remembered per product: the first one has gone quiet, yet another product
        // on the same ticket still gives its own, with a different name.
        const QString segundo = tocar(1);
        QVERIFY(segundo.startsWith(QStringLiteral("Ojo: de «")) && segundo != primero);
        QCOMPARE(ventas::cuenta(*s->idcuenta)["lineas"].size(), std::size_t(2));
        // A new ticket warns again.
        accion(QStringLiteral("Nuevo ticket"))->click();
        // The text equals the first warning, so the new ticket has not inherited what was already
        // said on the earlier one.
        QCOMPARE(tocar(0), primero);
    }

    // After a scan on a long ticket the new line shows whole, not half under the footer.
    void tras_escanear_la_linea_nueva_se_ve_entera() {
        abrir_y_entrar();
        QString ean, ref;  // a product scanned, another one filling the ticket
        for (const auto& p : negocio::productos()) {
            // Because of the else, the product that supplies the scanned barcode is never the one
            // that fills the ticket. The scan therefore adds a line of its own and does not join
            // an existing one.
            if (ean.isEmpty() && p["codbarras"].texto().size() == 13) ean = p["codbarras"].texto();
            else if (ref.isEmpty() && p["peso"].entero() == 0) ref = p["referencia"].texto();
        }
        QVERIFY(!ean.isEmpty() && !ref.isEmpty());
        // The last argument, false, keeps the thirty calls as thirty separate lines. With the
        // scanned one there are 31, so the last index must be 30.
        for (int i = 0; i < 30; ++i) ventas::anadir_linea(*s->idcuenta, ref, 1, std::nullopt, std::nullopt, false);
        s->pintar();
        // Events are run before the scan so the long table is laid out, and again after it so that
        // any pending scrolling is done when the row is measured.
        QCoreApplication::processEvents();
        QTest::keyClicks(s, ean);
        QTest::keyClick(s, Qt::Key_Return);
        QCoreApplication::processEvents();
        const int ultima = s->tabla->rowCount() - 1;
        QCOMPARE(ultima, 30);
        const QRect fila = s->tabla->visualItemRect(s->tabla->item(ultima, 0));
        // contains() demands the whole row; with intersects() a row half hidden at the lower edge
        // would pass.
        QVERIFY2(s->tabla->viewport()->rect().contains(fila),
                 qPrintable(QStringLiteral("fila %1-%2, vista %3").arg(fila.top()).arg(fila.bottom()).arg(
                     s->tabla->viewport()->height())));
    }

    void cancelar_el_peso_repinta_sin_cambios() {
        abrir_y_entrar();
        db::Fila pesado = negocio::productos().front();
        // The loop does not stop at a match, so the last product sold by weight is the one used.
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() != 0) pesado = p;
        // A made-up text in the display works as a marker: if cancelling skipped the repaint, it
        // would still be there in place of "0,00 €".
        s->visor_num->setText(QStringLiteral("medio"));
        // The callback is registered before anadir(), because that call does not return until the
        // dialog is closed, and it is the callback that closes it.
        pruebas::al_abrirse([](QWidget* w) {
            auto* d = qobject_cast<DialogoPeso*>(w);
            QVERIFY(d);
            d->pulsar(QStringLiteral("1"));
            d->pulsar(QStringLiteral(","));
            d->pulsar(QStringLiteral("5"));
            // The keys 1 , 5 make 1,5, which the dialog shows as 1,500 kg, with three decimals,
            // while the weight is being entered.
            QVERIFY(d->importe->text().startsWith(QStringLiteral("1,500 kg × ")));
            d->reject();
        });
        s->anadir(pesado);
        QCOMPARE(s->tabla->rowCount(), 0);
        QCOMPARE(s->visor_num->text(), QStringLiteral("0,00 €"));  // repainted as it was
        // The second round uses the keyboard in place of the dialog's own keys and accepts: 0,75
        // has to reach the line as 0.75.
        pruebas::al_abrirse([](QWidget* w) {
            auto* d = qobject_cast<DialogoPeso*>(w);
            QTest::keyClicks(d, QStringLiteral("0,75"));
            QTest::keyClick(d, Qt::Key_Return);
        });
        s->anadir(pesado);
        QCOMPARE(ventas::cuenta(*s->idcuenta)["lineas"][0]["cantidad"].get<double>(), 0.75);
    }

    // A barcode typed without Enter, then a product tap: refused with the bound, nothing booked.
    void un_codigo_sin_intro_no_es_una_cantidad() {
        abrir_y_entrar();
        // Thirteen and fourteen digits, both far beyond the highest quantity. The second pass also
        // needs the first to have emptied the buffer, or the display would show both codes run
        // together.
        for (const QString& tecleado : {QStringLiteral("8412345000010"), QStringLiteral("99999999999999")}) {
            QTest::keyClicks(s, tecleado);
            QCOMPARE(s->visor_num->text(), tecleado);
            por_unidades().at(0)->click();
            QCOMPARE(aviso(), QStringLiteral("La cantidad no puede pasar de 9.999"));
            QCOMPARE(s->tabla->rowCount(), 0);
            QVERIFY(s->buffer.isEmpty());
        }
        QVERIFY(ventas::cuenta(*s->idcuenta)["lineas"].empty());
        QCOMPARE((*db::uno(QStringLiteral("SELECT COUNT(*) FROM facturas")))[0].entero(), 0);
        // The most a line takes still goes in.
        QTest::keyClicks(s, QStringLiteral("9999"));
        por_unidades().at(0)->click();
        QCOMPARE(ventas::cuenta(*s->idcuenta)["lineas"][0]["cantidad"].get<double>(), 9999.0);
    }

    // The weighing dialog refuses a weight past its bound and stays open to put it right.
    void el_peso_tiene_limite() {
        abrir_y_entrar();
        std::optional<db::Fila> pesado;
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() != 0) pesado = p;
        // Checked before the dialog is prepared, since the optional is dereferenced further down.
        QVERIFY(pesado);
        bool abierto = false;
        pruebas::al_abrirse([&](QWidget* w) {
            auto* d = qobject_cast<DialogoPeso*>(w);
            QVERIFY(d);
            // The bound is enforced twice: the dialog says so while typing, and Return raises the
            // same sentence as a notice without closing.
            QTest::keyClicks(d, QStringLiteral("99999999999"));
            QCOMPARE(d->importe->text(), QStringLiteral("El peso no puede pasar de 999,999 kg"));
            QTest::keyClick(d, Qt::Key_Return);
            QCOMPARE(aviso(), QStringLiteral("El peso no puede pasar de 999,999 kg"));
            // Visibility is noted at this moment, because by the time anadir() returns the dialog
            // has been closed in either case.
            abierto = d->isVisible();
            QTest::keyClick(d, Qt::Key_Delete);  // clears the weight
            // The highest weight is accepted, so the corrected entry ends as a single line of
            // 999.999.
            QTest::keyClicks(d, QStringLiteral("999,999"));
            QTest::keyClick(d, Qt::Key_Return);
        });
        s->anadir(*pesado);
        QVERIFY(abierto);
        const util::Json c = ventas::cuenta(*s->idcuenta);
        QCOMPARE(c["lineas"].size(), std::size_t(1));
        QCOMPARE(c["lineas"][0]["cantidad"].get<double>(), 999.999);
    }

    // A total too wide for the display is painted smaller, never cut at the front.
    void el_visor_encoge_un_total_ancho() {
        abrir_y_entrar();
        por_unidades().at(0)->click();
        // The font is kept from before the long amount, to have something to compare the shrunken
        // one with. pixelSize() is -1 for a font set in points, so the comparison needs a font
        // sized in pixels.
        const QFont normal = s->visor_num->font();
        const auto tinta = [this] {
            // Leftmost and rightmost painted columns of the amount, on a plain background.
            QImage img(s->visor_num->size(), QImage::Format_ARGB32);
            img.fill(Qt::transparent);
            // DrawChildren leaves out the window background, so on the transparent image a pixel
            // with some alpha is ink of the text.
            s->visor_num->render(&img, {}, {}, QWidget::DrawChildren);
            // The limits start crossed over, at the width and at -1, so the first inked pixel sets
            // both.
            int izq = img.width(), der = -1;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(img.pixel(x, y)) > 0) {
                        izq = std::min(izq, x);
                        der = std::max(der, x);
                    }
            return std::pair(izq, der);
        };
        const auto [izq_corto, der_corto] = tinta();
        // A line an older database may hold, far past today's bounds.
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET cantidad = 8412345000010, pvp = 1.8 WHERE idcuenta = ?"),
                     {*s->idcuenta});
        s->pintar();
        QCOMPARE(s->visor_num->text(), QStringLiteral("15.142.221.000.018,00 €"));
        // Makes sure the case is a real one: in the normal font this text would not fit the
        // display.
        QVERIFY(QFontMetrics(normal).horizontalAdvance(s->visor_num->text()) > s->visor_num->contentsRect().width());
        const QFont pintada = comun::encogida(s->visor_num->text(), normal, s->visor_num->contentsRect().width());
        QVERIFY(pintada.pixelSize() < normal.pixelSize());
        QVERIFY(QFontMetrics(pintada).horizontalAdvance(s->visor_num->text()) <= s->visor_num->contentsRect().width());
        // The font worked out above shows what should fit; the painted pixels show that the
        // display really used something that small.
        const auto [izq, der] = tinta();
        QVERIFY(izq > 0);                      // the leading "1" is whole, clear of the left edge
        QVERIFY(der < s->visor_num->width());  // and the "€" of the right one
        // The long amount covers more width than the short one, so the shrinking has not gone so
        // far as to leave it narrower.
        QVERIFY(der - izq > der_corto - izq_corto);
    }

    void teclado_cantidad_y_precio_con_permiso() {
        abrir_y_entrar();
        por_unidades().at(0)->click();
        s->tocar_fila(0, 0);
        pruebas::boton_de(s->pad, QStringLiteral("4"))->click();
        QCOMPARE(s->visor_num->text(), QStringLiteral("4"));
        // X takes the digits in the buffer as the new quantity of the marked line, replacing 1
        // with 4 and not multiplying or adding a line.
        pruebas::boton_de(s->pad, QStringLiteral("X"))->click();
        QCOMPARE(s->tabla->item(0, 0)->text(), QStringLiteral("4"));
        QCOMPARE(ventas::cuenta(*s->idcuenta)["lineas"][0]["cantidad"].get<double>(), 4.0);
        const std::int64_t idlinea = *s->linea_sel;
        const QString emp = negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("5678"));
        const negocio::Op admin = v->operador;
        // Signing in as a plain employee comes after the marking of the line and the change of
        // quantity, so what differs from here on is the operator's right to change a price.
        v->operador = negocio::identificar(emp, QStringLiteral("5678"));
        QTest::keyClicks(s, QStringLiteral("2,50"));
        s->aplicar(QStringLiteral("precio"));
        QVERIFY(ventas::cuenta(*s->idcuenta)["lineas"][0]["pvp"].get<double>() != 2.5);
        v->operador = admin;
        // The price is typed again in full. Had the refused attempt left its digits in the buffer,
        // this would read 2,502,50, which counts as nothing typed.
        QTest::keyClicks(s, QStringLiteral("2,50"));
        s->aplicar(QStringLiteral("precio"));
        QCOMPARE(ventas::cuenta(*s->idcuenta)["lineas"][0]["pvp"].get<double>(), 2.5);
        // Changing the price must keep the same line marked, so the cashier can go on editing it.
        QCOMPARE(*s->linea_sel, idlinea);
        bool auditado = false;
        for (const auto& r : negocio::registro(std::nullopt, std::nullopt))
            auditado = auditado || r["accion"].texto() == u"precio";
        QVERIFY(auditado);
    }

    void el_repintado_ajusta_columnas_muestra_la_linea_y_sigue_el_catalogo() {
        abrir_y_entrar();
        // The number columns are as wide as Qt's own fitting to contents would make them.
        const auto cabe = [this] {
            // Notes the current widths, lets Qt refit the sections to their contents and compares.
            // Column 1 is left out of the comparison, so its place in the array is filled with 0.
            auto* cab = s->tabla->horizontalHeader();
            const int antes[4] = {cab->sectionSize(0), 0, cab->sectionSize(2), cab->sectionSize(3)};
            cab->resizeSections(QHeaderView::ResizeToContents);
            // A failed QCOMPARE leaves just the lambda, and the test carries on with its next
            // steps.
            for (int col : {0, 2, 3}) QCOMPARE(antes[col], cab->sectionSize(col));
        };
        por_unidades().at(0)->click();
        por_unidades().at(1)->click();
        cabe();
        s->tocar_fila(1, 0);
        // 9999 units widen both the quantity and the total, so a width worked out just once, for
        // the first lines, would fail the next check.
        QTest::keyClicks(s, QStringLiteral("9999"));
        QTest::keyClick(s, Qt::Key_X);  // wider quantity and total
        cabe();
        const int ancho = s->tabla->horizontalHeader()->sectionSize(3);
        QTest::keyClick(s, Qt::Key_Delete);
        cabe();
        // The columns must also shrink once the wide figures are gone, and not merely grow.
        QVERIFY(s->tabla->horizontalHeader()->sectionSize(3) < ancho);
        // On a long ticket the line a tap adds is brought into view.
        const QString ref = negocio::productos().front()["referencia"].texto();
        for (int i = 0; i < 40; ++i) ventas::anadir_linea(*s->idcuenta, ref, 1, std::nullopt, std::nullopt, false);
        s->pintar();
        // Starting from the top means that the last row can be in view only because the tap
        // brought it there.
        s->tabla->scrollToTop();
        por_unidades().at(1)->click();
        const int ultima = s->tabla->rowCount() - 1;
        QVERIFY(s->tabla->viewport()->rect().intersects(s->tabla->visualItemRect(s->tabla->item(ultima, 0))));
        // A product added elsewhere to the category shown appears at the next repaint.
        const int antes = botones_producto(s).size();
        // The product goes into the category on screen. Nothing tells the screen about it, so the
        // repaint itself has to notice that the catalogue has changed.
        negocio::crear_producto(QStringLiteral("Producto nuevo"), s->familia_sel, QStringLiteral("IVA21"), 1.0);
        s->pintar();
        QCOMPARE(botones_producto(s).size(), antes + 1);
    }

    void cobrar_dos_de_cuatro_lineas() {
        abrir_y_entrar();
        int n = 0;
        // The first four products sold by the unit give four different lines of one unit each.
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() == 0 && n < 4) {
                ventas::anadir_linea(*s->idcuenta, p["referencia"].texto(), 1, std::nullopt);
                ++n;
            }
        s->pintar();
        QCOMPARE(s->tabla->rowCount(), 4);
        pruebas::boton_de(s->botones, QStringLiteral("Cobro parcial"))->click();
        QVERIFY(s->parcial);
        // With no line marked there is nothing to charge, so the button is shown but disabled.
        QVERIFY(!pruebas::boton_de(s->botones, QStringLiteral("Cobrar selección"))->isEnabled());
        // cellClicked is a signal, emitted here as the table would on a tap. The second one uses
        // column 1, as a line can be marked from either cell.
        s->tabla->cellClicked(0, 0);
        s->tabla->cellClicked(2, 1);
        // "1/1" reads as one unit marked out of the one on the line.
        QCOMPARE(s->tabla->item(0, 0)->text(), QStringLiteral("1/1"));
        const util::Json antes = ventas::cuenta(*s->idcuenta);
        // Taken before charging, since the two lines leave the account once they are paid and
        // their prices could not be read from it later.
        const double esperado = util::redondear(antes["lineas"][0]["pvp"].get<double>() +
                                                    antes["lineas"][2]["pvp"].get<double>(), 2);
        QCOMPARE(s->visor_num->text(), util::eur(esperado));
        pruebas::al_abrirse([](QWidget* w) {
            auto* d = qobject_cast<cobro::DialogoCobro*>(w);
            QVERIFY(d);
            d->imprimir->setChecked(false);
            // The next dialog opens from inside cobrar(), so its callback has to be registered
            // here, before that call.
            pruebas::al_abrirse([](QWidget* w2) { w2->close(); });  // the after-charge dialog
            d->cobrar();
        });
        pruebas::boton_de(s->botones, QStringLiteral("Cobrar selección"))->click();
        const util::Json despues = ventas::cuenta(*s->idcuenta);
        QVERIFY(!s->parcial);
        // Two of the four lines are left on the same account, which remembers the amount already
        // charged, and a single invoice has been written.
        QCOMPARE(despues["lineas"].size(), std::size_t(2));
        QCOMPARE(despues["cobrado"].get<double>(), esperado);
        QCOMPARE(db::uno(QStringLiteral("SELECT COUNT(*) FROM facturas"))->valores().at(0).entero(), 1);
    }

    // A clock behind the last invoice shows on the sale screen before a charge is tried; the
    // charge itself is refused with the same sentence and writes nothing.
    void el_reloj_atrasado_se_avisa_antes_de_cobrar() {
        util::fijar_reloj([] { return QDateTime(QDate(2026, 12, 18), QTime(13, 37)); });
        abrir_y_entrar();
        QVERIFY(s->aviso_reloj->isHidden());
        por_unidades().at(0)->click();
        // This charge leaves an invoice dated 18/12/2026 13:37, the moment against which the later
        // clock is judged.
        ventas::cobrar(*s->idcuenta, 50.0, 0.0, std::nullopt, false, false, v->operador);

        util::fijar_reloj([] { return QDateTime(QDate(2000, 1, 1), QTime(9, 0)); });
        const QString frase = QStringLiteral("La fecha del ordenador (01/01/2000 09:00) es anterior a la última "
                                             "factura (18/12/2026 13:37): corrige la fecha y la hora antes de cobrar");
        // Entering the screen is enough for the banner to appear, with no product on the ticket
        // and no attempt to charge.
        v->ir(QStringLiteral("tpv"), {.nuevo = true});
        QVERIFY(s->aviso_reloj->isVisible());
        QCOMPARE(s->aviso_reloj->text(), frase);
        QCOMPARE(s->aviso_reloj->textFormat(), Qt::PlainText);

        por_unidades().at(0)->click();
        QString dicho;
        pruebas::al_abrirse([&](QWidget* w) {
            auto* d = qobject_cast<cobro::DialogoCobro*>(w);
            QVERIFY(d);
            d->cobrar();
            // The notice is read while the charge dialog is still open; the dialog is then closed
            // by hand, because a refused charge does not close it.
            dicho = aviso();
            d->reject();
        });
        accion(QStringLiteral("Cobro"))->click();
        QCOMPARE(dicho, frase);
        // Still the one invoice from before, and the line is still on the ticket, so the sale can
        // be charged once the clock is right.
        QCOMPARE(db::uno(QStringLiteral("SELECT COUNT(*) FROM facturas"))->valores().at(0).entero(), 1);
        QCOMPARE(ventas::cuenta(*s->idcuenta)["lineas"].size(), std::size_t(1));

        // Put right, the banner goes with the next repaint.
        util::fijar_reloj([] { return QDateTime(QDate(2026, 12, 18), QTime(13, 40)); });
        por_unidades().at(0)->click();
        QVERIFY(s->aviso_reloj->isHidden());
    }

    void aplazar_y_recuperar() {
        abrir_y_entrar();
        por_unidades().at(0)->click();
        const std::int64_t id = *s->idcuenta;
        pruebas::al_abrirse([](QWidget* w) {
            w->findChild<QComboBox*>()->setCurrentText(QStringLiteral("Lucía"));
            pruebas::boton_de(w, QStringLiteral("Aplazar"))->click();
        });
        pruebas::boton_de(s->botones, QStringLiteral("Aplazar"))->click();
        // Parking must take the ticket off the screen: either another account is shown or the
        // table is empty.
        QVERIFY(*s->idcuenta != id || s->tabla->rowCount() == 0);
        QCOMPARE(pruebas::boton_de(s->botones, QStringLiteral("Aplazados (1)")) != nullptr, true);
        // A parked ticket is taken up again by its id, and its heading then shows the name it was
        // parked under.
        v->ir(QStringLiteral("tpv"), {.idcuenta = id});
        QCOMPARE(s->tk_nombre->text(), QStringLiteral("APLAZADA: Lucía"));
        pruebas::boton_de(s->botones, QStringLiteral("Quitar de aplazados"))->click();
        QVERIFY(!ventas::cuenta(id)["apartada"].get<bool>());
        QVERIFY(pruebas::boton_de(s->botones, QStringLiteral("Aplazar")));
    }

    void bar_envia_comandas_y_traslada() {
        const auto [cocina, barra] = abrir_bar();
        const auto zonas = hosteleria::sala();
        const std::int64_t mesa1 = zonas.at(0).mesas.at(0).id;
        const std::int64_t id = ventas::abrir_cuenta(std::nullopt, mesa1, v->operador);
        // One unit for the kitchen and two for the bar: sending makes one print job per
        // destination, so 2 jobs and not 3.
        ventas::anadir_linea(id, cocina, 1, std::nullopt);
        ventas::anadir_linea(id, barra, 2, std::nullopt);
        v->ir(QStringLiteral("tpv"), {.idcuenta = id});
        QVERIFY(pruebas::boton_de(s->botones, QStringLiteral("Mesas")));
        QVERIFY(!pruebas::boton_de(s->botones, QStringLiteral("Nuevo ticket")));
        pruebas::boton_de(s->botones, QStringLiteral("Enviar"))->click();
        QCOMPARE(db::uno(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion WHERE destino IN ('cocina', 'barra')"))
                     ->valores().at(0).entero(),
                 2);
        // Nothing is left to send, so the button stays in place but is disabled.
        QVERIFY(!pruebas::boton_de(s->botones, QStringLiteral("Enviar"))->isEnabled());
        QVERIFY(s->tabla->item(0, 1)->text().endsWith(QStringLiteral(" · enviado")));
        s->tocar_fila(1, 0);
        const std::int64_t mesa2 = zonas.at(0).mesas.at(1).id;
        pruebas::al_abrirse([mesa2](QWidget* w) {
            auto* cb = w->findChild<QComboBox*>();
            // The entry is found by its table id. The variant is built as qlonglong explicitly,
            // because std::int64_t is a different type on some platforms.
            cb->setCurrentIndex(cb->findData(QVariant::fromValue<qlonglong>(mesa2)));
            pruebas::boton_de(w, QStringLiteral("Trasladar"))->click();
        });
        pruebas::boton_de(s->botones, QStringLiteral("Trasladar"))->click();
        QCOMPARE(s->tabla->rowCount(), 1);
        // The room is read again, since the list taken at the start does not know about the
        // account that the move opened on the second table.
        std::optional<std::int64_t> en_mesa2;
        for (const auto& z : hosteleria::sala())
            for (const auto& m : z.mesas)
                if (m.id == mesa2) en_mesa2 = m.idcuenta;
        QVERIFY(en_mesa2);
        QCOMPARE(ventas::cuenta(*en_mesa2)["lineas"].size(), std::size_t(1));
    }

    void nuevo_ticket_y_tickets_abiertos() {
        abrir_y_entrar();
        const std::int64_t primera = *s->idcuenta;
        accion(QStringLiteral("Nuevo ticket"))->click();
        // An empty ticket is kept rather than followed by another empty one, so the id does not
        // change.
        QCOMPARE(aviso(), QStringLiteral("Este ticket aún está vacío"));
        QCOMPARE(*s->idcuenta, primera);
        por_unidades().at(0)->click();
        const QString producto = QString::fromStdString(
            ventas::cuenta(primera)["lineas"][0]["descripcion"].get<std::string>());
        // A parked ticket and an empty one are never offered.
        const std::int64_t aparcada = ventas::abrir_cuenta(std::nullopt, std::nullopt, v->operador);
        ventas::anadir_linea(aparcada, negocio::productos().front()["referencia"].texto(), 1, std::nullopt);
        ventas::apartar(aparcada, QStringLiteral("Lucía"));
        accion(QStringLiteral("Nuevo ticket"))->click();
        const std::int64_t segunda = *s->idcuenta;
        QVERIFY(segunda != primera && segunda != aparcada);
        QCOMPARE(s->tabla->rowCount(), 0);
        // The row marked on the ticket left behind is not marked on the one taken up.
        for (auto* b : por_unidades().mid(0, 2)) b->click();
        // A row is marked on purpose on the second ticket, so that a mark carried over to the
        // first would show up further down.
        s->tocar_fila(1, 0);
        QStringList ofrecidos;
        pruebas::al_abrirse([&](QWidget* w) {
            QPushButton* elegido = nullptr;
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text().startsWith(QStringLiteral("Ticket #"))) {
                    // The texts are collected before the click, because choosing a ticket closes
                    // the dialog with its buttons.
                    ofrecidos << b->text();
                    elegido = b;
                }
            if (elegido) elegido->click();
        });
        // Three accounts are open, but the count is 1: the one on screen and the parked one are
        // left out.
        accion(QStringLiteral("Abiertos (1)"))->click();
        QCOMPARE(ofrecidos, QStringList{QStringLiteral("Ticket #%1 · ").arg(primera) +
                                        util::eur(ventas::total_cuenta(primera)) + "\n" + producto});
        QCOMPARE(*s->idcuenta, primera);
        QCOMPARE(s->tabla->rowCount(), 1);
        QVERIFY(s->tabla->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(ventas::cuenta(segunda)["lineas"].size(), std::size_t(2));  // left as it was
        // With no other ticket that has lines: only the note and "Cerrar".
        ventas::anular_cuenta(segunda, v->operador);
        s->pintar();
        QStringList textos;
        pruebas::al_abrirse([&](QWidget* w) {
            for (auto* l : w->findChildren<QLabel*>()) textos << l->text();
            for (auto* b : w->findChildren<QPushButton*>()) textos << b->text();
            pruebas::boton_de(w, QStringLiteral("Cerrar"))->click();
        });
        accion(QStringLiteral("Abiertos (0)"))->click();
        QVERIFY(textos.contains(QStringLiteral("No hay otros tickets abiertos.")));
        QVERIFY(!textos.join(QLatin1Char('|')).contains(QStringLiteral("Ticket #")));
    }

    void borrar_cuenta_pregunta_y_respeta_lo_cobrado() {
        abrir_y_entrar();
        por_unidades().at(0)->click();
        por_unidades().at(1)->click();
        const std::int64_t id = *s->idcuenta;
        QString pregunta;
        const auto responder = [&](const QString& boton) {
            // The callback runs after responder() has returned, so the button text is captured by
            // value, while the question goes to a variable of the test that outlives it.
            pruebas::al_abrirse([&pregunta, boton](QWidget* w) {
                pregunta = qobject_cast<QMessageBox*>(w)->text();
                pruebas::boton_de(w, boton)->click();
            });
        };
        responder(QStringLiteral("Cancelar"));
        accion(QStringLiteral("Borrar cuenta"))->click();
        QCOMPARE(pregunta, QStringLiteral("¿Borrar esta cuenta entera?"));
        QCOMPARE(ventas::cuenta(id)["lineas"].size(), std::size_t(2));
        QCOMPARE(*s->idcuenta, id);
        // Once part of it is charged the rest cannot be deleted here.
        const util::Json l0 = ventas::cuenta(id)["lineas"][0];
        // The selection pairs a line's id with the units to charge, here 1.0 of the first line, so
        // the account is left with one line and a partial charge.
        ventas::cobrar(id, l0["pvp"].get<double>(), 0.0, ventas::Seleccion{{l0["id"].get<std::int64_t>(), 1.0}},
                       false, false, v->operador);
        s->pintar();
        responder(QStringLiteral("Borrar"));
        accion(QStringLiteral("Borrar cuenta"))->click();
        // The refusal keeps both the account on screen and its uncharged line; rectifying is left
        // to another screen.
        QCOMPARE(aviso(), QStringLiteral("La cuenta ya tiene cobros parciales: cobra el resto o rectifica esos "
                                         "tickets desde Ventas"));
        QCOMPARE(*s->idcuenta, id);
        QCOMPARE(ventas::cuenta(id)["lineas"].size(), std::size_t(1));
        // An untouched ticket goes, with its audit entry, and an empty one takes its place.
        accion(QStringLiteral("Nuevo ticket"))->click();
        por_unidades().at(0)->click();
        const std::int64_t otra = *s->idcuenta;
        responder(QStringLiteral("Borrar"));
        accion(QStringLiteral("Borrar cuenta"))->click();
        // The line table is asked for the old id directly: comparing ids would prove little, as a
        // freed one may be used again.
        QCOMPARE(db::uno(QStringLiteral("SELECT COUNT(*) FROM tpv_cuenta_linea WHERE idcuenta = ?"), {otra})
                     ->valores().at(0).entero(),
                 0);
        QCOMPARE(s->tabla->rowCount(), 0);
        bool auditado = false;
        for (const auto& r : negocio::registro(std::nullopt, std::nullopt))
            auditado = auditado || r["accion"].texto() == u"anular-cuenta";
        QVERIFY(auditado);
    }

    void bar_comensales_notas_y_servido() {
        const auto [cocina, barra] = abrir_bar();
        const std::int64_t id =
            ventas::abrir_cuenta(std::nullopt, hosteleria::sala().at(0).mesas.at(0).id, v->operador);
        ventas::anadir_linea(id, cocina, 1, std::nullopt);
        ventas::anadir_linea(id, barra, 1, std::nullopt);
        v->ir(QStringLiteral("tpv"), {.idcuenta = id});
        // The order's note field is the line edit that is not the spin box's own.
        const auto nota_de = [](QWidget* w) {
            // A spin box contains a line edit of its own, whose parent is the spin box. Skipping
            // it leaves the field of the note.
            for (auto* e : w->findChildren<QLineEdit*>())
                if (!qobject_cast<QSpinBox*>(e->parentWidget())) return e;
            // The cast gives this return the same type as the one above, which a lambda without a
            // declared return type needs.
            return static_cast<QLineEdit*>(nullptr);
        };
        // Fills in the dialog and saves. The last function runs just before saving, to prepare for
        // a dialog that saving may open; the one named despues runs after it, to look at a dialog
        // that stayed open and close it.
        const auto datos = [&](int comensales, const QString& nota, std::function<void(QWidget*)> despues,
                               std::function<void()> antes_de_guardar = {}) {
            pruebas::al_abrirse([=](QWidget* w) {
                w->findChild<QSpinBox*>()->setValue(comensales);
                nota_de(w)->setText(nota);
                if (antes_de_guardar) antes_de_guardar();
                pruebas::boton_de(w, QStringLiteral("Guardar"))->click();
                if (despues) despues(w);
            });
            accion(QStringLiteral("Comensales y nota"))->click();
        };
        // Nothing is passed to run afterwards, because a save that is accepted closes the dialog
        // by itself.
        datos(4, QStringLiteral("sin sal"), {});
        QCOMPARE(ventas::cuenta(id)["comensales"].get<int>(), 4);
        QCOMPARE(ventas::cuenta(id)["nota_cocina"].get<std::string>(), std::string("sin sal"));

        // The kitchen note of the kitchen line shows among its marks.
        s->tocar_fila(0, 0);
        // The text is kept from before the note, so the check after it shows that the mark was
        // added to the description and replaced nothing.
        const QString desc = s->tabla->item(0, 1)->text();
        pruebas::al_abrirse([](QWidget* w) {
            w->findChild<QLineEdit*>()->setText(QStringLiteral("poco hecha"));
            pruebas::boton_de(w, QStringLiteral("Guardar"))->click();
        });
        accion(QStringLiteral("Nota de cocina"))->click();
        QCOMPARE(s->tabla->item(0, 1)->text(), desc + QStringLiteral(" · Cocina: poco hecha"));

        // A line cannot be served before it is sent: the attempt gives a notice and leaves the
        // line as it was.
        accion(QStringLiteral("Marcar servido"))->click();
        QCOMPARE(aviso(), QStringLiteral("Envía primero la comanda"));
        accion(QStringLiteral("Enviar"))->click();
        // One order for the kitchen and one for the bar make the two that the notice counts.
        QCOMPARE(aviso(), QStringLiteral("Enviado (2 comandas)"));
        QVERIFY(!accion(QStringLiteral("Nota de cocina"))->isEnabled());
        accion(QStringLiteral("Marcar servido"))->click();
        QVERIFY(s->tabla->item(0, 1)->text().endsWith(QStringLiteral(" · servido")));
        QVERIFY(!accion(QStringLiteral("Marcar servido"))->isEnabled());

        // Once sent, a changed order note is refused and the dialog keeps what was typed.
        bool abierto = false;
        QString tecleado;
        datos(5, QStringLiteral("con sal"), [&](QWidget* w) {
            abierto = w->isVisible();
            tecleado = nota_de(w)->text();
            w->close();
        });
        QVERIFY(abierto);
        QCOMPARE(tecleado, QStringLiteral("con sal"));
        QCOMPARE(aviso(), QStringLiteral("La comanda ya se envió; no se puede cambiar su nota"));
        // The diners stay at 4 although 5 was entered: when the note is refused, nothing in the
        // dialog is saved.
        QCOMPARE(ventas::cuenta(id)["comensales"].get<int>(), 4);

        // Nobody signed in: saving asks for a PIN first, and cancelling it saves nothing.
        v->operador.reset();
        bool pin = false;
        // The note is the one already stored, so a changed note cannot be the reason for saving
        // nothing; only the diners differ.
        datos(
            6, QStringLiteral("sin sal"),
            [&](QWidget* w) {
                abierto = w->isVisible();
                w->close();
            },
            [&] {
                // Registered before saving is pressed, because the request for the PIN opens from
                // within that click. It is closed without signing in.
                pruebas::al_abrirse([&](QWidget* w) {
                    pin = qobject_cast<DialogoIdentificar*>(w) != nullptr;
                    w->close();
                });
            });
        QVERIFY(pin);
        QVERIFY(abierto);
        QCOMPARE(ventas::cuenta(id)["comensales"].get<int>(), 4);
    }

    void bar_aplazada_pasa_a_una_mesa() {
        const auto [cocina, barra] = abrir_bar();
        Q_UNUSED(barra);
        const std::int64_t id = ventas::abrir_cuenta(std::nullopt, std::nullopt, v->operador);
        ventas::anadir_linea(id, cocina, 1, std::nullopt);
        ventas::apartar(id, QStringLiteral("Lucía"));
        v->ir(QStringLiteral("tpv"), {.idcuenta = id});
        // In the bar a parked account without a table is offered a table, in place of the buttons
        // to park it or take it back.
        QVERIFY(accion(QStringLiteral("Pasar a una mesa")));
        QVERIFY(!accion(QStringLiteral("Quitar de aplazados")) && !accion(QStringLiteral("Aplazar")));

        const hosteleria::ZonaSala zona = hosteleria::sala().at(0);
        const hosteleria::MesaSala m1 = zona.mesas.at(0), m2 = zona.mesas.at(1);
        // The buttons of the dialog carry the zone and the table on two lines, so tables with the
        // same name in different zones stay distinct.
        const auto texto = [&](const hosteleria::MesaSala& m) { return zona.nombre + "\n" + m.nombre; };
        bool sigue = false;
        QString rechazo;
        pruebas::al_abrirse([&](QWidget* w) {
            QPushButton* b1 = pruebas::boton_de(w, texto(m1));
            QVERIFY(b1 && pruebas::boton_de(w, texto(m2)));
            // The table is taken after the dialog has listed it as free, so the choice has to be
            // checked again when it is tapped.
            ventas::abrir_cuenta(std::nullopt, m1.id, v->operador);  // someone sits there meanwhile
            b1->click();
            sigue = w->isVisible();
            rechazo = aviso();
            // The same dialog, still open after the refusal, must accept another table without
            // being reopened.
            pruebas::boton_de(w, texto(m2))->click();
        });
        accion(QStringLiteral("Pasar a una mesa"))->click();
        QVERIFY(sigue);
        QCOMPARE(rechazo, QStringLiteral("Esa mesa está ocupada: elige otra o cobra la cuenta desde Aplazados"));
        QCOMPARE(aviso(), "Cuenta pasada a la mesa " + m2.nombre);
        const util::Json c = ventas::cuenta(id);
        // The account keeps its id and gains the table, it is no longer parked, and its heading
        // changes to its new name in capitals.
        QCOMPARE(c["idmesa"].get<std::int64_t>(), m2.id);
        QVERIFY(!c["apartada"].get<bool>());
        QCOMPARE(s->tk_nombre->text(), QString::fromStdString(c["nombre"].get<std::string>()).toUpper());
        QVERIFY(accion(QStringLiteral("Aplazar")) && !accion(QStringLiteral("Pasar a una mesa")));
    }

    void repintar_seguido_no_deja_botones_sueltos() {
        abrir_y_entrar();
        // Two repaints in a row with no events between them: the buttons of the first are replaced
        // before their queued work has run.
        s->pintar();
        s->pintar();
        QApplication::processEvents();  // runs the queued shows, not the deferred deletes
        // A visible widget without a parent is a window of its own, so a button dropped from the
        // layout but still shown would turn up in this list.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!(qobject_cast<QPushButton*>(w) && w->isVisible()), qPrintable(w->objectName()));
    }

    void num_lee_el_teclado() {
        struct Caso {
            const char* texto;
            double valor;
        };
        // The grammar of every typed quantity: what the services refuse counts as nothing typed.
        for (const Caso& c : {Caso{"", 0}, {"2,5", 2.5}, {"5,", 5}, {",5", 0.5}, {"00", 0}, {",", 0}, {"1,2,3", 0},
                              {"1.5", 1.5}, {"1.234,50", 1234.5}, {"0,0004", 0}, {"1,2346", 1.235}, {"abc", 0},
                              {"1_000", 0}, {"inf", 0}, {"nan", 0}, {"-2", 0}}) {
            // A dot before a comma separates thousands, so 1.234,50 is 1234.5, while a lone dot is
            // a decimal sign. Results have three decimals: 1,2346 gives 1.235 and 0,0004 gives 0.
            QCOMPARE(venta::_num(QString::fromUtf8(c.texto)), c.valor);
            // Starts at 0 and stays there if the service throws, which is the same rule _num()
            // follows for text it cannot read. An empty text is not passed to the service at all.
            double servicio = 0.0;
            try {
                if (!QString::fromUtf8(c.texto).isEmpty()) servicio = util::cantidad(QString::fromUtf8(c.texto));
            } catch (const TpvError&) {
            }
            // The keypad and the service must agree on each text, so a change to the grammar of
            // one without the other fails here.
            QCOMPARE(venta::_num(QString::fromUtf8(c.texto)), servicio);
        }
    }
};

// Builds the application object and runs the private slots as tests. The class has Q_OBJECT in a
// source file, so its generated moc code has to be included below.
QTEST_MAIN(VentaTest)
#include "venta_test.moc"
