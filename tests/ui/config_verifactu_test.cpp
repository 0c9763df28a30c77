// The VeriFactu section on real services: the certificate import with its refusals, sending now
// to the local TLS test server that stands in for the agency, and the switch with its requirements.
#include "base_config.h"
#include "verifactu_red.h"

#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/ventana.h"
#include "tpv/util.h"
#include "tpv/ventas.h"
#include "tpv/verifactu.h"

#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTableWidget>

using namespace tpv;
using namespace tpv::ui;
using pruebas::aviso;
using pruebas::boton_de;
using pruebas::panel;
using pruebas::textos;

namespace {

// The value shown beside the first caption `titulo` (rows are caption, value, in order).
QString valor(QWidget* w, const QString& titulo) {
    // findChildren() walks the tree in child order, so the label after a caption is its value as
    // long as the section creates them in that order. The bound i + 1 keeps a caption that is the
    // last label from reading past the end.
    const auto ls = w->findChildren<QLabel*>();
    for (qsizetype i = 0; i + 1 < ls.size(); ++i)
        if (ls[i]->text() == titulo) return ls[i + 1]->text();
    // A missing row gives a text of its own, so a failed comparison tells it apart from a row
    // whose value is empty.
    return QStringLiteral("(sin fila)");
}

// Gives the path back so the call can sit inside another one. The file is flushed and closed when
// `f` goes out of scope, before the caller can use the path.
QString escribir(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    f.open(QIODevice::WriteOnly);
    f.write(datos);
    return ruta;
}

// The agency's reply with one line per (invoice, state, error code, description).
QByteArray respuesta(const std::vector<std::array<QString, 4>>& lineas) {
    // Texts are joined in without XML escaping, so callers must pass none with < or &. A line
    // {"F1", "Correcto", "", ""} yields the invoice and its state and nothing else. The issuer is
    // fixed to the NIF that the test certificate carries.
    QByteArray x =
        "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body>"
        "<tikR:RespuestaRegFactuSistemaFacturacion xmlns:tikR=\"urn:r\" xmlns:tik=\"urn:t\"><tikR:CSV>CSV-1</tikR:CSV>"
        "<tikR:TiempoEsperaEnvio>60</tikR:TiempoEsperaEnvio>";
    for (const auto& [numserie, estado, codigo, descripcion] : lineas) {
        x += "<tikR:RespuestaLinea><tikR:IDFactura><tik:IDEmisorFactura>B12345674</tik:IDEmisorFactura>"
             "<tik:NumSerieFactura>" + numserie.toUtf8() + "</tik:NumSerieFactura></tikR:IDFactura>"
             "<tikR:EstadoRegistro>" + estado.toUtf8() + "</tikR:EstadoRegistro>";
        // An empty code or description leaves its element out altogether instead of sending an
        // empty one.
        if (!codigo.isEmpty()) x += "<tikR:CodigoErrorRegistro>" + codigo.toUtf8() + "</tikR:CodigoErrorRegistro>";
        if (!descripcion.isEmpty())
            x += "<tikR:DescripcionErrorRegistro>" + descripcion.toUtf8() + "</tikR:DescripcionErrorRegistro>";
        x += "</tikR:RespuestaLinea>";
    }
    return x + "</tikR:RespuestaRegFactuSistemaFacturacion></env:Body></env:Envelope>";
}

// Charges a one-line ticket; its invoice code.
QString cobro() {
    // Takes the first product of the installed business, so pruebas::instalar() must have run.
    // Both tests that charge call preparar_envios() before, which opens the till and turns
    // VeriFactu on.
    const std::int64_t id = ventas::abrir_cuenta();
    ventas::anadir_linea(id, negocio::productos().front()["referencia"].texto(), 1, std::nullopt);
    return QString::fromStdString(
        ventas::cobrar(id, QStringLiteral("50"), QString(), std::nullopt, false, false)["codigo"].get<std::string>());
}

// The two messages tell apart the two stages of an import: NO_ES_CERTIFICADO when the file is
// refused before it is opened as a certificate (too big, a folder), NO_SE_ABRE when it was read
// but does not open with that password.
const QString NO_SE_ABRE = QStringLiteral("No se puede abrir el certificado: revisa la contraseña (y que sea un .p12 o .pfx)");
const QString NO_ES_CERTIFICADO = QStringLiteral("Elige el fichero del certificado (.p12 o .pfx)");

}  // namespace

