// "VeriFactu": state and counts of the records, the switch with its requirements, the agency
// environment, the client certificate and the software producer; sending now and the
// certificate import.
#include "tpv/ui/config.h"

#include "tpv/db.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/tema.h"
#include "tpv/util.h"
#include "tpv/verifactu.h"

#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tpv::ui {

namespace {

// A certificate expiring within this many seconds asks to be renewed.
inline constexpr qint64 AVISO_RENOVAR = 2592000;  // 30 days

// A caption and its value; the captions share one width so the values line up, and the value
// takes the rest of the row so that it wraps only when the card is full.
QHBoxLayout* dato(const QString& titulo, QWidget* valor) {
    QLabel* l = comun::etiqueta(titulo, {.nota = true, .ajustar = false});
    l->setMinimumWidth(190);
    QHBoxLayout* f = comun::fila({l, valor});
    f->setStretch(1, 1);
    return f;
}

QString fecha_local(qint64 segundos, const QString& formato) {
    return QDateTime::fromSecsSinceEpoch(segundos).toString(formato);
}

}  // namespace

// Reads the chosen file whole into memory under a size limit and hands the bytes with the password
// to verifactu::guardar_certificado. Problems with the file itself leave as TpvError; what
// guardar_certificado throws passes through untouched, and _subir_cert turns its ErrorVerifactu
// into a notice. Nothing is handed over unless the whole file was read without error.
void importar_certificado(const QString& origen, const QString& clave) {
    const char* no_vale = "Elige el fichero del certificado (.p12 o .pfx)";
    // Devices, pipes and folders are no certificate file and could not be read to an end.
    if (!QFileInfo(origen).isFile()) throw TpvError(no_vale);
    QFile f(origen);
    if (!f.open(QIODevice::ReadOnly)) throw TpvError("No se puede leer ese archivo");
    // The limit is checked on the bytes actually read: one more than allowed tells a larger file,
    // whatever size the file system reported when it was chosen.
    QByteArray datos;
    // Each turn asks for what is still missing up to CERT_MAX + 1 bytes, since one read may return
    // less than requested. With a limit of 100 and 80 bytes held, the next read asks for 21: if 20
    // come the loop runs once more, asking for 1, and ends on an empty read; if 21 come the size
    // is 101 and the loop stops.
    while (datos.size() <= CERT_MAX) {
        const QByteArray trozo = f.read(CERT_MAX + 1 - datos.size());
        if (trozo.isEmpty()) break;
        datos += trozo;
    }
    // An empty read means either the end of the file or a failure, so the error state decides
    // which; without this test a file cut short by a failed read would be stored as if complete.
    if (f.error() != QFileDevice::NoError) throw TpvError("No se puede leer ese archivo");
    if (datos.size() > CERT_MAX) throw TpvError(no_vale);
    verifactu::guardar_certificado(datos, clave);
}

// Asks for the file, stores it and repaints the pane. Cancelling the file dialog or a refused
// certificate ends here without a repaint, so the rest of the pane keeps whatever was typed in it.
void ConfigVista::_subir_cert(const QString& clave) {
    const QString ruta = comun::elegir_archivo(this, QStringLiteral("Certificado digital"),
                                               QStringLiteral("Certificado (*.p12 *.pfx)"));
    if (ruta.isEmpty()) return;
    const bool ok = comun::hecho([&] {
        try {
            importar_certificado(ruta, clave);
        } catch (const verifactu::ErrorVerifactu& e) {
            throw TpvError(std::string(e.what()));  // its sentence is the notice, word for word
        }
    });
    if (!ok) return;
    comun::alerta(QStringLiteral("Certificado guardado"));
    pintar();
}

