// Stock control and stock movements.

#include "tpv/comercio.h"

#include <algorithm>

namespace tpv::comercio {

namespace {

// A quantity counts as covered when it is at most the stock plus this.
constexpr double TOLERANCIA_STOCK = 0.0005;

std::optional<db::Fila> fila(const QString& referencia) {
    return db::uno(QStringLiteral("SELECT * FROM productos WHERE referencia = ?"), {referencia});
}

// With a stock of 2, a quantity of 2.0004 is covered and 2.001 is not: the margin absorbs rounding
// noise below the three decimals that stock keeps.
bool cubre(const db::Fila& p, double cantidad) { return cantidad <= p["stock"].real() + TOLERANCIA_STOCK; }

}  // namespace

// "1,500" becomes "1,5" and "2,000" becomes "2". The three fixed decimals matter: the comma stops
// the loop, and without it the zero of a plain "10" would be cut as well.
QString num(double x) {
    QString t = util::num_es(x, 3);
    while (t.endsWith(u'0')) t.chop(1);
    if (t.endsWith(u',')) t.chop(1);
    return t;
}

db::Fila _producto(const QString& referencia) {
    auto p = fila(referencia);
    if (!p) throw TpvError(QStringLiteral("Ese artículo no existe"));
    // p is an optional, so its row has to be moved out explicitly to avoid a copy.
    return std::move(*p);
}

void control_stock(const QString& referencia, bool si) {
    // Called only for its error: the UPDATE would pass over an unknown code in silence.
    _producto(referencia);
    db::ejecutar(QStringLiteral("UPDATE productos SET controlstock = ? WHERE referencia = ?"), {si, referencia});
}

void venta_sin_stock(const QString& referencia, bool si) {
    _producto(referencia);
    db::ejecutar(QStringLiteral("UPDATE productos SET ventasinstock = ? WHERE referencia = ?"), {si, referencia});
}

void minimo(const QString& referencia, const util::Entrada& valor) {
    _producto(referencia);
    // Typed text is read as every stock quantity; a number below 0 counts as no minimum.
    const double* numero = std::get_if<double>(&valor);
    // A number of -2 is stored as 0, and por_pedir leaves out articles whose minimum is 0.
    const double minimo = numero ? std::max(0.0, *numero) : util::cantidad_stock(valor);
    util::comprobar_limite(minimo, util::LIMITE_STOCK_MINIMO);
    db::ejecutar(QStringLiteral("UPDATE productos SET stockmin = ? WHERE referencia = ?"), {minimo, referencia});
}

// The level is read inside the write transaction, so a sale committed meanwhile by
// another connection is never overwritten.
void entrada(const QString& referencia, double cantidad, const QString& nota, const negocio::Op& op) {
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(cantidad > 0)) throw TpvError(QStringLiteral("La cantidad que entra tiene que ser mayor que cero"));
    db::tx([&] {
        const double antes = _producto(referencia)["stock"].real();
        // The limit applies to the resulting level, not to the quantity: 5 in stock plus 2.5 is
        // tested as 7.5, and that level is what _mover receives.
        util::comprobar_limite(antes + cantidad, util::LIMITE_STOCK);
        _mover(referencia, antes + cantidad, QStringLiteral("entrada"), nota, op);
    });
}

void recuento(const QString& referencia, double contado, const negocio::Op& op) {
    // Zero is a valid count, unlike in entrada, because a shelf can turn out to be empty.
    if (!(contado >= 0)) throw TpvError(QStringLiteral("La cantidad contada no puede ser negativa"));
    util::comprobar_limite(contado, util::LIMITE_STOCK);
    _mover(referencia, contado, QStringLiteral("recuento"), std::nullopt, op);
}

