// Barcodes, scale labels and scanning.

#include "tpv/comercio.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <cmath>

namespace tpv::comercio {

namespace {

// Checks and stores the codes a product can be found by, and turns a code read at the till into a
// ticket line. Barcodes are trimmed and upper-cased alike on saving and on lookup, so typed case
// makes no difference. A lookup first decides by shape and stored prefix whether the code is a
// scale label, and only otherwise searches the barcodes. Scanning then adds the line through
// ventas, unless the product has to be weighed first.
QString normalizar(const QString& codigo) { return util::recortar(codigo).toUpper(); }

// Label: prefix, scale code at positions 3 to 7, value at 8 to 12, check digit.
std::optional<Articulo> leer_etiqueta(const QString& c) {
    if (!util::ean_valido(c)) return std::nullopt;
    const auto p = db::uno(QStringLiteral("SELECT referencia, pvp FROM productos WHERE codbalanza = ? AND sevende = 1"),
                           {c.mid(2, 5)});
    if (!p) return std::nullopt;
    // With 211234501250 plus its check digit, the scale code is 12345 and the value 1250. The
    // positions stay fixed even when the prefix has one digit.
    const long long valor = util::leer_entero(c.mid(7, 5)).value_or(0);
    if (valor == 0) return std::nullopt;
    const QString referencia = (*p)["referencia"].texto();
    // Every stored format other than "precio" reads as grams, so 1250 becomes 1.25 kg at the
    // product's own price.
    if (db::leer(db::clave::balanza_formato) != u"precio")
        return Articulo{referencia, static_cast<double>(valor) / 1000.0, std::nullopt, false, true};

    const double pvp = (*p)["pvp"].real();
    // The price divides the label's amount below, so zero, negative and NaN are all turned away
    // here.
    if (!(pvp > 0)) return std::nullopt;
    const double euros = static_cast<double>(valor) / 100.0;
    const double kilos = util::redondear(euros / pvp, 3);
    // Less than half a gram leaves nothing to sell and no price to force.
    if (!std::isfinite(kilos) || kilos <= 0) return std::nullopt;
    // Rounding the kilos shifts the total, so the unit price is worked back from them: 5.00 at
    // 12.99 gives 0.385 kg, and 5.00 / 0.385 forces 12.987, which multiplies back to 5.00.
    const double forzado = util::redondear(euros / kilos, 4);
    if (!std::isfinite(forzado)) return std::nullopt;
    return Articulo{referencia, kilos, forzado, false, true};
}

}  // namespace

void guardar_codigo(const QString& referencia, const QString& codigo) {
    const QString c = normalizar(codigo);
    static const QRegularExpression permitido(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9-]{3,30}")));
    if (!c.isEmpty() && !permitido.match(c).hasMatch())
        throw TpvError(QStringLiteral("El código de barras solo puede tener letras, números y guiones"));
    // Digit-only codes of other lengths, such as 10, are accepted without a check digit.
    if ((c.size() == 8 || c.size() == 12 || c.size() == 13) && util::solo_digitos_ascii(c) && !util::ean_valido(c))
        throw TpvError(QStringLiteral("El código ") + c +
                       QStringLiteral(" no es válido: revisa el último dígito (control)"));
    if (!c.isEmpty()) {
        // Withdrawn products count as owners too, while the product itself is left out so that
        // saving it unchanged passes.
        const auto otro = db::uno(QStringLiteral("SELECT descripcion FROM productos "
                                                 "WHERE codbarras = ? AND referencia <> ?"),
                                  {c, referencia});
        if (otro)
            throw TpvError(QStringLiteral("El código ") + c + QStringLiteral(" ya es de «") + (*otro)[0].texto() +
                           QStringLiteral("»"));
    }
    db::ejecutar(QStringLiteral("UPDATE productos SET codbarras = ? WHERE referencia = ?"),
                 {c.isEmpty() ? db::Valor() : db::Valor(c), referencia});
}

void guardar_peso(const QString& referencia, bool peso, const QString& codbalanza) {
    const QString c = util::recortar(codbalanza);
    // The code is kept as text because leading zeros count: "00042" is valid, "42" is not.
    if (!c.isEmpty() && !(c.size() == 5 && util::solo_digitos_ascii(c)))
        throw TpvError(QStringLiteral("El código de balanza son 5 cifras (el que tiene el artículo en la balanza)"));
    if (!c.isEmpty() &&
        db::uno(QStringLiteral("SELECT 1 FROM productos WHERE codbalanza = ? AND referencia <> ?"), {c, referencia}))
        throw TpvError(QStringLiteral("Ese código de balanza ya lo tiene otro artículo"));
    db::ejecutar(QStringLiteral("UPDATE productos SET peso = ?, codbalanza = ? WHERE referencia = ?"),
                 {peso, c.isEmpty() ? db::Valor() : db::Valor(c), referencia});
}

void guardar_balanza(const QString& prefijo, const QString& formato) {
    const QString p = util::recortar(prefijo);
    static const QRegularExpression cifras(QStringLiteral("^[0-9]{1,2}$"));
    if (!cifras.match(p).hasMatch())
        throw TpvError("El prefijo de las etiquetas de balanza son 1 o 2 cifras (normalmente 2)");
    if (formato != u"peso" && formato != u"precio")
        throw TpvError("Las etiquetas de balanza llevan el peso o el importe");
    // Reading a label depends on both settings, so a half-saved pair would misread its value.
    db::tx([&] {
        db::guardar(db::clave::balanza_prefijo, p);
        db::guardar(db::clave::balanza_formato, formato);
    });
}

std::optional<Articulo> buscar_codigo(const QString& codigo) {
    const QString c = normalizar(codigo);
    // An empty prefix turns label reading off, and 13-digit codes are then looked up as barcodes.
    const QString prefijo = db::leer(db::clave::balanza_prefijo);
    // A code shaped like a label is read only as a label, never as a barcode.
    if (c.size() == 13 && util::solo_digitos_ascii(c) && !prefijo.isEmpty() && c.startsWith(prefijo))
        return leer_etiqueta(c);
    const auto p =
        db::uno(QStringLiteral("SELECT referencia, peso FROM productos WHERE codbarras = ? AND sevende = 1"), {c});
    if (!p) return std::nullopt;
    return Articulo{(*p)["referencia"].texto(), 1.0, std::nullopt, (*p)["peso"].entero() == 1, false};
}

Escaneo escanear(std::int64_t idcuenta, const QString& codigo, const std::optional<QString>& codagente) {
    const auto a = buscar_codigo(codigo);
    if (!a) throw TpvError(QStringLiteral("Código no encontrado: ") + util::cortar(util::recortar(codigo), 30));
    if (a->pesar) return Escaneo{a->referencia, std::nullopt, std::nullopt};
    // The last argument is false for a label, which keeps its line separate.
    const std::int64_t idlinea =
        ventas::anadir_linea(idcuenta, a->referencia, a->cantidad, codagente, a->pvp, !a->etiqueta);
    return Escaneo{std::nullopt, idlinea, aviso_linea(a->referencia, a->cantidad)};
}

}  // namespace tpv::comercio
