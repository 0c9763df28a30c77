#pragma once
// Bars and restaurants: table states and the room overview, kitchen and bar
// orders, line notes, serving, diners, the bill split and moving a line to
// another table. The tickets themselves belong to ventas.

#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/util.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tpv::hosteleria {

using negocio::Op;

// --- table states and the room (hosteleria.cpp) ----------------------------------------

// Refuses unless the business is a bar or a restaurant.
void _exigir();

// What a table shows, computed from the open ticket that sits on it.
struct Estado {
    QString estado;  // "Libre", "Abierta sin consumiciones", "Pendiente de servir", "Pendiente de cobro"
    double total = 0.0;
    std::optional<std::int64_t> segundos;      // since the ticket was opened, never below 0
    std::optional<QString> responsable;        // display name of the waiter in charge
    std::optional<std::int64_t> comensales;
};
// The state of a ticket's table; none or 0 is a free table.
Estado _estado(std::optional<std::int64_t> idcuenta);

// A table of the room with the open, non-parked ticket on it (none when free) and its state.
struct MesaSala : negocio::Mesa, Estado {
    std::optional<std::int64_t> idcuenta;
};
struct ZonaSala {
    std::int64_t id = 0;
    QString nombre;
    std::int64_t orden = 0;
    std::vector<MesaSala> mesas;
};
// Zones and tables in display order, whatever the business type.
std::vector<ZonaSala> sala();

// A line and its ticket (line row, ticket row); refuses a missing line and a missing,
// charged or parked ticket.
std::pair<db::Fila, db::Fila> _linea_de_cuenta(std::int64_t idlinea);

// --- kitchen and bar orders, moving lines (hosteleria_comandas.cpp) --------------------------

// The text of an order line: the description, then " · " and the note when there is one.
QString _texto_comanda(const QString& descripcion, const QString& nota);

// Queues one order per destination ("cocina", then "barra", in the order their first lines
// come) for the lines not yet sent and marks every unsent line sent; returns the orders queued.
int enviar(std::int64_t idcuenta);

// Moves a line to the ticket of another table, with a transfer order when it was already sent.
void trasladar(std::int64_t idlinea, std::optional<std::int64_t> idmesa, const Op& op);

// --- notes, serving, diners and the split (hosteleria_mesa.cpp) --------------------------

inline constexpr int MAX_NOTA = 500;

// The kitchen note of a line not yet sent; empty clears it.
void nota_linea(std::int64_t idlinea, const std::optional<QString>& nota, const Op& op);
// Marks a line served; its first serving time stays.
void servir(std::int64_t idlinea, const Op& op);
// Diners (0 to 999) and order note of a ticket; the operator becomes its waiter in charge.
void datos(std::int64_t idcuenta, const util::Entrada& comensales, const std::optional<QString>& nota,
           const negocio::Operador& op);
// `total` split among 2 to 100 persons in whole cents adding up to the total rounded to cents;
// the first ones carry the odd cents.
std::vector<double> partes(double total, long long personas);

}  // namespace tpv::hosteleria
