// Theme: the style sheet against its golden copy, the colour functions, fonts, icons and logo.
#include "base_ui.h"

#include "tpv/ui/tema.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryFile>
#include <QTextLayout>

using namespace tpv;
using namespace tpv::ui;

namespace {

// The folder is a path fixed when the test is built, so the golden file is found whatever
// directory the test runs from.
QString junto_a_esta_prueba(const QString& nombre) { return QDir(QStringLiteral(TPV_PRUEBAS_UI)).filePath(nombre); }

// True when no pixel has any opacity. A null or empty image also gives true, since the loops never
// run, so a check that an image is not transparent also proves that there is an image.
bool transparente(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0) return false;
    return true;
}

// Asks for the assets folder on each call, so it follows a change made with fijar_assets.
QString asset(const QString& nombre) { return QDir(ui_rutas::ASSETS()).filePath(nombre); }

// The unpacked copies kept for the font file `nombre` in the data folder `datos`.
QStringList copias_de(const QString& datos, const QString& nombre) {
    // Copies are named after the font file plus a hyphen and a suffix, so "inter-latin.woff2-*"
    // does not pick up those of inter-latin-ext.woff2. A ".caras" file beside a copy would match
    // too, so a count of one holds while no description of the faces has been written. A missing
    // folder gives an empty list.
    return QDir(QDir(datos).filePath(QStringLiteral("cache"))).entryList({nombre + QStringLiteral("-*")}, QDir::Files);
}

// The unpacked copy draws the same glyphs, with the same advances, as the file it comes from.
void misma_fuente(const QString& desempaquetada, const QString& archivo) {
#ifdef _WIN32
    // Windows' font system reads no WOFF2 to compare with: the copy holds the family it should.
    const QRawFont sola(desempaquetada, 15);
    QVERIFY(sola.isValid());
    QCOMPARE(sola.familyName(), QStringLiteral("Inter"));
    Q_UNUSED(archivo);
    return;
#endif
    // Both are opened at the same pixel size, without which the advances could not be compared.
    const QRawFont copia(desempaquetada, 15), original(archivo, 15);
    QVERIFY(copia.isValid() && original.isValid());
    QCOMPARE(copia.familyName(), original.familyName());
    QCOMPARE(copia.styleName(), original.styleName());
    // Letters from several languages plus a symbol. A character that a face lacks gives glyph 0,
    // so the comparison covers what is missing as well as what is there.
    const QString texto = QStringLiteral("Añadir 1.234,50 € «Caña» · Łódź őű ⌫");
    const QList<quint32> glifos = original.glyphIndexesForString(texto);
    QCOMPARE(copia.glyphIndexesForString(texto), glifos);
    QCOMPARE(copia.advancesForGlyphIndexes(glifos), original.advancesForGlyphIndexes(glifos));
}

// The colour of the most opaque pixel: where the drawing is.
QColor color_dibujado(const QImage& img) {
    // Edges blend with transparency and their colours can be off by rounding, so the most opaque
    // pixel is taken, the first one found on a tie. An empty drawing gives black, which fails the
    // checks on red below.
    QRgb mejor = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > qAlpha(mejor)) mejor = img.pixel(x, y);
    return QColor::fromRgb(mejor);
}

}  // namespace

// The slots run in the order they are declared and share one application and one environment
// variable for the data folder. Several tests point that variable at a folder of their own, and
// some reload the theme, so moving a test can change what it starts from.
class TemaTest : public QObject {
    Q_OBJECT
private slots:
    // The theme as the program loads it, before any text is measured.
    void initTestCase() {
        // Must come before the theme is loaded, because loading unpacks the fonts into the cache
        // of this folder; set later, the copies would go to the user's real data folder.
        qputenv("TAMISET_TPV_DATOS", datos_.filePath(QStringLiteral("datos")).toUtf8());
        pruebas::cargar_tema();
    }