class ConfigVerifactuTest : public QObject {
    Q_OBJECT
    QTemporaryDir pki;
    // Made once in initTestCase() and shared by the tests, which just read it. Its folder `pki` is
    // declared before it and so outlives it.
    pruebas::Certificados cert;
    std::unique_ptr<pruebas::Entorno> entorno;
    // Declared after `entorno` so that it is destroyed first, the same order cleanup() follows.
    std::unique_ptr<VentanaPrincipal> v;

    // The view returned belongs to `v`: the pointer dies in cleanup() or when abrir() is called
    // again.
    ConfigVista* abrir() {
        v = std::make_unique<VentanaPrincipal>();
        // A real sign-in, unlike a hand-made operator: the log entries checked in
        // activar_con_sus_requisitos must carry this nick.
        v->operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        v->ir(QStringLiteral("config"), {.seccion = QStringLiteral("verifactu")});
        return static_cast<ConfigVista*>(v->vista(QStringLiteral("config")));
    }

    // Types `clave`, presses the certificate button and picks `ruta` in the file dialog.
    void subir(ConfigVista* c, const QString& ruta, const QString& clave) {
        // keyClicks() adds to what the field holds. A second import in the same test works because
        // the field is emptied after each attempt.
        QTest::keyClicks(panel(c)->findChild<QLineEdit*>(QStringLiteral("clave")), clave);
        // Set up before the click, because the file dialog has to be answered while click() is
        // still running. The path is captured by value, as the handler runs later.
        pruebas::al_abrirse([ruta](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            QVERIFY(d);
            d->selectFile(ruta);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(d, "accept");
        });
        // The button's caption depends on the state: the first one while there is no certificate,
        // the second once one is stored.
        QPushButton* b = boton_de(panel(c), QStringLiteral("Elegir certificado (.p12 o .pfx)"));
        if (!b) b = boton_de(panel(c), QStringLiteral("Cambiar certificado"));
        b->click();
    }

    void preparar_envios() {
        // The settings are written directly, past the switch and its requirements. That is how a
        // test can have VeriFactu on with no certificate, which the screen would refuse.
        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
        // Charging a ticket comes later and needs the till open.
        ventas::abrir_caja(QStringLiteral("100"), negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234")));
    }

private slots:
    void initTestCase() {
        pruebas::cargar_tema();
        // crear() must give back an empty string; any other text shows up in the failure, and Qt
        // Test then skips the tests of this class.
        QCOMPARE(cert.crear(pki.path()), QString());
    }
    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        pruebas::instalar(QStringLiteral("bar"));
    }
    // The window goes first, while the environment it uses still exists. The network override is
    // cleared too, or the next test would be pointed at the port of a server that ended with its
    // own test.
    void cleanup() {
        v.reset();
        pruebas::red_de_pruebas() = {};
        entorno.reset();
    }

