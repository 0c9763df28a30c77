// Theme: the style sheet against its golden copy, the colour functions, fonts, icons and logo.
#include "base_ui.h"

#include "tpv/ui/tema.h"

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QRawFont>
#include <QThread>

using namespace tpv;
using namespace tpv::ui;

namespace {

QString junto_a_esta_prueba(const QString& nombre) { return QDir(QStringLiteral(TPV_PRUEBAS_UI)).filePath(nombre); }

bool transparente(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0) return false;
    return true;
}

QString asset(const QString& nombre) { return QDir(ui_rutas::ASSETS()).filePath(nombre); }

// The unpacked copies kept for the font file `nombre` in the data folder `datos`.
QStringList copias_de(const QString& datos, const QString& nombre) {
    return QDir(QDir(datos).filePath(QStringLiteral("cache"))).entryList({nombre + QStringLiteral("-*")}, QDir::Files);
}

// The unpacked face draws the same glyphs, with the same advances, as the file it comes from.
void misma_fuente(const QByteArray& cara, const QString& archivo) {
    const QRawFont copia(cara, 15), original(archivo, 15);
    QVERIFY(copia.isValid() && original.isValid());
    QCOMPARE(copia.familyName(), original.familyName());
    QCOMPARE(copia.styleName(), original.styleName());
    const QString texto = QStringLiteral("Añadir 1.234,50 € «Caña» · Łódź őű ⌫");
    const QList<quint32> glifos = original.glyphIndexesForString(texto);
    QCOMPARE(copia.glyphIndexesForString(texto), glifos);
    QCOMPARE(copia.advancesForGlyphIndexes(glifos), original.advancesForGlyphIndexes(glifos));
}

// The colour of the most opaque pixel: where the drawing is.
QColor color_dibujado(const QImage& img) {
    QRgb mejor = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > qAlpha(mejor)) mejor = img.pixel(x, y);
    return QColor::fromRgb(mejor);
}

}  // namespace

class TemaTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE)); }

    void hoja_igual_a_la_copia_de_referencia() {
        QFile f(junto_a_esta_prueba(QStringLiteral("tema_qss.txt")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString check = QDir::fromNativeSeparators(QDir(ui_rutas::ASSETS()).filePath(QStringLiteral("check.svg")));
        const QString esperada = QString::fromUtf8(f.readAll()).replace(QStringLiteral("@CHECK@"), check);
        QCOMPARE(tema::QSS(), esperada);
    }

    void hoja_sin_ok_y_marca_igual_a_acento() {
        QVERIFY(!tema::QSS().contains(tema::OK));
        QCOMPARE(tema::MARCA2, tema::ACCENT);
    }

    void color_de_data() {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("tono");
        QTest::newRow("vacío") << QString() << 0;
        QTest::newRow("a") << QStringLiteral("a") << 97;
        QTest::newRow("ab") << QStringLiteral("ab") << 225;
        QTest::newRow("Bebidas") << QStringLiteral("Bebidas") << 52;
        QTest::newRow("bebidas") << QStringLiteral("bebidas") << 84;
        QTest::newRow("ñ") << QStringLiteral("ñ") << 241;
        QTest::newRow("fuera del plano básico") << QStringLiteral("🍺") << static_cast<int>(0x1F37A % 360);
    }
    void color_de() {
        QFETCH(QString, texto);
        QFETCH(int, tono);
        const QString c = tema::color_de(texto);
        QCOMPARE(c, QColor::fromHslF(tono / 360.0f, 0.7f, 0.58f).name());
        QVERIFY(QRegularExpression(QStringLiteral("^#[0-9a-f]{6}$")).match(c).hasMatch());
        QCOMPARE(tema::color_de(texto), c);
    }

    void mezcla_data() {
        QTest::addColumn<QString>("color");
        QTest::addColumn<double>("alfa");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("sel") << "#f97316" << 0.14 << tema::SEL;
        QTest::newRow("err") << "#f87171" << 0.45 << "rgba(248,113,113,0.45)";
        QTest::newRow("entero") << "#f97316" << 1.0 << "rgba(249,115,22,1.0)";
        QTest::newRow("medio") << "#a78bfa" << 0.5 << "rgba(167,139,250,0.5)";
        QTest::newRow("cero") << "#000000" << 0.0 << "rgba(0,0,0,0.0)";
    }
    void mezcla() {
        QFETCH(QString, color);
        QFETCH(double, alfa);
        QFETCH(QString, esperado);
        QCOMPARE(tema::mezcla(color, alfa), esperado);
    }

    void color_de_tile() {
        QCOMPARE(tema::COLOR_TILE().size(), std::size_t{19});
        QCOMPARE(tema::color_tile(QStringLiteral("agenda")), QStringLiteral("#a78bfa"));
        QCOMPARE(tema::color_tile(QStringLiteral("no-existe")), tema::ACCENT);
    }

    void las_fuentes_inter_se_cargan() {
        for (const char* nombre : {"inter-latin.woff2", "inter-latin-ext.woff2"}) {
            const int id = QFontDatabase::addApplicationFont(
                QDir(ui_rutas::ASSETS()).filePath(QString::fromUtf8(nombre)));
            QVERIFY2(id >= 0, nombre);
            QVERIFY(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Inter")));
        }
    }

    // The WOFF2 files are unpacked once into the data folder's cache; later calls read that copy,
    // a damaged copy is made again, and a changed file never gets the old one.
    void fuentes_desempaquetadas_una_vez() {
        QTemporaryDir carpeta;
        const QString datos = carpeta.filePath(QStringLiteral("datos"));
        qputenv("TAMISET_TPV_DATOS", datos.toUtf8());
        for (const char* n : {"inter-latin.woff2", "inter-latin-ext.woff2"}) {
            const QString nombre = QString::fromUtf8(n);
            const auto caras = tema::_caras_desempaquetadas(asset(nombre));
            QVERIFY(caras && !caras->isEmpty());
            misma_fuente(caras->front(), asset(nombre));
            QCOMPARE(copias_de(datos, nombre).size(), 1);
            const QString copia = QDir(datos).filePath(QStringLiteral("cache/") + copias_de(datos, nombre).front());
            QCOMPARE(QFile::permissions(copia) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

            const QDateTime escrita = QFileInfo(copia).lastModified();
            QThread::msleep(20);
            QCOMPARE(tema::_caras_desempaquetadas(asset(nombre)), caras);
            QCOMPARE(QFileInfo(copia).lastModified(), escrita);

            // A damaged copy (another file's bytes, or cut short after its lengths) is made again.
            const qint64 tam = QFileInfo(copia).size();
            for (const qint64 corte : {qint64{-1}, tam / 2}) {
                QFile rota(copia);
                if (corte < 0) {
                    QVERIFY(rota.open(QIODevice::WriteOnly | QIODevice::Truncate));
                    rota.write("no es una fuente");
                } else {
                    QVERIFY(rota.resize(corte));
                }
                rota.close();
                QCOMPARE(tema::_caras_desempaquetadas(asset(nombre)), caras);
                QCOMPARE(QFileInfo(copia).size(), tam);
            }
        }

        QTemporaryDir otros;
        const QString fuente = otros.filePath(QStringLiteral("f.woff2"));
        QVERIFY(QFile::copy(asset(QStringLiteral("inter-latin.woff2")), fuente));
        QVERIFY(tema::_caras_desempaquetadas(fuente));
        QVERIFY(QFile::remove(fuente));
        QVERIFY(QFile::copy(asset(QStringLiteral("inter-latin-ext.woff2")), fuente));
        const auto cambiada = tema::_caras_desempaquetadas(fuente);
        QVERIFY(cambiada);
        misma_fuente(cambiada->front(), asset(QStringLiteral("inter-latin-ext.woff2")));
        QCOMPARE(copias_de(datos, QStringLiteral("f.woff2")).size(), 1);
    }

    void registrar_fuente_da_la_familia_inter() {
        QTemporaryDir carpeta;
        qputenv("TAMISET_TPV_DATOS", carpeta.filePath(QStringLiteral("datos")).toUtf8());
        const QList<int> ids = tema::registrar_fuente(asset(QStringLiteral("inter-latin.woff2")));
        QVERIFY(!ids.isEmpty());
        for (int id : ids) QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList{QStringLiteral("Inter")});
        QVERIFY(tema::registrar_fuente(carpeta.filePath(QStringLiteral("no-existe.woff2"))).isEmpty());
    }

    void sin_fuentes_el_tema_se_instala_igual() {
        QTemporaryDir vacia;
        ui_rutas::fijar_assets(vacia.path());
        tema::cargar(*qApp);
        ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));
        QCOMPARE(qApp->styleSheet(), tema::QSS());
        QCOMPARE(QApplication::font().pixelSize(), 15);
    }

    void el_sprite_tiene_cada_icono_de_las_pantallas() {
        for (const char* n : {"agenda", "aplazados", "articulos", "cierre", "cierres", "config", "diseno",
                              "empleados", "familias", "informe", "menu", "mesas", "registro", "salir", "stock",
                              "tpv", "usuario", "ventas", "verifactu", "volver", "impresion"}) {
            QVERIFY2(tema::_simbolos().count(QString::fromUtf8(n)), n);
            const QImage img = tema::icono(QString::fromUtf8(n)).pixmap(44, 44).toImage();
            QVERIFY2(!transparente(img), n);
        }
    }

    void icono_que_falta_es_transparente_de_44() {
        const QIcon ic = tema::icono(QStringLiteral("no-existe"));
        QCOMPARE(ic.availableSizes(), QList<QSize>{QSize(44, 44)});
        QVERIFY(transparente(ic.pixmap(44, 44).toImage()));
    }

    void icono_en_el_color_pedido_y_en_cache() {
        const QIcon a = tema::icono(QStringLiteral("agenda"), QStringLiteral("#ff0000"), 24);
        QCOMPARE(a.cacheKey(), tema::icono(QStringLiteral("agenda"), QStringLiteral("#ff0000"), 24).cacheKey());
        QVERIFY(a.cacheKey() != tema::icono(QStringLiteral("agenda"), QStringLiteral("#00ff00"), 24).cacheKey());
        QVERIFY(a.cacheKey() != tema::icono(QStringLiteral("agenda"), QStringLiteral("#ff0000"), 26).cacheKey());
        QCOMPARE(a.availableSizes(), QList<QSize>{QSize(48, 48)});
        const QColor c = color_dibujado(a.pixmap(48, 48).toImage());
        QCOMPARE(c.red(), 255);
        QCOMPARE(c.green(), 0);
    }

    void simbolos_raros_del_sprite() {
        const auto t = tema::_simbolos_de(QStringLiteral(R"(<svg><symbol id="i-uno" viewBox="0 0 1 1"><rect/></symbol>
<symbol id="i-uno" viewBox="0 0 2 2"><circle/></symbol>
<symbol id="i-Mayus"><rect/></symbol><symbol id="i-n2"><rect/></symbol>
<symbol class="x" id="i-otro"><rect/></symbol><symbol id="i-dos-partes">
<path/>
</symbol></svg>)"));
        QCOMPARE(t.size(), std::size_t{2});
        QCOMPARE(t.at(QStringLiteral("uno")).first, QStringLiteral(R"( viewBox="0 0 1 1")"));
        QCOMPARE(t.at(QStringLiteral("uno")).second, QStringLiteral("<rect/>"));
        QCOMPARE(t.at(QStringLiteral("dos-partes")).second, QStringLiteral("\n<path/>\n"));
    }

    void logo_de_60_a_doble_densidad() {
        const QPixmap l = tema::logo();
        QCOMPARE(l.size(), QSize(60, 60));
        QCOMPARE(l.devicePixelRatio(), 2.0);
        QVERIFY(!transparente(l.toImage()));
        QCOMPARE(tema::logo(48).size(), QSize(96, 96));
    }
};

QTEST_MAIN(TemaTest)
#include "tema_test.moc"
