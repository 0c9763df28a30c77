/*
 * Takes a payment from the typed amounts to the booked charge and then shows its outcome.
 * DialogoCobro keeps the two amounts as text in its fields; the keypad, the quick buttons and
 * typed keys change that text, and calc reads it again to paint the change line. cobrar settles
 * the questions about the clock, hands the texts to the ventas services and leaves a Resultado in
 * the dialog. mostrar_cobrado reads it after the dialog has closed and opens DialogoCobrado, which
 * offers the receipt and draws the tax QR with qr_pixmap.
 */
#include "tpv/ui/cobro.h"

#include "tpv/facturas.h"
#include "tpv/fallos.h"
#include "tpv/impresion.h"
#include "tpv/ui/papel.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/ventana.h"
#include "tpv/verifactu.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>
#include <qrencode.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace tpv::ui::cobro {

namespace {

QString fallo(const std::exception& e) { return QStringLiteral("No se pudo completar: ") + fallos::frase(e); }

// Zero becomes the bare "0" that pulsar also leaves in an emptied field and replaces at the next
// digit.
QString importe_campo(double x) { return x != 0 ? util::num_es(x) : QStringLiteral("0"); }

QLineEdit* campo_importe(const QString& texto) {
    auto* c = new QLineEdit(texto);
    c->setAlignment(Qt::AlignRight);
    c->setProperty("clase", QStringLiteral("importe"));
    return c;
}

// A field absent from the answer leaves its default. Without an idfactura, mostrar_cobrado opens
// nothing.
Resultado resultado_de(const util::Json& r) {
    Resultado res;
    if (r.contains("codigo")) res.codigo = QString::fromStdString(r["codigo"].get<std::string>());
    if (r.contains("codigos"))
        for (const auto& c : r["codigos"]) res.codigos << QString::fromStdString(c.get<std::string>());
    if (r.contains("idfactura")) res.idfactura = r["idfactura"].get<std::int64_t>();
    res.total = r.value("total", 0.0);
    res.cambio = r.value("cambio", 0.0);
    return res;
}

}  // namespace

// Serves the change line and the quick buttons, where unreadable text may count as 0; cobrar sends
// the fields' own text, so the service judges what was really typed.
double _num(const QString& texto) {
    try {
        return util::importe(texto);
    } catch (const std::exception&) {
        return 0.0;
    }
}

// --- payment dialog -------------------------------------------------------------------

