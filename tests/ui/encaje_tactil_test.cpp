// A finger reaches everything and an eye reads it: at the smallest windows the program is used in,
// every button, chip, row action and drop-down entry is at least a finger high; names are shown
// whole or can be read whole; the first run's main action and the sign-in leave nothing out of
// sight; and the names people type are drawn with real glyphs, emoji included.
#include "base_ui.h"

#include "tpv/citas.h"
#include "tpv/ui/agenda.h"
#include "tpv/ui/bienvenida.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/config.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/venta.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QDateTimeEdit>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QStyleOptionFrame>
#include <QStyleOptionSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeView>

using namespace tpv;
using namespace tpv::ui;

namespace {

const QString EMPLEADO_LARGO = QStringLiteral("María de los Ángeles Fernández-Villaverde");

void asentar() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

QString describir(const QWidget* w) {
    QString r = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) r += u'#' + w->objectName();
    if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
        r += QStringLiteral(" «") + b->text().left(30) + QStringLiteral("»");
    return r;
}

// Buttons below a finger's size on purpose, with the reason.
const char* excepcion(const QWidget* w) {
    bool desplazable = false;  // inside a scrolling area's viewport
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto* a = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); a && a->viewport() == p)
            desplazable = true;
        if (desplazable && qobject_cast<const AgendaVista*>(p))
            return "the agenda's free slots and appointment blocks are as tall as their minutes on the day's "
                   "scale, and are tapped across their column's whole width";
    }
    return nullptr;
}

// What a finger cannot hit at the first try inside `raiz`: a visible button under ALTO_TACTIL
// high, an icon button under ALTO_TACTIL wide, a drop-down whose entries are lower than that, a
// number or date box lower than that or with arrows smaller, and the action buttons drawn in list rows.
QStringList pequenos(QWidget* raiz) {
    QStringList r;
    const int minimo = comun::ALTO_TACTIL;
    for (QWidget* w : raiz->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(raiz) || excepcion(w)) continue;
        // A check box is tapped anywhere along its line, box and label together, as wide as its
        // text: it is no small target.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !qobject_cast<QCheckBox*>(b)) {
            const bool icono = b->text().isEmpty() && !b->icon().isNull();
            if (b->height() < minimo || (icono && b->width() < minimo))
                r << QStringLiteral("botón: %1 mide %2×%3").arg(describir(b)).arg(b->width()).arg(b->height());
        }
        if (auto* c = qobject_cast<QComboBox*>(w); c && c->count() > 0) {
            c->view()->ensurePolished();
            const int alto = c->view()->sizeHintForRow(0);
            if (alto < minimo)
                r << QStringLiteral("desplegable: las entradas de %1 («%2») miden %3 px")
                         .arg(describir(c), c->itemText(0))
                         .arg(alto);
        }
        // A number or date box is tapped on its arrows, or anywhere to open its calendar.
        if (auto* c = qobject_cast<QAbstractSpinBox*>(w)) {
            if (c->height() < minimo)
                r << QStringLiteral("campo numérico: %1 mide %2×%3").arg(describir(c)).arg(c->width()).arg(c->height());
            QStyleOptionSpinBox o;
            o.initFrom(c);
            o.rect = c->rect();
            o.buttonSymbols = c->buttonSymbols();
            o.frame = c->hasFrame();
            o.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
            const bool calendario = qobject_cast<QDateTimeEdit*>(c) && static_cast<QDateTimeEdit*>(c)->calendarPopup();
            if (c->buttonSymbols() != QAbstractSpinBox::NoButtons && !calendario)
                for (const QStyle::SubControl flecha : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
                    const QRect b = c->style()->subControlRect(QStyle::CC_SpinBox, &o, flecha, c);
                    if (b.height() < minimo || b.width() < minimo)
                        r << QStringLiteral("flecha de %1 mide %2×%3").arg(describir(c)).arg(b.width()).arg(b.height());
                }
        }
        if (auto* t = qobject_cast<QTableView*>(w); t && t->model() && t->model()->rowCount() > 0) {
            for (int col = 0; col < t->model()->columnCount(); ++col) {
                auto* d = qobject_cast<listas::AccionesDelegado*>(t->itemDelegateForColumn(col));
                if (!d) d = qobject_cast<listas::AccionesDelegado*>(t->itemDelegate());
                if (!d) break;
                const QModelIndex i = t->model()->index(0, col);
                for (int a = listas::AccionesDelegado::Ver; a <= listas::AccionesDelegado::Anular; ++a) {
                    const QRect b = d->rect_boton(t->visualRect(i), i, listas::AccionesDelegado::Accion(a));
                    if (!b.isEmpty() && b.height() < minimo)
                        r << QStringLiteral("botón de fila %1 mide %2×%3").arg(a).arg(b.width()).arg(b.height());
                }
            }
        }
    }
    return r;
}

