// Line notes, serving, diners and order note of a ticket, and the bill split.
#include "tpv/hosteleria.h"

#include "tpv/ventas.h"

#include <cmath>

namespace tpv::hosteleria {

namespace {

// No value or blanks give the empty text; otherwise trimmed and cut to MAX_NOTA.
QString normalizar(const std::optional<QString>& nota) {
    // Trimming comes before cutting, so leading blanks do not use up part of the 500 characters.
    return util::cortar(util::recortar(nota.value_or(QString())), MAX_NOTA);
}

// An emptied note is stored as NULL, so having no note has one form in the columns written here.
db::Valor nulo_si_vacia(const QString& nota) { return nota.isEmpty() ? db::Valor() : db::Valor(nota); }

// "Mesa 3 · 2 x Entrecot", for the audit log.
QString detalle_linea(const db::Fila& l, const db::Fila& c) {
    return ventas::nombre_cuenta(c) + QStringLiteral(" · ") + util::cant_es(l["cantidad"].real()) +
           QStringLiteral(" x ") + l["descripcion"].texto();
}

}  // namespace

void nota_linea(std::int64_t idlinea, const std::optional<QString>& nota, const Op& op) {
    _exigir();
    db::tx([&] {
        const auto [l, c] = _linea_de_cuenta(idlinea);
        // enviar picks up unsent lines only, so a note changed after that would be stored without
        // reaching the kitchen.
        if (l["enviada"].entero() != 0) throw TpvError(QStringLiteral("La comanda ya se envió"));
        const QString n = normalizar(nota);
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET nota_cocina = ? WHERE id = ?"),
                     {nulo_si_vacia(n), idlinea});
        // Clearing a note is logged too, with nothing after "Nota: ".
        negocio::anotar(QStringLiteral("hosteleria-nota"), detalle_linea(l, c) + QStringLiteral(" · Nota: ") + n,
                        std::nullopt, op);
    });
}

void servir(std::int64_t idlinea, const Op& op) {
    _exigir();
    db::tx([&] {
        const auto [l, c] = _linea_de_cuenta(idlinea);
        // Receipt-only lines (destino "ticket") get no order from enviar, so they can be served
        // unsent; a "cocina" or "barra" line with enviada at 0 is refused.
        if (l["enviada"].entero() == 0 && l["destino"].texto() != u"ticket")
            throw TpvError(QStringLiteral("Envía primero la comanda"));
        // The first serving time stays; an empty one counts as never served.
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET servida = COALESCE(NULLIF(servida, ''), ?) "
                                    "WHERE id = ?"),
                     {ventas::_ahora(), idlinea});
        // Serving a line again keeps its time but still adds an entry to the log.
        negocio::anotar(QStringLiteral("hosteleria-servir"), detalle_linea(l, c), std::nullopt, op);
    });
}

void datos(std::int64_t idcuenta, const util::Entrada& comensales, const std::optional<QString>& nota,
           const negocio::Operador& op) {
    _exigir();
    const QString* texto = std::get_if<QString>(&comensales);
    const bool vacio = std::holds_alternative<std::monostate>(comensales) || (texto && texto->isEmpty());
    // No value and empty text both mean 0 diners. Input that gives no whole number becomes -1,
    // which the range check below turns into the same refusal as 1000.
    const long long n = vacio ? 0 : util::entero(comensales).value_or(-1);
    if (n < 0 || n > 999) throw TpvError(QStringLiteral("Comensales no válidos"));
    db::tx([&] {
        const db::Fila c = ventas::_cuenta_abierta(idcuenta);
        const QString nueva = normalizar(nota);
        // Once a line has been sent, the note may only be passed back unchanged, which still lets
        // the diners and the waiter be updated. A missing note counts as an empty one and not as
        // "keep it", so callers must hand over the current text. Receipt-only lines count as well,
        // since enviar marks them sent.
        if (nueva != c["nota_cocina"].texto() &&
            db::uno(QStringLiteral("SELECT 1 FROM tpv_cuenta_linea WHERE idcuenta = ? AND enviada = 1"), {idcuenta}))
            throw TpvError(QStringLiteral("La comanda ya se envió; no se puede cambiar su nota"));
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta SET comensales = ?, responsable = ?, nota_cocina = ? "
                                    "WHERE id = ?"),
                     {n, ventas::_usuario(op), nulo_si_vacia(nueva), idcuenta});
        negocio::anotar(QStringLiteral("hosteleria-datos"),
                        ventas::nombre_cuenta(c) + QStringLiteral(" · ") + QString::number(n) +
                            QStringLiteral(" comensales · Responsable: ") + op.nombre,
                        std::nullopt, op);
    });
}

// The conditions on the total are written negated so that a NaN, which fails every comparison, is
// refused as well.
std::vector<double> partes(double total, long long personas) {
    // Past 9e16 euros the cents no longer fit a whole number.
    if (personas < 2 || personas > 100 || !(total >= 0) || !(total < 9e16))
        throw TpvError(QStringLiteral("Número de personas no válido (de 2 a 100)"));
    // Whole cents, an exact half to the even cent.
    const long long centimos = static_cast<long long>(std::nearbyint(total * 100));
    // The remainder is always smaller than the number of persons, so one extra cent for each of
    // the first ones uses it up. 10.00 among 3 is 1000 cents: base 333 and remainder 1, giving
    // 3.34, 3.33 and 3.33. With 0.02 among 3 the base is 0 and the last person pays nothing.
    const long long base = centimos / personas;
    const long long resto = centimos % personas;
    std::vector<double> r;
    r.reserve(static_cast<std::size_t>(personas));
    // The sharing is done in whole cents and each part is divided by 100 only at the end, so no
    // rounding error builds up between the parts.
    for (long long i = 0; i < personas; ++i) r.push_back(static_cast<double>(base + (i < resto ? 1 : 0)) / 100);
    return r;
}

}  // namespace tpv::hosteleria