DialogoCobro::DialogoCobro(QWidget* app, negocio::Op operador_, double total_cuenta, OpcionesCobro opciones_)
    : comun::Dialogo(app, QStringLiteral("Cobrar ") + util::eur(ventas::a_pagar(total_cuenta, opciones_.senal).importe),
                     740),
      operador(std::move(operador_)),
      opciones(std::move(opciones_)),
      bizum(ventas::a_pagar(total_cuenta, opciones.senal).bizum),
      total(ventas::a_pagar(total_cuenta, opciones.senal).importe) {
    // By now bizum and total are set from the member `opciones`, which is declared before them;
    // the title had to read the parameter, before it was moved away.
    auto* izquierda = new QVBoxLayout;
    izquierda->setSpacing(12);
    if (bizum > 0)
        izquierda->addWidget(comun::etiqueta(QStringLiteral("Total ") + util::eur(total_cuenta) +
                                             QStringLiteral(" · pagado por Bizum (reserva): ") + util::eur(bizum)));

    ef = campo_importe(util::num_es(total));
    tj = campo_importe(QStringLiteral("0"));
    // Tapped, never focused: the typed digits stay with the amount fields.
    const auto rapido = [](const QString& texto, comun::Accion fn) {
        QPushButton* b = comun::boton(texto, std::move(fn), {.alto = 44});
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    // The last argument is the field left active. poner also makes the next key start a new amount
    // there.
    izquierda->addLayout(comun::fila({rapido(QStringLiteral("Exacto"), [this] { poner(total, 0, ef); }),
                                      rapido(QStringLiteral("Todo tarjeta"), [this] { poner(0, total, tj); })}));
    auto* billetes = comun::fila({});
    // A note sets the cash amount and keeps the card's. Two taps on 20 leave 20, not 40; with 12
    // on the card they leave 20 and 12.
    for (int billete : {5, 10, 20, 50})
        billetes->addWidget(rapido(QStringLiteral("%1 €").arg(billete),
                                   [this, billete] { poner(billete, _num(tj->text()), ef); }));
    izquierda->addLayout(billetes);
    izquierda->addWidget(comun::campo(QStringLiteral("Efectivo entregado"), ef));
    izquierda->addWidget(comun::campo(QStringLiteral("Tarjeta"), tj));
    cambio = comun::etiqueta();  // wraps: a refusal is longer than the change
    cambio->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    izquierda->addWidget(cambio);
    imprimir = new QCheckBox(QStringLiteral("Imprimir ticket"));
    // Both boxes start from stored options; only the ticket's is handed back to ventas after a
    // charge.
    imprimir->setChecked(ventas::opcion_cobro(QStringLiteral("cobro_imprimir")));
    cajon = new QCheckBox(QStringLiteral("Abrir cajón"));
    cajon->setChecked(ventas::opcion_cobro(QStringLiteral("cobro_cajon")));
    izquierda->addLayout(comun::fila({imprimir, cajon, comun::stretch}));
    izquierda->addStretch(1);

    // These texts are the ones pulsar tells apart; tecla_c_abajo adds the "C" below them.
    auto* teclado = new comun::Teclado({"7", "8", "9", "4", "5", "6", "1", "2", "3", ",", "0", "⌫"},
                                       {.alto = 60, .tecla_c_abajo = true});
    teclado->setFixedWidth(250);
    connect(teclado, &comun::Teclado::tecla, this, [this](const QString& k) { pulsar(k); });

    auto* cuerpo_ = new QHBoxLayout;
    cuerpo_->setSpacing(16);
    cuerpo_->addLayout(izquierda, 1);
    cuerpo_->addWidget(teclado, 0, Qt::AlignTop);
    anadir(cuerpo_);

    // A button without an action rejects the dialog.
    boton(QStringLiteral("Cancelar"));
    confirmar = boton(QStringLiteral("Confirmar cobro"), [this] { cobrar(); }, true);

    // textEdited covers edits the filter lets through, such as a paste. setText does not emit it,
    // so pulsar and poner call calc themselves.
    for (QLineEdit* c : {ef, tj}) {
        c->installEventFilter(this);
        connect(c, &QLineEdit::textEdited, this, [this] { calc(); });
    }
    // Dialogo::keyPressEvent calls this, so digits still reach the active field when a check box
    // has the focus.
    teclas = [this](QKeyEvent* e) { return _teclas(e); };
    // These come last because they use both fields and the change line.
    marcar(ef);
    calc();
}

void DialogoCobro::marcar(QLineEdit* c) {
    activo = c;
    nuevo = true;
    comun::poner_clase(c, QStringLiteral("activo"));
    comun::poner_clase(c == ef ? tj : ef, QStringLiteral("importe"));
    c->setFocus();
    // Replacing the old text is decided by `nuevo`, not by a selection, so none is left showing.
    c->deselect();
}

void DialogoCobro::poner(double e, double t, QLineEdit* activo_) {
    ef->setText(importe_campo(e));
    tj->setText(importe_campo(t));
    marcar(activo_);
    calc();
}

bool confirmar_adelanto(QWidget* padre, const negocio::Op& operador) {
    if (!negocio::es_admin(operador)) return true;
    // Two optionals, one in the other: without the outer value the lookup failed and the charge
    // must stop; without the inner one there is nothing to ask.
    const auto adelanto = comun::ejecutar([] { return facturas::pregunta_adelanto(); });
    if (!adelanto) return false;
    if (!*adelanto) return true;
    return comun::confirmar(padre, **adelanto, QStringLiteral("Sí, la fecha es correcta")) &&
           comun::hecho([&] { facturas::aceptar_reloj(operador); });
}

// The caller must tell two empty answers apart: no Fecha at all stops the charge, while a Fecha
// without `confirmada` means that no date was asked and the charge goes on.
std::optional<Fecha> confirmar_fecha(QWidget* padre, const negocio::Op& operador) {
    if (!confirmar_adelanto(padre, operador)) return std::nullopt;
    Fecha r;
    if (const auto pregunta = facturas::fecha_a_confirmar()) {
        if (!comun::confirmar(padre, pregunta->frase, QStringLiteral("Sí, es correcta"))) return std::nullopt;
        r.confirmada = pregunta->fecha;
    }
    return r;
}

// The sentences have an order: an amount past its limit, then a card above what is due, then the
// change or what is missing. Cash is tested first, so its sentence wins when both amounts are past
// their limits.
void DialogoCobro::calc() {
    const double e = _num(ef->text()), t = _num(tj->text());
    // An amount past its bound is refused at once, before any change is worked out from it.
    auto fuera = util::fuera_de_limite(e, util::LIMITE_EFECTIVO);
    if (!fuera) fuera = util::fuera_de_limite(t, util::LIMITE_TARJETA);
    const ventas::Vuelta v = ventas::vuelta(total, e, t);
    const bool llega = !fuera && v.estado == ventas::Vuelta::Estado::Cambio;
    QString texto;
    if (fuera)
        texto = *fuera;
    else if (v.estado == ventas::Vuelta::Estado::TarjetaDeMas)
        texto = QStringLiteral("Tarjeta de más: se deben ") + util::eur(total);  // one line: the buttons stay put
    else
        texto = (llega ? QStringLiteral("Cambio: ") : QStringLiteral("Faltan ")) + util::eur(v.importe);
    cambio->setText(texto);
    cambio->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700; color: %1;")
                              .arg(llega ? tema::FG : tema::ERR));
    // A refusal takes more lines than the change: the dialog grows for them.
    encajar();
}

