// The road test: the program started exactly as main() starts it, on a real display, driven
// through its widgets as a bar's owner and cashier would on a first day: first run, printer
// settings, sign-in, opening the register, a table with tapped and scanned products, the
// orders, a cash charge with change, the after-charge dialog and its QR, a reprint, a second
// table charged by card, the X report, the Z closing and closing the program. The receipts go
// through a private CUPS server into a file; the VeriFactu records go to a TLS server on
// 127.0.0.1 standing in for the tax agency (servidor_aeat). Each step leaves a screenshot in
// capturas-ruta/.
//
// On Linux the test starts both itself. Otherwise (the Windows program under Wine, which
// reaches the Linux side's CUPS through its spooler) they are named in the environment:
//   TPV_RUTA_IMPRESORA, TPV_RUTA_SALIDA   the queue and the file its jobs land in
//   TPV_RUTA_AEAT_PUERTO, _CA, _CLIENTE, _PETICIONES   what servidor_aeat prints
//   TPV_RUTA_SH   a Linux shell, which runs the QR reader (default: sh on the PATH)
#include "../zona_wine.h"
#include "../ui/dialogo_abierto.h"
#include "cadena_verifactu.h"
#include "verifactu_red.h"
// Its raw-string shell script and PPD lose moc's count of braces.
#ifndef Q_MOC_RUN
#include "cups_privado.h"
#endif

#include "tpv/comercio.h"
#include "tpv/db.h"
#include "tpv/escpos.h"
#include "tpv/impresion.h"
#include "tpv/negocio.h"
#include "tpv/ui/bienvenida.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/menu.h"
#include "tpv/ui/programa.h"
#include "tpv/ui/sala.h"
#include "tpv/ui/venta.h"
#include "tpv/ui/ventana.h"
#include "tpv/ui_rutas.h"
#include "tpv/util.h"
#include "tpv/ventas.h"
#include "tpv/verifactu.h"

#include <nlohmann/json.hpp>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

using namespace tpv;
using namespace tpv::ui;
using tpv::pruebas::al_abrirse;

namespace {

constexpr int ESPERA = 15000;  // ms for anything on screen to happen
const QString PIN = QStringLiteral("2468");
// The bottled water's barcode, as the scanner types it.
const QString CODIGO_AGUA = util::con_digito(QStringLiteral("841000000001"));

QString aviso() { return comun::ventana()->findChild<comun::Alerta*>()->text(); }

// Waits a little for the X server to show the last paint, then saves the whole screen.
void capturar(const QString& nombre) {
    QTest::qWait(250);
    const QString ruta = QDir::current().filePath(QStringLiteral("capturas-ruta/") + nombre + QStringLiteral(".png"));
    QVERIFY2(QGuiApplication::primaryScreen()->grabWindow(0).save(ruta), qPrintable(ruta));
}

// Xvfb runs no window manager; the test does the two things one would: it maximizes the main
// window (see main) and gives the keyboard to the window that is tapped.
bool activar(QWidget* ventana) {
    if (ventana->isActiveWindow()) return true;
    ventana->activateWindow();
    return QTest::qWaitForWindowActive(ventana, ESPERA);
}

// Taps `w` where a finger would, at `punto` (its centre when none): it must be shown, enabled,
// on the screen and not covered by anything else. A widget inside a scrolling pane is scrolled
// to first, as a user would.
bool tocar(QWidget* w, std::optional<QPoint> punto = std::nullopt) {
    if (!w) {
        return qWarning("tocar: no existe"), false;
    }
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w, 0, 0);
    if (!w->isVisible() || !w->isEnabled())
        return qWarning("tocar: «%s» oculto o desactivado", qPrintable(w->objectName())), false;
    // A dialog just opened is on the display only once the X server has mapped it.
    if (!QTest::qWaitForWindowExposed(w->window(), ESPERA))
        return qWarning("tocar: la ventana no llegó a la pantalla"), false;
    const QPoint local = punto.value_or(w->rect().center());
    const QPoint centro = w->mapToGlobal(local);
    if (!QGuiApplication::primaryScreen()->geometry().contains(centro))
        return qWarning("tocar: fuera de la pantalla en %d,%d", centro.x(), centro.y()), false;
    QWidget* encima = QApplication::widgetAt(centro);
    if (encima != w && !w->isAncestorOf(encima))
        return qWarning("tocar: tapado por %s", encima ? encima->metaObject()->className() : "nada"), false;
    if (!activar(w->window())) return qWarning("tocar: la ventana no se activa"), false;
    // Just after a sign-in the taps of the next moment are swallowed: a person taps again, the
    // test waits that moment out.
    if (!QTest::qWaitFor([] { return !comun::tragando(); }, ESPERA))
        return qWarning("tocar: los toques siguen tragándose"), false;
    QTest::mouseClick(w, Qt::LeftButton, {}, local);
    return true;
}

