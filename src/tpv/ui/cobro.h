#pragma once
// Cobro: efectivo, tarjeta o mixto con cambio; de un ticket, de unas unidades o de varios tickets a la vez.
// Also the after-charge dialog, the ticket viewer and the QR image of a text.

#include "tpv/negocio.h"
#include "tpv/ticket.h"
#include "tpv/ui/comun.h"
#include "tpv/ventas.h"

#include <QDate>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLineEdit;

namespace tpv::ui::cobro {

// --- the clock before an invoice ------------------------------------------------------

// For an administrator, while rows dated ahead of the clock hold the till back: whether the
// computer's date is right, a yes recorded for good. False when the answer was no (nothing is
// written then) or recording the yes failed (its sentence shown); true otherwise.
bool confirmar_adelanto(QWidget* padre, const negocio::Op& operador);

// What the cashier answered about the clock before a charge or a refund.
struct Fecha {
    std::optional<QDate> confirmada;  // the date to hand to the service; none when none was asked
};
// Asks, before an invoice, what the clock needs: `confirmar_adelanto`, then the date in words
// when it reads far after the last invoice. No value when an answer was no or a step failed.
std::optional<Fecha> confirmar_fecha(QWidget* padre, const negocio::Op& operador);

// --- payment dialog -------------------------------------------------------------------

// A typed amount as the charge services read it ("3.5" and "3,5" are 3.5); 0 where they would refuse it.
double _num(const QString& texto);

// What is being charged: one ticket (whole or some units) or several tickets at once.
struct OpcionesCobro {
    std::optional<std::int64_t> idcuenta{};
    std::optional<ventas::Seleccion> seleccion{};  // none: the whole ticket
    std::vector<std::int64_t> ids{};               // not empty: these tickets together
    double senal = 0.0;                            // Bizum deposit already paid (for several: their sum)
};

// What a charge returned: one invoice (`idfactura` set) or one invoice per ticket (`codigos`).
struct Resultado {
    QString codigo;
    QStringList codigos;
    double total = 0.0;
    std::optional<std::int64_t> idfactura;
    double cambio = 0.0;
};

class DialogoCobro : public comun::Dialogo {
    Q_OBJECT
public:
    // `operador` is the signed-in user the charge is booked to.
    DialogoCobro(QWidget* app, negocio::Op operador, double total_cuenta, OpcionesCobro opciones = {});

    // Makes `c` the field the keypad and the typed digits write to.
    void marcar(QLineEdit* c);
    // Sets both amounts (0 shows as "0") and the active field.
    void poner(double e, double t, QLineEdit* activo);
    // The change line: "Cambio: …" or, in the error colour, "Faltan …" or a card past what is due.
    void calc();
    // One keypad key on the active field; the first key after activating a field replaces its text.
    void pulsar(const QString& k);
    // Enter charges, Tab swaps the field, keypad keys go to `pulsar`; false for any other key.
    bool _teclas(QKeyEvent* e);
    // Charges once; a refusal leaves the dialog open as it was.
    void cobrar();

    negocio::Op operador;
    OpcionesCobro opciones;
    double bizum;  // the deposit counted in
    double total;  // the amount due
    std::optional<Resultado> resultado;
    bool enviando = false;  // a charge is running or has been made
    QLineEdit* ef;
    QLineEdit* tj;
    QLabel* cambio;
    QCheckBox* imprimir;
    QCheckBox* cajon;
    QPushButton* confirmar;
    QLineEdit* activo = nullptr;
    bool nuevo = true;

protected:
    // Keys typed into the amount fields take the keypad's road; a press on a field only activates it.
    bool eventFilter(QObject* objeto, QEvent* evento) override;
};

// --- after the charge ---------------------------------------------------------------------

class DialogoCobrado : public comun::Dialogo {
    Q_OBJECT
public:
    // `impreso`: the receipt was queued with the charge, so there is nothing to print here.
    DialogoCobrado(QWidget* app, const Resultado& resultado, bool impreso);
    // The invoice's receipt in the ticket viewer; nothing opens when it cannot be built.
    void ver_ticket(bool abrir = true);
    // Queues the receipt once.
    void imprimir();

    std::int64_t idfactura;
    QLabel* qr;  // placed only when the invoice has a VeriFactu record
    QPushButton* btn_imprimir = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};

// Shows the after-charge dialog when `dialogo` charged one ticket; a failure to build it is
// shown as a notice, the charge stands.
void mostrar_cobrado(QWidget* app, const DialogoCobro& dialogo);

// A print document on the paper of the ticket printer (the chosen one, else the default, else 80 mm).
std::unique_ptr<comun::Dialogo> ver_ticket(QWidget* padre, const ticket::Documento& doc, bool abrir = true);

// The QR Code of `texto` (level M, smallest version), `escala` pixels per module, a quiet
// zone of 2 modules, black on white; throws std::runtime_error when the text does not fit.
QPixmap qr_pixmap(const QString& texto, int escala = 6);

}  // namespace tpv::ui::cobro