// Works on the active field's text, or on an empty one right after marcar. From there 1, 2, comma
// and 5 give "1", "12", "12," and "12,5".
void DialogoCobro::pulsar(const QString& k) {
    QString v = nuevo ? QString() : activo->text();
    nuevo = false;
    if (k == QStringLiteral("C")) {
        v.clear();
    } else if (k == QStringLiteral("⌫")) {
        v.chop(1);
    } else if (k == QStringLiteral(",")) {
        // A comma on an empty text gives "0,"; a second comma changes nothing.
        if (!v.contains(u',')) v = (v.isEmpty() ? QStringLiteral("0") : v) + u',';
    } else {
        const qsizetype coma = v.indexOf(u',');
        // Two decimals at most. In "3,45" the comma is at 1 and 4 - 1 - 1 = 2, so another digit is
        // dropped; "3,4" gives 1 and still takes one.
        if (coma >= 0 && v.size() - coma - 1 >= 2) return;
        v = v == QStringLiteral("0") ? k : v + k;
    }
    activo->setText(v.isEmpty() ? QStringLiteral("0") : v);
    // An emptied field shows "0" and counts as new, so a digit replaces that zero.
    if (v.isEmpty()) nuevo = true;
    calc();
}

// True means the key is used up: the line edit does not write it a second time and the default
// button does not answer the same Enter.
bool DialogoCobro::_teclas(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        cobrar();
        return true;
    }
    if (e->key() == Qt::Key_Tab) {
        marcar(activo == ef ? tj : ef);
        return true;
    }
    // tecla_de has already turned a period into a comma and Delete into "C".
    if (const auto k = comun::tecla_de(e)) {
        pulsar(*k);
        return true;
    }
    return false;
}

bool DialogoCobro::eventFilter(QObject* objeto, QEvent* evento) {
    auto* c = qobject_cast<QLineEdit*>(objeto);
    if (c && (c == ef || c == tj)) {
        // A key that _teclas does not know returns false and goes on to the line edit.
        if (evento->type() == QEvent::KeyPress) return _teclas(static_cast<QKeyEvent*>(evento));
        if (evento->type() == QEvent::MouseButtonPress || evento->type() == QEvent::MouseButtonDblClick) {
            // The press is swallowed, so the line edit neither moves its cursor nor selects;
            // marcar gives the focus instead.
            marcar(c);
            return true;
        }
    }
    return comun::Dialogo::eventFilter(objeto, evento);
}