    // Right after the theme is loaded (the tests below register the files again), every weight the
    // style sheet draws comes from the program's own faces (not a system Inter, not a synthesized
    // bold) and has every letter Spanish text needs.
    void la_familia_inter_es_la_propia_en_cada_peso_data() {
        // The files hold three faces, so the weights in between fall on a neighbour: 500 is drawn
        // with Regular and 650 with Semi Bold.
        QTest::addColumn<int>("peso");
        QTest::addColumn<QString>("estilo");
        QTest::newRow("400") << 400 << "Regular";
        QTest::newRow("500") << 500 << "Regular";
        QTest::newRow("600") << 600 << "Semi Bold";
        QTest::newRow("650") << 650 << "Semi Bold";
        QTest::newRow("700") << 700 << "Bold";
    }
    void la_familia_inter_es_la_propia_en_cada_peso() {
        QFETCH(int, peso);
        QFETCH(QString, estilo);
        // The maxp table, which holds the glyph count, serves as a fingerprint of each file and is
        // expected to be the same for all its weights. An Inter installed on the system with
        // another set of glyphs would not match it.
        QList<QByteArray> propias;
        for (const char* n : {"inter-latin.woff2", "inter-latin-ext.woff2"}) {
            const auto copia = tema::_copia_desempaquetada(asset(QString::fromUtf8(n)));
            QVERIFY(copia);
            propias.append(QRawFont(*copia, 15).fontTable("maxp"));
        }
        QFont f(QStringLiteral("Inter"));
        f.setPixelSize(15);
        // The cast is needed because 650 is not one of the named weights of the enumeration,
        // though Qt accepts numbers in between.
        f.setWeight(static_cast<QFont::Weight>(peso));
        const QRawFont r = QRawFont::fromFont(f);
        QCOMPARE(r.familyName(), QStringLiteral("Inter"));
        QCOMPARE(r.styleName(), estilo);
        QVERIFY(propias.contains(r.fontTable("maxp")));
        // A raw font is one single face with no substitutes behind it, so a letter reported here
        // is really in the program's own file.
        for (const char16_t c : {u'A', u'z', u'7', u'€', u'ñ', u'Ü', u'¿', u'·'})
            QVERIFY2(r.supportsCharacter(QChar(c)), qPrintable(QString(QChar(c))));
    }

    // The fonts drawn with besides the program's Inter still come from the system's folders under the
    // program's own font configuration: the receipt preview's fixed-pitch font, and the letters
    // Inter's files lack (Greek), drawn from another face rather than as empty boxes.
    void las_fuentes_del_sistema_siguen_a_mano() {
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        mono.setStyleHint(QFont::Monospace);
        // QFontInfo describes the font that was actually matched, not the one asked for, so this
        // also holds when DejaVu is absent and the style hint finds another fixed-pitch face.
        QVERIFY(QFontInfo(mono).fixedPitch());
#ifdef _WIN32
        QSKIP("the letters Inter lacks come from Windows' own faces (Arial, Segoe UI), which Wine does not have");
#endif
        QFont inter(QStringLiteral("Inter"));
        inter.setPixelSize(15);
        // A text layout replaces missing letters with those of other fonts, as the screens do; a
        // raw font would not. Each glyph run then carries the font it was drawn with, and a single
        // letter must give a single run.
        QTextLayout linea(QStringLiteral("Ω"), inter);
        linea.beginLayout();
        linea.createLine();
        linea.endLayout();
        const QList<QGlyphRun> trozos = linea.glyphRuns();
        QCOMPARE(trozos.size(), 1);
        const QRawFont otra = trozos.front().rawFont();
        QVERIFY(otra.familyName() != QStringLiteral("Inter"));
        QVERIFY(otra.supportsCharacter(QChar(u'Ω')));
    }