// Placeholders that do not fit their field.
QStringList ejemplos_cortados(QWidget* raiz) {
    QStringList r;
    for (auto* e : raiz->findChildren<QLineEdit*>()) {
        if (!e->isVisibleTo(raiz) || e->placeholderText().isEmpty()) continue;
        // Inside the styled border and padding, less the text margins and the 2 px the line edit
        // keeps on each side.
        QStyleOptionFrame o;
        o.initFrom(e);
        o.rect = e->rect();
        o.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, e);
        const QRect dentro = e->style()->subElementRect(QStyle::SE_LineEditContents, &o, e);
        const int sitio = dentro.width() - e->textMargins().left() - e->textMargins().right() - 4;
        const int necesita = e->fontMetrics().horizontalAdvance(e->placeholderText());
        if (necesita > sitio)
            r << QStringLiteral("ejemplo cortado: «%1» (%2 px en %3)").arg(e->placeholderText()).arg(necesita).arg(sitio);
    }
    return r;
}

// The characters of `texto` drawn as the missing-glyph box in `fuente`, through every fallback
// font the program can reach.
QString cajas(const QString& texto, const QFont& fuente) {
    QTextLayout capa(texto, fuente);
    capa.beginLayout();
    capa.createLine();
    capa.endLayout();
    QString r;
    for (const QGlyphRun& g : capa.glyphRuns())
        for (const quint32 indice : g.glyphIndexes())
            if (indice == 0) r += QStringLiteral(" [") + g.rawFont().familyName() + u']';
    return r;
}

