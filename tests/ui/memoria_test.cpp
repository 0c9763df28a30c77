// Nothing a cashier does over and over leaves anything behind: the screens of a day at the till,
// each driven through the same steps again and again, hold as many live widgets and live objects
// after 50 rounds as after 5. Caches fill in the first rounds and cannot hide a leak here: every
// object the toolkit builds is counted as it is made and as it goes.
#include "base_ui.h"
#include "ventana_quieta.h"

#include "tpv/citas.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/venta.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QAbstractAnimation>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLineEdit>
#include <QPointer>
#include <QThread>

#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>

// The toolkit's hooks for tools that follow its objects: called by every object as it is built
// and as it is destroyed.
extern quintptr qtHookData[];

using namespace tpv;
using namespace tpv::ui;

namespace {

enum Gancho { VERSION_GANCHOS = 0, TAMANO_GANCHOS = 1, VERSION_QT = 2, ALTA = 3, BAJA = 4 };

// Every object built since counting began and not yet destroyed.
std::mutex cerrojo;
std::unordered_set<QObject*> objetos_vivos;

void alta(QObject* o) {
    const std::lock_guard l(cerrojo);
    objetos_vivos.insert(o);
}
void baja(QObject* o) {
    const std::lock_guard l(cerrojo);
    objetos_vivos.erase(o);
}

// Counts objects from now on (those built before count when they go: only differences matter).
void contar_objetos() {
    qtHookData[ALTA] = reinterpret_cast<quintptr>(&alta);
    qtHookData[BAJA] = reinterpret_cast<quintptr>(&baja);
}

using Ventana = pruebas::VentanaQuieta;

// Lets what the last step scheduled for deletion go, as the event loop does between taps.
void asentar() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Live widgets, and live objects of the window's thread by class. Worker threads come and go
// with the thread pool's own timing, a single-shot timer lives until it fires, and the toolkit's
// own animations (a field's clear button fading) live until they end and their deletion comes
// round: none is anything a screen keeps, and the screens make no animations of their own.
struct Vivos {
    long long widgets = 0, objetos = 0;
    std::map<QString, long long> clases;
};

Vivos vivos() {
    asentar();
    const std::lock_guard l(cerrojo);
    Vivos v;
    v.widgets = static_cast<long long>(QApplication::allWidgets().size());
    for (QObject* o : objetos_vivos)
        if (o->thread() == qApp->thread() && !qobject_cast<QThread*>(o) &&
            qstrcmp(o->metaObject()->className(), "QSingleShotTimer") != 0 && !qobject_cast<QAbstractAnimation*>(o)) {
            ++v.objetos;
            ++v.clases[QString::fromLatin1(o->metaObject()->className())];
        }
    return v;
}

// How many objects of each class there are more (or fewer) in `b` than in `a`.
QString diferencia(const Vivos& a, const Vivos& b) {
    std::map<QString, long long> n = b.clases;
    for (const auto& [clase, k] : a.clases) n[clase] -= k;
    QStringList t;
    for (const auto& [clase, k] : n)
        if (k != 0) t << clase + (k > 0 ? QStringLiteral(" +") : QStringLiteral(" ")) + QString::number(k);
    return t.join(QStringLiteral(", "));
}

QPushButton* boton(QWidget* w, const QString& texto) {
    QPushButton* b = pruebas::boton_de(w, texto);
    if (!b) qFatal("No hay botón «%s»", qPrintable(texto));
    return b;
}

// A business with its example data, an open shift, one charged ticket, one closed shift and
// (in a salon) one appointment, on the main window signed in as the owner.
class Caja {
public:
    explicit Caja(const QString& tipo) {
        pruebas::instalar(tipo);
        v.resize(1366, 768);
        v.show();
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        // Every screen built now: the window builds the rest one by one after its first frame.
        QStringList nombres;
        for (const auto& [nombre, w] : v.vistas) nombres << nombre;
        for (const QString& nombre : nombres) v.vista(nombre);
        ventas::abrir_caja(0.0, *v.operador);
        ventas::cerrar_caja(0.0, *v.operador);
        ventas::abrir_caja(0.0, *v.operador);
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() == 0) {
                familia = p["codfamilia"].texto();
                break;
            }
        v.ir(QStringLiteral("tpv"), {.nuevo = true});
        tocar_producto();
        cobrar();
        if (tipo == u"peluqueria")
            citas::guardar_cita({.inicio = util::hoy_texto() + QStringLiteral(" 10:00:00"), .duracion = 30.0,
                                 .nombre_cliente = QStringLiteral("Lucía")});
    }

