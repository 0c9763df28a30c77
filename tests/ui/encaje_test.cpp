// Everything fits: every screen and dialog, at the smallest windows the program is used in, keeps
// its widgets inside the window and the whole text on its buttons and fields, with the long names
// a real shop has; and every character the screens write is in the fonts the program draws it with.
#include "base_ui.h"

#include "tpv/citas.h"
#include "tpv/ui/agenda.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/config.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/listas.h"
#include "tpv/ventas.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRawFont>
#include <QStyleOptionButton>

using namespace tpv;
using namespace tpv::ui;

namespace {

// A product name of 100 characters, a staff name that does not fit a tile's width, a zone of twelve tables.
const QString PRODUCTO_LARGO = QStringLiteral(
    "Bocadillo de jamón ibérico de bellota con tomate rallado, aceite de oliva virgen extra y pan de cristal");
const QString EMPLEADO_LARGO = QStringLiteral("María de los Ángeles Fernández-Villaverde");

QString describir(const QWidget* w) {
    QString texto;
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) texto = b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) texto = l->text();
    if (auto* s = qobject_cast<const QAbstractSpinBox*>(w)) texto = s->text();
    QString r = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) r += u'#' + w->objectName();
    if (!texto.isEmpty()) r += QStringLiteral(" «") + texto.left(40) + QStringLiteral("»");
    return r;
}

// The scrolling area's viewport `w` lies in, if any: there a widget may be above or below the
// part shown, never beside it.
QWidget* vista_de(QWidget* w, QWidget* ventana) {
    for (QWidget* p = w->parentWidget(); p && p != ventana; p = p->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p) return p;
    return nullptr;
}

int ancho_texto(const QFontMetrics& fm, const QString& texto) {
    int ancho = 0;
    for (const QString& linea : texto.split(u'\n')) ancho = std::max(ancho, fm.horizontalAdvance(linea));
    return ancho;
}

// What does not fit in the top-level window `ventana`: widgets outside it, button and field texts cut.
QStringList no_caben(QWidget* ventana) {
    QStringList r;
    QSet<QWidget*> fuera;  // only the outermost of the widgets outside is told
    for (QWidget* w : ventana->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(ventana) || w->width() <= 0 || w->height() <= 0) continue;
        QWidget* vista = vista_de(w, ventana);
        const QRect g(w->mapTo(vista ? vista : ventana, QPoint(0, 0)), w->size());
        if (!(vista ? g.left() < 0 || g.right() >= vista->width() : !ventana->rect().contains(g))) {
        } else if (fuera.contains(w->parentWidget())) {
            fuera.insert(w);
        } else {
            fuera.insert(w);
            r << QStringLiteral("fuera: %1 en (%2,%3) %4×%5 de %6×%7")
                     .arg(describir(w))
                     .arg(g.x())
                     .arg(g.y())
                     .arg(g.width())
                     .arg(g.height())
                     .arg((vista ? vista : ventana)->width())
                     .arg((vista ? vista : ventana)->height());
        }
        if (auto* b = qobject_cast<QPushButton*>(w); b && !b->text().isEmpty()) {
            QStyleOptionButton o;
            o.initFrom(b);
            o.text = b->text();
            o.icon = b->icon();
            o.iconSize = b->iconSize();
            const QRect caja = b->style()->subElementRect(QStyle::SE_PushButtonContents, &o, b);
            int necesita = ancho_texto(b->fontMetrics(), b->text());
            if (!b->icon().isNull()) necesita += b->iconSize().width() + 4;
            if (necesita > caja.width())
                r << QStringLiteral("texto cortado: %1 (%2 px en %3)").arg(describir(b)).arg(necesita).arg(caja.width());
        }
        if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) {
            const QLineEdit* e = s->findChild<QLineEdit*>();
            const int necesita = ancho_texto(e->fontMetrics(), e->text()) + 4;  // the edit's own side margins
            if (necesita > e->width())
                r << QStringLiteral("texto cortado: %1 (%2 px en %3)").arg(describir(s)).arg(necesita).arg(e->width());
        }
    }
    return r;
}