    void certificado_con_titular_y_caducidad() {
        ConfigVista* c = abrir();
        QVERIFY(textos(panel(c)).contains(
            QStringLiteral("Aún no hay certificado. Lo necesitas para enviar a Hacienda (lo da la FNMT o tu gestoría).")));
        // The characters typed are masked on screen.
        QCOMPARE(panel(c)->findChild<QLineEdit*>(QStringLiteral("clave"))->echoMode(), QLineEdit::Password);

        subir(c, escribir(entorno->ruta(QStringLiteral("empresa.p12")), cert.p12), QStringLiteral("secreto"));
        QCOMPARE(aviso(*v), QStringLiteral("Certificado guardado"));
        QCOMPARE(valor(panel(c), QStringLiteral("Titular")), QStringLiteral("BAR PEPE SL"));
        QCOMPARE(valor(panel(c), QStringLiteral("NIF")), QStringLiteral("B12345674"));
        // The section was painted again with the certificate in place, so the button has its other
        // caption and the password field is a new, empty one.
        QVERIFY(boton_de(panel(c), QStringLiteral("Cambiar certificado")));
        QCOMPARE(panel(c)->findChild<QLineEdit*>(QStringLiteral("clave"))->text(), QString());

        // The renewal hint, against the moment the section is built.
        const qint64 caduca = verifactu::datos_certificado()->caduca;
        // The expiry is read back from the stored certificate, because that certificate is created
        // during the run and its date is not fixed.
        const QString fecha = QDateTime::fromSecsSinceEpoch(caduca).toString(QStringLiteral("dd-MM-yyyy"));
        struct Caso {
            qint64 antes;  // seconds between the build and the expiry
            bool pronto;
        };
        // The hint appears with strictly less than 30 days left: 30 * 86400 = 2592000 seconds
        // gives none and 2591999 does. With -60 the clock stands one minute past the expiry, and
        // the hint is still shown.
        for (const Caso k : {Caso{29 * 86400, true}, {31 * 86400, false}, {2592000, false}, {2591999, true}, {-60, true}}) {
            // The clock has to be moved before pintar(), since the hint is worked out while the
            // section is built. The lambda copies `caduca` and `k`, which it needs after this turn
            // of the loop.
            util::fijar_reloj([=] { return QDateTime::fromSecsSinceEpoch(caduca - k.antes); });
            c->pintar();
            QCOMPARE(valor(panel(c), QStringLiteral("Caduca")),
                     fecha + (k.pronto ? QStringLiteral(" · renuévalo pronto") : QString()));
        }
    }

    void contrasena_equivocada_no_guarda_y_vacia_el_campo() {
        ConfigVista* c = abrir();
        QWidget* antes = panel(c);
        subir(c, escribir(entorno->ruta(QStringLiteral("empresa.pfx")), cert.p12), QStringLiteral("mala"));
        QCOMPARE(aviso(*v), NO_SE_ABRE);
        QCOMPARE(panel(c), antes);  // not repainted
        // With no repaint the field is still the same widget, so it has to be emptied expressly;
        // the password is not left behind after a failure.
        QCOMPARE(antes->findChild<QLineEdit*>(QStringLiteral("clave"))->text(), QString());
        QVERIFY(!verifactu::datos_certificado());

        // A file one byte over the limit is refused whatever the password.
        subir(c, escribir(entorno->ruta(QStringLiteral("grande.p12")), cert.p12.leftJustified(CERT_MAX + 1, '\0')),
              QStringLiteral("secreto"));
        // The password is the right one this time, so the other message shows that the size is
        // looked at before any attempt to open the file.
        QCOMPARE(aviso(*v), NO_ES_CERTIFICADO);
        QCOMPARE(antes->findChild<QLineEdit*>(QStringLiteral("clave"))->text(), QString());
        QVERIFY(!verifactu::datos_certificado());
    }

    // The limit is inclusive. CERT_MAX bytes are accepted for reading and fail only when opened,
    // as they are just a run of 'x'; CERT_MAX + 1 bytes do not get that far.
    void ficheros_que_no_son_un_certificado_data() {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("error");
        QTest::newRow("un byte de más") << "limite+1" << NO_ES_CERTIFICADO;
        QTest::newRow("justo el límite pasa a abrirse") << "limite" << NO_SE_ABRE;
        QTest::newRow("carpeta") << "carpeta" << NO_ES_CERTIFICADO;
        // The file system reports 0 bytes for it, yet it holds far more than the limit.
        QTest::newRow("tamaño anunciado falso") << "proc" << NO_ES_CERTIFICADO;
    }
    void ficheros_que_no_son_un_certificado() {
        QFETCH(QString, tipo);
        QFETCH(QString, error);
        QString ruta = entorno->ruta(QStringLiteral("cert.p12"));
        if (tipo == u"limite+1") escribir(ruta, QByteArray(CERT_MAX + 1, 'x'));
        if (tipo == u"limite") escribir(ruta, QByteArray(CERT_MAX, 'x'));
        // A folder is made under the very name where the file would be.
        if (tipo == u"carpeta") QDir().mkpath(ruta);
        if (tipo == u"proc") {
            ruta = QStringLiteral("/proc/kallsyms");
            // The case makes sense only where this file can be read and announces 0 bytes;
            // elsewhere the row is skipped. It shows that the limit must hold for the bytes
            // actually read, since the announced size would pass.
            if (!QFileInfo(ruta).isReadable() || QFileInfo(ruta).size() != 0) QSKIP("sin /proc/kallsyms legible");
        }
        QString visto;
        // importar_certificado() is called without the screen, so its exception arrives here. If
        // nothing is thrown, `visto` stays empty and matches neither expected message.
        try {
            importar_certificado(ruta, QStringLiteral("secreto"));
        } catch (const std::exception& e) {
            visto = QString::fromUtf8(e.what());
        }
        QCOMPARE(visto, error);
        QVERIFY(!verifactu::datos_certificado());
    }