// Whether the system has a colour emoji font, by its own font configuration.
bool hay_emoji_en_el_sistema() {
    QProcess fc;
    fc.start(QStringLiteral("fc-list"), {QStringLiteral(":charset=1f600:color=true"), QStringLiteral("family")});
    return fc.waitForFinished(20000) && !fc.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace

class EncajeTactilTest : public QObject {
    Q_OBJECT

    std::unique_ptr<pruebas::Entorno> entorno;
    std::int64_t cuenta = 0;

    // A business of `tipo` with a long staff name, charged and parked tickets, an open ticket on a
    // table (bars) and an appointment (salons).
    negocio::Operador preparar(const QString& tipo) {
        pruebas::instalar(tipo);
        const negocio::Operador op = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        negocio::crear_empleado(EMPLEADO_LARGO, QStringLiteral("5678"));
        negocio::crear_empleado(QStringLiteral("Juan Encargado"), QStringLiteral("6789"));
        ventas::abrir_caja(100.0, op);
        const auto productos = negocio::productos();
        for (int i = 0; i < 2; ++i) {
            const auto id = ventas::abrir_cuenta();
            ventas::anadir_linea(id, productos.at(0)["referencia"].texto(), 1, std::nullopt);
            ventas::cobrar(id, 50.0, 0.0, std::nullopt, false, false, op);
        }
        const auto aparte = ventas::abrir_cuenta();
        ventas::anadir_linea(aparte, productos.at(1)["referencia"].texto(), 1, std::nullopt);
        ventas::apartar(aparte, QStringLiteral("José Pérez"));
        if (tipo == u"peluqueria")
            citas::guardar_cita({.inicio = util::hoy_texto() + QStringLiteral(" 10:00"), .duracion = 30.0,
                                 .nombre_cliente = QStringLiteral("Rosa Pérez")});
        const auto mesa = negocio::es_hosteleria() ? std::optional(negocio::zonas().at(0).mesas.at(0).id) : std::nullopt;
        cuenta = ventas::abrir_cuenta(std::nullopt, mesa, op);
        ventas::anadir_linea(cuenta, productos.at(0)["referencia"].texto(), 2, std::nullopt);
        ventas::abrir_cuenta();  // a second open ticket, so the list of open ones has a row
        return op;
    }

    // Runs `abrir`, which opens a dialog, and adds what `mirar` finds in it to `r`.
    static void en_dialogo(const QString& nombre, QStringList& r, const std::function<QStringList(QWidget*)>& mirar,
                           const std::function<void()>& abrir) {
        bool visto = false;
        pruebas::al_abrirse([&](QWidget* d) {
            visto = true;
            asentar();
            for (const QString& p : mirar(d)) r << nombre + QStringLiteral(": ") + p;
            d->close();
        });
        abrir();
        if (!visto) r << nombre + QStringLiteral(": no se abrió");
    }

    static QStringList todo(QWidget* w) { return pequenos(w) + ejemplos_cortados(w); }

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    void init() { entorno = std::make_unique<pruebas::Entorno>(); }
    void cleanup() { entorno.reset(); }

    void al_alcance_del_dedo_data() {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QSize>("tam");
        for (const char* tipo : {"bar", "comercio", "peluqueria"})
            for (const QSize tam : {QSize(1024, 680), QSize(1366, 700)})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2×%3").arg(tipo).arg(tam.width()).arg(tam.height())))
                    << QString::fromUtf8(tipo) << tam;
    }
    // Every screen and the dialogs a cashier taps through, with every settings section.
    void al_alcance_del_dedo() {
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
            for (const QString& p : todo(&v)) r << nombre + o.seccion.value_or(QString()) + QStringLiteral(": ") + p;
        };
        pantalla(QStringLiteral("bienvenida"));

        const negocio::Operador op = preparar(tipo);
        v.operador = op;
        v.pintar_operador();
        for (const char* nombre : {"menu", "aplazados", "ventas", "cierres"}) pantalla(QString::fromUtf8(nombre));
        // The parked tickets' search with something typed, and so something to clear.
        static_cast<listas::AplazadosVista*>(v.vista(QStringLiteral("aplazados")))->buscar->setText(QStringLiteral("jo"));
        pantalla(QStringLiteral("aplazados"));
        pantalla(QStringLiteral("tpv"), {.idcuenta = cuenta});
        if (negocio::es_hosteleria()) pantalla(QStringLiteral("sala"));
        if (tipo == u"peluqueria") pantalla(QStringLiteral("agenda"), {.dia = QDate::fromString(util::hoy_texto(), Qt::ISODate)});
        auto* config = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
        for (const FilaSeccion& s : config->secciones()) pantalla(QStringLiteral("config"), {.seccion = s.clave});

        v.operador.reset();
        en_dialogo(QStringLiteral("identificar"), r, todo, [&] { v.con_operador(false, [] {}); });
        v.operador = op;
        v.ir(QStringLiteral("tpv"), {.idcuenta = cuenta});
        auto* venta = static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")));
        en_dialogo(QStringLiteral("cobro"), r, todo, [&] {
            cobro::DialogoCobro d(&v, op, ventas::total_cuenta(cuenta), {.idcuenta = cuenta});
            d.exec();
        });
        en_dialogo(QStringLiteral("aplazar"), r, todo, [&] { venta->dialogo_apartar(); });
        en_dialogo(QStringLiteral("abiertos"), r, todo, [&] { venta->dialogo_abiertos(); });
        if (negocio::es_hosteleria()) {
            venta->tocar_fila(0, 0);  // the line to move
            en_dialogo(QStringLiteral("trasladar"), r, todo, [&] { venta->dialogo_trasladar(); });
            en_dialogo(QStringLiteral("datos de la mesa"), r, todo, [&] { venta->dialogo_datos(); });
        }
        en_dialogo(QStringLiteral("cierre Z"), r, todo, [&] {
            listas::DialogoCierreZ d(&v);
            d.exec();
        });
        en_dialogo(QStringLiteral("editor de artículo"), r, todo,
                   [&] { config->_editar_producto(negocio::productos().at(0)); });
        if (tipo == u"peluqueria") {
            auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
            en_dialogo(QStringLiteral("cita"), r, todo,
                       [&] { a->dialogo_cita(agenda::cita_nueva(util::hoy_texto(), 16 * 60, QString())); });
        }
        for (const QString& p : r) qWarning().noquote() << p;  // every one, past the message's length limit
        QVERIFY2(r.isEmpty(), qPrintable(r.join(u'\n')));
    }

    // The first run's "Empezar" is on screen without scrolling, whatever the window's height.
    void empezar_siempre_a_la_vista() {
        for (const QSize tam : {QSize(1024, 680), QSize(1366, 700), QSize(1024, 560)}) {
            VentanaPrincipal v;
            v.resize(tam);
            v.show();
            v.ir(QStringLiteral("bienvenida"));
            asentar();
            QPushButton* b = pruebas::boton_de(&v, QStringLiteral("Empezar"));
            QVERIFY(b && b->isVisibleTo(&v));
            for (QWidget* p = b->parentWidget(); p; p = p->parentWidget())
                QVERIFY2(!qobject_cast<QAbstractScrollArea*>(p), "«Empezar» está dentro de la parte que se desplaza");
            const QRect g(b->mapTo(&v, QPoint(0, 0)), b->size());
            QVERIFY2(v.rect().contains(g), qPrintable(QStringLiteral("«Empezar» en (%1,%2) fuera de %3×%4")
                                                         .arg(g.x()).arg(g.y()).arg(tam.width()).arg(tam.height())));
            QVERIFY(b->height() >= comun::ALTO_TACTIL);
        }
    }

    // Each tile of the sign-in shows its whole name (two words on two lines) and its role; with
    // two rows of staff the dialog, centred on a 1366×768 window, leaves the top bar and its
    // clock in sight.
    void identificar_nombres_enteros_y_reloj_a_la_vista() {
        pruebas::instalar(QStringLiteral("bar"));
        int pin = 5000;
        for (const char* nombre : {"Juan Encargado", "Rosa María Pérez", "Luis Martínez", "Pilar Gómez Ruiz",
                                   "María de los Ángeles Fernández-Villaverde", "Nuria Sol"})
            negocio::crear_empleado(QString::fromUtf8(nombre), QString::number(++pin));
        negocio::encargado(QStringLiteral("emp-juan-encargado"), true);  // a two-line name and the role under it
        VentanaPrincipal v;
        v.resize(1366, 768);
        v.show();
        v.ir(QStringLiteral("menu"));
        asentar();
        QStringList r;
        int alto = 0;
        pruebas::al_abrirse([&](QWidget* d) {
            asentar();
            alto = d->height();
            for (QPushButton* tile : static_cast<DialogoIdentificar*>(d)->bots) {
                for (QLabel* l : tile->findChildren<QLabel*>()) {
                    const QRect g(l->mapTo(tile, QPoint(0, 0)), l->size());
                    if (l->height() < l->sizeHint().height() || !tile->rect().contains(g))
                        r << QStringLiteral("«%1» cortado: %2 px de alto de %3, en (%4,%5) de una casilla de %6×%7")
                                 .arg(l->text())
                                 .arg(l->height())
                                 .arg(l->sizeHint().height())
                                 .arg(g.x())
                                 .arg(g.y())
                                 .arg(tile->width())
                                 .arg(tile->height());
                }
            }
            d->close();
        });
        v.con_operador(false, [] {});
        QVERIFY2(r.isEmpty(), qPrintable(r.join(u'\n')));
        QWidget* barra = v.findChild<QWidget*>(QStringLiteral("barra"));
        QVERIFY(alto > 0 && barra);
        QVERIFY2((768 - alto) / 2 >= barra->height(),
                 qPrintable(QStringLiteral("el diálogo mide %1 px y tapa la barra de %2 px").arg(alto).arg(barra->height())));
    }

    // In the settings at 1024×680 the product list shows the example names whole, and the audit
    // log wraps a long detail inside its row.
    void ajustes_legibles() {
        pruebas::instalar(QStringLiteral("bar"));
        const negocio::Operador op = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        const QString largo = QStringLiteral("«Bacalao a la vizcaína»: de 14,00 € a 15,50 €, subida de la tarifa de "
                                             "otoño pedida por la encargada del turno de noche");
        negocio::anotar(QStringLiteral("precio"), largo, 15.5, op);
        VentanaPrincipal v;
        v.resize(1024, 680);
        v.show();
        v.operador = op;
        v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("articulos")});
        asentar();
        QTableWidget* t = nullptr;
        for (auto* x : v.vista(QStringLiteral("config"))->findChildren<QTableWidget*>())
            if (x->isVisibleTo(&v)) t = x;
        QVERIFY(t && t->rowCount() > 0);
        QStringList cortados;
        for (int i = 0; i < t->rowCount(); ++i) {
            const QString nombre = t->item(i, 0)->text();
            if (nombre.size() > 22) continue;  // a long name ends in "…" and reads whole in its editor
            // Within the cell's padding, on the lines the row holds.
            const QRect caja = t->fontMetrics().boundingRect(QRect(0, 0, t->columnWidth(0) - 2 * 8, 10000),
                                                            Qt::TextWordWrap, nombre);
            if (caja.width() > t->columnWidth(0) - 2 * 8 || caja.height() + 2 * 8 > t->rowHeight(i))
                cortados << QStringLiteral("«%1» (%2×%3 px en %4×%5)")
                                .arg(nombre)
                                .arg(caja.width())
                                .arg(caja.height())
                                .arg(t->columnWidth(0) - 2 * 8)
                                .arg(t->rowHeight(i) - 2 * 8);
        }
        QVERIFY2(cortados.isEmpty(), qPrintable(cortados.join(u'\n')));

        v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("registro")});
        asentar();
        t = nullptr;
        for (auto* x : v.vista(QStringLiteral("config"))->findChildren<QTableWidget*>())
            if (x->isVisibleTo(&v)) t = x;
        QVERIFY(t && t->rowCount() > 0);
        bool visto = false;
        for (int i = 0; i < t->rowCount(); ++i) {
            if (t->item(i, 3)->text() != largo) continue;
            visto = true;
            const QRect caja = t->fontMetrics().boundingRect(QRect(0, 0, t->columnWidth(3) - 2 * 8, 10000),
                                                            Qt::TextWordWrap, largo);
            QVERIFY2(caja.height() + 2 * 8 <= t->rowHeight(i),
                     qPrintable(QStringLiteral("el detalle necesita %1 px y la fila mide %2").arg(caja.height() + 16).arg(t->rowHeight(i))));
            QVERIFY(t->height() >= t->horizontalHeader()->height() + t->rowViewportPosition(i) + t->rowHeight(i));
        }
        QVERIFY(visto);
    }

    // The category rows line up their name fields whether a row has a picture to remove or not.
    void categorias_alineadas() {
        pruebas::instalar(QStringLiteral("bar"));
        const db::Filas familias = negocio::familias();
        QVERIFY(familias.size() >= 2);
        negocio::guardar_imagen(QStringLiteral("familias"), familias.at(0)["codfamilia"].texto(), std::nullopt);
        negocio::guardar_imagen(QStringLiteral("familias"), familias.at(1)["codfamilia"].texto(),
                                QStringLiteral("asset:ejemplos/cafe.png"));
        VentanaPrincipal v;
        v.resize(1024, 680);
        v.show();
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("familias")});
        asentar();
        QList<QRect> campos;
        for (const db::Fila& f : negocio::familias())
            for (auto* e : v.vista(QStringLiteral("config"))->findChildren<QLineEdit*>())
                if (e->isVisibleTo(&v) && e->text() == f["descripcion"].texto())
                    campos << QRect(e->mapTo(&v, QPoint(0, 0)), e->size());
        QVERIFY(campos.size() >= 2);
        for (const QRect& c : campos) {
            QCOMPARE(c.x(), campos.front().x());
            QCOMPARE(c.width(), campos.front().width());
        }
    }

    // The file dialog speaks Spanish in its columns, fits them, and its buttons take a finger.
    void dialogo_de_archivos() {
#ifdef _WIN32
        QSKIP("the dialog opens in the account's profile folder, which Windows does not take from HOME");
#endif
        QTemporaryDir casa;
        QVERIFY(QDir(casa.path()).mkpath(QStringLiteral("Fotos del bar")));
        QFile grande(casa.filePath(QStringLiteral("carta.jpg")));
        QVERIFY(grande.open(QIODevice::WriteOnly));
        grande.write(QByteArray(1205000, 'x'));
        grande.close();
        const QByteArray antes = qgetenv("HOME");
        qputenv("HOME", casa.path().toUtf8());
        VentanaPrincipal v;
        v.resize(1024, 680);
        v.show();
        QStringList r;
        QMap<QString, QStringList> filas;
        pruebas::al_abrirse([&](QWidget* d) {
            auto* lista = d->findChild<QTreeView*>(QStringLiteral("treeView"));
            // The dialog lists the folder on a thread of its own.
            (void)QTest::qWaitFor([&] { return !lista || lista->model()->rowCount(lista->rootIndex()) >= 2; }, 30000);
            asentar();
            if (!lista) {
                r << QStringLiteral("sin lista de archivos");
            } else {
                QAbstractItemModel* m = lista->model();
                for (int i = 0; i < m->rowCount(lista->rootIndex()); ++i) {
                    QStringList textos;
                    for (int c = 0; c < m->columnCount(lista->rootIndex()); ++c)
                        textos << m->index(i, c, lista->rootIndex()).data().toString();
                    filas.insert(textos.front(), textos);
                }
                QHeaderView* cab = lista->header();
                for (int c = 1; c < cab->count(); ++c)
                    if (!cab->isSectionHidden(c) && cab->sectionSize(c) < static_cast<QAbstractItemView*>(lista)->sizeHintForColumn(c))
                        r << QStringLiteral("columna %1 cortada: %2 px de %3").arg(c).arg(cab->sectionSize(c)).arg(static_cast<QAbstractItemView*>(lista)->sizeHintForColumn(c));
                if (cab->length() > lista->viewport()->width())
                    r << QStringLiteral("columnas de %1 px en %2").arg(cab->length()).arg(lista->viewport()->width());
            }
            r << pequenos(d);
            d->close();
        });
        comun::elegir_archivo(&v, QStringLiteral("Elige una imagen"), QStringLiteral("Imágenes (*.png *.jpg)"));
        qputenv("HOME", antes);
        QVERIFY2(r.isEmpty(), qPrintable(r.join(u'\n')));
        QCOMPARE(filas.value(QStringLiteral("Fotos del bar")).value(2), QStringLiteral("Carpeta"));
        QCOMPARE(filas.value(QStringLiteral("carta.jpg")).value(1), QStringLiteral("1,1 MB"));
        QCOMPARE(filas.value(QStringLiteral("carta.jpg")).value(2), QStringLiteral("Archivo JPG"));
    }

    void tipos_de_archivo_data() {
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<QString>("tipo");
        QTest::newRow("extensión") << QStringLiteral("copia.sqlite3") << QStringLiteral("Archivo SQLITE3");
        QTest::newRow("mayúsculas") << QStringLiteral("FOTO.Png") << QStringLiteral("Archivo PNG");
        QTest::newRow("sin extensión") << QStringLiteral("LEEME") << QStringLiteral("Archivo");
        QTest::newRow("carpeta") << QStringLiteral("Fotos.2024") << QStringLiteral("Carpeta");
    }
    void tipos_de_archivo() {
        QFETCH(QString, nombre);
        QFETCH(QString, tipo);
        QTemporaryDir d;
        const QString ruta = d.filePath(nombre);
        if (tipo == u"Carpeta") {
            QVERIFY(QDir(d.path()).mkdir(nombre));
        } else {
            QFile f(ruta);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(comun::tipo_de_archivo(QFileInfo(ruta)), tipo);
        QCOMPARE(comun::tipo_de_archivo(QFileInfo(QStringLiteral("/"))), QStringLiteral("Unidad"));
    }

    // The names people type, with accents, "ñ" and emoji, are drawn from real glyphs in the
    // program's font or a fallback it reaches, never as boxes.
    void nombres_sin_cajas_data() {
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<bool>("emoji");
        QTest::newRow("acentos") << QStringLiteral("Ángela Núñez Güell · Àlex Çelik · Ève Ørsted") << false;
        QTest::newRow("eñe") << QStringLiteral("ÑOQUIS DE ESPAÑA · piñones · año") << false;
        QTest::newRow("signos") << QStringLiteral("«Caña» ¿1/2? ¡Sí! 3,50 € · nº 4 · 2ª") << false;
        QTest::newRow("emoji") << QStringLiteral("Caña 🍺 y tapa 😀 para Nuria 🌸") << true;
    }
    void nombres_sin_cajas() {
        QFETCH(QString, nombre);
        QFETCH(bool, emoji);
        if (emoji && !hay_emoji_en_el_sistema())
            QSKIP("this system has no colour emoji font (Debian: fonts-noto-color-emoji)");
        for (const QFont::Weight peso : {QFont::Normal, QFont::DemiBold, QFont::Bold}) {
            QFont fuente = QApplication::font();
            fuente.setWeight(peso);
            const QString faltan = cajas(nombre, fuente);
            QVERIFY2(faltan.isEmpty(), qPrintable(QStringLiteral("«%1» en %2: cajas en%3").arg(nombre).arg(peso).arg(faltan)));
        }
    }
};

QTEST_MAIN(EncajeTactilTest)
#include "encaje_tactil_test.moc"
