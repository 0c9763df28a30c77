// The catalogue and premises sections against the real services: products with their editor
// and pictures, categories, zones and tables, and the stock desk.
#include "base_ui.h"

#include "tpv/comercio.h"
#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/ventana.h"
#include "tpv/util.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTableWidget>
#include <QWheelEvent>

#include <nlohmann/json.hpp>

using namespace tpv;
using namespace tpv::ui;

namespace {

// Reads the first alert in the window, which must exist. Its text is whatever was last announced,
// so a check belongs right after the action it is about.
QString aviso(VentanaPrincipal& v) { return v.findChild<comun::Alerta*>()->text(); }

// Asked for anew each time, because a repaint may put another widget in the scroll area. Pointers
// into the pane should not be kept across a save.
QWidget* panel(ConfigVista* c) { return c->scroll->widget(); }

// The line edit of the pane whose placeholder is `texto`.
QLineEdit* campo(QWidget* w, const QString& texto) {
    // The comparison is exact and the first match wins, so where several cards hold the same
    // placeholder the caller passes the card and not the whole pane.
    for (auto* l : w->findChildren<QLineEdit*>())
        if (l->placeholderText() == texto) return l;
    return nullptr;
}

// The button `texto` in the row of the products table that shows `nombre`.
QPushButton* en_fila(ConfigVista* c, const QString& nombre, const QString& texto) {
    // Column 0 holds the product's name and column 5 the cell widget with the row's buttons. A
    // change in the table's columns has to be followed here.
    auto* t = panel(c)->findChild<QTableWidget*>();
    for (int i = 0; i < t->rowCount(); ++i)
        if (t->item(i, 0)->text() == nombre) return pruebas::boton_de(t->cellWidget(i, 5), texto);
    // The callers click the result at once, so the name has to be listed exactly as given.
    return nullptr;
}

std::optional<db::Fila> producto_llamado(const QString& nombre) {
    // Returns a copy of the row, as the list it comes from lives only as long as the loop. With
    // repeated names the first one is returned.
    for (const db::Fila& p : negocio::productos())
        if (p["descripcion"].texto() == nombre) return p;
    return std::nullopt;
}

// A tiny valid picture built in memory. The size tests pad it with zeros, so that the number of
// bytes is the only thing wrong with it.
QByteArray png() {
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray b;
    QBuffer buf(&b);
    // The buffer must be open for writing before save, which needs a writable device.
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return b;
}

// An existing file is overwritten. The QFile is closed as the function returns, so the content is
// on disk when the caller uses the path, which is handed back for use within an expression.
QString escribir(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    f.open(QIODevice::WriteOnly);
    f.write(datos);
    return ruta;
}

// A folder that does not exist gives an empty list, so this also works before the first picture
// has been stored.
QStringList imagenes() { return QDir(db::carpeta_datos() + QStringLiteral("/imagenes")).entryList(QDir::Files); }

}  // namespace