void DialogoCobro::cobrar() {
    // The disabled button is not enough: Enter comes here through _teclas, and the questions about
    // the clock run their own event loop while this call is still open.
    if (enviando) return;
    enviando = true;
    confirmar->setEnabled(false);
    // Read once, so the charge, its notice and the remembered option agree.
    const bool con_ticket = imprimir->isChecked();
    try {
        const auto fecha = confirmar_fecha(this, operador);
        if (!fecha) {
            // Nothing has been charged yet, so the dialog is made ready for another try.
            enviando = false;
            confirmar->setEnabled(true);
            return;
        }
        QString aviso;
        // A list of tickets takes precedence over idcuenta and the selection, which are then not
        // used.
        if (!opciones.ids.empty()) {
            resultado = resultado_de(ventas::cobrar_varias(opciones.ids, ef->text(), tj->text(), con_ticket,
                                                           cajon->isChecked(), operador, fecha->confirmada));
            aviso = QStringLiteral("Cobrados ") + resultado->codigos.join(QStringLiteral(", "));
        } else {
            resultado = resultado_de(ventas::cobrar(opciones.idcuenta.value_or(0), ef->text(), tj->text(),
                                                    opciones.seleccion, con_ticket, cajon->isChecked(), operador,
                                                    fecha->confirmada));
            aviso = QStringLiteral("Cobrado ") + resultado->codigo;
        }
        aviso += QStringLiteral(". Cambio: ") + util::eur(resultado->cambio);
        if (con_ticket) {
            // With an empty second text the answer is empty unless the receipt is waiting for a
            // printer, so the notice grows only in that case.
            const QString ticket = comun::aviso_impresion(QStringLiteral("Ticket"), {});
            if (!ticket.isEmpty()) aviso += QStringLiteral(". ") + ticket;
        }
        comun::alerta(aviso);
    } catch (const TpvError& e) {
        comun::alerta(e.texto());
        // A refusal can be corrected in the fields, so charging is allowed again.
        enviando = false;
        confirmar->setEnabled(true);
        return;
    } catch (const std::exception& e) {
        // The service rolled back; only cancelling is left.
        comun::alerta(fallo(e));
        // `enviando` stays true and the button disabled, so Enter cannot start the charge again.
        return;
    }
    ventas::recordar_ticket(con_ticket);
    // The dialog closes but `resultado` stays in the object for mostrar_cobrado.
    accept();
}

// --- after the charge ---------------------------------------------------------------------

DialogoCobrado::DialogoCobrado(QWidget* app, const Resultado& resultado, bool impreso)
    : comun::Dialogo(app, QStringLiteral("Cobrado ") + resultado.codigo, 420),
      idfactura(resultado.idfactura.value_or(0)) {
    QLabel* cambio = comun::etiqueta(QStringLiteral("Cambio: ") + util::eur(resultado.cambio), {.ajustar = false});
    cambio->setAlignment(Qt::AlignCenter);
    cambio->setStyleSheet(QStringLiteral("font-size: 30px; font-weight: 750;"));
    anadir(cambio);
    QLabel* total = comun::etiqueta(QStringLiteral("Total ") + util::eur(resultado.total), {.nota = true, .ajustar = false});
    total->setAlignment(Qt::AlignCenter);
    anadir(total);

    // The label exists even without a record, hidden and outside the layout, so the member always
    // points to a widget.
    qr = new QLabel(this);
    qr->setAlignment(Qt::AlignCenter);
    qr->hide();
    if (const auto url = verifactu::url_qr(idfactura); url && !url->isEmpty()) {
        qr->setPixmap(qr_pixmap(*url));
        qr->setStyleSheet(QStringLiteral("background: white; border-radius: 10px; padding: 10px;"));
        cuerpo->addWidget(qr, 0, Qt::AlignHCenter);  // the white card hugs the code
        qr->show();
        QLabel* pie = comun::etiqueta(QStringLiteral("QR tributario · VERI*FACTU"), {.nota = true, .ajustar = false});
        pie->setAlignment(Qt::AlignCenter);
        anadir(pie);
    }

    boton(QStringLiteral("Ver ticket"), [this] { ver_ticket(); });
    // The pointer stays null when the receipt was queued with the charge; imprimir tests for that.
    if (!impreso) btn_imprimir = boton(QStringLiteral("Imprimir ticket"), [this] { imprimir(); });
    boton(QStringLiteral("Cerrar"), [this] { accept(); }, true);
}

// The charge's notice says what this dialog shows in full (its title and change): where it
// would lie over the dialog it goes, so the change is read here whole.
void DialogoCobrado::showEvent(QShowEvent* e) {
    // The base goes first because it may resize and centre the dialog, and the overlap below is
    // measured on that final frame.
    comun::Dialogo::showEvent(e);
    if (QWidget* v = comun::ventana())
        if (auto* aviso = v->findChild<comun::Alerta*>();
            aviso && aviso->isVisible() && aviso->frameGeometry().intersects(frameGeometry()))
            aviso->hide();
}

