#include "tpv/comercio.h"

namespace tpv::comercio {

namespace {
// A quantity counts as covered when it is at most the stock plus this.
constexpr double TOLERANCIA_STOCK = 0.0005;
}  // namespace

QString num(double x) {
    QString t = util::num_es(x, 3);
    while (t.endsWith(u'0')) t.chop(1);
    if (t.endsWith(u',')) t.chop(1);
    return t;
}

void vender(const Cantidades& cantidades) {
    for (const auto& [referencia, cantidad] : cantidades) {
        const auto p = db::uno(QStringLiteral("SELECT * FROM productos WHERE referencia = ?"), {referencia});
        if (!p || (*p)["controlstock"].entero() == 0) continue;
        const double stock = (*p)["stock"].real();
        if ((*p)["ventasinstock"].entero() == 0 && cantidad > stock + TOLERANCIA_STOCK)
            throw TpvError(QStringLiteral("No queda stock de ") + (*p)["descripcion"].texto() +
                           QStringLiteral(" (quedan ") + num(stock) +
                           QStringLiteral("). Da entrada a la mercancía o marca «vender sin stock»."));
        db::ejecutar(QStringLiteral("UPDATE productos SET stock = ROUND(stock - ?, 3) WHERE referencia = ?"),
                     {cantidad, referencia});
    }
}

void devolver(const Cantidades& cantidades) {
    for (const auto& [referencia, cantidad] : cantidades)
        db::ejecutar(QStringLiteral("UPDATE productos SET stock = ROUND(stock + ?, 3) "
                                    "WHERE referencia = ? AND controlstock = 1"),
                     {cantidad, referencia});
}

}  // namespace tpv::comercio
