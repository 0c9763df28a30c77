// The road test: the program started exactly as main() starts it, on a real X display,
// driven through its widgets as a bar's owner and cashier would on a first day: first run,
// printer settings, sign-in, opening the register, a table with tapped and scanned products,
// the orders, a cash charge with change, the after-charge dialog and its QR, a reprint, the
// X report, the Z closing and closing the program. The receipts go through a private CUPS
// server into a file; the VeriFactu records go to a local TLS server standing in for the
// tax agency. Each step leaves a screenshot in capturas-ruta/.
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
#include <QDir>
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
#include <functional>
#include <memory>
#include <optional>

using namespace tpv;
using namespace tpv::ui;

namespace {

constexpr int ESPERA = 15000;  // ms for anything on screen to happen
const QString COLA = QStringLiteral("Caja");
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
    const QPoint local = punto.value_or(w->rect().center());
    const QPoint centro = w->mapToGlobal(local);
    if (!QGuiApplication::primaryScreen()->geometry().contains(centro))
        return qWarning("tocar: fuera de la pantalla en %d,%d", centro.x(), centro.y()), false;
    QWidget* encima = QApplication::widgetAt(centro);
    if (encima != w && !w->isAncestorOf(encima))
        return qWarning("tocar: tapado por %s", encima ? encima->metaObject()->className() : "nada"), false;
    if (!activar(w->window())) return qWarning("tocar: la ventana no se activa"), false;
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

// Runs `accion` on the modal dialog of type T (titled `titulo…` when given) once it is on
// screen, polling for at most ESPERA ms; the caller goes on to the tap that opens it. A failed
// check inside `accion` rejects the dialog, so the tap that opened it returns.
template <class T>
void al_abrirse(std::function<void(T*)> accion, const QString& titulo = {}, int restantes = ESPERA / 50) {
    QTimer::singleShot(50, [=] {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible() || !d->windowTitle().startsWith(titulo)) {
            if (restantes > 0)
                al_abrirse<T>(accion, titulo, restantes - 1);
            else
                QTest::qFail(qPrintable(QStringLiteral("no se abrió el diálogo ") + titulo), __FILE__, __LINE__);
            return;
        }
        QPointer<T> p(d);
        QTest::qWait(100);  // shown and painted before the finger arrives
        accion(d);
        if (QTest::currentTestFailed() && p && p->isVisible()) p->reject();
    });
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

}  // namespace

class Ruta : public QObject {
    Q_OBJECT
public:
    explicit Ruta(VentanaPrincipal& v) : v(v) {}

private:
    VentanaPrincipal& v;
    QTemporaryDir carpeta{QDir::tempPath() + QStringLiteral("/tpv-ruta-XXXXXX")};  // no blanks in a device URI
    std::unique_ptr<pruebas::ServidorCups> cups;
    pruebas::Certificados cert;
    std::unique_ptr<pruebas::Servidor> aeat;
    QString impresora;  // the file the queue writes into
    QString codigo;     // the invoice charged
    bool fallo_previo = false;

    VentaVista* venta() { return static_cast<VentaVista*>(v.vista(QStringLiteral("tpv"))); }

private slots:
    // The counter's surroundings: a receipt printer on CUPS and the agency's test service.
    void initTestCase() {
        QVERIFY(QDir().mkpath(QStringLiteral("capturas-ruta")));
        for (const QString& f : QDir(QStringLiteral("capturas-ruta")).entryList({QStringLiteral("*.png")}))
            QFile::remove(QStringLiteral("capturas-ruta/") + f);
        cups = std::make_unique<pruebas::ServidorCups>();
        QVERIFY2(cups->error().isEmpty(), qPrintable(cups->error()));
        impresora = carpeta.filePath(QStringLiteral("impresora.bin"));
        QCOMPARE(cups->cola_cruda(COLA, impresora), QString());
        QVERIFY(QDir().mkpath(carpeta.filePath(QStringLiteral("pki"))));
        QCOMPARE(cert.crear(carpeta.filePath(QStringLiteral("pki"))), QString());
        aeat = std::make_unique<pruebas::Servidor>(cert.servidor, cert.servidor_clave, cert.ca);
        pruebas::red_de_pruebas() = {aeat->puerto(), cert.ca};
        QVERIFY(QTest::qWaitForWindowExposed(&v));
    }
    // Each step stands on the one before.
    void init() {
        if (fallo_previo) QSKIP("un paso anterior falló");
    }
    void cleanup() { fallo_previo = fallo_previo || QTest::currentTestFailed(); }