    VentaVista* venta() { return static_cast<VentaVista*>(v.vista(QStringLiteral("tpv"))); }

    void tocar_producto() {
        VentaVista* s = venta();
        s->elegir_familia(familia);
        qobject_cast<QPushButton*>(s->prods->itemAt(0)->widget())->click();
        QVERIFY(!(*s->cuenta)["lineas"].empty());
    }

    // Charges the ticket on screen through the payment dialog and closes the after-charge one.
    void cobrar() {
        bool cobrado = false;
        pruebas::al_abrirse([&](QWidget* w) {
            auto* d = qobject_cast<cobro::DialogoCobro*>(w);
            QVERIFY(d);
            d->imprimir->setChecked(false);
            pruebas::al_abrirse([&](QWidget* w2) {
                cobrado = qobject_cast<cobro::DialogoCobrado*>(w2) != nullptr;
                w2->close();
            });
            d->cobrar();
        });
        boton(venta()->botones, QStringLiteral("Cobro"))->click();
        QVERIFY(cobrado);
    }

    Ventana v;
    QString familia;
};

struct Caso {
    const char* nombre;
    const char* tipo;
    std::function<void(Caja&)> ciclo;
};

const Caso CASOS[] = {
    {"venta, cobro y después del cobro", "bar",
     [](Caja& c) {
         c.v.ir(QStringLiteral("tpv"), {.nuevo = true});
         c.tocar_producto();
         c.cobrar();
     }},
    {"cobro cancelado con el teclado", "comercio",
     [](Caja& c) {
         c.v.ir(QStringLiteral("tpv"));
         if ((*c.venta()->cuenta)["lineas"].empty()) c.tocar_producto();
         pruebas::al_abrirse([](QWidget* w) {
             auto* d = qobject_cast<cobro::DialogoCobro*>(w);
             QVERIFY(d);
             for (const QString& k : {QStringLiteral("5"), QStringLiteral("0"), QStringLiteral("⌫")}) d->pulsar(k);
             d->reject();
         });
         boton(c.venta()->botones, QStringLiteral("Cobro"))->click();
     }},
    {"tickets cobrados y sus filtros", "bar",
     [](Caja& c) {
         c.v.ir(QStringLiteral("ventas"));
         QWidget* lista = c.v.vista(QStringLiteral("ventas"));
         boton(lista, QStringLiteral("Todo el histórico"))->click();
         asentar();
         boton(lista, QStringLiteral("Hoy"))->click();
         asentar();
         boton(lista, QStringLiteral("Buscar"))->click();
         asentar();
         auto* t = static_cast<listas::TicketsVista*>(lista);
         pruebas::al_abrirse([](QWidget* w) { w->close(); });
         t->ver(t->modelo->venta(0));
     }},
    {"sala", "bar",
     [](Caja& c) {
         c.v.ir(QStringLiteral("sala"));
         c.v.refrescar();
     }},
    {"agenda", "peluqueria",
     [](Caja& c) {
         c.v.ir(QStringLiteral("agenda"));
         QWidget* agenda = c.v.vista(QStringLiteral("agenda"));
         boton(agenda, QStringLiteral("›"))->click();
         asentar();
         boton(agenda, QStringLiteral("‹"))->click();
         asentar();
         boton(agenda, QStringLiteral("Hoy"))->click();
     }},
    {"cierres, cierre X y aplazados", "comercio",
     [](Caja& c) {
         c.v.ir(QStringLiteral("cierres"));
         QWidget* cierres = c.v.vista(QStringLiteral("cierres"));
         boton(cierres, QStringLiteral("Todos"))->click();
         asentar();
         boton(cierres, QStringLiteral("Buscar"))->click();
         asentar();
         pruebas::al_abrirse([](QWidget* w) { w->close(); });
         listas::DialogoCierreX(&c.v).exec();
         c.v.ir(QStringLiteral("aplazados"));
     }},
};

}  // namespace

class MemoriaTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        pruebas::cargar_tema();
        QCOMPARE(qtHookData[VERSION_QT], quintptr(QT_VERSION));  // the hooks' layout is the one counted on
        contar_objetos();
    }

    void nada_crece_ciclo_tras_ciclo_data() {
        QTest::addColumn<int>("caso");
        for (int i = 0; i < static_cast<int>(std::size(CASOS)); ++i) QTest::newRow(CASOS[i].nombre) << i;
    }
    void nada_crece_ciclo_tras_ciclo() {
        QFETCH(int, caso);
        const Caso& k = CASOS[caso];
        pruebas::Entorno entorno;
        Caja caja{QString::fromUtf8(k.tipo)};
        for (int i = 0; i < 5; ++i) k.ciclo(caja);
        const Vivos a_los_5 = vivos();
        for (int i = 5; i < 50; ++i) k.ciclo(caja);
        const Vivos a_los_50 = vivos();
        QVERIFY2(a_los_50.widgets == a_los_5.widgets && a_los_50.objetos == a_los_5.objetos,
                 qPrintable(QStringLiteral("widgets %1 → %2, objetos %3 → %4: %5")
                                .arg(a_los_5.widgets)
                                .arg(a_los_50.widgets)
                                .arg(a_los_5.objetos)
                                .arg(a_los_50.objetos)
                                .arg(diferencia(a_los_5, a_los_50))));
    }

    // The lists with a date filter repaint their rows, not their filter row: the date fields and
    // their calendars stay the same widgets, showing the range on screen.
    void las_listas_no_rehacen_sus_campos_de_fecha_data() {
        QTest::addColumn<QString>("pantalla");
        QTest::addColumn<QString>("todo");
        QTest::newRow("tickets") << QStringLiteral("ventas") << QStringLiteral("Todo el histórico");
        QTest::newRow("cierres") << QStringLiteral("cierres") << QStringLiteral("Todos");
    }
    void las_listas_no_rehacen_sus_campos_de_fecha() {
        QFETCH(QString, pantalla);
        QFETCH(QString, todo);
        pruebas::Entorno entorno;
        Caja caja{QStringLiteral("comercio")};
        caja.v.ir(pantalla);
        QWidget* lista = caja.v.vista(pantalla);
        const QList<QDateEdit*> campos = lista->findChildren<QDateEdit*>();
        QCOMPARE(campos.size(), 2);
        const QList<QPointer<QDateEdit>> vigilados(campos.begin(), campos.end());
        auto* desde = static_cast<QDateEdit*>(campos[0]);
        desde->setDate(QDate::currentDate().addDays(-3));
        boton(lista, QStringLiteral("Buscar"))->click();
        asentar();
        boton(lista, todo)->click();
        asentar();
        caja.v.ir(pantalla);
        asentar();
        for (const auto& c : vigilados) QVERIFY(c);
        QCOMPARE(lista->findChildren<QDateEdit*>().size(), 2);
        for (QDateEdit* c : lista->findChildren<QDateEdit*>()) QCOMPARE(listas::valor_fecha(c), QString());  // "—"
        boton(lista, QStringLiteral("Buscar"))->click();  // what they show is what is searched
        asentar();
        QCOMPARE(lista->findChildren<QDateEdit*>().size(), 2);
    }
};

QTEST_MAIN(MemoriaTest)
#include "memoria_test.moc"
