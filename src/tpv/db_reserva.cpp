// The one rule for claims on rows being sent (print rows, VeriFactu batches).
#include "tpv/db.h"

#include "tpv/util.h"

#include <QDateTime>

namespace tpv::db {

namespace {
// Fixed width and UTC, so that claims compare as text in time order.
QString instante(const QDateTime& t) { return util::texto_con_huso(t.toUTC()); }
}  // namespace

Reserva::Reserva(std::chrono::seconds vida) {
    const QDateTime ahora = util::ahora();
    ahora_ = instante(ahora);
    vencida_ = instante(ahora.addSecs(-vida.count()));
}

const QString& Reserva::libre() {
    // Run out: at or before `vencida`, after now, or not a UTC instant of this form at all.
    static const QString condicion = QStringLiteral(
        "(reservado IS NULL OR reservado NOT GLOB "
        "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]+00:00' "
        "OR reservado <= ? OR reservado > ?)");
    return condicion;
}

std::vector<Valor> con_reserva(std::vector<Valor> antes, const Reserva& r) {
    for (Valor& v : r.valores()) antes.push_back(std::move(v));
    return antes;
}

}  // namespace tpv::db
