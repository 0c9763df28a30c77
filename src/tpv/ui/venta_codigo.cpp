// Code entry, scanner input and the weighing dialog of the sale screen.
#include "tpv/ui/venta.h"

#include "tpv/comercio.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace tpv::ui {

using namespace venta;

// Turns a typed or scanned code, or a weight, into an addition to the ticket. escanear passes the
// code to comercio::escanear, and a result that asks for weighing opens DialogoPeso. The dialog's
// keypad and the physical keyboard both feed pulsar, which edits a single text buffer that kilos
// reads back as a number. Accepting hands product and weight to the callback, which dialogo_peso
// binds to _anadir_cantidad.
DialogoPeso::DialogoPeso(QWidget* app, const db::Fila& producto_, AlAceptar al_aceptar_)
    : comun::Dialogo(app, "Peso de " + producto_["descripcion"].texto(), 420),
      producto(producto_),
      al_aceptar(std::move(al_aceptar_)) {
    visor = comun::etiqueta(QStringLiteral("0,000 kg"), {.ajustar = false, .encoger = true});
    visor->setAlignment(Qt::AlignRight);
    visor->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 700;"));
    importe = comun::etiqueta({}, {.nota = true, .ajustar = false});
    importe->setAlignment(Qt::AlignRight);
    anadir(visor);
    anadir(importe);
    auto* pad = new comun::Teclado({"7", "8", "9", "4", "5", "6", "1", "2", "3", ",", "0", "⌫"},
                                   {.columnas = 3, .alto = 56, .tecla_c_abajo = true});
    connect(pad, &comun::Teclado::tecla, this, [this](const QString& k) { comun::hecho([&] { pulsar(k); }); });
    anadir(pad);
    boton(QStringLiteral("Cancelar"));
    boton(QStringLiteral("Añadir"), [this] { comun::hecho([this] { aceptar(); }); }, true);
    teclas = [this](QKeyEvent* e) { return _teclas(e); };
}

double DialogoPeso::kilos() const { return _num(texto); }

void DialogoPeso::pulsar(const QString& k) {
    if (k == u"C") {
        texto.clear();
    } else if (k == u"⌫") {
        texto.chop(1);
    } else if (k == u",") {
        // A comma on an empty buffer becomes "0,", and a second comma is ignored.
        if (!texto.contains(QLatin1Char(','))) texto = texto.isEmpty() ? QStringLiteral("0,") : texto + ",";
    } else {
        const qsizetype coma = texto.indexOf(QLatin1Char(','));
        // At most three digits follow the comma. With "1,25" coma is 1 and 4 - 1 - 1 = 2, so a 5
        // still gives "1,255"; any digit after that is dropped.
        if (coma < 0 || texto.size() - coma - 1 < 3) texto += k;
    }
    const double kg = kilos();
    visor->setText(texto.isEmpty() ? QStringLiteral("0,000 kg") : texto + " kg");
    const double pvp = producto["pvp"].real();
    // Out of the limit, its message takes the place of the price line while the typed text stays.
    // Otherwise 0,350 kg at 12 €/kg shows 0.35 × 12 = 4.20 €, and a zero weight leaves the line
    // blank.
    if (const auto fuera = util::fuera_de_limite(kg, util::LIMITE_PESO))
        importe->setText(*fuera);
    else
        importe->setText(kg != 0.0 ? util::num_es(kg, 3) + " kg × " + util::eur(pvp) + "/kg = " +
                                         util::eur(util::redondear(kg * pvp, 2))
                                   : QString());
}

void DialogoPeso::aceptar() {
    if (kilos() == 0.0) {
        comun::alerta(QStringLiteral("Teclea el peso"));
        return;
    }
    // Refused here, the dialog stays open with the weight to put right.
    if (const auto fuera = util::fuera_de_limite(kilos(), util::LIMITE_PESO)) {
        comun::alerta(*fuera);
        return;
    }
    accept();
    // Runs after accept() but before exec() returns to dialogo_peso; the buffer is untouched, so
    // kilos() still gives the weight just checked.
    if (al_aceptar) al_aceptar(producto, kilos());
}

bool DialogoPeso::_teclas(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        comun::hecho([this] { aceptar(); });
        return true;
    }
    const auto k = comun::tecla_de(e);
    if (!k) return false;
    comun::hecho([&] { pulsar(*k); });
    return true;
}

void VentaVista::dialogo_peso(const db::Fila& p) {
    DialogoPeso d(app, p, [this](const db::Fila& prod, double kg) { _anadir_cantidad(prod, kg); });
    // Nothing half-typed may stay on screen once the weighing is called off.
    if (d.exec() != QDialog::Accepted) pintar();
}

void VentaVista::escanear(const QString& codigo) {
    const auto r = comun::ejecutar([&] { return comercio::escanear(*idcuenta, codigo, agente_sel); });
    if (r && r->pesar) {
        // A product that is not found falls through to the ordinary repaint. Once the weighing has
        // run there is nothing left to do here, as dialogo_peso repaints by itself when cancelled.
        if (const auto p = negocio::producto(*r->pesar)) {
            dialogo_peso(*p);
            return;
        }
    }
    if (r && r->aviso) _avisar_stock(*r->aviso);
    pintar();
}

void VentaVista::dialogo_codigo() {
    comun::Dialogo d(app, QStringLiteral("Buscar por código"), 420);
    auto* e = new QLineEdit;
    e->setMaxLength(30);
    d.anadir(comun::campo(QStringLiteral("Código de barras o código interno"), e));
    auto ir = [&] {
        const QString codigo = util::recortar(e->text());
        if (codigo.isEmpty()) return;
        // The code is already copied out of the field, so this dialog can close first and a
        // weighing dialog does not open on top of it.
        d.accept();
        escanear(codigo);
    };
    // Enter in the field reaches the default button.
    d.boton(QStringLiteral("Cancelar"));
    d.boton(QStringLiteral("Añadir"), seguro(ir), true);
    e->setFocus();
    d.exec();
}

}  // namespace tpv::ui
