// Everything fits: every screen and dialog, at the smallest windows the program is used in, keeps
// its widgets inside the window and the whole text on its buttons and fields, with the long names
// a real shop has; and every character the screens write is in the fonts the program draws it with.
#include "base_ui.h"

#include "tpv/citas.h"
#include "tpv/comercio.h"
#include "tpv/copias.h"
#include "tpv/db.h"
#include "tpv/hosteleria.h"
#include "tpv/ui/agenda.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/config.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/venta.h"
#include "tpv/ventas.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QRawFont>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTemporaryFile>

#include <nlohmann/json.hpp>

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


// --- questions, dialogs and cut texts ----------------------------------------------------------
namespace {

// A text shown whole or cut with "…": a one-line label narrower than its text (a label that
// fits its text by shrinking it or ending it in "…" says so with a smaller minimum width), a
// wrapped one lower than its lines, a field lower than its frame and text.
QStringList cortes(QWidget* raiz) {
    QStringList r;
    for (QLabel* l : raiz->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(raiz) || l->text().isEmpty() || l->width() <= 0) continue;
        if (l->wordWrap()) {
            if (l->heightForWidth(l->width()) > l->height())
                r << QStringLiteral("líneas cortadas: %1 (%2 px de alto en %3)")
                         .arg(describir(l))
                         .arg(l->heightForWidth(l->width()))
                         .arg(l->height());
        } else if (l->width() < l->minimumSizeHint().width()) {
            r << QStringLiteral("texto cortado a media letra: %1 (%2 px en %3)")
                     .arg(describir(l))
                     .arg(l->minimumSizeHint().width())
                     .arg(l->width());
        }
    }
    for (QWidget* w : raiz->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(raiz) || w->isWindow()) continue;
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w) && !qobject_cast<QAbstractSpinBox*>(w)) continue;
        if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
        if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
        if (w->height() < w->minimumSizeHint().height())
            r << QStringLiteral("campo aplastado: %1 (%2 px de alto, necesita %3)")
                     .arg(describir(w))
                     .arg(w->height())
                     .arg(w->minimumSizeHint().height());
    }
    return r;
}

