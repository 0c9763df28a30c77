#pragma once
// Hair-salon agenda: appointments per professional, their day list, the
// overlap rule, and the step from an appointment to its ticket.

#include "tpv/db.h"
#include "tpv/util.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tpv::citas {

// An appointment as the agenda dialog hands it in; every field may be absent.
struct DatosCita {
    util::Entrada id{};                    // the appointment to change; absent, "" or 0 for a new one
    std::optional<QString> inicio{};       // "yyyy-MM-dd HH:mm:ss", the seconds may be left out
    util::Entrada duracion{};              // minutes, 5 to 480; absent, "" or 0 give 30
    std::optional<QString> codagente{};    // the professional; absent or "" for nobody
    std::optional<QString> nombre_cliente{};
    std::optional<QString> telefono{};
    std::optional<QString> referencia{};   // the service; absent or "" for none
};

inline constexpr long long DURACION_DEFECTO = 30;
inline constexpr long long DURACION_MIN = 5;
inline constexpr long long DURACION_MAX = 480;

// The start of an appointment, with or without seconds, blanks around allowed; a naive
// wall-clock time. "Fecha u hora no válida" otherwise.
QDateTime _inicio(const QString& texto);
// Every appointment of the day "yyyy-MM-dd" that is not cancelled, earliest first.
db::Filas citas_del_dia(const QString& ymd);
// Creates or changes an appointment; refuses a time at which its professional already has a
// pending one. Returns its id.
std::int64_t guardar_cita(const DatosCita& d);

// Cancels a pending appointment; anything else is left as it is.
void anular_cita(std::int64_t idcita);
// The deposit awaited by Bizum has been received; it is counted when the ticket is charged.
void marcar_pagada(std::int64_t idcita);
// Cancels an appointment whatever its state.
void cancelar(std::int64_t idcita);
// The ticket of a pending appointment: the open one it already has, or a new one holding its
// service signed by its professional.
std::int64_t cita_a_cuenta(std::int64_t idcita);

}  // namespace tpv::citas