    void hoja_igual_a_la_copia_de_referencia() {
        QFile f(junto_a_esta_prueba(QStringLiteral("tema_qss.txt")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QDir assets(ui_rutas::ASSETS());
        // The golden copy has marks where the sheet has absolute paths, since those differ from
        // one machine to another. Each mark includes its closing @, so "@FLECHA@" does not match
        // inside "@FLECHA_ARRIBA@" and the order of the replacements does not matter.
        const QString esperada = QString::fromUtf8(f.readAll())
                                     .replace(QStringLiteral("@CHECK@"), QDir::fromNativeSeparators(assets.filePath(QStringLiteral("check.svg"))))
                                     .replace(QStringLiteral("@FLECHA@"), QDir::fromNativeSeparators(assets.filePath(QStringLiteral("flecha.svg"))))
                                     .replace(QStringLiteral("@FLECHA_ARRIBA@"),
                                              QDir::fromNativeSeparators(assets.filePath(QStringLiteral("flecha-arriba.svg"))));
        // Compared character by character, so any change to the sheet, even in spacing, has to be
        // made in tema_qss.txt too.
        QCOMPARE(tema::QSS(), esperada);
    }

    void hoja_sin_ok_y_marca_igual_a_acento() {
        QVERIFY(!tema::QSS().contains(tema::OK));
        QCOMPARE(tema::MARCA2, tema::ACCENT);
    }

    // The hues agree with h = h * 31 + code point, modulo 360. For "ab": 97 * 31 + 98 = 3105, and
    // 3105 mod 360 = 225. Upper and lower case give different colours, and an empty text gives hue
    // 0. Changing the formula would recolour whatever is already shown with it.
    void color_de_data() {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("tono");
        QTest::newRow("vacío") << QString() << 0;
        QTest::newRow("a") << QStringLiteral("a") << 97;
        QTest::newRow("ab") << QStringLiteral("ab") << 225;
        QTest::newRow("Bebidas") << QStringLiteral("Bebidas") << 52;
        QTest::newRow("bebidas") << QStringLiteral("bebidas") << 84;
        QTest::newRow("ñ") << QStringLiteral("ñ") << 241;
        // Counted as one code point: 0x1F37A is 127866, and 127866 mod 360 = 66. Taking its two
        // UTF-16 halves one after the other would give 246 instead.
        QTest::newRow("fuera del plano básico") << QStringLiteral("🍺") << static_cast<int>(0x1F37A % 360);
    }
    void color_de() {
        QFETCH(QString, texto);
        QFETCH(int, tono);
        const QString c = tema::color_de(texto);
        // Hue, saturation and lightness are fractions, so the degrees are divided by 360 as a
        // float; name() gives the lower-case #rrggbb form that the pattern below requires.
        QCOMPARE(c, QColor::fromHslF(tono / 360.0f, 0.7f, 0.58f).name());
        QVERIFY(QRegularExpression(QStringLiteral("^#[0-9a-f]{6}$")).match(c).hasMatch());
        QCOMPARE(tema::color_de(texto), c);
    }

    // Each pair of hexadecimal digits becomes a decimal number: f9, 73 and 16 are 249, 115 and 22.
    // The opacity keeps a decimal even when it is whole, so 1 is written "1.0" and 0 is written
    // "0.0".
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
        // The exact size makes this test fail when a tile is added or removed, a reminder to
        // update it. A name without a colour of its own falls back to the accent.
        QCOMPARE(tema::COLOR_TILE().size(), std::size_t{19});
        QCOMPARE(tema::color_tile(QStringLiteral("agenda")), QStringLiteral("#a78bfa"));
        QCOMPARE(tema::color_tile(QStringLiteral("no-existe")), tema::ACCENT);
    }

    // The program's own font files register as the families the screens ask for (on Windows,
    // whose font system reads no WOFF2, through their unpacked copies).
    void las_fuentes_propias_se_cargan() {
        std::vector<std::pair<const char*, QString>> fuentes{{"inter-latin.woff2", QStringLiteral("Inter")},
                                                             {"inter-latin-ext.woff2", QStringLiteral("Inter")}};
#ifdef _WIN32
        fuentes.emplace_back("dejavu-sans-mono.woff2", QStringLiteral("DejaVu Sans Mono"));
#endif
        for (const auto& [nombre, familia] : fuentes) {
            // The result is a list of font ids, and an empty list is how a failure is told.
            const QList<int> ids = tema::registrar_fuente(asset(QString::fromUtf8(nombre)));
            QVERIFY2(!ids.isEmpty(), nombre);
            QVERIFY(QFontDatabase::applicationFontFamilies(ids.front()).contains(familia));
        }
    }

    // The WOFF2 files are unpacked once into the data folder's cache; later calls read that copy,
    // a damaged copy is made again, and a changed file never gets the old one.
    void fuentes_desempaquetadas_una_vez() {
        // A data folder of its own, so the cache starts empty and the counts of copies below are
        // exact.
        QTemporaryDir carpeta;
        const QString datos = carpeta.filePath(QStringLiteral("datos"));
        qputenv("TAMISET_TPV_DATOS", datos.toUtf8());
        for (const char* n : {"inter-latin.woff2", "inter-latin-ext.woff2"}) {
            const QString nombre = QString::fromUtf8(n);
            // A copy left by an older version goes when the new one is written.
            QVERIFY(QDir().mkpath(QDir(datos).filePath(QStringLiteral("cache"))));
            // Its name has the form of a copy of this very font, so it counts as one: finding a
            // single copy afterwards means that this one went and the new one came.
            QFile vieja(QDir(datos).filePath(QStringLiteral("cache/") + nombre + QStringLiteral("-1-2-ft2.12.1")));
            QVERIFY(vieja.open(QIODevice::WriteOnly));
            vieja.close();

            const auto fuente = tema::_copia_desempaquetada(asset(nombre));
            QVERIFY(fuente);
            misma_fuente(*fuente, asset(nombre));
            QCOMPARE(copias_de(datos, nombre).size(), 1);
            const QString copia = QDir(datos).filePath(QStringLiteral("cache/") + copias_de(datos, nombre).front());
            // Canonical paths are compared because the temporary folder may be reached through a
            // symbolic link or be spelled in another way.
            QCOMPARE(QFileInfo(*fuente).canonicalFilePath(), QFileInfo(copia).canonicalFilePath());
#ifndef _WIN32
            QCOMPARE(QFile::permissions(copia) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
#endif

            // Dated long ago: a copy written again would carry the time of now.
            const QDateTime escrita(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
            {
                // The time can be set only on an open file, and the block closes it before the
                // copy is used again.
                QFile f(copia);
                QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(escrita, QFileDevice::FileModificationTime));
            }
            QCOMPARE(tema::_copia_desempaquetada(asset(nombre)), fuente);
            QCOMPARE(QFileInfo(copia).lastModified().toMSecsSinceEpoch(), escrita.toMSecsSinceEpoch());

            // A damaged copy (another file's bytes, or cut short) is made again.
            const qint64 tam = QFileInfo(copia).size();
            // Here -1 is not a length but marks the case where the content is replaced by other
            // bytes; the other two cut the file to half and to 6 bytes.
            for (const qint64 corte : {qint64{-1}, tam / 2, qint64{6}}) {
                QFile rota(copia);
                if (corte < 0) {
                    QVERIFY(rota.open(QIODevice::WriteOnly | QIODevice::Truncate));
                    rota.write("no es una fuente");
                } else {
                    QVERIFY(rota.resize(corte));
                }
                rota.close();
                // The same path comes back because the source file has not changed, and the size
                // measured before the damage shows that the content was written anew.
                QCOMPARE(tema::_copia_desempaquetada(asset(nombre)), fuente);
                QCOMPARE(QFileInfo(copia).size(), tam);
            }
        }

        QTemporaryDir otros;
        const QString fuente = otros.filePath(QStringLiteral("f.woff2"));
        QVERIFY(QFile::copy(asset(QStringLiteral("inter-latin.woff2")), fuente));
        QVERIFY(tema::_copia_desempaquetada(fuente));
        // QFile::copy refuses to overwrite, so the first file has to go before another takes its
        // name.
        QVERIFY(QFile::remove(fuente));
        QVERIFY(QFile::copy(asset(QStringLiteral("inter-latin-ext.woff2")), fuente));
        const auto cambiada = tema::_copia_desempaquetada(fuente);
        QVERIFY(cambiada);
        misma_fuente(*cambiada, asset(QStringLiteral("inter-latin-ext.woff2")));
        // Same name but different content: the copy of the old content has been replaced, not kept
        // beside the new one.
        QCOMPARE(copias_de(datos, QStringLiteral("f.woff2")).size(), 1);

        // Not a WOFF2 file at all: nothing to unpack, and no copy.
        const QString falsa = otros.filePath(QStringLiteral("falsa.woff2"));
        QFile f(falsa);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // It begins with the signature of a WOFF2 file, so looking at the first four bytes is not
        // enough to reject it; the unpacking itself has to fail cleanly.
        f.write("wOF2 y nada más");
        f.close();
        QVERIFY(!tema::_copia_desempaquetada(falsa));
        QVERIFY(copias_de(datos, QStringLiteral("falsa.woff2")).isEmpty());
    }

    // Fontconfig's description of a copy's faces is kept beside it and read back at later starts;
    // one that is damaged, cut short (even by a whole face) or made for another file is made again.
    void descripcion_de_las_caras() {
        QTemporaryDir carpeta;
        qputenv("TAMISET_TPV_DATOS", carpeta.filePath(QStringLiteral("datos")).toUtf8());
        const auto copia = tema::_copia_desempaquetada(asset(QStringLiteral("inter-latin-ext.woff2")));
        QVERIFY(copia);
        const QStringList caras = tema::_caras(*copia);
        // An empty list here means there is no fontconfig to describe the faces, and so nothing to
        // check.
        if (caras.isEmpty()) QSKIP("sin fontconfig");
        QCOMPARE(caras.size(), 3);
        for (const char* estilo : {"style=Regular", "style=Semi Bold", "style=Bold"})
            QVERIFY2(std::any_of(caras.begin(), caras.end(), [&](const QString& c) { return c.contains(QLatin1String(estilo)); }),
                     estilo);
        for (const QString& c : caras) {
            // Fontconfig's text form puts the family first and then the properties. The file and
            // index say which face to open, and the charset says which letters it has without
            // opening the font.
            QVERIFY(c.startsWith(QStringLiteral("Inter")));
            QVERIFY(c.contains(QStringLiteral(".sfnt:index=")));
            QVERIFY(c.contains(QStringLiteral("charset=")));
        }
        QFile guardada(*copia + QStringLiteral(".caras"));
        QVERIFY(guardada.open(QIODevice::ReadOnly));
        const QByteArray escrita = guardada.readAll();
        guardada.close();
        // The first line is the number of faces and each following line describes one. That number
        // is what lets a file that lost a whole line be told from a complete one.
        QCOMPARE(QString::fromUtf8(escrita).split(u'\n', Qt::SkipEmptyParts), QStringList{QStringLiteral("3")} + caras);
        QCOMPARE(QFile::permissions(guardada.fileName()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

        QByteArray otro_archivo = escrita;
        // The description stays well formed but its path now leads to a different file, so it must
        // not be accepted for this copy.
        otro_archivo.replace(":file=", ":file=/otra");
        QByteArray sin_letras = escrita;
        sin_letras.replace(":charset=", ":nada=");
        // Searching back from size - 2 passes over a newline at the very end and finds the one
        // before the last face. With "3\na\nb\nc\n" that leaves "3\na\nb\n": well-formed lines,
        // but two faces where the count says three.
        const QByteArray sin_la_ultima = escrita.left(escrita.lastIndexOf('\n', escrita.size() - 2) + 1);
        // After each damage both the answer and the file must equal the originals byte for byte,
        // so each case also leaves a sound file behind. The empty array stands for a file that was
        // created but never filled.
        for (const QByteArray& danada : {QByteArray("no es una descripción\n"), escrita.left(escrita.size() / 2),
                                         sin_la_ultima, otro_archivo, sin_letras, QByteArray()}) {
            QVERIFY(guardada.open(QIODevice::WriteOnly | QIODevice::Truncate));
            guardada.write(danada);
            guardada.close();
            QCOMPARE(tema::_caras(*copia), caras);
            QVERIFY(guardada.open(QIODevice::ReadOnly));
            QCOMPARE(guardada.readAll(), escrita);
            guardada.close();
        }
        // A font that does not exist gives no faces instead of an error.
        QVERIFY(tema::_caras(carpeta.filePath(QStringLiteral("no-existe.sfnt"))).isEmpty());
    }

    void registrar_fuente_da_la_familia_inter() {
        QTemporaryDir carpeta;
        qputenv("TAMISET_TPV_DATOS", carpeta.filePath(QStringLiteral("datos")).toUtf8());
        const QList<int> ids = tema::registrar_fuente(asset(QStringLiteral("inter-latin.woff2")));
        QCOMPARE(ids.size(), 1);
        QVERIFY(QFontDatabase::applicationFontFamilies(ids.front()).contains(QStringLiteral("Inter")));
        // A missing file is told by an empty list, the same as a font that cannot be used.
        QVERIFY(tema::registrar_fuente(carpeta.filePath(QStringLiteral("no-existe.woff2"))).isEmpty());
    }

    void sin_fuentes_el_tema_se_instala_igual() {
        QTemporaryDir vacia;
        // The real folder is put back before anything is checked, because a failed check leaves
        // the function at once and would otherwise leave the later tests without fonts or icons.
        ui_rutas::fijar_assets(vacia.path());
        tema::cargar(*qApp);
        ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));
        QCOMPARE(qApp->styleSheet(), tema::QSS());
        QCOMPARE(QApplication::font().pixelSize(), 15);
    }

    // The toolkit's own dialogs speak Spanish once the theme is loaded.
    void los_dialogos_del_sistema_en_castellano() {
        tema::cargar(*qApp);
        QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Abrir"));
        QDialogButtonBox botones(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
        QStringList textos;
        // The ampersand that marks the keyboard shortcut is removed, and the texts are sorted
        // since the order of the buttons depends on the platform's style.
        for (QAbstractButton* b : botones.buttons()) textos << b->text().remove(u'&');
        textos.sort();
        QCOMPARE(textos, (QStringList{"Abrir", "Cancelar"}));
    }

    void el_sprite_tiene_cada_icono_de_las_pantallas() {
        // An unknown name draws nothing without complaint, so both things are checked: that the
        // sprite has the symbol and that drawing it leaves something visible. The name is the
        // failure message.
        for (const char* n : {"agenda", "aplazados", "articulos", "cierre", "cierres", "config", "diseno",
                              "empleados", "familias", "informe", "menu", "mesas", "registro", "salir", "stock",
                              "tpv", "usuario", "ventas", "verifactu", "volver", "impresion"}) {
            QVERIFY2(tema::_simbolos().count(QString::fromUtf8(n)), n);
            const QImage img = tema::icono(QString::fromUtf8(n)).pixmap(44, 44).toImage();
            QVERIFY2(!transparente(img), n);
        }
    }

    void icono_que_falta_es_transparente_de_44() {
        // A missing icon still has a size, so a button that uses it gets an image of 44 x 44 like
        // the others, and nothing has to check for a null icon.
        const QIcon ic = tema::icono(QStringLiteral("no-existe"));
        QCOMPARE(ic.availableSizes(), QList<QSize>{QSize(44, 44)});
        QVERIFY(transparente(ic.pixmap(44, 44).toImage()));
    }

    void icono_en_el_color_pedido_y_en_cache() {
        // An equal cache key means the very same icon was handed out again. The name, the colour
        // and the size all take part in the choice: changing just the colour or just the size must
        // give another icon.
        const QIcon a = tema::icono(QStringLiteral("agenda"), QStringLiteral("#ff0000"), 24);
        QCOMPARE(a.cacheKey(), tema::icono(QStringLiteral("agenda"), QStringLiteral("#ff0000"), 24).cacheKey());
        QVERIFY(a.cacheKey() != tema::icono(QStringLiteral("agenda"), QStringLiteral("#00ff00"), 24).cacheKey());
        QVERIFY(a.cacheKey() != tema::icono(QStringLiteral("agenda"), QStringLiteral("#ff0000"), 26).cacheKey());
        // Drawn at twice the size asked for, 24 to 48, so it stays sharp on dense screens.
        QCOMPARE(a.availableSizes(), QList<QSize>{QSize(48, 48)});
        const QColor c = color_dibujado(a.pixmap(48, 48).toImage());
        QCOMPARE(c.red(), 255);
        QCOMPARE(c.green(), 0);
    }

    void simbolos_raros_del_sprite() {
        // Two symbols come through: the first "uno", as a repeated id does not replace it, and
        // "dos-partes", whose body spans several lines. The others are left out for a capital
        // letter in the id, a digit in it, an attribute ahead of the id, or a missing closing tag.
        // A new icon in the sprite has to follow the same form.
        const auto t = tema::_simbolos_de(QStringLiteral(R"(<svg><symbol id="i-uno" viewBox="0 0 1 1"><rect/></symbol>
<symbol id="i-uno" viewBox="0 0 2 2"><circle/></symbol>
<symbol id="i-Mayus"><rect/></symbol><symbol id="i-n2"><rect/></symbol>
<symbol class="x" id="i-otro"><rect/></symbol><symbol id="i-dos-partes">
<path/>
</symbol><symbol id="i-sin-cerrar"><rect/></svg>)"));
        QCOMPARE(t.size(), std::size_t{2});
        // The key drops the "i-" prefix. The first half of the pair holds the attributes after the
        // id, with their leading space, and the second holds the body exactly as written, line
        // breaks included.
        QCOMPARE(t.at(QStringLiteral("uno")).first, QStringLiteral(R"( viewBox="0 0 1 1")"));
        QCOMPARE(t.at(QStringLiteral("uno")).second, QStringLiteral("<rect/>"));
        QCOMPARE(t.at(QStringLiteral("dos-partes")).second, QStringLiteral("\n<path/>\n"));
    }

    void logo_de_60_a_doble_densidad() {
        const QPixmap l = tema::logo();
        // The size is in real pixels, and at a ratio of 2 it takes up 30 x 30 on screen. The
        // argument is that on-screen size, so 48 gives 96 pixels.
        QCOMPARE(l.size(), QSize(60, 60));
        QCOMPARE(l.devicePixelRatio(), 2.0);
        QVERIFY(!transparente(l.toImage()));
        QCOMPARE(tema::logo(48).size(), QSize(96, 96));
    }

    void el_icono_de_la_ventana_es_el_logo() {
        tema::cargar(*qApp);  // a test above loaded it from an empty folder
        for (const int lado : {16, 64}) {
            const QImage img = QApplication::windowIcon().pixmap(lado, lado).toImage();
            QCOMPARE(img.size(), QSize(lado, lado));
            QVERIFY(!transparente(img));
            QVERIFY(color_dibujado(img).red() > 200);  // the logo's red-orange square
        }
        // 64 pixels at a ratio of 2 are 32 logical units, so the rectangle painted below covers
        // the whole image.
        QImage densa(64, 64, QImage::Format_ARGB32_Premultiplied);  // painted on a dense screen
        densa.setDevicePixelRatio(2);
        densa.fill(Qt::transparent);
        {
            // The painter must finish before the image is read, hence the block around it.
            QPainter p(&densa);
            QApplication::windowIcon().paint(&p, QRect(0, 0, 32, 32));
        }
        QVERIFY(color_dibujado(densa).red() > 200);
    }

    // Two drawings kept, then the file read back at a "later start", sound or damaged in six ways.
    void dibujos_guardados_entre_arranques() {
        QTemporaryDir carpeta;
        qputenv("TAMISET_TPV_DATOS", carpeta.filePath(QStringLiteral("datos")).toUtf8());
        // Empties the drawings held in memory, which is how these tests imitate a new start of the
        // program.
        tema::_olvidar_dibujos();
        int hechos = 0;
        // The function passed to dibujo runs when the drawing is not kept anywhere, so counting
        // its calls tells a drawing made from one remembered. The height is one more than the
        // width so that swapping them would show.
        const auto pedir = [&hechos](const QString& clave, QRgb color, int lado) {
            return tema::dibujo(clave, [&hechos, color, lado] {
                ++hechos;
                QImage im(lado, lado + 1, QImage::Format_ARGB32);
                im.fill(color);
                return im;
            });
        };
        const auto pedir_los_dos = [&] {
            // The pixel checked is the last one, at (3, 4) in an image of 4 x 5, so a drawing read
            // back incomplete or with its rows shifted would be noticed.
            QCOMPARE(pedir(QStringLiteral("uno"), qRgba(255, 0, 0, 255), 4).pixel(3, 4), qRgba(255, 0, 0, 255));
            const QImage dos = pedir(QStringLiteral("dos"), qRgba(0, 0, 255, 255), 6);
            QCOMPARE(dos.size(), QSize(6, 7));
            QCOMPARE(dos.pixel(5, 6), qRgba(0, 0, 255, 255));
        };
        pedir_los_dos();
        QCOMPARE(hechos, 2);
        pedir_los_dos();
        QCOMPARE(hechos, 2);  // held in memory
        tema::_guardar_dibujos();
        QFile archivo(QDir(tema::_cache()).filePath(QStringLiteral("dibujos.bin")));
        QVERIFY(archivo.open(QIODevice::ReadOnly));
        const QByteArray sano = archivo.readAll();
        archivo.close();
#ifndef _WIN32  // the user's own folder under LOCALAPPDATA on Windows
        QCOMPARE(QFile::permissions(archivo.fileName()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
#endif

        tema::_olvidar_dibujos();
        pedir_los_dos();
        QCOMPARE(hechos, 2);  // read, not drawn

        // What each damage makes drawn again: both, or only the drawing it touched.
        QByteArray ultimo_pixel = sano, fuentes = sano, indice = sano;
        // Changing one bit in the last byte touches the pixels of the last drawing alone, so the
        // other is still read from the file and a single one is drawn again.
        ultimo_pixel[ultimo_pixel.size() - 1] = static_cast<char>(ultimo_pixel.back() ^ 1);
        // This byte and the one at 30 lie ahead of the pixels, in what the whole file depends on:
        // a change there makes both drawings be made again.
        fuentes[8] = static_cast<char>(fuentes[8] ^ 1);
        indice[30] = static_cast<char>(indice[30] ^ 1);
        // A file too short or too long is discarded whole, even by one extra byte after sound
        // content, so both drawings are made again in those cases.
        const QList<std::pair<QByteArray, int>> casos = {
            {ultimo_pixel, 1}, {fuentes, 2}, {indice, 2}, {sano.left(sano.size() - 5), 2},
            {sano + "x", 2},   {QByteArray("no es un archivo de dibujos"), 2}, {QByteArray(), 2},
        };
        for (const auto& [danado, dibujados] : casos) {
            QVERIFY(archivo.open(QIODevice::WriteOnly | QIODevice::Truncate));
            archivo.write(danado);
            archivo.close();
            tema::_olvidar_dibujos();
            hechos = 0;
            pedir_los_dos();
            QCOMPARE(hechos, dibujados);
            // The second pass proves the repair: after saving and forgetting, both drawings come
            // from the file and the count does not move.
            tema::_guardar_dibujos();  // written sound again
            tema::_olvidar_dibujos();
            pedir_los_dos();
            QCOMPARE(hechos, dibujados);
        }
    }

    // A later start that finds the file and draws something new writes the file again with the
    // drawings it has not read yet: each is moved out of the file's index into the new file.
    void dibujo_nuevo_con_el_archivo_sin_leer() {
        QTemporaryDir carpeta;
        qputenv("TAMISET_TPV_DATOS", carpeta.filePath(QStringLiteral("datos")).toUtf8());
        int hechos = 0;
        const auto pedir = [&hechos](const QString& clave) {
            return tema::dibujo(clave, [&hechos, clave] {
                ++hechos;
                // The height depends on the length of the key, so most mix-ups between entries
                // would show: the 29 letters of the long name give 31, "segundo" gives 9 and
                // "nuevo" gives 7. The uneven lengths also keep the entries of the index from
                // being all the same size.
                QImage im(3, 2 + static_cast<int>(clave.size()), QImage::Format_ARGB32);
                im.fill(qRgba(0, 200, 0, 255));
                return im;
            });
        };
        const QStringList primeras{QStringLiteral("icono-primero-de-nombre-largo"), QStringLiteral("segundo"),
                                   QStringLiteral("tercero")};
        tema::_olvidar_dibujos();
        for (const QString& c : primeras) pedir(c);
        tema::_guardar_dibujos();

        tema::_olvidar_dibujos();
        hechos = 0;
        // Just the new drawing is asked for in this start, so the three earlier ones are still
        // unread in the file when it is written again.
        pedir(QStringLiteral("nuevo"));
        tema::_guardar_dibujos();
        QCOMPARE(hechos, 1);

        tema::_olvidar_dibujos();
        hechos = 0;
        // A third start asks for all of them. Had the second one saved just what it held in
        // memory, the first three would be drawn again here.
        for (const QString& c : primeras + QStringList{QStringLiteral("nuevo")})
            QCOMPARE(pedir(c).height(), 2 + c.size());
        QCOMPARE(hechos, 0);  // all four kept
        // The folder of this test is about to be deleted, so the variable goes back to the one
        // that lasts for the whole run.
        qputenv("TAMISET_TPV_DATOS", datos_.filePath(QStringLiteral("datos")).toUtf8());
    }

    void sin_carpeta_de_datos_los_dibujos_quedan_en_memoria() {
        // No folder can be created under the path of an ordinary file, so the cache can be neither
        // read nor written, whatever rights the test runs with.
        QTemporaryFile no_es_carpeta;  // a file where the data folder should be
        QVERIFY(no_es_carpeta.open());
        qputenv("TAMISET_TPV_DATOS", no_es_carpeta.fileName().toUtf8());
        tema::_olvidar_dibujos();
        int hechos = 0;
        for (int i = 0; i < 2; ++i)
            QCOMPARE(tema::dibujo(QStringLiteral("uno"),
                                  [&hechos] {
                                      ++hechos;
                                      QImage im(2, 2, QImage::Format_ARGB32);
                                      im.fill(Qt::red);
                                      return im;
                                  })
                         .size(),
                     QSize(2, 2));
        // The second request is served from memory, so the lack of a folder does not cost a new
        // drawing each time.
        QCOMPARE(hechos, 1);
        // There is nowhere to write to, and saving must simply return, without an exception or a
        // crash.
        tema::_guardar_dibujos();
        qputenv("TAMISET_TPV_DATOS", datos_.filePath(QStringLiteral("datos")).toUtf8());
    }

private:
    // Lives as long as the test object, so the folder is there for each test that uses it or goes
    // back to it, and it is deleted at the end.
    QTemporaryDir datos_;
};

QTEST_MAIN(TemaTest)
#include "tema_test.moc"
