// Paper preview: a real receipt from the sales services drawn as a paper strip, and the QR image.
#include "base_ui.h"

#include "tpv/escpos.h"
#include "tpv/negocio.h"
#include "tpv/ticket.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/papel.h"
#include "tpv/ventas.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>

#include <nlohmann/json.hpp>

using namespace tpv;
using namespace tpv::ui;

namespace {

// The NIF in it is the one the business is installed with below; the test only needs a text long
// enough to be drawn as a real QR.
const QString URL_QR = QStringLiteral("https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie=T2025-1");

// Expected sizes are worked out from the preview's own font, not from fixed pixels, so they hold
// whatever font the machine resolves. The 2 added in lh() is the gap between lines and has to
// match the one the drawing uses.
double cw() { return QFontMetricsF(papel::_fuente()).horizontalAdvance(QLatin1Char('M')); }
double lh() { return QFontMetricsF(papel::_fuente()).height() + 2; }

// Rows of the image whose middle pixels hold both pure black and pure white: the QR's rows.
int filas_de_qr(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        bool negro = false, blanco = false;
        // Only the middle third is looked at: in an image 300 pixels wide, x runs from 100 to 199.
        for (int x = img.width() / 3; x < 2 * img.width() / 3; ++x) {
            const QRgb p = img.pixel(x, y);
            negro |= p == qRgb(0, 0, 0);
            blanco |= p == qRgb(255, 255, 255);
        }
        n += negro && blanco;
    }
    return n;
}

}  // namespace

// The environment and one charged receipt are made once and shared by the tests. Expected measures
// are computed apart from the drawing, out of font metrics and the plain-text lines, and then
// compared with the pixmap.
class PapelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<pruebas::Entorno> entorno;
    // Filled in initTestCase and only read afterwards, so the order of the tests does not matter
    // to it.
    ticket::Documento recibo;