// Types as a keyboard or a barcode scanner does: into whatever has the focus.
void teclear(const QString& texto) {
    for (const QChar c : texto) QTest::keyClick(QGuiApplication::focusWindow(), c.toLatin1());
}
void pulsar_tecla(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(QGuiApplication::focusWindow(), k, m); }

// The shown button inside `dentro` whose text, or whose label, is `texto`; a repaint shows
// its new buttons a moment later, so it is waited for.
QPushButton* boton(QWidget* dentro, const QString& texto) {
    QPushButton* r = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (auto* b : dentro->findChildren<QPushButton*>()) {
                if (!b->isVisible()) continue;
                if (b->text() == texto) r = b;
                for (auto* l : b->findChildren<QLabel*>())
                    if (l->text() == texto) r = b;
            }
            return r != nullptr;
        },
        ESPERA);
    if (!r) qWarning("no hay botón «%s»", qPrintable(texto));
    return r;
}

Tile* tile(VentanaPrincipal& v, const QString& titulo) {
    for (auto* t : v.vista(QStringLiteral("menu"))->findChildren<Tile*>())
        if (t->titulo == titulo && t->isVisible()) return t;
    return nullptr;
}

// Taps a combo box and then the item `texto` in the list that drops down.
bool elegir(QComboBox* c, const QString& texto) {
    if (!tocar(c)) return false;
    QAbstractItemView* lista = c->view();
    if (!QTest::qWaitFor([&] { return lista->isVisible(); }, ESPERA)) return qWarning("elegir: la lista no se abre"), false;
    const int i = c->findText(texto);
    if (i < 0) return qWarning("elegir: no hay «%s»", qPrintable(texto)), false;
    const QModelIndex indice = c->model()->index(i, 0);
    lista->scrollTo(indice);
    QTest::qWait(QApplication::doubleClickInterval() + 100);  // the list ignores a release that quick
    QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, lista->visualRect(indice).center());
    if (!QTest::qWaitFor([&] { return !lista->isVisible(); }, ESPERA)) return qWarning("elegir: la lista no se cierra"), false;
    return c->currentText() == texto;
}

long long contar(const char* sql) { return db::uno(QString::fromUtf8(sql))->valores()[0].entero(); }

QString entorno(const char* nombre) { return qEnvironmentVariable(nombre); }

// A path as a Linux program names it: under Wine, Z: is the Linux root.
QString ruta_linux(const QString& ruta) {
    QString r = QFileInfo(ruta).absoluteFilePath();
#ifdef _WIN32
    if (r.startsWith(QStringLiteral("Z:/"), Qt::CaseInsensitive)) r.remove(0, 2);
#endif
    return r;
}

