// Appointments: day list, saving with the overlap rule, actions and the ticket of an appointment.
#include "tpv/citas.h"

#include "tpv/ventas.h"

#include <stdexcept>

namespace tpv::citas {

namespace {

// Absent, "" and 0 all count as not given. Text made only of blanks does not, and is left for the
// reader of each field to judge.
bool vacio(const util::Entrada& v) {
    const QString* t = std::get_if<QString>(&v);
    const double* d = std::get_if<double>(&v);
    return std::holds_alternative<std::monostate>(v) || (t && t->isEmpty()) || (d && *d == 0);
}

// Turns "" into none, so that the code after it has a single form of "nobody" or "no service" to
// test and to store.
std::optional<QString> con_texto(const std::optional<QString>& v) {
    return v && !v->isEmpty() ? v : std::nullopt;
}

// The id of the appointment to change, checked; none for a new one.
std::optional<std::int64_t> cita_a_cambiar(const util::Entrada& id) {
    if (vacio(id)) return std::nullopt;
    const auto v = util::entero(id);
    if (!v) throw std::invalid_argument("Identificador de cita no válido");
    // An UPDATE on an unknown id would change no row and report nothing, and guardar_cita would
    // return the id as if it had saved.
    if (!db::uno(QStringLiteral("SELECT 1 FROM tpv_cita WHERE id = ?"), {*v}))
        throw TpvError(QStringLiteral("Esa cita no existe"));
    return *v;
}

long long duracion(const util::Entrada& v) {
    // Text that cannot be read as a whole number becomes 0, which is below the minimum, so it
    // meets the same refusal as 4 or 481. Only a missing value gets the default.
    const long long minutos = vacio(v) ? DURACION_DEFECTO : util::entero(v).value_or(0);
    if (minutos < DURACION_MIN || minutos > DURACION_MAX) throw TpvError(QStringLiteral("Duración no válida"));
    return minutos;
}

// Refuses when the professional has a pending appointment overlapping [inicio, fin). No
// appointment lasts a day, so any that meets it starts after the day before began: one that
// starts late and runs past midnight counts on the next day too.
void comprobar_hueco(const QString& codagente, const QDateTime& inicio, const QDateTime& fin,
                     std::optional<std::int64_t> id) {
    // For an appointment from 10:00 to 10:30 this fetches starts from 00:00 of the day before up
    // to, but not including, 10:30. The loop then does the exact test. Raising DURACION_MAX beyond
    // a day would make this window too short.
    const db::Filas cerca = db::todos(
        QStringLiteral("SELECT id, inicio, duracion FROM tpv_cita WHERE codagente = ? AND estado = 'pendiente' "
                       "AND inicio >= ? AND inicio < ? ORDER BY inicio"),
        {codagente, util::texto_fecha(inicio.addDays(-1)) + QStringLiteral(" 00:00:00"), util::texto_hora(fin)});
    for (const db::Fila& c : cerca) {
        const auto su_inicio = util::leer_fecha_hora(c["inicio"].texto());
        // Stops the saving instead of skipping the row, since an unreadable start could hide an
        // overlap.
        if (!su_inicio) throw std::runtime_error("Inicio de cita no válido: " + c["inicio"].texto().toStdString());
        const QDateTime su_fin = su_inicio->addSecs(c["duracion"].entero() * 60);
        // Both comparisons are strict, so appointments may touch: with 10:00 to 10:30 taken, 10:30
        // is free and 10:15 is refused. The appointment being changed is left out, or it would
        // collide with its own old time; for a new one id is none and no row is left out.
        if (c["id"].entero_o_nulo() != id && *su_inicio < fin && inicio < su_fin)
            throw TpvError(QStringLiteral("Ese profesional ya tiene una cita a esa hora"));
    }
}

}  // namespace

QDateTime _inicio(const QString& texto) {
    const auto t = util::leer_fecha_hora(util::recortar(texto), true);
    if (!t) throw TpvError(QStringLiteral("Fecha u hora no válida"));
    return *t;
}

db::Filas citas_del_dia(const QString& ymd) {
    if (!util::leer_fecha(ymd).isValid()) throw TpvError(QStringLiteral("Fecha no válida"));
    // Goes by the start alone: an appointment that began the evening before and runs past midnight
    // belongs to the previous day's list.
    return db::todos(QStringLiteral("SELECT * FROM tpv_cita WHERE inicio BETWEEN ? AND ? AND estado != 'anulada' "
                                    "ORDER BY inicio"),
                     {ymd + QStringLiteral(" 00:00:00"), ymd + QStringLiteral(" 23:59:59")});
}

std::int64_t guardar_cita(const DatosCita& d) {
    // All input is checked before the transaction opens, so a refused field never starts a write.
    const auto id = cita_a_cambiar(d.id);
    const QString nombre = util::recortar(d.nombre_cliente.value_or(QString()));
    if (nombre.isEmpty()) throw TpvError(QStringLiteral("Indica el nombre del cliente"));
    const QDateTime inicio = _inicio(d.inicio.value_or(QString()));
    const long long minutos = duracion(d.duracion);
    const auto codagente = con_texto(d.codagente);
    const QDateTime fin = inicio.addSecs(minutos * 60);
    // The overlap test and the write share one transaction; apart, another booking could take the
    // slot between them.
    return db::tx([&]() -> std::int64_t {
        // Appointments without a professional never block one another.
        if (codagente) comprobar_hueco(*codagente, inicio, fin, id);
        // The order must match the column lists of both statements below. Neither writes estado or
        // pago_estado, so changing an appointment keeps its state and its payment.
        const std::vector<db::Valor> valores = {util::texto_hora(inicio), minutos, codagente,
                                                util::cortar(nombre, 100),
                                                util::cortar(d.telefono.value_or(QString()), 30),
                                                con_texto(d.referencia)};
        if (!id)
            return db::ejecutar(QStringLiteral("INSERT INTO tpv_cita (inicio, duracion, codagente, nombre_cliente, "
                                               "telefono, referencia) VALUES (?, ?, ?, ?, ?, ?)"),
                                valores);
        std::vector<db::Valor> con_id = valores;
        // The id goes last because it fills the placeholder of the WHERE.
        con_id.emplace_back(*id);
        db::ejecutar(QStringLiteral("UPDATE tpv_cita SET inicio = ?, duracion = ?, codagente = ?, nombre_cliente = ?, "
                                    "telefono = ?, referencia = ? WHERE id = ?"),
                     con_id);
        return *id;
    });
}

void anular_cita(std::int64_t idcita) {
    // The state is tested in the statement itself, so no separate read can go stale; when no row
    // matches, nothing happens and no error is raised.
    db::ejecutar(QStringLiteral("UPDATE tpv_cita SET estado = 'anulada' WHERE id = ? AND estado = 'pendiente'"),
                 {idcita});
}

void marcar_pagada(std::int64_t idcita) {
    // Repeating the call is harmless, because a deposit already marked no longer matches.
    db::ejecutar(QStringLiteral("UPDATE tpv_cita SET pago_estado = 'pagado' WHERE id = ? AND pago_estado = 'pendiente'"),
                 {idcita});
}

void cancelar(std::int64_t idcita) {
    db::ejecutar(QStringLiteral("UPDATE tpv_cita SET estado = 'anulada' WHERE id = ?"), {idcita});
}

std::int64_t cita_a_cuenta(std::int64_t idcita) {
    // One transaction covers the search for an open ticket, the opening and the first line, so a
    // line that fails does not leave an empty ticket behind.
    return db::tx([&]() -> std::int64_t {
        const auto cita = db::uno(QStringLiteral("SELECT * FROM tpv_cita WHERE id = ?"), {idcita});
        // Tested before looking for a ticket, so an appointment that is no longer pending is
        // refused even if its ticket is still open.
        if (!cita || (*cita)["estado"].texto() != u"pendiente")
            throw TpvError(QStringLiteral("Esa cita no está pendiente"));
        // One open ticket per appointment: a second call finds the first one's.
        if (const auto abierta =
                db::uno(QStringLiteral("SELECT id FROM tpv_cuenta WHERE idcita = ? AND abierta = 1"), {idcita}))
            return (*abierta)[0].entero();
        const std::int64_t idcuenta = ventas::abrir_cuenta(idcita);
        // An appointment without a service still gets its ticket, only with no line on it.
        const QString referencia = (*cita)["referencia"].texto();
        if (!referencia.isEmpty())
            ventas::anadir_linea(idcuenta, referencia, 1, (*cita)["codagente"].texto_o_nulo());
        return idcuenta;
    });
}

}  // namespace tpv::citas
