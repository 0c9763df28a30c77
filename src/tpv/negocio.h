#pragma once
// Business services: the business record and type, users and sign-in,
// employees and professionals, the audit log and the catalogue.

#include "tpv/db.h"
#include "tpv/util.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tpv::negocio {

// --- shared pieces -------------------------------------------------------------

// Cleans a typed text: HTML character references decoded once, blanks trimmed,
// cut to `maximo` code points.
QString _texto(const std::optional<QString>& v, qsizetype maximo);

// Tables that hand out codes; the table and column names are fixed here.
enum class TablaCodigo { Agentes, Familias, Productos };
// The next free code: row count plus one, stepped up past codes already taken.
QString _siguiente(TablaCodigo tabla);

// --- business type and record ----------------------------------------------------

using Etiquetas = std::vector<std::pair<QString, QString>>;  // key → label, in order
const Etiquetas& TIPOS();
const Etiquetas& DESTINOS();
inline constexpr const char* IVA_DEFECTO = "IVA21";
inline constexpr const char* CODCLIENTE_CONTADO = "1";

bool instalado();
QString tipo();
bool es_hosteleria();
bool es_comercio();

// --- operator ----------------------------------------------------------------------

// The signed-in user, built at sign-in and passed to operations that must be audited.
struct Operador {
    QString usuario;
    QString nombre;
    bool admin = false;  // owner or manager
    bool dueno = false;  // owner only
    std::optional<QString> codagente;
};
using Op = std::optional<Operador>;

bool es_admin(const Op& op);
// The name of a user, whether active or not; the nick itself when unknown.
QString nombre_de(const std::optional<QString>& nick);
// The name of a professional; empty when unknown.
QString nombre_agente(const std::optional<QString>& codagente);

// --- audit log -------------------------------------------------------------------------

// Appends one entry inside the caller's transaction, if any.
void anotar(const QString& accion, const QString& detalle, std::optional<double> importe, const Op& op);

// --- catalogue -----------------------------------------------------------------------------

// A product row (every column of productos) plus `iva`, its tax rate; also withdrawn ones.
std::optional<db::Fila> producto(const QString& referencia);

}  // namespace tpv::negocio
