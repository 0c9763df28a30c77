// The printing card and the ticket design against a private CUPS server: the server's printers
// listed and chosen, a forced width, the test page and the next receipt printed into the queue's
// device file, and a new header seen in the preview before it reaches the paper.
#include "base_config.h"

#ifndef Q_MOC_RUN  // its raw-string PPD and backend throw moc's parser off
#include "../tpv/cups_privado.h"
#endif

#include "tpv/db.h"
#include "tpv/escpos.h"
#include "tpv/impresion.h"
#include "tpv/negocio.h"
#include "tpv/ticket.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/papel.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>

using namespace tpv;
using namespace tpv::ui;
using pruebas::aviso;
using pruebas::boton_de;
using pruebas::panel;
using pruebas::textos;

namespace {

// True when the paper strip `tira` holds, at the same place across, the ink of the strip
// `linea` (one printed line drawn alone on the same paper width).
bool contiene(const QImage& tira, const QImage& linea) {
    const QImage g = tira.convertToFormat(QImage::Format_ARGB32);
    const QImage l = linea.convertToFormat(QImage::Format_ARGB32);
    QRect tinta;
    for (int y = 0; y < l.height(); ++y)
        for (int x = 0; x < l.width(); ++x)
            if (qAlpha(l.pixel(x, y)) > 0 && qGray(l.pixel(x, y)) < 128) tinta |= QRect(x, y, 1, 1);
    if (tinta.isEmpty() || g.width() != l.width()) return false;
    for (int y = 0; y + tinta.height() <= g.height(); ++y) {
        bool igual = true;
        for (int j = 0; j < tinta.height() && igual; ++j)
            for (int x = tinta.left(); x <= tinta.right() && igual; ++x)
                igual = g.pixel(x, y + j) == l.pixel(x, tinta.top() + j);
        if (igual) return true;
    }
    return false;
}

QImage linea_sola(const QString& texto, int ancho) {
    const ticket::Documento doc{{ticket::_texto(texto, ticket::Alineacion::center)}};
    return papel::pintar_ticket(doc, ancho).toImage();
}

}  // namespace

class ConfigImpresionTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;
    std::unique_ptr<pruebas::ServidorCups> cups;
    std::unique_ptr<VentanaPrincipal> v;
    QString salida;

    ConfigVista* abrir(const QString& seccion) {
        if (!v) {
            v = std::make_unique<VentanaPrincipal>();
            v->operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        }
        v->ir(QStringLiteral("config"), {.seccion = seccion});
        return static_cast<ConfigVista*>(v->vista(QStringLiteral("config")));
    }

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        pruebas::instalar(QStringLiteral("bar"));
        // One thermal printer on the private server, the computer's default.
        cups = std::make_unique<pruebas::ServidorCups>();
        QCOMPARE(cups->error(), QString());
        salida = cups->ruta(QStringLiteral("termica.bin"));
        QCOMPARE(cups->cola_cruda(QStringLiteral("Termica"), salida), QString());
        QCOMPARE(cups->predeterminada(QStringLiteral("Termica")), QString());
        impresion::fijar_sistema({});
        impresion::_vaciar_cache();
    }
    void cleanup() {
        v.reset();
        cups.reset();
        impresion::_vaciar_cache();
        entorno.reset();
    }

    void prueba_en_una_impresora_del_servidor() {
        ConfigVista* c = abrir(QStringLiteral("ticket"));
        // The printers are asked off the window's thread: the card shows them once they are in.
        QTRY_VERIFY(textos(panel(c)).contains(QStringLiteral("Termica · predeterminada")));
        QWidget* p = panel(c);
        QVERIFY(textos(p).contains(QStringLiteral("Impresora de comandas de cocina")));
        QVERIFY(textos(p).contains(QStringLiteral("Impresora de comandas de barra")));

        // Lists: ticket, kitchen, bar, then the width of the one printer.
        const auto listas = p->findChildren<QComboBox*>();
        QCOMPARE(listas.size(), 4);
        QCOMPARE(listas[0]->itemText(0), QStringLiteral("La predeterminada del ordenador (Termica)"));
        QCOMPARE(listas[0]->itemText(1), QStringLiteral("Termica"));
        QCOMPARE(listas[1]->itemText(0), QStringLiteral("La misma que los tickets"));
        QComboBox* ancho = listas[3];
        QCOMPARE(ancho->itemText(0), QStringLiteral("Sin detectar (80 mm)"));
        QVERIFY(util::verdadero(db::ajuste(QStringLiteral("anchos"))) == false);  // opening stores no width
        ancho->setCurrentIndex(1);
        QCOMPARE(aviso(*v), QStringLiteral("Guardado"));
        QCOMPARE(impresion::ancho_de(QStringLiteral("Termica")), 58);

        // The server's printer chosen for tickets.
        listas[0]->setCurrentIndex(1);
        QWidget* tarjeta = listas[0]->parentWidget()->parentWidget();  // field, then the card "Impresión"
        boton_de(tarjeta, QStringLiteral("Guardar"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Guardado"));
        QCOMPARE(impresion::impresora_de(QStringLiteral("ticket")), QStringLiteral("Termica"));

        // The test page waits in the queue; once it is older than this second the card shows it
        // and "Reintentar ahora" prints it at 58 mm into the queue's device file. The page carries
        // the minute of the program's clock, held an hour ahead: the same minute for the expected
        // page, and the row the database stamped with its own clock is already older than "now".
        const QDateTime fija = QDateTime::currentDateTime().addSecs(3600);
        util::fijar_reloj([fija] { return fija; });
        boton_de(p, QStringLiteral("Imprimir prueba"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Prueba enviada a la impresora"));
        c->pintar();
        QVERIFY(textos(panel(c)).contains(QStringLiteral("Hay 1 impresiones esperando")));
        boton_de(panel(c), QStringLiteral("Reintentar ahora"))->click();
        const QByteArray esperado = escpos::documento(ticket::prueba(QStringLiteral("Termica"), 58), 58);
        QCOMPARE(pruebas::recibido(salida, esperado.size()), esperado);
        QVERIFY(!textos(panel(c)).contains(QStringLiteral("Hay 1 impresiones esperando")));
        QCOMPARE(impresion::pendientes_antiguas(0), 0);
    }

    // A printing system that does not answer never holds the window: the card says it is looking,
    // the window's timers fire and a tap is answered; an answer that comes once the card is left
    // is not shown, and the next entry asks again.
    void un_sistema_de_impresion_colgado_no_para_la_ventana() {
#ifdef _WIN32
        QSKIP("Windows lists its printers through the spooler");
#else
        QTemporaryDir bin;
        const QByteArray suelta = bin.filePath(QStringLiteral("suelta")).toUtf8();
        for (const char* programa : {"lpstat", "lpoptions"}) {
            QFile f(bin.filePath(QString::fromLatin1(programa)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nwhile [ ! -e '" + suelta + "' ]; do sleep 0.05; done\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ':' + path);
        ConfigVista* c = abrir(QStringLiteral("ticket"));
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        QVERIFY(textos(panel(c)).contains(QStringLiteral("Buscando las impresoras del ordenador…")));

        int disparos = 0;
        QTimer temporizador;
        QObject::connect(&temporizador, &QTimer::timeout, [&] { ++disparos; });
        temporizador.start(10);
        QTRY_VERIFY(disparos >= 3);
        pruebas::tocar_luego(v->btn_menu);
        QTRY_COMPARE(v->actual, std::optional<QString>(QStringLiteral("menu")));
        QVERIFY(c->_buscando_impresoras);  // all of it while the printing system hangs

        QFile(QString::fromUtf8(suelta)).open(QIODevice::WriteOnly);
        QTRY_VERIFY(!c->_buscando_impresoras);
        QCOMPARE(v->actual, std::optional<QString>(QStringLiteral("menu")));
        QVERIFY(!c->_impresoras);
        c = abrir(QStringLiteral("ticket"));
        QTRY_VERIFY(textos(panel(c)).contains(QStringLiteral(
            "No se encuentra ninguna impresora. Instálala en el sistema (con su controlador) y vuelve aquí.")));
        qputenv("PATH", path);
#endif
    }

    void cabecera_en_la_vista_previa_y_en_el_siguiente_ticket() {
        db::ajustar(QStringLiteral("impresora_ticket"), "Termica");
        ConfigVista* c = abrir(QStringLiteral("diseno"));
        auto* cabecera = panel(c)->findChildren<QPlainTextEdit*>().at(0);
        auto* p58 = panel(c)->findChild<QLabel*>(QStringLiteral("p58"));
        auto* p80 = panel(c)->findChild<QLabel*>(QStringLiteral("p80"));
        const QString texto = QStringLiteral("PROMO VERANO");
        QVERIFY(!contiene(p80->pixmap().toImage(), linea_sola(texto, 80)));

        // Both previews follow the typing, before anything is stored.
        QTest::keyClicks(cabecera, texto);
        QVERIFY(contiene(p80->pixmap().toImage(), linea_sola(texto, 80)));
        QVERIFY(contiene(p58->pixmap().toImage(), linea_sola(texto, 58)));
        QVERIFY(db::ajuste(QStringLiteral("cabecera"), "") == "");
        boton_de(panel(c), QStringLiteral("Guardar"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Guardado"));

        // The next charge's receipt reaches the printer with it.
        const negocio::Operador op = *v->operador;
        ventas::abrir_caja(QStringLiteral("100"), op);
        const std::int64_t id = ventas::abrir_cuenta();
        ventas::anadir_linea(id, negocio::productos().front()["referencia"].texto(), 1, std::nullopt);
        const auto r = ventas::cobrar(id, QStringLiteral("50"), QString(), std::nullopt, true, false, op);
        QCOMPARE(impresion::imprimir_pendientes(), 1);
        const QByteArray cabecera_impresa = escpos::cp858(texto);
        QTRY_VERIFY_WITH_TIMEOUT(pruebas::recibido(salida, 1).contains(cabecera_impresa), 15000);
        QVERIFY(pruebas::recibido(salida, 1).contains(escpos::cp858(r["codigo"].get<std::string>().c_str())));
    }
};

QTEST_MAIN(ConfigImpresionTest)
#include "config_impresion_test.moc"
