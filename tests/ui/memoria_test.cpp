// Nothing a cashier does over and over leaves anything behind: the screens of a day at the till,
// each driven through the same steps again and again, hold as many live widgets and live objects
// after 75 rounds (or more) as after 5. Caches fill in the first rounds and cannot hide a leak
// here: every object the toolkit builds is counted as it is made and as it goes. Memory can also
// be left behind with no object to show for it (a style's cache, a record in a registry), so the
// C heap in use is weighed too.
#include "base_ui.h"
#include "ventana_quieta.h"

#include "tpv/citas.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/config.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/venta.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QAbstractAnimation>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPointer>
#include <QScrollArea>
#include <QTableWidget>
#include <QThread>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>

// Under AddressSanitizer malloc is the sanitizer's: glibc's own figures stay still.
#if defined(__SANITIZE_ADDRESS__)
#define TPV_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TPV_HEAP_ASAN 1
#endif
#endif
#if defined(TPV_HEAP_ASAN) && __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#elif defined(TPV_HEAP_ASAN)
// The sanitizer's runtime has it; some compilers ship the runtime without its headers.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#define TPV_HEAP_GLIBC 1
#include <malloc.h>
#endif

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
    objetos_vivos.reserve(1 << 16);  // never rehashed while the heap is weighed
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

// Bytes of the C heap in use, where the platform tells; none otherwise. The caches that hold
// what they are given up to a bound of their own are emptied first, so they cannot pass for a
// leak: the toolkit's pixmaps (a new entry for each newly built styled widget, up to 10 MB)
// and SQLite's pages (more each round as the tickets add up).
std::optional<long long> heap_en_uso() {
    asentar();
    QPixmapCache::clear();
    sqlite3_db_release_memory(db::con());
#if defined(TPV_HEAP_ASAN)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(TPV_HEAP_GLIBC)
    return static_cast<long long>(mallinfo2().uordblks);
#else
    return std::nullopt;
#endif
}

// How much the heap may grow per round once warm. Date fields and tables built anew at every
// paint, each leaving its entries in the toolkit's style caches, made 8 to 20 KB a round here;
// a sound screen stays under a few hundred bytes, up to 620 with the machine loaded.
constexpr long long HEAP_POR_RONDA = 2048;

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
    // Rounds before the heap is weighed: what fills once (fonts, glyphs, styles, prepared
    // statements) has filled by then.
    int calentar = 25;
};

// Rounds weighed after the warm-up: enough for a cache's ups and downs to even out.
constexpr int PESADAS = 50;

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
    // The room builds its tiles anew at every paint; the toolkit's caches take about 250 rounds of
    // that to stop growing (measured flat from there to 400 rounds).
    {"sala", "bar",
     [](Caja& c) {
         c.v.ir(QStringLiteral("sala"));
         c.v.refrescar();
     },
     250},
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
    {"registro de la configuración y su filtro", "bar",
     [](Caja& c) {
         c.v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("registro")});
         asentar();
         boton(c.v.vista(QStringLiteral("config")), QStringLiteral("Buscar"))->click();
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
        for (int i = 5; i < k.calentar; ++i) k.ciclo(caja);
        const std::optional<long long> heap_antes = heap_en_uso();
        for (int i = 0; i < PESADAS; ++i) k.ciclo(caja);
        const std::optional<long long> heap_despues = heap_en_uso();
        const Vivos al_final = vivos();
        QVERIFY2(al_final.widgets == a_los_5.widgets && al_final.objetos == a_los_5.objetos,
                 qPrintable(QStringLiteral("widgets %1 → %2, objetos %3 → %4: %5")
                                .arg(a_los_5.widgets)
                                .arg(al_final.widgets)
                                .arg(a_los_5.objetos)
                                .arg(al_final.objetos)
                                .arg(diferencia(a_los_5, al_final))));
        if (heap_antes && heap_despues) {
            const long long por_ronda = (*heap_despues - *heap_antes) / PESADAS;
            QVERIFY2(por_ronda < HEAP_POR_RONDA,
                     qPrintable(QStringLiteral("el heap crece %1 bytes por ronda (%2 → %3)")
                                    .arg(por_ronda)
                                    .arg(*heap_antes)
                                    .arg(*heap_despues)));
        }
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

    // The audit log's filter row and table outlive the repaints of its section and the visits to
    // others: the same widgets, hidden while another section shows, back with the range searched.
    void el_registro_no_rehace_su_filtro_ni_su_tabla() {
        pruebas::Entorno entorno;
        Caja caja{QStringLiteral("bar")};
        caja.v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("registro")});
        auto* config = static_cast<ConfigVista*>(caja.v.vista(QStringLiteral("config")));
        const QList<QDateEdit*> campos = config->scroll->widget()->findChildren<QDateEdit*>();
        QCOMPARE(campos.size(), 2);
        const QList<QPointer<QDateEdit>> vigilados(campos.begin(), campos.end());
        const QPointer<QTableWidget> tabla = config->scroll->widget()->findChild<QTableWidget*>();
        QVERIFY(tabla);
        const QDate hace_tres = QDate::currentDate().addDays(-3);
        campos[0]->setDate(hace_tres);
        boton(config->scroll->widget(), QStringLiteral("Buscar"))->click();
        asentar();
        QCOMPARE(config->_reg_desde, hace_tres.toString(Qt::ISODate));
        config->ir(QStringLiteral("ticket"));
        asentar();
        for (const auto& c : vigilados) QVERIFY(c && !c->isVisible());
        QVERIFY(tabla && !tabla->isVisible());
        config->_reg_desde.clear();  // the range kept between visits is what the fields show
        config->_reg_hasta = QDate::currentDate().toString(Qt::ISODate);
        config->ir(QStringLiteral("registro"));
        asentar();
        QCOMPARE(config->scroll->widget()->findChildren<QDateEdit*>(), campos);
        for (const auto& c : vigilados) QVERIFY(c && c->isVisible());
        QCOMPARE(config->scroll->widget()->findChild<QTableWidget*>(), tabla.data());
        QVERIFY(tabla->isVisible());
        QCOMPARE(listas::valor_fecha(campos[0]), QString());  // "—"
        QCOMPARE(listas::valor_fecha(campos[1]), config->_reg_hasta);
    }
};

QTEST_MAIN(MemoriaTest)
#include "memoria_test.moc"