void DialogoCobrado::ver_ticket(bool abrir) {
    std::optional<ticket::Documento> doc;
    try {
        doc = ventas::doc_ticket(idfactura);
    } catch (const std::exception&) {
        return;  // nothing to show; the dialog stays as it is
    }
    // The qualified name is needed: inside the class, ver_ticket alone would find this method and
    // not the free function.
    cobro::ver_ticket(this, *doc, abrir);
}

void DialogoCobrado::imprimir() {
    if (!btn_imprimir || !btn_imprimir->isEnabled()) return;
    // A failure leaves the button enabled for another try; it is disabled only once the receipt
    // has been queued.
    if (!comun::hecho([this] { ventas::imprimir_ticket(idfactura); })) return;
    comun::alerta(comun::aviso_impresion(QStringLiteral("Ticket"), QStringLiteral("Ticket enviado a la impresora")));
    btn_imprimir->setEnabled(false);
}

void mostrar_cobrado(QWidget* app, const DialogoCobro& dialogo) {
    // A cancelled dialog has no result, and a charge of several tickets has no single invoice to
    // show.
    if (!dialogo.resultado || !dialogo.resultado->idfactura) return;
    std::unique_ptr<DialogoCobrado> d;
    // The invoice is already booked: a record or QR that cannot be read must not stop the till.
    if (!comun::hecho([&] { d = std::make_unique<DialogoCobrado>(app, *dialogo.resultado, dialogo.imprimir->isChecked()); }))
        return;
    d->exec();
}

std::unique_ptr<comun::Dialogo> ver_ticket(QWidget* padre, const ticket::Documento& doc, bool abrir) {
    // The paper's width comes from the printing system, which can take seconds to answer: it is
    // asked off the window's thread. Without an answer the preview is laid out on 80 mm.
    const int ancho = comun::ejecutar([] {
                          // esperar throws if the program closes before the answer; ejecutar then
                          // gives no value and the 80 applies.
                          return comun::esperar(QStringLiteral("Preparando el ticket…"), [] {
                              QString nombre = impresion::impresora_de(QStringLiteral("ticket"));
                              if (nombre.isEmpty()) nombre = impresion::predeterminada();
                              return nombre.isEmpty() ? 80 : impresion::ancho_de(nombre);
                          });
                      }).value_or(80);
    auto d = std::make_unique<comun::Dialogo>(padre, QStringLiteral("Ticket · papel de %1 mm").arg(ancho),
                                              ancho == 80 ? 520 : 400);
    d->anadir(papel::vista(doc, ancho));
    // The action holds a plain pointer since `d` is handed to the caller. The button belongs to
    // the dialog and goes with it.
    comun::Dialogo* v = d.get();
    d->boton(QStringLiteral("Cerrar"), [v] { v->accept(); }, true);
    // With `abrir` the dialog has already been closed when it is returned; without it the caller
    // gets it built and not yet shown.
    if (abrir) d->exec();
    return d;
}

// --- QR image -----------------------------------------------------------------------------

QPixmap qr_pixmap(const QString& texto, int escala) {
    // Kept in a variable because the encoder reads through a pointer into it.
    const QByteArray datos = texto.toUtf8();
    // The library allocates the code, so QRcode_free releases it on each way out, also if a later
    // step throws.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
        QRcode_encodeString(datos.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!qr) throw std::runtime_error("No se pudo generar el código QR");
    constexpr int margen = 2;  // modules of quiet zone on every side
    // The smallest code has 21 modules a side: (21 + 2 * 2) * 6 = 150 pixels at the default scale.
    const int lado = (qr->width + 2 * margen) * escala;
    // One QRgb per pixel, which the cast of the scan line below relies on.
    QImage img(lado, lado, QImage::Format_RGB32);
    img.fill(Qt::white);
    // Only the lowest bit of each byte says whether the module is dark; the others tell its role
    // in the code.
    for (int y = 0; y < qr->width; ++y)
        for (int x = 0; x < qr->width; ++x)
            if (qr->data[y * qr->width + x] & 1)
                for (int dy = 0; dy < escala; ++dy) {
                    // The margin shifts each module: at scale 6, module 0 starts at (0 + 2) * 6 =
                    // 12 and covers pixels 12 to 17 both ways.
                    auto* linea = reinterpret_cast<QRgb*>(img.scanLine((y + margen) * escala + dy));
                    for (int dx = 0; dx < escala; ++dx) linea[(x + margen) * escala + dx] = qRgb(0, 0, 0);
                }
    return QPixmap::fromImage(img);
}

}  // namespace tpv::ui::cobro