// Takes the level to reach, not the change, and works out the change from the stock it reads
// itself. The new level and its record are written in one transaction, so neither exists without
// the other.
void _mover(const QString& referencia, double despues, const QString& tipo, const std::optional<QString>& nota,
            const negocio::Op& op) {
    db::tx([&] {
        const double antes = _producto(referencia)["stock"].real();
        const double nuevo = util::redondear(despues, 3);
        // Recording an entry or a count also switches stock control on for the article.
        db::ejecutar(QStringLiteral("UPDATE productos SET stock = ?, controlstock = 1 WHERE referencia = ?"),
                     {nuevo, referencia});
        const QString limpia = util::cortar(util::recortar(nota.value_or(QString())), 200);
        // The change keeps its sign: counting 8 where 10 were recorded stores -2. A missing user
        // and a blank note are stored as null, not as empty text.
        db::ejecutar(QStringLiteral("INSERT INTO tpv_movimiento_stock "
                                    "(referencia, tipo, cantidad, antes, despues, nick, nota) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {referencia, tipo, util::redondear(despues - antes, 3), antes, nuevo,
                      op && !op->usuario.isEmpty() ? db::Valor(op->usuario) : db::Valor(),
                      limpia.isEmpty() ? db::Valor() : db::Valor(limpia)});
    });
}

// Opens no transaction of its own: when a later article is refused, the earlier ones have already
// been reduced, so the caller must hold the transaction that undoes them.
void vender(const Cantidades& cantidades) {
    for (const auto& [referencia, cantidad] : cantidades) {
        const auto p = fila(referencia);
        // Unknown codes and articles without stock control are passed over without an error.
        if (!p || (*p)["controlstock"].entero() == 0) continue;
        // An article marked for sale without stock skips this test, so its level may go below
        // zero.
        if ((*p)["ventasinstock"].entero() == 0 && !cubre(*p, cantidad))
            throw TpvError(QStringLiteral("No queda stock de ") + (*p)["descripcion"].texto() +
                           QStringLiteral(" (quedan ") + num((*p)["stock"].real()) +
                           QStringLiteral("). Da entrada a la mercancía o marca «vender sin stock»."));
        // Subtracts in the database from the current level, and rounds so that 0.3 - 0.1 stays 0.2
        // and does not become 0.19999999999999998.
        db::ejecutar(QStringLiteral("UPDATE productos SET stock = ROUND(stock - ?, 3) WHERE referencia = ?"),
                     {cantidad, referencia});
    }
}

// The condition on controlstock mirrors the one in vender: an article that is not controlled had
// nothing subtracted, so nothing is added back.
void devolver(const Cantidades& cantidades) {
    for (const auto& [referencia, cantidad] : cantidades)
        db::ejecutar(QStringLiteral("UPDATE productos SET stock = ROUND(stock + ?, 3) "
                                    "WHERE referencia = ? AND controlstock = 1"),
                     {cantidad, referencia});
}

std::optional<QString> aviso_linea(const QString& referencia, double cantidad) {
    const auto p = fila(referencia);
    // The same conditions under which vender would refuse, but here they only yield a text, so a
    // line can be added with a warning.
    if (!p || (*p)["controlstock"].entero() == 0 || (*p)["ventasinstock"].entero() == 1 || cubre(*p, cantidad))
        return std::nullopt;
    return QStringLiteral("Ojo: de «") + (*p)["descripcion"].texto() + QStringLiteral("» solo quedan ") +
           num((*p)["stock"].real());
}

db::Filas por_pedir() {
    // Reaching the minimum is enough: with a minimum of 5, a stock of 5 is already listed.
    return db::todos(QStringLiteral("SELECT * FROM productos WHERE controlstock = 1 AND sevende = 1 AND stockmin > 0 "
                                    "AND stock <= stockmin ORDER BY descripcion"));
}

db::Filas movimientos(int limite) {
    // The product's name is found as `producto` finds it (with its tax row); else the code stands in.
    return db::todos(QStringLiteral("SELECT m.*, COALESCE(p.descripcion, m.referencia) AS descripcion "
                                    "FROM tpv_movimiento_stock m LEFT JOIN "
                                    "(productos p JOIN impuestos i ON i.codimpuesto = p.codimpuesto) "
                                    "ON p.referencia = m.referencia ORDER BY m.id DESC LIMIT ?"),
                     {limite});
}

}  // namespace tpv::comercio