private slots:
    void initTestCase() {
        pruebas::cargar_tema();
        entorno = std::make_unique<pruebas::Entorno>();
        negocio::instalar(QStringLiteral("Bar Pepe S.L."), QStringLiteral("B12345674"), QStringLiteral("Calle Mayor 1"),
                          QStringLiteral("Ana"), QStringLiteral("1234"), QStringLiteral("bar"));
        const negocio::Operador op = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        // The shift is opened before any ticket is charged, and it stays open: the emoji test
        // charges another one on it.
        ventas::abrir_caja(100.0, op);
        const auto id = ventas::abrir_cuenta();
        const auto productos = negocio::productos();
        ventas::anadir_linea(id, productos.at(0)["referencia"].texto(), 2, std::nullopt);
        ventas::anadir_linea(id, productos.at(1)["referencia"].texto(), 1, std::nullopt);
        const auto r = ventas::cobrar(id, 20.0, 0.0, std::nullopt, false, false, op);
        // The receipt as the services build it, with the validation URL VeriFactu would put on it.
        util::Json d = ventas::_datos_venta(r["idfactura"].get<std::int64_t>(), 20.0, 0.0);
        // Set before venta_datos turns the data into a document; the size test relies on it to
        // find exactly one QR line.
        d["qr"] = URL_QR.toStdString();
        recibo = ticket::venta_datos(d);
    }
    void cleanupTestCase() { entorno.reset(); }

    void ancho_de_32_y_48_columnas_data() {
        QTest::addColumn<int>("ancho");
        QTest::addColumn<int>("cols");
        QTest::addColumn<double>("factor_qr");
        // The factor is the QR's side as a share of the text width. With characters 8 pixels wide,
        // 58 mm gives 8 × 32 × 0.62 = 158 and 80 mm gives 8 × 48 × 0.45 = 172, both cut to whole
        // pixels.
        QTest::newRow("58 mm") << 58 << 32 << 0.62;
        QTest::newRow("80 mm") << 80 << 48 << 0.45;
        QTest::newRow("76 mm") << 76 << 48 << 0.45;
    }
    void ancho_de_32_y_48_columnas() {
        QFETCH(int, ancho);
        QFETCH(int, cols);
        QFETCH(double, factor_qr);
        const QPixmap pm = papel::pintar_ticket(recibo, ancho);
        QCOMPARE(pm.width(), static_cast<int>(cw() * cols + 2 * papel::MARGEN));

        const auto lineas = ticket::texto_plano(recibo, cols);
        const int qr_lado = static_cast<int>(cw() * cols * factor_qr);
        // What the paper has whatever its content: margin and teeth at top and bottom, and three
        // blank lines' worth of height.
        double alto = 2 * papel::MARGEN + 2 * papel::DIENTE + 3 * lh();
        int qrs = 0;
        for (const auto& l : lineas) {
            // A QR line takes its side plus 8 pixels, a line of size 2 or more takes two line
            // heights, and the others take one.
            alto += l.url ? qr_lado + 8 : l.size >= 2 ? 2 * lh() : lh();
            qrs += l.url.has_value();
        }
        QCOMPARE(qrs, 1);
        QCOMPARE(pm.height(), static_cast<int>(alto));

        // The QR is an image: a block of black and white rows about as tall as its side.
        const int filas = filas_de_qr(pm.toImage());
        // Rows lacking either pure colour are not counted, hence the slack: a side of 158 accepts
        // 127 to 158 rows. The upper bound also shows that no row of text is taken for QR.
        QVERIFY2(filas > qr_lado * 0.8 && filas <= qr_lado, qPrintable(QString::number(filas)));
    }

    // A name with emoji is drawn as the printer prints it, a "?" for each, in the printer's
    // columns: the amount at the right stays whole on the paper.
    void un_emoji_sale_como_en_la_impresora() {
        const negocio::Operador op = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        const QString nombre = QStringLiteral("Café ☕ con leche 🥛");
        const QString cafe = negocio::crear_producto(nombre, negocio::productos().at(0)["codfamilia"].texto(),
                                                     QStringLiteral("IVA10"), 2.2);
        const auto id = ventas::abrir_cuenta();
        ventas::anadir_linea(id, cafe, 1, std::nullopt);
        const auto r = ventas::cobrar(id, 5.0, 0.0, std::nullopt, false, false, op);
        const util::Json d = ventas::_datos_venta(r["idfactura"].get<std::int64_t>(), 5.0, 0.0);
        util::Json impreso = d;
        // The second emoji is two UTF-16 units in a QString, yet a single "?" stands for it here:
        // one per character, not per unit.
        for (auto& l : impreso["lineas"])
            if (l[1] == nombre.toStdString()) l[1] = "Café ? con leche ?";
        // Had no line matched the name, both documents would be equal and the comparisons below
        // would prove nothing.
        QVERIFY(impreso != d);
        for (const int ancho : {58, 80}) {
            const ticket::Documento doc = ticket::venta_datos(d);
            QVERIFY(escpos::documento(doc, ancho) == escpos::documento(ticket::venta_datos(impreso), ancho));
            QCOMPARE(papel::pintar_ticket(doc, ancho).toImage(), papel::pintar_ticket(ticket::venta_datos(impreso), ancho).toImage());
            bool importe = false;
            // The plain text still carries the emoji themselves; name and amount must share one
            // line, with the amount at its very end.
            for (const auto& l : ticket::texto_plano(doc, ticket::columnas(ancho)))
                importe = importe || (l.t.contains(nombre) && l.t.endsWith(QStringLiteral("2,20")));
            QVERIFY(importe);
        }
    }

    void escala_doble() {
        const QPixmap a = papel::pintar_ticket(recibo, 80);
        const QPixmap b = papel::pintar_ticket(recibo, 80, 2.0);
        // Sizes are whole pixels, so doubling is not exact: a width of 400.6 can give 400 at
        // normal scale and 801 at double.
        QVERIFY(std::abs(b.width() - 2 * a.width()) <= 1);
        QVERIFY(std::abs(b.height() - 2 * a.height()) <= 2);
    }

    void documento_vacio_con_y_sin_corte() {
        // With no lines, only the fixed part of the height is left. Asking for the cut must not
        // add to it.
        const int alto = static_cast<int>(2 * papel::MARGEN + 2 * papel::DIENTE + 3 * lh());
        ticket::Documento doc;
        const QImage sin = papel::pintar_ticket(doc, 80).toImage();
        doc.cortar = true;
        const QImage con = papel::pintar_ticket(doc, 80).toImage();
        QCOMPARE(sin.height(), alto);
        QCOMPARE(con.height(), alto);
        QVERIFY(sin != con);  // the scissors line
        // Transparent above the teeth and between them at the bottom edge.
        QCOMPARE(qAlpha(sin.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(sin.pixel(sin.width() - 1, sin.height() - 1)), 0);
        QVERIFY(qAlpha(sin.pixel(sin.width() / 2, sin.height() / 2)) == 255);
    }

    void vista_en_area_oscura() {
        // The view comes without a parent, so the test owns it and has to delete it.
        std::unique_ptr<QScrollArea> v(papel::vista(recibo, 58));
        QVERIFY(!v->parent());
        // 560 px of paper where there is room; less, scrolling, on a shorter screen.
        QCOMPARE(v->sizeHint().height(), 560);
        QVERIFY(v->minimumSizeHint().height() < 560);
        QVERIFY(v->widgetResizable());
        auto* l = qobject_cast<QLabel*>(v->widget());
        QVERIFY(l);
        QCOMPARE(l->pixmap().width(), papel::pintar_ticket(recibo, 58).width());
        QCOMPARE(l->alignment(), Qt::AlignHCenter | Qt::AlignTop);
    }

    void qr_con_zona_de_silencio() {
        const QImage img = cobro::qr_pixmap(QStringLiteral("hola"), 4).toImage();
        QCOMPARE(img.width(), img.height());
        QCOMPARE(img.width() % 4, 0);
        // Two blank modules on each side make the 4 taken off: 100 pixels / 4 per module = 25,
        // less 4 = 21.
        const int modulos = img.width() / 4 - 4;
        QCOMPARE(modulos, 21);  // version 1
        // The quiet zone is 2 modules × 4 pixels = 8 wide, so (7, 7) is its last pixel and (8, 8)
        // the first of the code.
        QCOMPARE(img.pixel(7, 7), qRgb(255, 255, 255));   // quiet zone
        QCOMPARE(img.pixel(8, 8), qRgb(0, 0, 0));         // corner of the finder pattern
        // Without a size, each module is 6 pixels: 25 × 6 = 150.
        QCOMPARE(cobro::qr_pixmap(QStringLiteral("hola")).width(), (modulos + 4) * 6);
    }
};

QTEST_MAIN(PapelTest)
#include "papel_test.moc"
