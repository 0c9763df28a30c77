// Keypad, physical keyboard and line editing on the sale screen.
#include "tpv/ui/venta.h"
#include "venta_json.h"

#include "tpv/comercio.h"
#include "tpv/ui/comun.h"
#include "tpv/ventas.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace tpv::ui {

using namespace venta;

namespace {

// A digit key is refused once the buffer holds 14 characters. The comma is not held to this, so 14
// digits and then a comma make 15.
constexpr int MAX_TECLEADO = 14;
// Enter takes the typed digits as a code from this length on; a shorter entry goes to the base
// class.
constexpr int MIN_CODIGO = 6;
const QString MARCA_LINEA = QStringLiteral("Marca una línea del ticket");

}  // namespace

// The number typed beforehand is the quantity: with 3 in the buffer, three are added. When it
// reads as 0, one unit is added, unless the item has `peso` set, in which case the weight dialogue
// takes over.
void VentaVista::anadir(const db::Fila& p) {
    if (p["peso"].entero() != 0 && _num(buffer) == 0.0) {
        dialogo_peso(p);
        return;
    }
    const double n = _num(buffer);
    buffer.clear();
    _anadir_cantidad(p, n == 0.0 ? 1.0 : n);
}

// Needs `idcuenta` to be set. The stock notice is looked up after the line has gone in, so a
// refused line gives none; the screen is repainted either way.
void VentaVista::_anadir_cantidad(const db::Fila& p, double cant) {
    const QString ref = p["referencia"].texto();
    const auto id = comun::ejecutar([&] {
        return ventas::anadir_linea(*idcuenta, ref, cant, agente_sel);
    });
    if (id) {
        const auto aviso = comun::ejecutar([&] { return comercio::aviso_linea(ref, cant); });
        if (aviso && *aviso) _avisar_stock(**aviso);
    }
    pintar();
}

// Shows a given text once per ticket. Only the latest ticket is remembered, so going to another
// one and back lets the same notice appear again.
void VentaVista::_avisar_stock(const QString& aviso) {
    if (aviso.isEmpty()) return;
    if (_avisos_de != idcuenta) {
        _avisos_de = idcuenta;
        _avisados.clear();
    }
    if (_avisados.contains(aviso)) return;
    _avisados.insert(aviso);
    comun::alerta(aviso);
}

void VentaVista::tocar_fila(int r, int) {
    if (!cuenta || r < 0 || r >= static_cast<int>((*cuenta)["lineas"].size())) return;
    const util::Json& l = (*cuenta)["lineas"][static_cast<std::size_t>(r)];
    const std::int64_t id = json::entero(l, "id");
    if (!parcial) {
        if (linea_sel == id)
            linea_sel.reset();
        else
            linea_sel = id;
    } else {
        // Each tap adds one unit to the part taken, up to the line's own quantity: with 2.5 on the
        // line, the taps give 1, 2, 2.5 and then stay at 2.5.
        const auto it = parcial->find(id);
        (*parcial)[id] = std::min(json::real(l, "cantidad"), (it == parcial->end() ? 0.0 : it->second) + 1.0);
        linea_sel = id;
    }
    pintar();
}

void VentaVista::tecla(const QString& k) {
    if (util::solo_digitos_ascii(k)) {
        if (buffer.size() < MAX_TECLEADO) buffer += k;
    } else if (k == u",") {
        // A second comma is ignored, and a leading one gets its zero: comma and then 5 give "0,5".
        if (!buffer.contains(QLatin1Char(','))) buffer = buffer.isEmpty() ? QStringLiteral("0,") : buffer + ",";
    } else if (k == u"⌫") {
        buffer.chop(1);
    } else if (k == u"C") {
        buffer.clear();
        linea_sel.reset();
    } else if (k == u"X") {
        // `aplicar` does its own repainting, so the call at the end is skipped.
        aplicar(QStringLiteral("cantidad"));
        return;
    } else if (k == u"+") {
        const auto sel = _sel();
        if (!sel) {
            comun::alerta(MARCA_LINEA);
            return;
        }
        // Works from the quantity on the ticket and leaves the buffer alone: 1.5 becomes 2.5
        // whatever has been typed.
        comun::hecho([&] {
            ventas::cambiar_cantidad(json::entero(*sel, "id"), json::real(*sel, "cantidad") + 1, app->operador);
        });
    } else {
        return;
    }
    pintar();
}