// Two steps: adelantar_envio first, and only when it is accepted does procesar run the pass
// itself. The optional r holds nothing when the pass gave no result, and then no count is shown; a
// pass that finished with an error text shows that text in place of the number sent.
void ConfigVista::_enviar_ahora() {
    if (comun::hecho([] { verifactu::adelantar_envio(); })) {
        // A pass can wait on the agency for minutes: the window waits alive meanwhile.
        if (const auto r = comun::ejecutar(
                [] { return comun::esperar(QStringLiteral("Enviando a la AEAT…"), [] { return verifactu::procesar(); }); }))
            comun::alerta(r->error && !r->error->isEmpty() ? *r->error
                                                           : QStringLiteral("Enviados: ") + QString::number(r->enviados));
    }
    // Reached on every path, failed sends included, so that the counts and the last error on
    // screen match the stored records again.
    pintar();
}

// Adds the pane's cards from top to bottom, each opened by _tarjeta, which returns the layout that
// t points to until the next one. The state is read at the start, so what is shown is a snapshot
// until the pane is painted again.
void ConfigVista::_verifactu() {
    const verifactu::Resumen r = verifactu::resumen();
    const std::optional<verifactu::Certificado> cert = verifactu::datos_certificado();
    const bool sim = !verifactu::simulador().isEmpty();
    const bool activo = verifactu::activo();
    const QString modo = verifactu::modo();

    // --- state and counts
    QVBoxLayout* t = _tarjeta(QStringLiteral("VeriFactu"));
    t->addWidget(comun::etiqueta(
        QStringLiteral("Con VeriFactu activo, cada ticket lleva el QR de Hacienda y se envía a la Agencia Tributaria "
                       "automáticamente cuando hay internet. Es obligatorio en 2027 (empresas en enero, autónomos en "
                       "julio)."),
        {.nota = true}));
    if (sim) t->addWidget(comun::etiqueta(QStringLiteral("Modo demostración: los envíos van a un simulador, no a Hacienda.")));

    QLabel* estado = comun::etiqueta(activo ? QStringLiteral("Activo") : QStringLiteral("Sin activar"), {.ajustar = false});
    estado->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;").arg(activo ? tema::OK : tema::ERR));
    t->addLayout(dato(QStringLiteral("Estado"), estado));
    // The time of the last sending can be absent or 0, and both read as none yet; without the test
    // for 0 the row would show a day in 1970.
    std::vector<std::pair<QString, QString>> filas = {
        {QStringLiteral("Modo"), modo == u"produccion" ? QStringLiteral("Producción (envíos reales)")
                                                       : QStringLiteral("Pruebas (entorno de pruebas de la AEAT)")},
        {QStringLiteral("Pendientes de enviar"), QString::number(r.pendientes)},
        {QStringLiteral("Enviados hoy"), QString::number(r.enviados_hoy)},
        {QStringLiteral("Aceptados con errores"), QString::number(r.aceptado_errores)},
        {QStringLiteral("Rechazados"), QString::number(r.rechazados)},
        {QStringLiteral("Último envío"), r.ultimo_envio && *r.ultimo_envio != 0
                                             ? fecha_local(static_cast<qint64>(*r.ultimo_envio),
                                                           QStringLiteral("dd-MM-yyyy HH:mm"))
                                             : QStringLiteral("Ninguno todavía")},
    };
    if (!r.ultimo_error.isEmpty()) filas.emplace_back(QStringLiteral("Último error"), r.ultimo_error);
    for (const auto& [titulo, valor] : filas)
        t->addLayout(dato(titulo, comun::etiqueta(valor)));

    QPushButton* enviar = comun::boton(QStringLiteral("Enviar ahora"), [this] { _enviar_ahora(); });
    enviar->setObjectName(QStringLiteral("enviar"));
    enviar->setEnabled(r.pendientes > 0);
    QHBoxLayout* envio = comun::fila(
        {enviar,
         comun::etiqueta(QStringLiteral("Se envían solos cada minuto; esto adelanta el siguiente envío."), {.nota = true})});
    envio->setStretch(1, 1);
    t->addLayout(envio);

    auto* modos = new QComboBox;
    modos->setObjectName(QStringLiteral("modo"));
    // The visible text is for the reader; the second argument is the value compared with modo()
    // and passed to cambiar_modo, so it must keep the spelling used there.
    modos->addItem(QStringLiteral("Pruebas (entorno de pruebas de la AEAT)"), QStringLiteral("pruebas"));
    modos->addItem(QStringLiteral("Producción (envíos reales)"), QStringLiteral("produccion"));
    // findData gives -1 for a mode that is not in the list, and -1 would leave the box blank; max
    // turns it into 0, the test environment.
    modos->setCurrentIndex(std::max(0, modos->findData(modo)));
    // Connected after the initial selection, because setCurrentIndex could otherwise fire the
    // handler and save the mode while the pane is being painted. The value is read from the box at
    // the moment of the change, and the notice comes after cambiar_modo, so a refusal skips it.
    connect(modos, &QComboBox::currentIndexChanged, this, [this, modos](int) {
        comun::hecho([&] {
            verifactu::cambiar_modo(modos->currentData().toString(), app->operador);
            comun::alerta(QStringLiteral("Guardado"));
        });
    });
    t->addLayout(comun::fila({comun::campo(QStringLiteral("Modo"), modos), comun::stretch}));

    // --- switch and its requirements
    const auto [fab_nombre, fab_nif] = verifactu::fabricante();
    const QString interruptor = activo ? QStringLiteral("Desactivar VeriFactu") : QStringLiteral("Activar VeriFactu");
    t = _tarjeta(interruptor);
    for (const verifactu::Requisito& q : verifactu::requisitos()) {
        QLabel* l = comun::etiqueta((q.ok ? QStringLiteral("✓") : QStringLiteral("✗")) + QStringLiteral("  ") + q.texto +
                                    (q.ok ? QString() : QStringLiteral("\n      ") + q.ayuda));
        l->setStyleSheet(QStringLiteral("color: %1;").arg(q.ok ? tema::OK : tema::ERR));
        t->addWidget(l);
    }
    // A missing requirement is the refusal's notice, and the pane stays as it is.
    const auto activar = [this] {
        comun::hecho([&] {
            // The state is asked again at the press instead of using the painted activo, so the
            // choice between switching on and off follows what holds at that moment.
            if (!verifactu::activo())
                verifactu::activar(app->operador);
            else if (comun::confirmar(this,
                                      QStringLiteral("Si lo desactivas, los tickets dejarán de enviarse a Hacienda. "
                                                     "¿Seguro?"),
                                      QStringLiteral("Desactivar")))
                verifactu::desactivar(app->operador);
            // Runs after switching on, after switching off and also when the confirmation is
            // declined; an exception from activar or desactivar jumps over it.
            pintar();
        });
    };
    t->addLayout(comun::fila(
        {comun::boton(interruptor, activar, {.clase = activo ? QStringLiteral("peligro") : QStringLiteral("primario")}),
         comun::stretch}));

    // --- client certificate
    t = _tarjeta(QStringLiteral("Certificado digital"));
    if (cert) {
        // Both sides are seconds since the epoch. With now at 1000000 the bound is 3592000: an
        // expiry of 3591999 asks for renewal, 3592000 does not yet. A certificate already expired
        // lies below the bound too and gets the same words.
        const bool pronto = cert->caduca < util::ahora().toSecsSinceEpoch() + AVISO_RENOVAR;
        const std::pair<QString, QString> datos[] = {
            {QStringLiteral("Titular"), cert->titular},
            {QStringLiteral("NIF"), cert->nif},
            {QStringLiteral("Caduca"), fecha_local(cert->caduca, QStringLiteral("dd-MM-yyyy")) +
                                           (pronto ? QStringLiteral(" · renuévalo pronto") : QString())},
        };
        for (const auto& [titulo, valor] : datos)
            t->addLayout(dato(titulo, comun::etiqueta(valor)));
    } else {
        t->addWidget(comun::etiqueta(
            QStringLiteral("Aún no hay certificado. Lo necesitas para enviar a Hacienda (lo da la FNMT o tu gestoría)."),
            {.nota = true}));
    }
    // The password never shows and leaves the field once the upload is over, whatever its outcome.
    QPointer<QLineEdit> clave = new QLineEdit;
    clave->setObjectName(QStringLiteral("clave"));
    clave->setEchoMode(QLineEdit::Password);
    clave->setMaximumWidth(420);
    t->addWidget(comun::campo(QStringLiteral("Contraseña del certificado"), clave));
    t->addLayout(comun::fila({comun::boton(cert ? QStringLiteral("Cambiar certificado")
                                                : QStringLiteral("Elegir certificado (.p12 o .pfx)"),
                                           [this, clave] {
                                               if (!clave) return;
                                               // Copied before the upload starts, as the file
                                               // dialog and the repaint inside _subir_cert can
                                               // outlast the field the text came from.
                                               const QString texto = clave->text();
                                               _subir_cert(texto);
                                               // After a successful upload the pane was repainted
                                               // and the field may be gone, in which case the
                                               // QPointer reads null; after a cancel or a refusal
                                               // it is still there and loses its text.
                                               if (clave) clave->clear();
                                           },
                                           {.clase = QStringLiteral("primario")}),
                              comun::stretch}));

    // --- software producer
    t = _tarjeta(QStringLiteral("Fabricante del sistema informático"));
    t->addWidget(comun::etiqueta(QStringLiteral("Quien produce este programa (sale en cada registro enviado a Hacienda)."),
                                 {.nota = true}));
    auto* fn = new QLineEdit(fab_nombre);
    auto* fnif = new QLineEdit(fab_nif);
    fn->setObjectName(QStringLiteral("fn"));
    fnif->setObjectName(QStringLiteral("fnif"));
    t->addLayout(comun::fila(
        {comun::campo(QStringLiteral("Nombre o razón social"), fn), comun::campo(QStringLiteral("NIF"), fnif)}));
    t->addLayout(comun::fila({comun::boton(QStringLiteral("Guardar"),
                                           [this, fn, fnif] {
                                               // Both fields are read when the button is pressed,
                                               // so the values saved are the edited ones and not
                                               // those the card was opened with.
                                               _hacer([&] { verifactu::guardar_fabricante(fn->text(), fnif->text()); });
                                           }),
                              comun::stretch}));

    // --- records the agency rejected or accepted with errors
    if (r.problemas.empty()) return;
    // Reached only when there are problem records. The early return above ends the method, so a
    // card meant to show at all times has to be added before it.
    t = _tarjeta(QStringLiteral("Facturas con problemas"));
    QTableWidget* tabla = listas::tabla(
        {QStringLiteral("Factura"), QStringLiteral("Fecha"), QStringLiteral("Estado"), QStringLiteral("Error")});
    const int n = static_cast<int>(r.problemas.size());
    tabla->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        const db::Fila& p = r.problemas[static_cast<std::size_t>(i)];
        listas::celda(tabla, i, 0, p["numserie"].texto());
        listas::celda(tabla, i, 1, listas::fdia(p["fecha_expedicion"].texto()));
        listas::celda(tabla, i, 2,
                      p["estado"].texto() == u"rechazado" ? QStringLiteral("Rechazada")
                                                          : QStringLiteral("Aceptada con errores"));
        listas::celda(tabla, i, 3,
                      util::recortar(p["codigo_error"].texto() + u' ' + p["descripcion_error"].texto()));
    }
    // The minimum grows by 52 per row and stops at 500: one row gives 112, eight give 476, and
    // nine would give 528 and are held at 500, with the table able to scroll.
    tabla->setMinimumHeight(std::min(500, 60 + 52 * n));
    t->addWidget(tabla);
}

}  // namespace tpv::ui