// A dialog inside a screen of `pantalla`, its own buttons (the frame's row, or a message box's)
// inside it and shown, and its texts whole.
QStringList fuera_o_cortado(QWidget* d, const QSize& pantalla) {
    QStringList r;
    if (d->width() > pantalla.width() || d->height() > pantalla.height())
        r << QStringLiteral("mide %1×%2 en una pantalla de %3×%4")
                 .arg(d->width())
                 .arg(d->height())
                 .arg(pantalla.width())
                 .arg(pantalla.height());
    QList<QAbstractButton*> botones;
    if (auto* caja = qobject_cast<QMessageBox*>(d)) botones = caja->buttons();
    if (auto* marco = qobject_cast<comun::Dialogo*>(d))
        for (int i = 0; i < marco->botones->count(); ++i)
            if (auto* b = qobject_cast<QAbstractButton*>(marco->botones->itemAt(i)->widget())) botones << b;
    for (QAbstractButton* b : botones) {
        // Whole inside each widget it lies in, up to the dialog: nothing clips it.
        bool entero = b->isVisibleTo(d);
        for (QWidget* p = b->parentWidget(); entero && p; p = p == d ? nullptr : p->parentWidget())
            entero = p->rect().contains(QRect(b->mapTo(p, QPoint(0, 0)), b->size()));
        if (!entero)
            r << QStringLiteral("botón fuera de la vista: %1 en (%2,%3)")
                     .arg(describir(b))
                     .arg(b->mapTo(d, QPoint(0, 0)).x())
                     .arg(b->mapTo(d, QPoint(0, 0)).y());
    }
    r << cortes(d);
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
            if (nombre == u"config") {
                QVERIFY(pruebas::impresoras_leidas(v));
                asentar();
            }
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

    // --- questions, dialogs and cut texts -------------------------------------------------------

    static void tipos_y_tamanos() {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QSize>("tam");
        for (const char* tipo : {"bar", "comercio", "peluqueria"})
            for (const QSize tam : {QSize(1024, 680), QSize(1366, 700)})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2×%3").arg(tipo).arg(tam.width()).arg(tam.height())))
                    << QString::fromUtf8(tipo) << tam;
    }

    // A charged ticket of `n` lines, as the tickets list gives it.
    static listas::Venta vendida(int n, const negocio::Operador& op) {
        const auto id = ventas::abrir_cuenta();
        const db::Filas ps = negocio::productos();
        if (negocio::es_comercio())
            for (const db::Fila& p : ps) comercio::control_stock(p["referencia"].texto(), false);
        for (int i = 0; i < n; ++i)
            ventas::anadir_linea(id, ps.at(static_cast<std::size_t>(i) % ps.size())["referencia"].texto(), 1 + i % 3,
                                 std::nullopt, std::nullopt, false);
        ventas::cobrar(id, 100000.0, 0.0, std::nullopt, false, false, op);
        const auto v = ventas::ventas(std::nullopt, std::nullopt, 0, 1)["ventas"][0];
        return {v["id"].get<std::int64_t>(), v["idfactura"].get<std::int64_t>(),
                QString::fromStdString(v["codigo"].get<std::string>()), QString()};
    }

    // Runs `abrir`, which opens a dialog; `antes` acts in it, then what lies outside a screen of
    // `tam` or is cut goes to `r`.
    static void dialogo_en(const QString& nombre, const QSize& tam, QStringList& r, const std::function<void()>& abrir,
                           const std::function<void(QWidget*)>& antes = {}) {
        // Polled by a timer of this call: nothing is left waiting when no dialog opens.
        bool visto = false;
        QWidget* ya = QApplication::activeModalWidget();
        QTimer espera;
        espera.setInterval(10);
        QObject::connect(&espera, &QTimer::timeout, [&] {
            QWidget* d = QApplication::activeModalWidget();
            if (!d || d == ya || visto) return;
            visto = true;
            espera.stop();
            asentar();
            if (antes) antes(d);
            asentar();
            for (const QString& p : fuera_o_cortado(d, tam)) r << nombre + QStringLiteral(": ") + p;
            if (auto* cancelar = pruebas::boton_de(d, QStringLiteral("Cancelar"))) cancelar->click();
            else d->close();
        });
        espera.start();
        abrir();
        if (!visto) r << nombre + QStringLiteral(": no se abrió");
    }

    // Every yes/cancel question, asked the way the screens ask it, with its longest real text:
    // its whole text shows, wrapped if need be, and both buttons are on the screen.
    void preguntas_enteras_data() { tipos_y_tamanos(); }
    void preguntas_enteras() {
        QFETCH(QString, tipo);
        QFETCH(QSize, tam);
        QStringList r;
        VentanaPrincipal v;
        v.resize(tam);
        v.show();
        asentar();
        const negocio::Operador op = preparar(tipo);
        v.operador = op;
        v.pintar_operador();
        auto* config = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
        const auto pregunta = [&](const QString& nombre, const std::function<void()>& abrir) {
            dialogo_en(QStringLiteral("«") + nombre + QStringLiteral("»"), tam, r, abrir, [&](QWidget* d) {
                if (!qobject_cast<QMessageBox*>(d)) r << nombre + QStringLiteral(": no es una pregunta");
            });
        };

        v.ir(QStringLiteral("tpv"), {.idcuenta = cuenta});
        pregunta(QStringLiteral("borrar la cuenta"),
                 [&] { static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")))->borrar_cuenta(); });
        pregunta(QStringLiteral("quitar un artículo"), [&] {
            comun::confirmar(&v, QStringLiteral("¿Quitar «") + PRODUCTO_LARGO.left(100) + QStringLiteral("» del TPV?"),
                             QStringLiteral("Quitar"));
        });
        // The employee's leave asks first (a professional's does not): the button on its row.
        v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("empleados")});
        asentar();
        QPushButton* baja = nullptr;
        for (QLabel* l : config->findChildren<QLabel*>())
            if (l->text() == EMPLEADO_LARGO && l->isVisible())
                for (QPushButton* b : l->parentWidget()->findChildren<QPushButton*>())
                    if (b->text() == u"Dar de baja" && std::abs(b->geometry().center().y() - l->geometry().center().y()) < 8)
                        baja = b;
        QVERIFY(baja);
        pregunta(QStringLiteral("dar de baja"), [baja] { baja->click(); });

        db::ajustar(QStringLiteral("vf_activo"), true);
        v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("verifactu")});
        QPushButton* vf = pruebas::boton_de(config, QStringLiteral("Desactivar VeriFactu"));
        QVERIFY(vf);
        pregunta(QStringLiteral("desactivar VeriFactu"), [vf] { vf->click(); });
        db::ajustar(QStringLiteral("vf_activo"), false);

        // A ticket waiting to be printed since a minute ago.
        ventas::imprimir_cuenta(cuenta);
        util::fijar_reloj([] { return QDateTime::currentDateTime().addSecs(60); });
        v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("ticket")});
        QPushButton* descartar = pruebas::boton_de(config, QStringLiteral("Descartar las pendientes"));
        QVERIFY(descartar);
        pregunta(QStringLiteral("descartar la cola"), [descartar] { descartar->click(); });
        util::fijar_reloj({});

        const listas::Venta venta = vendida(3, op);
        listas::DialogoRectificar rectificar(&v, venta);
        pruebas::al_abrirse([&](QWidget* d) {
            pregunta(QStringLiteral("anular entero"), [d] { static_cast<listas::DialogoRectificar*>(d)->entero(); });
            d->close();
        });
        rectificar.exec();

        // A copy holding every invoice, of another business: the warning line comes first.
        const QString copia = copias::hacer_copia(entorno->ruta(QStringLiteral("copias")));
        db::ejecutar(QStringLiteral("UPDATE empresa SET cifnif = 'B76543214' WHERE id = 1"));
        pregunta(QStringLiteral("restaurar"), [&] { config->_restaurar(copia); });
        QVERIFY2(r.isEmpty(), qPrintable(r.join(u'\n')));
    }

    // Every dialog, with the most it can hold, inside the screen with its own buttons in view
    // and its texts whole: a long list scrolls inside it.
    void dialogos_en_pantalla_data() { tipos_y_tamanos(); }
    void dialogos_en_pantalla() {
        QFETCH(QString, tipo);
        QFETCH(QSize, tam);
        QStringList r;
        VentanaPrincipal v;
        v.resize(tam);
        v.show();
        asentar();
        const negocio::Operador op = preparar(tipo);
        v.operador = op;
        v.pintar_operador();
        auto* s = static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")));

        const listas::Venta larga = vendida(40, op);
        dialogo_en(QStringLiteral("rectificar 40 líneas"), tam, r, [&] {
            listas::DialogoRectificar d(&v, larga);
            d.exec();
        });
        dialogo_en(QStringLiteral("ver ticket"), tam, r, [&] { cobro::ver_ticket(&v, ventas::doc_ticket(larga.idfactura)); });
        dialogo_en(QStringLiteral("cobro con el límite"), tam, r,
                   [&] {
                       cobro::DialogoCobro d(&v, op, ventas::total_cuenta(cuenta), {.idcuenta = cuenta});
                       d.exec();
                   },
                   [](QWidget* d) {
                       for (int i = 0; i < 20; ++i) static_cast<cobro::DialogoCobro*>(d)->pulsar(QStringLiteral("9"));
                   });
        // Thirty other open tickets.
        for (int i = 0; i < 30; ++i)
            ventas::anadir_linea(ventas::abrir_cuenta(), negocio::productos().at(0)["referencia"].texto(), 1,
                                 std::nullopt);
        v.ir(QStringLiteral("tpv"), {.idcuenta = cuenta});
        dialogo_en(QStringLiteral("tickets abiertos"), tam, r, [&] { s->dialogo_abiertos(); });
        dialogo_en(QStringLiteral("aplazar"), tam, r, [&] { s->dialogo_apartar(); });
        s->tocar_fila(0, 0);
        QVERIFY(s->linea_sel);
        dialogo_en(QStringLiteral("nombre de la línea"), tam, r, [&] { s->dialogo_nombre(); });
        if (negocio::es_hosteleria()) {
            dialogo_en(QStringLiteral("datos de la mesa"), tam, r, [&] { s->dialogo_datos(); });
            QVERIFY(s->linea_sel);
            dialogo_en(QStringLiteral("trasladar"), tam, r, [&] { s->dialogo_trasladar(); });
            const auto aparcada = ventas::abrir_cuenta();
            ventas::anadir_linea(aparcada, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt);
            ventas::apartar(aparcada, EMPLEADO_LARGO);
            v.ir(QStringLiteral("tpv"), {.idcuenta = aparcada});
            dialogo_en(QStringLiteral("pasar a una mesa"), tam, r, [&] { s->dialogo_pasar_a_mesa(); });
        }
        for (const db::Fila& p : negocio::productos())
            if (p["peso"].entero() != 0) {
                dialogo_en(QStringLiteral("peso"), tam, r, [&] { s->dialogo_peso(p); },
                           [](QWidget* d) {
                               for (int i = 0; i < 12; ++i) static_cast<DialogoPeso*>(d)->pulsar(QStringLiteral("9"));
                           });
                break;
            }
        QVERIFY2(r.isEmpty(), qPrintable(r.join(u'\n')));
    }

    // The sale screen with a long operator name beside a partly charged ticket and a long line
    // marked: names give way with "…", the amounts show whole.
    void venta_sin_cortes_data() { tipos_y_tamanos(); }
    void venta_sin_cortes() {
        QFETCH(QString, tipo);
        QFETCH(QSize, tam);
        VentanaPrincipal v;
        v.resize(tam);
        v.show();
        asentar();
        negocio::Operador op = preparar(tipo);
        op.nombre = EMPLEADO_LARGO;
        v.operador = op;
        v.pintar_operador();
        const auto primera = ventas::cuenta(cuenta)["lineas"][0]["id"].get<std::int64_t>();
        ventas::cobrar(cuenta, 100.0, 0.0, ventas::Seleccion{{primera, 1.0}}, false, false, op);
        v.ir(QStringLiteral("tpv"), {.idcuenta = cuenta});
        auto* s = static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")));
        s->tocar_fila(0, 0);
        asentar();
        QVERIFY(s->tk_cobrado->text().startsWith(QStringLiteral("Ya cobrado ")));
        QCOMPARE(s->visor_txt->text(), PRODUCTO_LARGO.left(100));
        const QStringList r = cortes(s);
        QVERIFY2(r.isEmpty(), qPrintable(r.join(u'\n')));
    }

    // A bar's ticket at its narrowest: a sent or served line keeps its state in view, its name
    // giving way with "…" before it.
    void marcas_de_cocina_a_la_vista_data() {
        QTest::addColumn<QSize>("tam");
        QTest::newRow("1024×680") << QSize(1024, 680);
        QTest::newRow("1366×700") << QSize(1366, 700);
    }
    void marcas_de_cocina_a_la_vista() {
        QFETCH(QSize, tam);
        VentanaPrincipal v;
        v.resize(tam);
        v.show();
        asentar();
        const negocio::Operador op = preparar(QStringLiteral("bar"));
        v.operador = op;
        const auto lineas = ventas::cuenta(cuenta)["lineas"];
        const auto larga = lineas[0]["id"].get<std::int64_t>(), corta = lineas[1]["id"].get<std::int64_t>();
        hosteleria::nota_linea(larga, QStringLiteral("sin tomate y con el pan muy tostado"), op);
        hosteleria::enviar(cuenta);
        hosteleria::servir(corta, op);
        v.ir(QStringLiteral("tpv"), {.idcuenta = cuenta});
        asentar();
        auto* s = static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")));
        QCOMPARE(s->tabla->rowCount(), 2);
        const QString primera = s->_descripcion_vista(0), segunda = s->_descripcion_vista(1);
        QVERIFY2(primera.endsWith(QStringLiteral(" · enviado")) && primera.contains(u'…'), qPrintable(primera));
        QVERIFY2(segunda.endsWith(QStringLiteral(" · servido")), qPrintable(segunda));
        // What the cell shows fits the cell.
        const int ancho = s->tabla->columnWidth(1);
        QVERIFY(s->tabla->fontMetrics().horizontalAdvance(primera) < ancho);
    }

    // How a line with marks gives way in less and less room.
    void descripcion_con_marcas() {
        const QFontMetrics fm(QFont(QStringLiteral("Inter")));
        const QString nombre = QStringLiteral("Bocadillo de jamón ibérico con tomate");
        const QStringList marcas{QStringLiteral("Cocina: sin tomate"), QStringLiteral("enviado")};
        const QString entera = nombre + QStringLiteral(" · Cocina: sin tomate · enviado");
        struct Caso {
            int ancho;
            QString empieza, acaba;
        };
        const int todo = fm.horizontalAdvance(entera);
        const int marcas_ = fm.horizontalAdvance(QStringLiteral(" · Cocina: sin tomate · enviado"));
        const int estado = fm.horizontalAdvance(QStringLiteral(" · enviado"));
        const Caso casos[] = {
            {todo, entera, entera},                                              // fits whole
            {marcas_ + fm.horizontalAdvance(QStringLiteral("Bocadillo…")) + 2,  // the name gives way
             QStringLiteral("Bocadillo"), QStringLiteral("… · Cocina: sin tomate · enviado")},
            {estado + fm.horizontalAdvance(QStringLiteral("Bocad…")) + 2,  // then the note
             QStringLiteral("Bocad"), QStringLiteral("… · enviado")},
            {estado / 2, QString(), QStringLiteral("…")},  // not even the state: all of it ends in "…"
        };
        for (const Caso& c : casos) {
            const QString r = venta::descripcion_en(nombre, marcas, fm, c.ancho);
            QVERIFY2(r.startsWith(c.empieza) && r.endsWith(c.acaba), qPrintable(QString::number(c.ancho) + u' ' + r));
            QVERIFY2(fm.horizontalAdvance(r) <= c.ancho, qPrintable(r));
        }
        QCOMPARE(venta::descripcion_en(nombre, {}, fm, todo), nombre);
    }

    // After a charge, the after-charge dialog's change is never under the charge's notice.
    void cambio_sin_aviso_encima_data() { tipos_y_tamanos(); }
    void cambio_sin_aviso_encima() {
        QFETCH(QString, tipo);
        QFETCH(QSize, tam);
        VentanaPrincipal v;
        v.resize(tam);
        v.show();
        asentar();
        const negocio::Operador op = preparar(tipo);
        v.operador = op;
        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Tamiset");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B87654323");
        cobro::DialogoCobro d(&v, op, ventas::total_cuenta(cuenta), {.idcuenta = cuenta});
        d.imprimir->setChecked(false);
        d.cobrar();
        QVERIFY(d.resultado);
        auto* aviso = v.findChild<comun::Alerta*>();
        QVERIFY(aviso->isVisible());
        QStringList r;
        dialogo_en(QStringLiteral("cobrado"), tam, r, [&] { cobro::mostrar_cobrado(&v, d); }, [&](QWidget* c) {
            for (QLabel* l : c->findChildren<QLabel*>())
                if (l->text().startsWith(QStringLiteral("Cambio: ")) && aviso->isVisible() &&
                    aviso->frameGeometry().intersects(QRect(l->mapToGlobal(QPoint(0, 0)), l->size())))
                    r << QStringLiteral("el aviso «%1» tapa «%2»").arg(aviso->text(), l->text());
        });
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

// Offscreen, a screen larger than every window the checks open: the window's size is the screen
// being checked, as the program's window fills the screen it runs on.
int main(int argc, char** argv) {
    QTemporaryFile pantalla;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && pantalla.open()) {
        pantalla.write(R"({"screens": [{"name": "prueba", "x": 0, "y": 0, "width": 2560, "height": 1440}]})");
        pantalla.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(pantalla.fileName()));
    }
    QApplication app(argc, argv);
    EncajeTest prueba;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&prueba, argc, argv);
}
#include "encaje_test.moc"