void VentaVista::aplicar(const QString& campo_) {
    const auto sel = _sel();
    if (!sel) {
        comun::alerta(MARCA_LINEA);
        return;
    }
    const bool precio = campo_ == u"precio";
    // A price of 0 is accepted but a quantity of 0 is not; an empty buffer serves for neither.
    if (buffer.isEmpty() || (!precio && _num(buffer) == 0.0)) {
        comun::alerta("Teclea " + (precio ? QStringLiteral("el precio por unidad") : QStringLiteral("la cantidad")) +
                      " y pulsa el botón");
        return;
    }
    // Copied because the buffer is emptied before the service is called; a change that fails
    // therefore leaves the keypad empty too.
    const QString texto = buffer;
    buffer.clear();
    const std::int64_t id = json::entero(*sel, "id");
    if (precio)
        comun::hecho([&] { ventas::cambiar_precio(id, texto, app->operador); });
    else
        comun::hecho([&] { ventas::cambiar_cantidad(id, _num(texto), app->operador); });
    pintar();
}

// The position is noted before the removal so that the selection can pass to the line that takes
// its place. With A, B and C, removing B selects C, and removing C selects B.
void VentaVista::anular_linea() {
    const util::Json lineas = cuenta ? (*cuenta)["lineas"] : util::Json::array();
    std::optional<std::size_t> pos;
    for (std::size_t i = 0; i < lineas.size() && !pos; ++i)
        if (linea_sel && json::entero(lineas[i], "id") == *linea_sel) pos = i;
    if (!pos) {
        comun::alerta(MARCA_LINEA);
        return;
    }
    if (!comun::hecho([&] { ventas::quitar_linea(*linea_sel, app->operador); })) return;
    // Read afresh, since `cuenta` still holds the removed line at this point.
    const util::Json quedan = ventas::cuenta(*idcuenta)["lineas"];
    if (quedan.empty())
        linea_sel.reset();
    else
        linea_sel = json::entero(quedan[std::min(*pos, quedan.size() - 1)], "id");
    pintar();
}

void VentaVista::dialogo_nombre() {
    const auto sel = _sel();
    if (!sel) return;
    const std::int64_t id = json::entero(*sel, "id");
    comun::Dialogo d(app, QStringLiteral("Nombre de la línea"));
    auto* e = new QLineEdit(json::texto(*sel, "descripcion"));
    e->setMaxLength(100);
    e->selectAll();
    d.anadir(comun::campo(QStringLiteral("Nombre en el ticket"), e));
    // When the change fails the dialogue stays open with the text as typed. Capturing by reference
    // works because `exec` does not return until the dialogue closes.
    auto guardar = [&] {
        if (!comun::hecho([&] { ventas::cambiar_nombre(id, e->text(), app->operador); })) return;
        d.accept();
        pintar();
    };
    // Enter in the field reaches the default button.
    d.boton(QStringLiteral("Cancelar"));
    d.boton(QStringLiteral("Guardar"), seguro(guardar), true);
    d.exec();
}

void VentaVista::keyPressEvent(QKeyEvent* e) {
    // In these states no key edits the ticket; the base class gets it.
    if (parcial || !cuenta || tk->isHidden()) {
        QWidget::keyPressEvent(e);
        return;
    }
    const QString t = e->text();
    const int k = e->key();
    std::function<void()> accion;
    const auto pulsar = [this](const QString& tk_) { return [this, tk_] { tecla(tk_); }; };
    if (k == Qt::Key_Delete)
        accion = [this] { anular_linea(); };
    else if (util::solo_digitos_ascii(t))
        accion = pulsar(t);
    else if (t == u"," || t == u".")
        accion = pulsar(QStringLiteral(","));
    else if (k == Qt::Key_Backspace)
        accion = pulsar(QStringLiteral("⌫"));
    else if (k == Qt::Key_Escape)
        accion = pulsar(QStringLiteral("C"));
    else if (t == u"x" || t == u"X" || t == u"*")
        accion = pulsar(QStringLiteral("X"));
    else if (t == u"+")
        accion = pulsar(QStringLiteral("+"));
    else if ((k == Qt::Key_Return || k == Qt::Key_Enter) && buffer.size() >= MIN_CODIGO &&
             util::solo_digitos_ascii(buffer))
        accion = [this] {
            // The buffer must be empty before the scan: `anadir` would otherwise take the code's
            // digits as the quantity.
            const QString codigo = buffer;
            buffer.clear();
            escanear(codigo);
        };
    if (!accion) {
        QWidget::keyPressEvent(e);
        return;
    }
    comun::hecho(accion);
}

}  // namespace tpv::ui