// The text of the QR code in a screenshot, as zbarimg reads it, written beside it (.qr). Under
// Wine the reader is the Linux program itself, run by a Linux shell (TPV_RUTA_SH), and its text
// is waited for in the file the shell writes: Wine passes a Linux program neither a Windows
// program's streams nor its end.
QString leer_qr(const QString& png) {
    const QString salida = png.chopped(4) + QStringLiteral(".qr");
    QFile::remove(salida);
    const QString sh = entorno("TPV_RUTA_SH");
    if (!QProcess::startDetached(sh.isEmpty() ? QStringLiteral("sh") : sh,
                                 {QStringLiteral("-c"), QStringLiteral("zbarimg --raw -q \"$0\" > \"$1\".tmp; mv \"$1\".tmp \"$1\""),
                                  ruta_linux(png), ruta_linux(salida)}))
        return QStringLiteral("(no arrancó el lector de QR)");
    QFile f(salida);
    if (!QTest::qWaitFor([&] { return f.exists(); }, ESPERA) || !f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

// One charge as the after-charge dialog showed it.
struct Cobrado {
    QString codigo;
    std::int64_t idfactura = 0;
};

}  // namespace

class Ruta : public QObject {
    Q_OBJECT
public:
    explicit Ruta(VentanaPrincipal& v) : v(v) {}

private:
    VentanaPrincipal& v;
    QTemporaryDir carpeta{QDir::tempPath() + QStringLiteral("/tpv-ruta-XXXXXX")};  // no blanks in a device URI
#ifndef _WIN32
    std::unique_ptr<pruebas::ServidorCups> cups;
    QProcess aeat;
#endif
    QString cola;        // the receipt printer's queue
    QString impresora;   // the file the queue writes into
    QString peticiones;  // where the agency keeps the requests it saw
    QByteArray p12;      // the business's client certificate, password "secreto"
    Cobrado efectivo, tarjeta;
    bool fallo_previo = false;

    VentaVista* venta() { return static_cast<VentaVista*>(v.vista(QStringLiteral("tpv"))); }

#ifndef _WIN32
    // A private cupsd with a raw queue "Caja"; named in the environment like one given from outside.
    QString impresora_propia() {
        cups = std::make_unique<pruebas::ServidorCups>();
        if (!cups->error().isEmpty()) return cups->error();
        const QString salida = carpeta.filePath(QStringLiteral("impresora.bin"));
        if (QString e = cups->cola_cruda(QStringLiteral("Caja"), salida); !e.isEmpty()) return e;
        qputenv("TPV_RUTA_IMPRESORA", "Caja");
        qputenv("TPV_RUTA_SALIDA", salida.toUtf8());
        return {};
    }

    // servidor_aeat as a child, its variables taken into the environment; it ends with this
    // process, which holds its standard input.
    QString agencia_propia() {
        aeat.start(QStringLiteral(TPV_SERVIDOR_AEAT), {carpeta.filePath(QStringLiteral("aeat"))});
        int leidas = 0;
        QDeadlineTimer plazo(60000);  // the PKI is made with the openssl tool first
        while (leidas < 4 && !plazo.hasExpired() && aeat.state() != QProcess::NotRunning) {
            if (!aeat.canReadLine() && !aeat.waitForReadyRead(1000)) continue;
            while (aeat.canReadLine()) {
                const QByteArray linea = aeat.readLine().trimmed();
                const qsizetype igual = linea.indexOf('=');
                if (igual > 0 && qputenv(linea.left(igual).constData(), linea.mid(igual + 1))) ++leidas;
            }
        }
        return leidas == 4 ? QString() : QStringLiteral("servidor_aeat no arrancó: ") + QString::fromUtf8(aeat.readAllStandardError());
    }
#endif

private slots:
    // The counter's surroundings: a receipt printer on CUPS and the agency's test service.
    void initTestCase() {
        QVERIFY(QDir().mkpath(QStringLiteral("capturas-ruta")));
        for (const QString& f : QDir(QStringLiteral("capturas-ruta")).entryList({QStringLiteral("*.png"), QStringLiteral("*.qr")}))
            QFile::remove(QStringLiteral("capturas-ruta/") + f);
#ifndef _WIN32
        if (entorno("TPV_RUTA_IMPRESORA").isEmpty()) QCOMPARE(impresora_propia(), QString());
        if (entorno("TPV_RUTA_AEAT_PUERTO").isEmpty()) QCOMPARE(agencia_propia(), QString());
#endif
        for (const char* nombre : {"TPV_RUTA_IMPRESORA", "TPV_RUTA_SALIDA", "TPV_RUTA_AEAT_PUERTO", "TPV_RUTA_AEAT_CA",
                                   "TPV_RUTA_AEAT_CLIENTE", "TPV_RUTA_AEAT_PETICIONES"})
            QVERIFY2(!entorno(nombre).isEmpty(), nombre);
        cola = entorno("TPV_RUTA_IMPRESORA");
        impresora = entorno("TPV_RUTA_SALIDA");
        peticiones = entorno("TPV_RUTA_AEAT_PETICIONES");
        QFile cliente(entorno("TPV_RUTA_AEAT_CLIENTE"));
        QVERIFY2(cliente.open(QIODevice::ReadOnly), qPrintable(cliente.fileName()));
        p12 = cliente.readAll();
        pruebas::red_de_pruebas() = {entorno("TPV_RUTA_AEAT_PUERTO").toInt(), entorno("TPV_RUTA_AEAT_CA")};
        // A first start in a new Wine prefix takes its time.
        QVERIFY(QTest::qWaitForWindowExposed(&v, 60000));
    }
    // Each step stands on the one before.
    void init() {
        if (fallo_previo) QSKIP("un paso anterior falló");
    }
    void cleanup() { fallo_previo = fallo_previo || QTest::currentTestFailed(); }
#ifndef _WIN32
    // Its standard input closed, the agency's stand-in ends by itself.
    void cleanupTestCase() {
        if (aeat.state() == QProcess::NotRunning) return;
        aeat.closeWriteChannel();
        if (!aeat.waitForFinished(10000)) aeat.kill();
    }
#endif

    void primer_uso_como_bar() {
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("bienvenida")));
        // The window fills the screen's usable area, its title bar (Windows) aside: nothing of it
        // below or beside the screen.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect dentro(v.mapToGlobal(QPoint(0, 0)), v.size());
        const QString medidas = QStringLiteral("ventana %1,%2 %3x%4 en %5x%6")
                                    .arg(dentro.x()).arg(dentro.y()).arg(dentro.width()).arg(dentro.height())
                                    .arg(area.width()).arg(area.height());
        QVERIFY2(area.contains(dentro) && dentro.width() == area.width() && dentro.bottom() == area.bottom(),
                 qPrintable(medidas));
        capturar(QStringLiteral("01-bienvenida"));
        auto* b = static_cast<BienvenidaVista*>(v.vista(QStringLiteral("bienvenida")));
        QVERIFY(tocar(b->botones_tipo.value(QStringLiteral("bar"))));
        const std::pair<QLineEdit*, QString> campos[] = {
            {b->nombre, QStringLiteral("Bar Casa Pepe S.L.")}, {b->nif, QStringLiteral("B12345674")},
            {b->dir_, QStringLiteral("Calle Mayor 1, Valencia")}, {b->admin, QStringLiteral("Ana")},
            {b->pin, PIN}, {b->pin2, PIN}};
        for (const auto& [campo, texto] : campos) {
            QVERIFY(tocar(campo));
            QTRY_VERIFY_WITH_TIMEOUT(campo->hasFocus(), ESPERA);
            teclear(texto);
            QCOMPARE(campo->text(), texto);
        }
        capturar(QStringLiteral("02-bienvenida-rellena"));
        QVERIFY(tocar(boton(b, QStringLiteral("Empezar"))));
        QTRY_COMPARE_WITH_TIMEOUT(v.actual, std::optional<QString>(QStringLiteral("menu")), ESPERA);
        QCOMPARE(negocio::tipo(), QStringLiteral("bar"));
        QVERIFY(v.operador && v.operador->dueno);
        capturar(QStringLiteral("03-menu"));
    }

    // The owner picks the receipt printer on the settings screen; VeriFactu and the water's
    // barcode have no screen of their own for a bar, so they go through the services.
    void ajustes_del_dueno() {
        QVERIFY(tocar(tile(v, QStringLiteral("Configuración"))));
        QTRY_COMPARE_WITH_TIMEOUT(v.actual, std::optional<QString>(QStringLiteral("config")), ESPERA);
        QWidget* config = v.vista(QStringLiteral("config"));
        QComboBox* tickets = nullptr;
        const auto buscar = [&] {
            for (auto* c : config->findChildren<QComboBox*>())
                if (c->findData(cola) >= 0 && c->itemText(0).startsWith(QStringLiteral("La predeterminada")))
                    tickets = c;
            return tickets != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(buscar(), ESPERA);
        QVERIFY(elegir(tickets, cola));
        QWidget* tarjeta = tickets;  // the card's own button, not the business data's above
        const auto con_guardar = [](QWidget* w) {
            const auto bs = w->findChildren<QPushButton*>();
            return std::any_of(bs.begin(), bs.end(), [](auto* b) { return b->text() == QStringLiteral("Guardar"); });
        };
        while (!con_guardar(tarjeta)) tarjeta = tarjeta->parentWidget();
        QVERIFY(tocar(boton(tarjeta, QStringLiteral("Guardar"))));
        QCOMPARE(aviso(), QStringLiteral("Guardado"));
        QCOMPARE(impresion::impresora_de(QStringLiteral("ticket")), cola);
        capturar(QStringLiteral("04-impresora"));

        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
        verifactu::guardar_certificado(p12, QStringLiteral("secreto"));
        for (const db::Fila& p : negocio::productos())
            if (p["descripcion"].texto() == QStringLiteral("Agua")) comercio::guardar_codigo(p["referencia"].texto(), CODIGO_AGUA);
        QVERIFY(tocar(v.btn_menu));
    }

    // The cashier's turn starts with the PIN on the sign-in keypad.
    void identificarse() {
        QVERIFY(tocar(v.btn_op));  // the owner hands over: "Cambiar usuario"
        // Nobody is signed in now: the top bar offers the sign-in at once.
        QTRY_VERIFY_WITH_TIMEOUT(!v.operador && v.btn_op->isVisible() && v.btn_op->text().contains(QStringLiteral("Identificarse")),
                                 ESPERA);
        al_abrirse<DialogoIdentificar>([](DialogoIdentificar* d) {
            QVERIFY(d->elegido);  // the only member of staff is chosen already
            for (const QChar c : PIN) {
                if (c == PIN.back()) capturar(QStringLiteral("05-identificar"));
                QVERIFY(tocar(boton(d->teclado, QString(c))));
            }
        });
        QVERIFY(tocar(tile(v, QStringLiteral("TPV"))));
        QTRY_COMPARE_WITH_TIMEOUT(v.actual, std::optional<QString>(QStringLiteral("sala")), ESPERA);
        QVERIFY(v.operador && v.operador->usuario == QStringLiteral("admin"));
        capturar(QStringLiteral("06-sala"));
    }

    void abrir_caja_en_una_mesa() {
        QVERIFY(tocar(boton(v.vista(QStringLiteral("sala")), QStringLiteral("B1"))));
        QTRY_COMPARE_WITH_TIMEOUT(v.actual, std::optional<QString>(QStringLiteral("tpv")), ESPERA);
        QVERIFY(venta()->caja_cerrada->isVisible());
        capturar(QStringLiteral("07-caja-cerrada"));
        auto* fondo = venta()->caja_cerrada->findChild<QLineEdit*>();
        QVERIFY(tocar(fondo));
        QTRY_VERIFY_WITH_TIMEOUT(fondo->hasFocus(), ESPERA);
        pulsar_tecla(Qt::Key_A, Qt::ControlModifier);
        teclear(QStringLiteral("100"));
        QVERIFY(tocar(boton(venta()->caja_cerrada, QStringLiteral("Abrir caja"))));
        QTRY_VERIFY_WITH_TIMEOUT(venta()->tk->isVisible(), ESPERA);
        QCOMPARE(aviso(), QStringLiteral("Caja abierta"));
        QCOMPARE(venta()->tk_nombre->text(), QStringLiteral("MESA B1"));
        capturar(QStringLiteral("08-mesa-b1"));
    }

    void anadir_tocando_y_escaneando() {
        VentaVista* s = venta();
        QVERIFY(tocar(boton(s->catalogo, QStringLiteral("Caña"))));
        QVERIFY(tocar(boton(s->catalogo, QStringLiteral("Caña"))));
        QVERIFY(tocar(boton(s->catalogo, QStringLiteral("Tapas"))));
        QVERIFY(tocar(boton(s->catalogo, QStringLiteral("Patatas bravas"))));
        // The scanner types the code and Enter into whatever holds the focus on the sale screen.
        teclear(CODIGO_AGUA);
        pulsar_tecla(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(s->tabla->rowCount(), 3, ESPERA);
        const QStringList esperadas[] = {{"2", "Caña", "2,50 €", "5,00 €"},
                                         {"1", "Patatas bravas", "5,00 €", "5,00 €"},
                                         {"1", "Agua", "1,80 €", "1,80 €"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) QCOMPARE(s->tabla->item(r, c)->text(), esperadas[r].at(c));
        QCOMPARE(s->visor_num->text(), QStringLiteral("11,80 €"));
        capturar(QStringLiteral("09-ticket"));
    }

    void enviar_comandas() {
        QVERIFY(tocar(boton(venta()->botones, QStringLiteral("Enviar"))));
        QTRY_COMPARE_WITH_TIMEOUT(aviso(), QStringLiteral("Enviado (2 comandas)"), ESPERA);
        QCOMPARE(venta()->tabla->item(0, 1)->text(), QStringLiteral("Caña · enviado"));
        capturar(QStringLiteral("10-enviado"));
    }

    // The after-charge dialog: the invoice it names, and its tax QR, on the screen, read back
    // from the screenshot as the invoice's validation URL.
    void cobrado(cobro::DialogoCobrado* d, Cobrado& c, const QString& captura) {
        c = {d->windowTitle().mid(QStringLiteral("Cobrado ").size()), d->idfactura};
        QVERIFY(c.codigo.startsWith(QStringLiteral("F")));
        QVERIFY(d->qr->isVisible());
        capturar(captura);
        const QString png = QDir::current().filePath(QStringLiteral("capturas-ruta/") + captura + QStringLiteral(".png"));
        QCOMPARE(leer_qr(png), verifactu::url_qr(d->idfactura).value());
    }

    // Twenty euros for 11,80: 8,20 back, the after-charge dialog with the tax QR, the receipt.
    void cobrar_en_efectivo() {
        al_abrirse<cobro::DialogoCobro>([](cobro::DialogoCobro* d) {
            QVERIFY(tocar(boton(d, QStringLiteral("20 €"))));
            QCOMPARE(d->cambio->text(), QStringLiteral("Cambio: 8,20 €"));
            QVERIFY(d->imprimir->isChecked());
            capturar(QStringLiteral("11-cobro"));
            QVERIFY(tocar(d->confirmar));
        });
        al_abrirse<cobro::DialogoCobrado>([this](cobro::DialogoCobrado* d) {
            cobrado(d, efectivo, QStringLiteral("12-cobrado"));
            if (QTest::currentTestFailed()) return;
            al_abrirse<comun::Dialogo>(
                [](comun::Dialogo* t) {
                    capturar(QStringLiteral("13-ver-ticket"));
                    QVERIFY(tocar(boton(t, QStringLiteral("Cerrar"))));
                },
                QStringLiteral("Ticket · papel de 80 mm"));
            QVERIFY(tocar(boton(d, QStringLiteral("Ver ticket"))));
            QVERIFY(tocar(boton(d, QStringLiteral("Cerrar"))));
        });
        QVERIFY(tocar(boton(venta()->botones, QStringLiteral("Cobro"))));
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(venta()->tabla->rowCount() == 0, ESPERA);
        QVERIFY(aviso().startsWith(QStringLiteral("Cobrado ") + efectivo.codigo));
        capturar(QStringLiteral("14-tras-cobro"));
    }

    void reimprimir() {
        QVERIFY(tocar(boton(venta()->botones, QStringLiteral("Tickets cobrados"))));
        QTRY_COMPARE_WITH_TIMEOUT(v.actual, std::optional<QString>(QStringLiteral("ventas")), ESPERA);
        auto* lista = static_cast<listas::TicketsVista*>(v.vista(QStringLiteral("ventas")));
        QTRY_VERIFY_WITH_TIMEOUT(lista->modelo && lista->modelo->rowCount() == 1, ESPERA);
        capturar(QStringLiteral("15-tickets"));
        const QModelIndex fila = lista->modelo->index(0, 5);
        const QRect reimprimir = lista->acciones_filas->rect_boton(lista->tabla_ventas->visualRect(fila), fila,
                                                                   listas::AccionesDelegado::Reimprimir);
        QVERIFY(tocar(lista->tabla_ventas->viewport(), reimprimir.center()));
        QCOMPARE(aviso(), QStringLiteral("Copia de ") + efectivo.codigo + QStringLiteral(" enviada a la impresora"));
    }

    // Back to the tables: two coffees and a glass of wine at B2, all of it by card.
    void cobrar_con_tarjeta() {
        QVERIFY(tocar(v.btn_menu));
        QVERIFY(tocar(tile(v, QStringLiteral("TPV"))));
        QTRY_COMPARE_WITH_TIMEOUT(v.actual, std::optional<QString>(QStringLiteral("sala")), ESPERA);
        QVERIFY(tocar(boton(v.vista(QStringLiteral("sala")), QStringLiteral("B2"))));
        QTRY_COMPARE_WITH_TIMEOUT(v.actual, std::optional<QString>(QStringLiteral("tpv")), ESPERA);
        QTRY_COMPARE_WITH_TIMEOUT(venta()->tk_nombre->text(), QStringLiteral("MESA B2"), ESPERA);
        VentaVista* s = venta();
        QVERIFY(tocar(boton(s->catalogo, QStringLiteral("Bebidas"))));
        QVERIFY(tocar(boton(s->catalogo, QStringLiteral("Café"))));
        QVERIFY(tocar(boton(s->catalogo, QStringLiteral("Café"))));
        QVERIFY(tocar(boton(s->catalogo, QStringLiteral("Copa de vino"))));
        QTRY_COMPARE_WITH_TIMEOUT(s->tabla->rowCount(), 2, ESPERA);
        QCOMPARE(s->visor_num->text(), QStringLiteral("6,00 €"));
        capturar(QStringLiteral("16-mesa-b2"));

        al_abrirse<cobro::DialogoCobro>([](cobro::DialogoCobro* d) {
            QVERIFY(tocar(boton(d, QStringLiteral("Todo tarjeta"))));
            QCOMPARE(d->tj->text(), QStringLiteral("6,00"));
            QCOMPARE(d->ef->text(), QStringLiteral("0"));
            QCOMPARE(d->cambio->text(), QStringLiteral("Cambio: 0,00 €"));
            QVERIFY(d->imprimir->isChecked());
            capturar(QStringLiteral("17-cobro-tarjeta"));
            QVERIFY(tocar(d->confirmar));
        });
        al_abrirse<cobro::DialogoCobrado>([this](cobro::DialogoCobrado* d) {
            cobrado(d, tarjeta, QStringLiteral("18-cobrado-tarjeta"));
            QVERIFY(tocar(boton(d, QStringLiteral("Cerrar"))));
        });
        QVERIFY(tocar(boton(s->botones, QStringLiteral("Cobro"))));
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(s->tabla->rowCount() == 0, ESPERA);
        QVERIFY(aviso().startsWith(QStringLiteral("Cobrado ") + tarjeta.codigo));
        QVERIFY(tarjeta.codigo != efectivo.codigo);
    }

    void cierre_x() {
        QVERIFY(tocar(v.btn_menu));
        al_abrirse<listas::DialogoCierreX>([](listas::DialogoCierreX* d) {
            capturar(QStringLiteral("19-cierre-x"));
            QVERIFY(tocar(boton(d, QStringLiteral("Imprimir"))));
        });
        QVERIFY(tocar(tile(v, QStringLiteral("Cierre X"))));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(aviso(), QStringLiteral("Cierre X enviado a la impresora"));
    }

    void cierre_z() {
        al_abrirse<listas::DialogoCierreZ>([](listas::DialogoCierreZ* d) {
            QCOMPARE(d->contado->text(), QStringLiteral("111,80"));  // the float and the cash takings
            capturar(QStringLiteral("20-cierre-z"));
            QVERIFY(tocar(boton(d, QStringLiteral("Cerrar caja"))));
        });
        QVERIFY(tocar(tile(v, QStringLiteral("Cierre Z"))));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(aviso(), QStringLiteral("Caja cerrada. Descuadre: 0,00 €"));
        QVERIFY(!ventas::caja_abierta());
        capturar(QStringLiteral("21-caja-cerrada"));
    }

    // Everything queued reached the printer file, in order, as the encoder writes it.
    void papel_impreso() {
        QTRY_COMPARE_WITH_TIMEOUT(contar("SELECT COUNT(*) FROM tpv_impresion WHERE impreso IS NULL"), 0LL, 30000);
        QCOMPARE(contar("SELECT COUNT(*) FROM tpv_impresion WHERE impreso = 'descartado' OR error IS NOT NULL"), 0LL);
        QByteArray esperado;
        QStringList documentos;
        for (const db::Fila& f : db::todos(QStringLiteral("SELECT * FROM tpv_impresion ORDER BY id"))) {
            const util::Json registro = util::Json::parse(f["documento"].texto().toStdString());
            esperado += escpos::documento(ticket::de_registro(registro), impresion::ancho_de(cola));
            documentos << f["destino"].texto() + QStringLiteral(": ") + QString::fromStdString(registro["lineas"].dump());
        }
        const QByteArray papel = pruebas::recibido(impresora, esperado.size());
        QCOMPARE(papel.size(), esperado.size());
        QVERIFY(papel == esperado);

        // The two orders, the cash receipt with its QR and drawer, its copy, the card receipt with
        // its QR, the X report and the Z closing.
        QCOMPARE(documentos.size(), 7);
        const QString qr = verifactu::url_qr(efectivo.idfactura).value();
        const QString qr_tarjeta = verifactu::url_qr(tarjeta.idfactura).value();
        const QStringList deben[] = {{"barra: ", "BARRA", "Mesa B1", "2 x Caña"},
                                     {"cocina: ", "COCINA", "Mesa B1", "1 x Patatas bravas"},
                                     {"ticket: ", efectivo.codigo, qr},
                                     {"ticket: ", "COPIA", efectivo.codigo},
                                     {"ticket: ", tarjeta.codigo, qr_tarjeta, "Tarjeta", "6,00"},
                                     {"ticket: ", "CIERRE X", "Tarjeta", "17,80"},
                                     {"ticket: ", "CIERRE DE CAJA"}};
        for (const QStringList& textos : deben) {
            const auto tiene = [&](const QString& d) {
                return std::all_of(textos.begin(), textos.end(), [&](const QString& t) { return d.contains(t); });
            };
            QVERIFY2(std::any_of(documentos.begin(), documentos.end(), tiene), qPrintable(textos.join(" · ")));
        }
        QVERIFY(papel.contains(escpos::_qr(qr, 6)));
        QVERIFY(papel.contains(escpos::_qr(qr_tarjeta, 6)));
        QVERIFY(papel.contains(QByteArray("\x1bp", 2)));  // the cash drawer's pulse
        QVERIFY(papel.contains(escpos::cp858(QStringLiteral("Caña"))));
    }

    // The program's own sender submits both records on its next passes, with the business's
    // certificate; the agency saw each record's stored fingerprint; the chain recomputes.
    void verifactu_enviado() {
        QCOMPARE(contar("SELECT COUNT(*) FROM vf_registro"), 2LL);
        QTRY_COMPARE_WITH_TIMEOUT(contar("SELECT COUNT(*) FROM vf_registro WHERE estado != 'enviado'"), 0LL, 150000);
        const auto vistas = pruebas::peticiones_en(peticiones);
        QVERIFY(!vistas.empty());
        QByteArray cuerpos;
        for (const pruebas::Peticion& p : vistas) {
            QVERIFY2(p.sujeto_cliente.contains(QStringLiteral("IDCES-B12345674")), qPrintable(p.sujeto_cliente));
            QVERIFY2(p.cabeceras.startsWith("POST "), p.cabeceras.constData());
            cuerpos += p.cuerpo;
        }
        for (const db::Fila& r : db::todos(QStringLiteral("SELECT numserie, huella FROM vf_registro")))
            QVERIFY2(cuerpos.contains("<sf:Huella>" + r["huella"].texto().toUtf8() + "</sf:Huella>"),
                     qPrintable(r["numserie"].texto()));
        for (const Cobrado* c : {&efectivo, &tarjeta}) QVERIFY(cuerpos.contains(c->codigo.toUtf8()));
        const std::vector<QString> fallos = pruebas::fallos_cadena();
        QVERIFY2(fallos.empty(), qPrintable(fallos.empty() ? QString() : fallos.front()));
        v.tic();
        QVERIFY(v.aviso_vf->isHidden());
        capturar(QStringLiteral("22-fin"));
    }

    void salir() {
        al_abrirse<QDialog>([](QDialog* d) { QVERIFY(tocar(boton(d, QStringLiteral("Cerrar")))); });
        QVERIFY(tocar(tile(v, QStringLiteral("Salir"))));
        QTRY_VERIFY_WITH_TIMEOUT(!v.isVisible(), ESPERA);
    }
};

int main(int argc, char** argv) {
    QTemporaryDir datos;
    qputenv("TAMISET_TPV_DATOS", datos.filePath(QStringLiteral("datos")).toUtf8());
    // The executable finds the assets beside itself; this one is elsewhere.
    ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));

    int argc_programa = 1;
    char* argv_programa[] = {argv[0], nullptr};
    Programa programa(argc_programa, argv_programa);
#ifndef _WIN32
    // Windows maximizes it itself.
    programa.ventana().setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
#endif
    Ruta ruta(programa.ventana());
    int fallos = 1;
    // The steps run inside the program's own event loop; it ends with them, also when a failed
    // step left the window open.
    QTimer::singleShot(0, [&] {
        fallos = QTest::qExec(&ruta, argc, argv);
        QCoreApplication::exit(0);
    });
    const int codigo = programa.ejecutar();
    return fallos != 0 ? fallos : codigo;
}

#include "ruta.moc"