    void primer_uso_como_bar() {
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("bienvenida")));
        QCOMPARE(v.geometry().size(), QGuiApplication::primaryScreen()->availableGeometry().size());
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
                if (c->findData(COLA) >= 0 && c->itemText(0).startsWith(QStringLiteral("La predeterminada")))
                    tickets = c;
            return tickets != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(buscar(), ESPERA);
        QVERIFY(elegir(tickets, COLA));
        QWidget* tarjeta = tickets;  // the card's own button, not the business data's above
        const auto con_guardar = [](QWidget* w) {
            const auto bs = w->findChildren<QPushButton*>();
            return std::any_of(bs.begin(), bs.end(), [](auto* b) { return b->text() == QStringLiteral("Guardar"); });
        };
        while (!con_guardar(tarjeta)) tarjeta = tarjeta->parentWidget();
        QVERIFY(tocar(boton(tarjeta, QStringLiteral("Guardar"))));
        QCOMPARE(aviso(), QStringLiteral("Guardado"));
        QCOMPARE(impresion::impresora_de(QStringLiteral("ticket")), COLA);
        capturar(QStringLiteral("04-impresora"));

        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
        verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
        for (const db::Fila& p : negocio::productos())
            if (p["descripcion"].texto() == QStringLiteral("Agua")) comercio::guardar_codigo(p["referencia"].texto(), CODIGO_AGUA);
        QVERIFY(tocar(v.btn_menu));
    }

    // The cashier's turn starts with the PIN on the sign-in keypad.
    void identificarse() {
        QVERIFY(tocar(v.btn_op));  // the owner hands over: "Cambiar usuario"
        QTRY_VERIFY_WITH_TIMEOUT(!v.operador && v.btn_op->isHidden(), ESPERA);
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
            codigo = d->windowTitle().mid(QStringLiteral("Cobrado ").size());
            QVERIFY(d->qr->isVisible());
            capturar(QStringLiteral("12-cobrado"));
            // The QR on the screen reads back as the invoice's validation URL.
            QProcess zbar;
            zbar.start(QStringLiteral("zbarimg"),
                       {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("capturas-ruta/12-cobrado.png")});
            QVERIFY(zbar.waitForFinished(ESPERA));
            QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), verifactu::url_qr(d->idfactura).value());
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
        QVERIFY(codigo.startsWith(QStringLiteral("F")));
        // The agency will answer for this invoice when the program's sender comes round.
        aeat->contestar({{200, pruebas::respuesta_aeat({{codigo.toUtf8(), "Correcto"}})}});
        QTRY_VERIFY_WITH_TIMEOUT(venta()->tabla->rowCount() == 0, ESPERA);
        QVERIFY(aviso().startsWith(QStringLiteral("Cobrado ") + codigo));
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
        QCOMPARE(aviso(), QStringLiteral("Copia de ") + codigo + QStringLiteral(" enviada a la impresora"));
    }

    void cierre_x() {
        QVERIFY(tocar(v.btn_menu));
        al_abrirse<listas::DialogoCierreX>([](listas::DialogoCierreX* d) {
            capturar(QStringLiteral("16-cierre-x"));
            QVERIFY(tocar(boton(d, QStringLiteral("Imprimir"))));
        });
        QVERIFY(tocar(tile(v, QStringLiteral("Cierre X"))));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(aviso(), QStringLiteral("Cierre X enviado a la impresora"));
    }

    void cierre_z() {
        al_abrirse<listas::DialogoCierreZ>([](listas::DialogoCierreZ* d) {
            QCOMPARE(d->contado->text(), QStringLiteral("111,80"));  // the float and the takings
            capturar(QStringLiteral("17-cierre-z"));
            QVERIFY(tocar(boton(d, QStringLiteral("Cerrar caja"))));
        });
        QVERIFY(tocar(tile(v, QStringLiteral("Cierre Z"))));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(aviso(), QStringLiteral("Caja cerrada. Descuadre: 0,00 €"));
        QVERIFY(!ventas::caja_abierta());
        capturar(QStringLiteral("18-caja-cerrada"));
    }

    // Everything queued reached the printer file, in order, as the encoder writes it.
    void papel_impreso() {
        QTRY_COMPARE_WITH_TIMEOUT(contar("SELECT COUNT(*) FROM tpv_impresion WHERE impreso IS NULL"), 0LL, 30000);
        QCOMPARE(contar("SELECT COUNT(*) FROM tpv_impresion WHERE impreso = 'descartado' OR error IS NOT NULL"), 0LL);
        QByteArray esperado;
        QStringList documentos;
        for (const db::Fila& f : db::todos(QStringLiteral("SELECT * FROM tpv_impresion ORDER BY id"))) {
            const util::Json registro = util::Json::parse(f["documento"].texto().toStdString());
            esperado += escpos::documento(ticket::de_registro(registro), impresion::ancho_de(COLA));
            documentos << f["destino"].texto() + QStringLiteral(": ") + QString::fromStdString(registro["lineas"].dump());
        }
        const QByteArray papel = cups->recibido(impresora, esperado.size());
        QCOMPARE(papel.size(), esperado.size());
        QVERIFY(papel == esperado);

        // The two orders, the receipt with its QR and drawer, its copy, the X report and the Z closing.
        QCOMPARE(documentos.size(), 6);
        const QString qr = verifactu::url_qr(db::uno("SELECT idfactura FROM facturas")->valores()[0].entero()).value();
        const QStringList deben[] = {{"barra: ", "BARRA", "Mesa B1", "2 x Caña"},
                                     {"cocina: ", "COCINA", "Mesa B1", "1 x Patatas bravas"},
                                     {"ticket: ", codigo, qr},
                                     {"ticket: ", "COPIA", codigo},
                                     {"ticket: ", "CIERRE X"},
                                     {"ticket: ", "CIERRE DE CAJA"}};
        for (const QStringList& textos : deben) {
            const auto tiene = [&](const QString& d) {
                return std::all_of(textos.begin(), textos.end(), [&](const QString& t) { return d.contains(t); });
            };
            QVERIFY2(std::any_of(documentos.begin(), documentos.end(), tiene), qPrintable(textos.join(" · ")));
        }
        QVERIFY(papel.contains(escpos::_qr(qr, 6)));
        QVERIFY(papel.contains(QByteArray("\x1bp", 2)));  // the cash drawer's pulse
        QVERIFY(papel.contains(escpos::cp858(QStringLiteral("Caña"))));
    }

    // The program's own sender submits the record on its next pass; the chain recomputes.
    void verifactu_enviado() {
        QCOMPARE(contar("SELECT COUNT(*) FROM vf_registro"), 1LL);
        QTRY_COMPARE_WITH_TIMEOUT(contar("SELECT COUNT(*) FROM vf_registro WHERE estado != 'enviado'"), 0LL, 150000);
        const auto peticiones = aeat->peticiones();
        QVERIFY(!peticiones.empty());
        QVERIFY(peticiones.back().sujeto_cliente.contains(QStringLiteral("IDCES-B12345674")));
        QVERIFY(peticiones.back().cuerpo.contains(codigo.toUtf8()));
        const std::vector<QString> fallos = pruebas::fallos_cadena();
        QVERIFY2(fallos.empty(), qPrintable(fallos.empty() ? QString() : fallos.front()));
        v.tic();
        QVERIFY(v.aviso_vf->isHidden());
        capturar(QStringLiteral("19-fin"));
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
    programa.ventana().setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    Ruta ruta(programa.ventana());
    int fallos = 1;
    // The steps run inside the program's own event loop; closing the window ends both.
    QTimer::singleShot(0, [&] {
        fallos = QTest::qExec(&ruta, argc, argv);
        QCoreApplication::quit();
    });
    const int codigo = programa.ejecutar();
    return fallos != 0 ? fallos : codigo;
}

#include "ruta.moc"