    void enviar_ahora_al_servidor_de_pruebas() {
        pruebas::Servidor servidor(cert.servidor, cert.servidor_clave, cert.ca);
        // Sends go to this port and check the server against the test CA, so it must be in place
        // before anything is sent.
        pruebas::red_de_pruebas() = {servidor.puerto(), cert.ca};
        preparar_envios();
        verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
        // The tickets are charged before the reply is written because the reply has to name their
        // codes. Declarators are evaluated from left to right, so `bien` is the earlier invoice.
        const QString bien = cobro(), mal = cobro();
        servidor.contestar({{200, respuesta({{bien, QStringLiteral("Correcto"), {}, {}},
                                             {mal, QStringLiteral("Incorrecto"), QStringLiteral("1100"),
                                              QStringLiteral("Valor no permitido")}})}});
        // A failure a while ago put the next turn an hour away; "Enviar ahora" does not wait for it.
        db::ajustar(QStringLiteral("vf_envio"),
                    util::Json{{"ultimo_error", "Sin conexión"},
                               {"ultimo_envio", 1000},
                               {"proximo_envio", util::ahora().toSecsSinceEpoch() + 3600}});

        // Opened once the tickets and settings are stored, so the first paint already shows the
        // two pending invoices and the earlier error.
        ConfigVista* c = abrir();
        QCOMPARE(valor(panel(c), QStringLiteral("Pendientes de enviar")), QStringLiteral("2"));
        QCOMPARE(valor(panel(c), QStringLiteral("Último error")), QStringLiteral("Sin conexión"));
        auto* enviar = panel(c)->findChild<QPushButton*>(QStringLiteral("enviar"));
        QVERIFY(enviar->isEnabled());
        enviar->click();
        // The count is of invoices sent, whatever the answer: one accepted plus one refused make
        // 2.
        QCOMPARE(aviso(*v), QStringLiteral("Enviados: 2"));
        // Both invoices travel in a single request.
        QCOMPARE(servidor.peticiones().size(), std::size_t(1));
        // The client certificate reached the server in the TLS handshake: its subject carries the
        // business's NIF.
        QVERIFY(servidor.peticiones().front().sujeto_cliente.contains(QStringLiteral("B12345674")));

        // Repainted from fresh figures.
        QWidget* p = panel(c);
        // The two pending invoices split by their answer: 0 left, 1 under sent today and 1 under
        // refused. A refused invoice leaves the queue and does not count as sent today.
        QCOMPARE(valor(p, QStringLiteral("Pendientes de enviar")), QStringLiteral("0"));
        QCOMPARE(valor(p, QStringLiteral("Enviados hoy")), QStringLiteral("1"));
        QCOMPARE(valor(p, QStringLiteral("Rechazados")), QStringLiteral("1"));
        QVERIFY(valor(p, QStringLiteral("Último envío")) != QStringLiteral("Ninguno todavía"));
        // A send that goes through clears the stored error, and its row disappears with it.
        QVERIFY(!textos(p).contains(QStringLiteral("Último error")));
        QVERIFY(!p->findChild<QPushButton*>(QStringLiteral("enviar"))->isEnabled());
        auto* t = p->findChild<QTableWidget*>();
        QVERIFY(t);
        // The table lists the refused invoice and not the accepted one. Its last checked column
        // joins the agency's code and description with a space.
        QCOMPARE(t->rowCount(), 1);
        QCOMPARE(t->item(0, 0)->text(), mal);
        QCOMPARE(t->item(0, 2)->text(), QStringLiteral("Rechazada"));
        QCOMPARE(t->item(0, 3)->text(), QStringLiteral("1100 Valor no permitido"));
        QCOMPARE(t->minimumHeight(), 60 + 52);
    }