// Each test chooses its own type of business through abrir, so init prepares only the environment.
// The window is a member, which keeps the view returned by abrir alive until cleanup.
class ConfigSeccionesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;
    std::unique_ptr<VentanaPrincipal> v;

    // The order matters: the business is installed first, then the window is built on it, and the
    // operator is set before the settings open. The pointer returned is valid while v holds this
    // window.
    ConfigVista* abrir(const QString& tipo, const QString& seccion) {
        pruebas::instalar(tipo);
        v = std::make_unique<VentanaPrincipal>();
        // Built by hand instead of through negocio::identificar, so no PIN takes part in these
        // tests.
        v->operador = negocio::Operador{QStringLiteral("admin"), QStringLiteral("Ana"), true, true, {}};
        v->ir(QStringLiteral("config"), {.seccion = seccion});
        return static_cast<ConfigVista*>(v->vista(QStringLiteral("config")));
    }

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    void init() { entorno = std::make_unique<pruebas::Entorno>(); }
    void cleanup() {
        // The window goes first, so that no view outlives the environment its services work on.
        v.reset();
        entorno.reset();
    }

    void producto_con_imagen_codigo_y_balanza() {
        ConfigVista* c = abrir(QStringLiteral("comercio"), QStringLiteral("articulos"));
        QTest::keyClicks(campo(panel(c), QStringLiteral("Ej.: Leche 1 L")), QStringLiteral("Queso curado"));
        // Typed with a decimal comma; it is stored as 12.5.
        QTest::keyClicks(campo(panel(c), QStringLiteral("0,00")), QStringLiteral("12,5"));
        pruebas::boton_de(panel(c), QStringLiteral("Añadir"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Guardado"));
        const auto p = producto_llamado(QStringLiteral("Queso curado"));
        // The rest of the test reads through this optional, so it has to stop here if the product
        // is not found.
        QVERIFY(p);
        QCOMPARE((*p)["pvp"].real(), 12.5);

        // The editor: barcode in lower case, a scale code, a minimum; all saved together.
        pruebas::al_abrirse([](QWidget* w) {
            w->findChild<QLineEdit*>(QStringLiteral("codigo"))->setText(QStringLiteral("abc-123"));
            // The scale code is text and not a number: the leading zero must survive, and 01234
            // has exactly the five digits required.
            w->findChild<QLineEdit*>(QStringLiteral("balanza"))->setText(QStringLiteral("01234"));
            w->findChild<QCheckBox*>(QStringLiteral("al_peso"))->setChecked(true);
            w->findChild<QLineEdit*>(QStringLiteral("minimo"))->setText(QStringLiteral("2,5"));
            pruebas::boton_de(w, QStringLiteral("Guardar"))->click();
        });
        en_fila(c, QStringLiteral("Queso curado"), QStringLiteral("Editar"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Guardado"));
        // Read back by reference, the key that stays the same whatever the editor changes.
        auto q = negocio::producto((*p)["referencia"].texto());
        // Barcodes are stored in capitals, and the search at the end of the test uses that form.
        QCOMPARE((*q)["codbarras"].texto(), QStringLiteral("ABC-123"));
        QCOMPARE((*q)["codbalanza"].texto(), QStringLiteral("01234"));
        QCOMPARE((*q)["peso"].entero(), 1);
        QCOMPARE((*q)["stockmin"].real(), 2.5);

        // A picture chosen in the file dialog.
        const QString origen = escribir(entorno->ruta(QStringLiteral("queso.PNG")), png());
        pruebas::al_abrirse([&](QWidget* w) {
            // The cast gives null for any other kind of window, so this also checks that the
            // picture is asked for with a QFileDialog.
            auto* d = qobject_cast<QFileDialog*>(w);
            QVERIFY(d);
            d->selectFile(origen);
            // QFileDialog::accept is protected, so it is called by name through the meta-object
            // system.
            QMetaObject::invokeMethod(d, "accept");
        });
        en_fila(c, QStringLiteral("Queso curado"), QStringLiteral("Imagen"))->click();
        // The earlier q is a copy from before the import and would still show the old picture.
        q = negocio::producto((*p)["referencia"].texto());
        const QString ruta = (*q)["imagen"].texto();
        // The closing dash is part of the check: without it, reference 1 would also match a file
        // that belongs to reference 12.
        QVERIFY(QFileInfo(ruta).fileName().startsWith(QStringLiteral("productos-") + (*p)["referencia"].texto() + u'-'));
        // The source was queso.PNG, so the extension is put in lower case on import.
        QVERIFY(ruta.endsWith(QStringLiteral(".png")));
        QCOMPARE(negocio::ruta_imagen(ruta), std::optional<QString>(QDir::toNativeSeparators(ruta)));
        // The sale screen's grid lists products on sale with their picture.
        const auto en_venta = producto_llamado(QStringLiteral("Queso curado"));
        // Here the product comes from the list, not from the lookup by reference, so both ways of
        // reading it must give the same picture.
        QVERIFY(en_venta);
        QCOMPARE((*en_venta)["imagen"].texto(), ruta);
        // And the same scale code can be read at the till.
        QCOMPARE(comercio::buscar_codigo(QStringLiteral("ABC-123"))->referencia, (*p)["referencia"].texto());
    }

    // Each row names a kind of file, built by the test below, and the alert expected for it. An
    // empty alert means that the import must succeed.
    void imagenes_rechazadas_data() {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("aviso");
        QTest::newRow("3 MiB") << "grande" << "La imagen no puede pasar de 2 MB";
        QTest::newRow("2 MiB y un byte") << "limite+1" << "La imagen no puede pasar de 2 MB";
        QTest::newRow("texto con nombre .png") << "texto" << "Ese archivo no es una imagen que se pueda abrir";
        QTest::newRow("carpeta") << "carpeta" << "Elige un archivo de imagen";
        // Small files that hold a picture too large to open, or one cut short.
        QTest::newRow("20000 × 20000 px") << "enorme"
                                          << "La imagen es demasiado grande: mide 20000 × 20000 píxeles y no puede pasar "
                                             "de 5000 × 5000";
        // One side over the limit is enough. 10 × 5001 is only 50,010 pixels, so the rule is about
        // each side and not about the area.
        QTest::newRow("5001 px de alto") << "alta"
                                         << "La imagen es demasiado grande: mide 10 × 5001 píxeles y no puede pasar de "
                                            "5000 × 5000";
        QTest::newRow("JPEG cortado") << "jpeg cortado" << "La imagen está cortada o dañada: no se puede abrir entera";
        QTest::newRow("PNG cortado") << "png cortado" << "La imagen está cortada o dañada: no se puede abrir entera";
        QTest::newRow("JPEG entero") << "jpeg" << "";
        // Together with the row one byte longer, this fixes the limit as inclusive: exactly 2 MiB,
        // or 2,097,152 bytes, still goes in.
        QTest::newRow("justo 2 MiB") << "limite" << "";
    }
    void imagenes_rechazadas() {
        QFETCH(QString, tipo);
        // This local hides the helper of the same name, which is why the helper is called as
        // ::aviso further down.
        QFETCH(QString, aviso);
        // The view is not needed because the import is called directly, but the window must exist
        // for the alert to appear in it.
        abrir(QStringLiteral("peluqueria"), QStringLiteral("articulos"));
        const QString ref = negocio::productos().front()["referencia"].texto();
        const QString antes = negocio::producto(ref).value()["imagen"].texto();
        // The name says .png whatever the file holds, so the text case can only be refused for its
        // content.
        QString origen = entorno->ruta(QStringLiteral("foto.png"));
        // The zeros come after the end of a complete picture, so size is the only ground for
        // refusing it.
        if (tipo == u"grande") escribir(origen, png() + QByteArray(3 * 1024 * 1024, '\0'));
        // leftJustified pads up to an exact total length, which a fixed amount of padding would
        // not give, as the PNG's own size would be added to it.
        if (tipo == u"limite+1") escribir(origen, png().leftJustified(IMAGEN_MAX + 1, '\0'));
        if (tipo == u"limite") escribir(origen, png().leftJustified(IMAGEN_MAX, '\0'));
        if (tipo == u"texto") escribir(origen, "esto no es una imagen\n");
        // A folder with the name of a picture.
        if (tipo == u"carpeta") QDir().mkpath(origen);
        const auto imagen = [](int ancho, int alto, const char* formato) {
            QImage img(ancho, alto, QImage::Format_RGB32);
            // The colour values stay within 0 to 255: x * 4 reaches 63 * 4 = 252 at most, and y
            // wraps at 256.
            for (int y = 0; y < alto; ++y)  // rows of colour: a picture that does not compress to nothing
                for (int x = 0; x < std::min(ancho, 64); ++x) img.setPixel(x, y, qRgb(x * 4, y % 256, 90));
            QByteArray datos;
            QBuffer b(&datos);
            b.open(QIODevice::WriteOnly);
            img.save(&b, formato);
            return datos;
        };
        if (tipo == u"enorme") {
            // One bit per pixel keeps this at 20000 * 20000 / 8 = 50,000,000 bytes in memory,
            // where 32 bits per pixel would take 1.6 GB.
            QImage img(20000, 20000, QImage::Format_Mono);
            // A uniform picture compresses to a small file, so it is refused for its dimensions
            // and not for its bytes.
            img.fill(0);
            QByteArray datos;
            QBuffer b(&datos);
            b.open(QIODevice::WriteOnly);
            img.save(&b, "PNG");
            escribir(origen, datos);
        }
        if (tipo == u"alta") escribir(origen, imagen(10, 5001, "PNG"));
        // Covers both the whole and the cut JPEG, and has to come before the lines that write
        // them, since they use the new path.
        if (tipo.startsWith(u"jpeg")) origen = entorno->ruta(QStringLiteral("foto.jpg"));
        if (tipo == u"jpeg") escribir(origen, imagen(300, 300, "JPG"));
        // The start of the file, with the format and the dimensions, is intact. Only the last 200
        // bytes are gone, so the damage shows when the picture data is read to its end.
        if (tipo == u"jpeg cortado") escribir(origen, imagen(300, 300, "JPG").chopped(200));
        if (tipo == u"png cortado") escribir(origen, imagen(300, 300, "PNG").chopped(200));
        // A refusal comes back as false with its message in the window's alert, and both are
        // checked below.
        const bool ok = comun::hecho([&] { importar_imagen(QStringLiteral("productos"), ref, origen); });
        QCOMPARE(ok, aviso.isEmpty());
        if (ok) {
            QCOMPARE(imagenes().size(), 1);
            // Equal sizes show that the file was stored with its full length. For the row of
            // exactly 2 MiB that includes the padding, which encoding the picture again would
            // drop.
            QCOMPARE(QFileInfo(negocio::producto(ref).value()["imagen"].texto()).size(), QFileInfo(origen).size());
        } else {
            QCOMPARE(::aviso(*v), aviso);
            // A refused file must leave neither a copy in the folder nor a new path in the
            // product.
            QVERIFY(imagenes().isEmpty());
            QCOMPARE(negocio::producto(ref).value()["imagen"].texto(), antes);
        }
    }

    void un_guardado_rechazado_no_deja_nada() {
        ConfigVista* c = abrir(QStringLiteral("comercio"), QStringLiteral("articulos"));
        // A copy of the row as it was, to compare with after the refused save.
        const db::Fila p = negocio::productos().front();
        const QString ref = p["referencia"].texto();
        // Set inside the handler, because by the time the click on "Editar" returns the dialog has
        // been closed.
        bool abierto = false;
        pruebas::al_abrirse([&](QWidget* w) {
            w->findChild<QLineEdit*>(QStringLiteral("nombre"))->setText(QStringLiteral("Otro nombre"));
            w->findChild<QLineEdit*>(QStringLiteral("precio"))->setText(QStringLiteral("99"));
            // Two digits where five are needed. The name and price above are valid, so they would
            // show up as changed if the fields were saved one by one.
            w->findChild<QLineEdit*>(QStringLiteral("balanza"))->setText(QStringLiteral("12"));
            pruebas::boton_de(w, QStringLiteral("Guardar"))->click();
            abierto = w->isVisible();
            // The refused dialog is still open, so the handler has to close it for the test to go
            // on.
            static_cast<QDialog*>(w)->reject();
        });
        en_fila(c, p["descripcion"].texto(), QStringLiteral("Editar"))->click();
        QVERIFY(abierto);
        QCOMPARE(aviso(*v), QStringLiteral("El código de balanza son 5 cifras (el que tiene el artículo en la balanza)"));
        const db::Fila q = negocio::producto(ref).value();
        QCOMPARE(q["descripcion"].texto(), p["descripcion"].texto());
        QCOMPARE(q["pvp"].real(), p["pvp"].real());
    }

    void una_categoria_no_va_dentro_de_su_hija() {
        ConfigVista* c = abrir(QStringLiteral("comercio"), QStringLiteral("familias"));
        const QString madre = negocio::crear_familia(QStringLiteral("Aaa madre"));
        const QString hija = negocio::crear_familia(QStringLiteral("Aab hija"), QStringLiteral("ticket"), madre);
        // The categories were created behind the view's back, so it has to be painted again to
        // show them.
        c->pintar();
        // The first row is the mother; its chooser offers its own daughter.
        QComboBox* elegir = nullptr;
        // The row is found by the name in its line edit. Of the choosers beside it, the right one
        // offers the daughter but not the mother, as a category is not listed as its own parent.
        for (auto* l : panel(c)->findChildren<QLineEdit*>())
            if (l->text() == u"Aaa madre")
                for (auto* cb : l->parentWidget()->findChildren<QComboBox*>())
                    if (cb->findData(hija) >= 0 && cb->findData(madre) < 0) elegir = cb;
        QVERIFY(elegir);
        // Changing the choice is enough to attempt the save; no button is pressed.
        elegir->setCurrentIndex(elegir->findData(hija));
        QCOMPARE(aviso(*v), QStringLiteral("Una categoría no puede ir dentro de sí misma ni de una de sus subcategorías"));
        // Having no parent may be stored as null or as empty text, and both are accepted here.
        for (const db::Fila& f : negocio::familias())
            if (f["codfamilia"].texto() == madre) QVERIFY(f["madre"].nulo() || f["madre"].texto().isEmpty());
    }

    void mesa_llevada_de_una_zona_a_otra() {
        ConfigVista* c = abrir(QStringLiteral("bar"), QStringLiteral("mesas"));
        // The names start with "Aaa" so they are easy to tell apart from the zones that come with
        // the installation.
        for (const char* z : {"Aaa Comedor", "Aaa Terraza"}) {
            QTest::keyClicks(campo(panel(c), QStringLiteral("Nueva zona (p. ej. Comedor)")), QString::fromUtf8(z));
            pruebas::boton_de(panel(c), QStringLiteral("Añadir zona"))->click();
        }
        // Reads the zones from the service on each call, so the result reflects what is stored and
        // not what is painted.
        const auto zona = [](const QString& n) {
            for (const negocio::Zona& z : negocio::zonas())
                if (z.nombre == n) return z;
            // An unknown name gives a Zona without tables. The count of 1 checked after the first
            // table shows that the zone does exist.
            return negocio::Zona{};
        };
        // The card of a zone, found by its title.
        const auto tarjeta = [&](const QString& z) -> QWidget* {
            // The card is the parent of the label with the zone's name. It is searched for on
            // every use, so it is still right after a save has repainted the pane.
            for (auto* t : panel(c)->findChildren<QLabel*>())
                if (t->text() == z) return t->parentWidget();
            return nullptr;
        };
        // A zone card's "Añadir mesa" adds to that zone, whatever other fields hold.
        const auto anadir = [&](const QString& z, const QString& mesa) {
            // The search is limited to the card, since the "Mesa" field is repeated in the others.
            QTest::keyClicks(campo(tarjeta(z), QStringLiteral("Mesa")), mesa);
            pruebas::boton_de(tarjeta(z), QStringLiteral("Añadir mesa"))->click();
        };
        anadir(QStringLiteral("Aaa Comedor"), QStringLiteral("T1"));
        QCOMPARE(zona(QStringLiteral("Aaa Comedor")).mesas.size(), std::size_t(1));
        // Moving it: deleted from its zone, created in the other.
        pruebas::al_abrirse([](QWidget* w) { pruebas::boton_de(w, QStringLiteral("Borrar"))->click(); });
        // The button's text is the table's name, two spaces and the sign, and it has to match
        // exactly.
        pruebas::boton_de(tarjeta(QStringLiteral("Aaa Comedor")), QStringLiteral("T1  ×"))->click();
        anadir(QStringLiteral("Aaa Terraza"), QStringLiteral("T1"));
        // The same name can be used in the other zone once it has been deleted from the first.
        QCOMPARE(zona(QStringLiteral("Aaa Comedor")).mesas.size(), std::size_t(0));
        QCOMPARE(zona(QStringLiteral("Aaa Terraza")).mesas.size(), std::size_t(1));
        QCOMPARE(aviso(*v), QStringLiteral("Guardado"));
        // A zone with tables is refused after the question.
        pruebas::al_abrirse([](QWidget* w) { pruebas::boton_de(w, QStringLiteral("Borrar"))->click(); });
        // The answer is "Borrar", so the refusal comes from the attempt to delete and not from the
        // question.
        pruebas::boton_de(tarjeta(QStringLiteral("Aaa Terraza")), QStringLiteral("Borrar zona"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("No se puede borrar: la zona tiene mesas"));
    }

    void entrada_y_recuento_en_el_stock() {
        ConfigVista* c = abrir(QStringLiteral("comercio"), QStringLiteral("stock"));
        auto* art = panel(c)->findChild<QComboBox*>(QStringLiteral("art"));
        // The chooser's data is the product's reference. The test works with whichever product is
        // selected when the section opens.
        const QString ref = art->currentData().toString();
        QTest::keyClicks(panel(c)->findChild<QLineEdit*>(QStringLiteral("cant")), QStringLiteral("10"));
        panel(c)->findChild<QLineEdit*>(QStringLiteral("nota"))->setText(QStringLiteral("Albarán 7"));
        // Read before the click, as typing alone stores nothing.
        const double antes = negocio::producto(ref).value()["stock"].real();
        pruebas::boton_de(panel(c), QStringLiteral("Dar entrada"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Guardado"));
        QCOMPARE(negocio::producto(ref).value()["stock"].real(), antes + 10);
        // keyClicks adds to the text present, so this also relies on the field being emptied by
        // the previous save: otherwise it would read 107.
        QTest::keyClicks(panel(c)->findChild<QLineEdit*>(QStringLiteral("cant")), QStringLiteral("7"));
        pruebas::boton_de(panel(c), QStringLiteral("Es lo que hay (recuento)"))->click();
        // A count replaces the stock, where an entry adds to it.
        QCOMPARE(negocio::producto(ref).value()["stock"].real(), 7.0);
        QVERIFY(panel(c)->findChild<QComboBox*>(QStringLiteral("art"))->currentText().endsWith(QStringLiteral(" · hay 7")));
        auto* t = panel(c)->findChild<QTableWidget*>(QStringLiteral("movimientos"));
        QCOMPARE(t->rowCount(), 2);
        QCOMPARE(t->item(0, 2)->text(), QStringLiteral("Recuento"));
        // The movement holds the difference and not the number typed. Starting from 5, the entry
        // makes 15 and the count of 7 is a movement of -8. The next column has the stock that
        // results.
        QCOMPARE(t->item(0, 3)->text(), comercio::num(7 - (antes + 10)));
        QCOMPARE(t->item(0, 4)->text(), QStringLiteral("7"));
        QCOMPARE(t->item(1, 2)->text(), QStringLiteral("Entrada"));
        QCOMPARE(t->item(1, 3)->text(), QStringLiteral("10"));
        QCOMPARE(t->item(1, 5)->text(), QStringLiteral("Albarán 7"));

        // Refusals keep what was typed and change nothing.
        QTest::keyClicks(panel(c)->findChild<QLineEdit*>(QStringLiteral("cant")), QStringLiteral("-3"));
        pruebas::boton_de(panel(c), QStringLiteral("Dar entrada"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Importe no válido"));
        // The text stays in the field so that it can be corrected.
        QCOMPARE(panel(c)->findChild<QLineEdit*>(QStringLiteral("cant"))->text(), QStringLiteral("-3"));
        QCOMPARE(comercio::movimientos().size(), std::size_t(2));
    }

    // Weighed stock is kept to the gram: the desk reads what is typed to 3 decimals.
    void el_stock_se_lee_con_tres_decimales() {
        struct Caso {
            const char* boton;
            const char* tecleado;
            double esperado;
        };
        // With both signs present, the dot groups thousands: "1.234,5678" is 1234.5678, rounded to
        // 1234.568. A dot alone is the decimal sign, so "0.0004" rounds to 0. An empty field
        // counts as zero.
        const Caso casos[] = {
            {"Es lo que hay (recuento)", "0,125", 0.125},
            {"Es lo que hay (recuento)", "1,235", 1.235},
            {"Es lo que hay (recuento)", "1.234,5678", 1234.568},
            {"Es lo que hay (recuento)", "0.0004", 0.0},
            {"Es lo que hay (recuento)", "", 0.0},
            {"Dar entrada", "0,005", 0.005},
            {"Dar entrada", "2.5", 2.5},
        };
        ConfigVista* c = abrir(QStringLiteral("comercio"), QStringLiteral("stock"));
        const QString ref = panel(c)->findChild<QComboBox*>(QStringLiteral("art"))->currentData().toString();
        // Starts from a known stock of 0. The cases then run one on top of another: the counts end
        // at 0, and the two entries take it to 0.005 and 2.505.
        comercio::recuento(ref, 0, {});
        for (const Caso& k : casos) {
            // Read anew for each case, as an entry is checked against the stock left by the case
            // before it.
            const double antes = negocio::producto(ref).value()["stock"].real();
            const QString boton = QString::fromUtf8(k.boton);
            const bool es_entrada = boton == QStringLiteral("Dar entrada");
            QTest::keyClicks(panel(c)->findChild<QLineEdit*>(QStringLiteral("cant")), QString::fromUtf8(k.tecleado));
            pruebas::boton_de(panel(c), boton)->click();
            QCOMPARE(aviso(*v), QStringLiteral("Guardado"));
            QCOMPARE(negocio::producto(ref).value()["stock"].real(), es_entrada ? antes + k.esperado : k.esperado);
            // The latest movement must record the same stock as the product, so that rounding does
            // not set the two apart.
            QCOMPARE(comercio::movimientos(1).at(0)["despues"].real(), negocio::producto(ref).value()["stock"].real());
        }
        // The refusals are the ones the desk has always given.
        const std::size_t n = comercio::movimientos().size();
        // Several of these are forms that general number parsers accept. 1e309 is beyond the
        // largest double, about 1.8e308.
        for (const char* malo : {"abc", "-0,125", "1_000", "inf", "nan", "1e309"}) {
            QTest::keyClicks(panel(c)->findChild<QLineEdit*>(QStringLiteral("cant")), QString::fromUtf8(malo));
            pruebas::boton_de(panel(c), QStringLiteral("Es lo que hay (recuento)"))->click();
            QCOMPARE(aviso(*v), QStringLiteral("Importe no válido"));
            // A refusal keeps the text, so without this the next value would be typed after it.
            panel(c)->findChild<QLineEdit*>(QStringLiteral("cant"))->clear();
        }
        // Rounding to three decimals comes first and leaves 0, which an entry does not accept. The
        // same amount as a count is valid, as in the cases above.
        QTest::keyClicks(panel(c)->findChild<QLineEdit*>(QStringLiteral("cant")), QStringLiteral("0,0004"));
        pruebas::boton_de(panel(c), QStringLiteral("Dar entrada"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("La cantidad que entra tiene que ser mayor que cero"));
        // None of the refusals left a movement.
        QCOMPARE(comercio::movimientos().size(), n);
    }

    // A restored copy may hold any value under a setting: each section opens with the default.
    void ajustes_de_otro_tipo_abren_con_su_valor_por_defecto() {
        ConfigVista* c = abrir(QStringLiteral("comercio"), QStringLiteral("articulos"));
        // None of these values is a text: they are numbers, a list and an object.
        const std::pair<const char*, util::Json> raros[] = {
            {"balanza_prefijo", 20},       {"balanza_formato", util::Json::array({"precio"})},
            {"cabecera", 5},               {"pie", util::Json{{"a", 1}}},
            {"impresora_ticket", 7},       {"ultima_copia", 3},
        };
        // Written straight to the settings, past the checks of the screen. Each section is opened
        // afterwards, so it reads these values when it is painted.
        for (const auto& [clave, valor] : raros) db::ajustar(QString::fromLatin1(clave), valor);
        c->ir(QStringLiteral("stock"));
        // The stored number 20 is not turned into text or shortened: the default takes its place.
        QCOMPARE(panel(c)->findChild<QLineEdit*>(QStringLiteral("prefijo"))->text(), QStringLiteral("2"));
        QCOMPARE(panel(c)->findChild<QComboBox*>(QStringLiteral("formato"))->currentData().toString(),
                 QStringLiteral("peso"));
        c->ir(QStringLiteral("diseno"));
        QStringList textos;
        for (auto* e : panel(c)->findChildren<QPlainTextEdit*>()) textos << e->toPlainText();
        QCOMPARE(textos, (QStringList{QString(), QStringLiteral("Gracias por su visita")}));
        c->ir(QStringLiteral("ticket"));
        // The printer list arrives from a worker.
        const auto predeterminada = [&] {
            // The pane is searched on each attempt, since the chooser may have been filled or
            // rebuilt in between. The default printer is the entry with no name in its data.
            for (auto* combo : panel(c)->findChildren<QComboBox*>())
                if (combo->currentText().startsWith(QStringLiteral("La predeterminada")) &&
                    combo->currentData().toString().isEmpty())
                    return true;
            return false;
        };
        // The macro runs the event loop between attempts, which lets the worker's result reach the
        // window. It goes on as soon as the condition holds and fails after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(predeterminada(), 30000);
        c->ir(QStringLiteral("copias"));
        bool nunca = false;
        for (auto* l : panel(c)->findChildren<QLabel*>())
            nunca = nunca || l->text() == QStringLiteral("Nunca se ha hecho copia de seguridad");
        // A last copy stored as the number 3 counts as no copy at all.
        QVERIFY(nunca);
    }

    void la_rueda_no_cambia_un_valor_sin_foco() {
        ConfigVista* c = abrir(QStringLiteral("comercio"), QStringLiteral("stock"));
        auto* art = panel(c)->findChild<QComboBox*>(QStringLiteral("art"));
        // With a single product the index could not move, and the test would pass whatever the
        // wheel did.
        QVERIFY(art->count() > 2);
        const int antes = art->currentIndex();
        // An angle of -120 is one notch of the wheel downwards, which on an ordinary combo box
        // selects the next entry.
        QWheelEvent rueda(QPointF(5, 5), art->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Sent directly to the chooser without giving it the focus. sendEvent returns once the
        // event has been handled, so the index can be compared at once.
        QApplication::sendEvent(art, &rueda);
        QCOMPARE(art->currentIndex(), antes);
    }
};

// The moc file is included after it because the class with Q_OBJECT is defined in this .cpp.
QTEST_MAIN(ConfigSeccionesTest)
#include "config_secciones_test.moc"