void asentar() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The characters inside the string and character literals of a C++ source; comments skipped.
QSet<char32_t> literales(const QString& fuente) {
    QSet<char32_t> r;
    const QList<uint> c = fuente.toUcs4();
    const auto n = c.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (c[i] == '/' && i + 1 < n && c[i + 1] == '/') {
            while (i < n && c[i] != '\n') ++i;
        } else if (c[i] == '/' && i + 1 < n && c[i + 1] == '*') {
            for (i += 2; i + 1 < n && !(c[i] == '*' && c[i + 1] == '/');) ++i;
            ++i;
        } else if (c[i] == 'R' && i + 1 < n && c[i + 1] == '"') {
            QString fin = QStringLiteral(")");
            for (i += 2; i < n && c[i] != '('; ++i) fin += QChar(c[i]);
            fin += u'"';
            const QString resto = QString::fromUcs4(reinterpret_cast<const char32_t*>(c.constData() + i + 1), n - i - 1);
            const qsizetype largo = resto.indexOf(fin);
            for (const uint u : resto.left(largo).toUcs4())
                if (u >= 0x20) r.insert(u);
            i += QStringView(resto).left(largo).toUcs4().size() + fin.size();
        } else if (c[i] == '"' || (c[i] == '\'' && !(i > 0 && QChar::isDigit(c[i - 1])))) {
            const uint cierre = c[i];
            for (++i; i < n && c[i] != cierre; ++i) {
                if (c[i] == '\\') ++i;  // an escape: not drawn as written
                else if (c[i] >= 0x20) r.insert(c[i]);
            }
        }
    }
    return r;
}

}  // namespace

class EncajeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<pruebas::Entorno> entorno;
    std::int64_t cuenta = 0;  // the open ticket `preparar` leaves

    // A business of `tipo` with the long names, the full zone, two appointments at one time and an open ticket.
    negocio::Operador preparar(const QString& tipo) {
        pruebas::instalar(tipo);
        const negocio::Operador op = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        negocio::crear_empleado(EMPLEADO_LARGO, QStringLiteral("5678"));
        const QString fam = negocio::familias().front()["codfamilia"].texto();
        const QString largo = negocio::crear_producto(PRODUCTO_LARGO.left(100), fam, QStringLiteral("IVA21"), 4.5);
        if (negocio::es_hosteleria()) {
            const auto zona = negocio::crear_zona(QStringLiteral("Terraza"));
            for (int i = 1; i <= 12; ++i) negocio::crear_mesa(zona, QStringLiteral("Terraza %1").arg(i));
        }
        if (tipo == u"peluqueria") {
            const QString hoy = util::hoy_texto() + u' ';
            negocio::crear_agente(QStringLiteral("Inmaculada Concepción Rodríguez"));
            // A professional takes one at a time; "Sin asignar" takes any number.
            for (const char* nombre : {"Rosa Pérez", "Pilar Sánchez"})
                citas::guardar_cita({.inicio = hoy + QStringLiteral("10:00"), .duracion = 30.0,
                                     .nombre_cliente = QString::fromUtf8(nombre)});
        }
        ventas::abrir_caja(100.0, op);
        cuenta = ventas::abrir_cuenta();
        ventas::anadir_linea(cuenta, largo, 2, std::nullopt);
        ventas::anadir_linea(cuenta, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt);
        return op;
    }

    // Runs `abrir`, which opens a dialog, and adds what does not fit in it (the dialog itself
    // within the window's size) to `r`.
    static void en_dialogo(const QString& nombre, const QSize& tam, QStringList& r, const std::function<void()>& abrir) {
        bool visto = false;
        pruebas::al_abrirse([&](QWidget* d) {
            visto = true;
            asentar();
            if (d->width() > tam.width() || d->height() > tam.height())
                r << QStringLiteral("%1: el diálogo mide %2×%3").arg(nombre).arg(d->width()).arg(d->height());
            for (const QString& p : no_caben(d)) r << nombre + QStringLiteral(": ") + p;
            d->close();
        });
        abrir();
        if (!visto) r << nombre + QStringLiteral(": no se abrió");
    }

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    void init() { entorno = std::make_unique<pruebas::Entorno>(); }
    void cleanup() { entorno.reset(); }

    void todo_cabe_data() {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QSize>("tam");
        for (const char* tipo : {"bar", "comercio", "peluqueria"})
            for (const QSize tam : {QSize(1024, 680), QSize(1366, 700)})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2×%3").arg(tipo).arg(tam.width()).arg(tam.height())))
                    << QString::fromUtf8(tipo) << tam;
    }
    void todo_cabe() {
        QFETCH(QString, tipo);
        QFETCH(QSize, tam);
        QStringList r;
        VentanaPrincipal v;
        v.resize(tam);
        v.show();
        asentar();
        const auto pantalla = [&](const QString& nombre, const Opciones& o = {}) {
            v.ir(nombre, o);
            asentar();
            for (const QString& p : no_caben(&v)) r << nombre + o.seccion.value_or(QString()) + QStringLiteral(": ") + p;
        };
        pantalla(QStringLiteral("bienvenida"));

        const negocio::Operador op = preparar(tipo);
        v.operador = op;
        v.pintar_operador();
        for (const char* nombre : {"menu", "aplazados", "ventas", "cierres"}) pantalla(QString::fromUtf8(nombre));
        pantalla(QStringLiteral("tpv"), {.idcuenta = cuenta});
        if (negocio::es_hosteleria()) pantalla(QStringLiteral("sala"));
        if (tipo == u"peluqueria") pantalla(QStringLiteral("agenda"), {.dia = QDate(2026, 12, 16)});
        auto* config = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
        for (const FilaSeccion& s : config->secciones()) pantalla(QStringLiteral("config"), {.seccion = s.clave});

        v.operador.reset();
        en_dialogo(QStringLiteral("identificar"), tam, r, [&] { v.con_operador(false, [] {}); });
        v.operador = op;
        en_dialogo(QStringLiteral("cobro"), tam, r, [&] {
            cobro::DialogoCobro d(&v, op, ventas::total_cuenta(cuenta), {.idcuenta = cuenta});
            d.exec();
        });
        en_dialogo(QStringLiteral("cierre X"), tam, r, [&] {
            listas::DialogoCierreX d(&v);
            d.exec();
        });
        en_dialogo(QStringLiteral("cierre Z"), tam, r, [&] {
            listas::DialogoCierreZ d(&v);
            d.exec();
        });
        en_dialogo(QStringLiteral("editor de artículo"), tam, r, [&] {
            for (const db::Fila& p : negocio::productos())
                if (p["descripcion"].texto() == PRODUCTO_LARGO.left(100)) config->_editar_producto(p);
        });
        en_dialogo(QStringLiteral("confirmar"), tam, r, [&] {
            comun::confirmar(&v, QStringLiteral("¿Quitar «") + PRODUCTO_LARGO + QStringLiteral("» del TPV?"),
                             QStringLiteral("Quitar"));
        });
        if (tipo == u"peluqueria") {
            auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
            en_dialogo(QStringLiteral("cita"), tam, r,
                       [&] { a->dialogo_cita(agenda::cita_nueva(util::hoy_texto(), 16 * 60, QString())); });
        }
        QVERIFY2(r.isEmpty(), qPrintable(r.join(u'\n')));
    }

    // Each character written in the screens' sources is in the font it is drawn with: the shipped
    // Inter in every weight the style sheet uses, DejaVu Sans Mono for the receipt preview. A
    // missing one would be drawn from some other font, or as a box.
    void caracteres_en_las_fuentes() {
        const QDir fuentes(QStringLiteral(TPV_ASSETS_FUENTE "/../src/tpv/ui"));
        const QStringList archivos = fuentes.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")});
        QVERIFY(archivos.size() > 20);
        QStringList faltan;
        for (const QString& nombre : archivos) {
            QFile f(fuentes.filePath(nombre));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QSet<char32_t> usados = literales(QString::fromUtf8(f.readAll()));
            const QString familia = nombre == u"papel.cpp" ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("Inter");
            for (const QFont::Weight peso : {QFont::Normal, QFont::DemiBold, QFont::Bold}) {
                QFont fuente(familia);
                fuente.setWeight(peso);
                const QRawFont raw = QRawFont::fromFont(fuente);
                QCOMPARE(raw.familyName(), familia);
                for (const char32_t u : usados)
                    if (!raw.supportsCharacter(u))
                        faltan << QStringLiteral("%1: U+%2 «%3» (%4 %5)")
                                      .arg(nombre)
                                      .arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'))
                                      .arg(QString::fromUcs4(&u, 1))
                                      .arg(familia)
                                      .arg(peso);
            }
        }
        QVERIFY2(faltan.isEmpty(), qPrintable(faltan.join(u'\n')));
        // The free table's mark and the taken one's are both there, so they do not look alike.
        const QRawFont inter = QRawFont::fromFont(QFont(QStringLiteral("Inter")));
        QVERIFY(inter.supportsCharacter(U'○') && inter.supportsCharacter(U'●'));
    }

    // The literals are read as written: escapes, comments and digit separators are not text drawn.
    void literales_de_un_fuente() {
        const QString fuente = QStringLiteral(
            "// «no» \n"
            "/* ✂ */ f(QStringLiteral(\"○ Libre\"), u'…', 1'000, \"a\\\"\\n\", R\"x(€)x\");");
        const QSet<char32_t> r = literales(fuente);
        const QSet<char32_t> esperado{U'○', U' ', U'L', U'i', U'b', U'r', U'e', U'…', U'a', U'€'};
        QCOMPARE(r, esperado);
    }
};

QTEST_MAIN(EncajeTest)
#include "encaje_test.moc"