    void enviar_ahora_sin_nada_o_sin_certificado() {
        preparar_envios();
        ConfigVista* c = abrir();
        QVERIFY(!panel(c)->findChild<QPushButton*>(QStringLiteral("enviar"))->isEnabled());
        QCOMPARE(valor(panel(c), QStringLiteral("Último envío")), QStringLiteral("Ninguno todavía"));
        // Called directly because the button is disabled, and click() does nothing on a disabled
        // button.
        c->_enviar_ahora();
        QCOMPARE(aviso(*v), QStringLiteral("Enviados: 0"));
        // The whole object is compared: a send with nothing to do records no last send and no
        // error, and leaves the next turn at 0.
        QVERIFY(db::ajuste(QStringLiteral("vf_envio")) == util::Json({{"proximo_envio", 0}}));

        cobro();
        // The ticket was charged behind the view's back; until it is painted again the button
        // stays disabled.
        c->pintar();
        panel(c)->findChild<QPushButton*>(QStringLiteral("enviar"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Falta el certificado digital"));
        // The failure is stored as well as announced, so the repainted section shows it, and the
        // invoice stays pending for another attempt.
        QCOMPARE(valor(panel(c), QStringLiteral("Último error")), QStringLiteral("Falta el certificado digital"));
        QCOMPARE(valor(panel(c), QStringLiteral("Pendientes de enviar")), QStringLiteral("1"));
    }

    void activar_con_sus_requisitos() {
        ConfigVista* c = abrir();
        const QString falta_cert = QStringLiteral("✗  Certificado digital del negocio\n      Súbelo aquí abajo (.p12 o .pfx "
                                                  "de la FNMT o de tu gestoría).");
        // A requirement that is met shows just its name; one that is not adds a second line saying
        // how to meet it.
        QVERIFY(textos(panel(c)).contains(QStringLiteral("✓  Datos del negocio (NIF, nombre y dirección)")));
        QVERIFY(textos(panel(c)).contains(falta_cert));
        // A tax ID stored before the control character was checked does not count.
        db::ejecutar(QStringLiteral("UPDATE empresa SET cifnif = 'B12345678'"));
        c->pintar();
        QVERIFY(textos(panel(c)).contains(QStringLiteral("✗  Datos del negocio (NIF, nombre y dirección)\n      Ponlos "
                                                         "en Configuración → Datos del negocio.")));
        // The control digit for 1234567 is 4: the even places add 2 + 4 + 6 = 12, the odd ones
        // doubled add 2 + 6 + 1 + 5 = 14, and 26 needs 4 to reach 30. Hence the 8 above is refused
        // and this one counts.
        db::ejecutar(QStringLiteral("UPDATE empresa SET cifnif = 'B12345674'"));
        c->pintar();
        QCOMPARE(valor(panel(c), QStringLiteral("Estado")), QStringLiteral("Sin activar"));
        boton_de(panel(c), QStringLiteral("Activar VeriFactu"))->click();
        // The manufacturer's data are missing too, but the notice names just the first requirement
        // not met. The manufacturer comes up on the next attempt, once the certificate is stored.
        QCOMPARE(aviso(*v), QStringLiteral("Falta: Certificado digital del negocio. Súbelo aquí abajo (.p12 o .pfx de la "
                                           "FNMT o de tu gestoría)."));
        QVERIFY(!verifactu::activo());

        verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
        c->pintar();
        boton_de(panel(c), QStringLiteral("Activar VeriFactu"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Falta: Sistema dado de alta por el fabricante. Indica abajo los datos del "
                                           "fabricante."));
        // The spaces and the small letter are deliberate input: what gets stored further down is
        // trimmed and in capitals.
        panel(c)->findChild<QLineEdit*>(QStringLiteral("fn"))->setText(QStringLiteral("  Programas Tamiset SL "));
        panel(c)->findChild<QLineEdit*>(QStringLiteral("fnif"))->setText(QStringLiteral(" b99999999 "));
        boton_de(panel(c), QStringLiteral("Guardar"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("El NIF B99999999 no es válido: su dígito de control no corresponde a los "
                                           "números; revisa que esté bien escrito"));
        // The name was valid, yet it is not stored either: the two values are saved together or
        // not at all.
        QCOMPARE(verifactu::fabricante(), std::pair(QString(), QString()));
        // Only the NIF is typed again. The name is still in its field because the refusal did not
        // repaint the section. For 9999999 the digit is 7: 27 + 36 = 63, and 7 more make 70.
        panel(c)->findChild<QLineEdit*>(QStringLiteral("fnif"))->setText(QStringLiteral(" b99999997 "));
        boton_de(panel(c), QStringLiteral("Guardar"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Guardado"));
        QCOMPARE(verifactu::fabricante(), std::pair(QStringLiteral("Programas Tamiset SL"), QStringLiteral("B99999997")));

        boton_de(panel(c), QStringLiteral("Activar VeriFactu"))->click();
        QVERIFY(verifactu::activo());
        QCOMPARE(valor(panel(c), QStringLiteral("Estado")), QStringLiteral("Activo"));
        QPushButton* apagar = boton_de(panel(c), QStringLiteral("Desactivar VeriFactu"));
        QCOMPARE(apagar->property("clase").toString(), QStringLiteral("peligro"));

        // Switching off asks first; "Cancelar" keeps it on.
        for (const char* respuesta : {"Cancelar", "Desactivar"}) {
            // The handler is set before each click, as the question is answered while the click
            // runs. Cancelling must leave VeriFactu on, for the second round looks for the same
            // button again. `respuesta` is the caption to press and hides the function of that
            // name.
            pruebas::al_abrirse([respuesta](QWidget* w) { boton_de(w, QString::fromUtf8(respuesta))->click(); });
            boton_de(panel(c), QStringLiteral("Desactivar VeriFactu"))->click();
        }
        QVERIFY(!verifactu::activo());

        // The environment is stored at once, without a question.
        panel(c)->findChild<QComboBox*>(QStringLiteral("modo"))->setCurrentIndex(1);
        // Changing the index is enough to store the choice; no button is pressed.
        QCOMPARE(aviso(*v), QStringLiteral("Guardado"));
        QCOMPARE(verifactu::modo(), QStringLiteral("produccion"));

        // Switching on, off and the environment each left an entry with who did it; the refusals none.
        QStringList acciones;
        // The entries come newest first, so the expected list is the reverse of what was done.
        // Storing the certificate and the manufacturer, and the cancelled question, leave no entry
        // either.
        for (const db::Fila& e : negocio::registro(std::nullopt, std::nullopt)) {
            QCOMPARE(e["nick"].texto(), QStringLiteral("admin"));
            acciones << e["accion"].texto();
        }
        QCOMPARE(acciones, QStringList({QStringLiteral("verifactu-modo"), QStringLiteral("verifactu-desactivar"),
                                        QStringLiteral("verifactu-activar")}));
    }

    void demostracion_solo_en_pruebas() {
        const QString etiqueta = QStringLiteral("Modo demostración: los envíos van a un simulador, no a Hacienda.");
        // Set before the section is opened. Nothing is sent in this test: the address only has to
        // be stored for the section to change what it shows.
        db::ajustar(QStringLiteral("vf_sim"), "https://127.0.0.1:9/sim");
        ConfigVista* c = abrir();
        QVERIFY(textos(panel(c)).contains(etiqueta));
        QVERIFY(textos(panel(c)).contains(QStringLiteral("✓  Certificado digital del negocio")));
        // In production the sender goes to the agency, simulator or not: no demonstration, a certificate is needed.
        db::ajustar(QStringLiteral("vf_modo"), "produccion");
        c->pintar();
        QVERIFY(!textos(panel(c)).contains(etiqueta));
        // No certificate was ever stored here; the tick above came from the simulator alone and
        // goes away with it.
        QVERIFY(!textos(panel(c)).contains(QStringLiteral("✓  Certificado digital del negocio")));
    }
};

QTEST_MAIN(ConfigVerifactuTest)
#include "config_verifactu_test.moc"
