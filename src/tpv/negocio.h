#pragma once
// Business services: the business record and type, users and sign-in,
// employees and professionals, the audit log and the catalogue.

#include "tpv/db.h"
#include "tpv/util.h"

#include <QString>

#include <cstdint>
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

// --- catalogue, premises, pictures, example data, installation ---

// Taxes (codimpuesto, descripcion, iva), highest rate first.
db::Filas impuestos();
// Every category (codfamilia, descripcion, imagen, madre, destino), by name in code-point order.
db::Filas familias();
// Products on sale: every column of productos plus `iva`, by name in code-point order.
db::Filas productos();
// A product row (every column of productos) plus `iva`, its tax rate; also withdrawn ones.
std::optional<db::Fila> producto(const QString& referencia);

// Categories. `destino` is a key of DESTINOS; an absent or empty `madre` means top level.
QString crear_familia(const QString& descripcion, const QString& destino = QStringLiteral("ticket"),
                      const std::optional<QString>& madre = std::nullopt);
void renombrar_familia(const QString& codfamilia, const QString& descripcion);
void destino_familia(const QString& codfamilia, const QString& destino);
// Only while it has no subcategory and no product on sale; withdrawn products lose the category.
void borrar_familia(const QString& codfamilia);

// Products. `pvp` is an amount with VAT, typed text ("12,5") or a number; an absent or empty
// `codfamilia` means no category.
QString crear_producto(const QString& descripcion, const std::optional<QString>& codfamilia,
                       const QString& codimpuesto, const util::Entrada& pvp);
void editar_producto(const QString& referencia, const QString& descripcion,
                     const std::optional<QString>& codfamilia, const QString& codimpuesto);
void cambiar_precio(const QString& referencia, const util::Entrada& pvp);
// 5 to 480 minutes makes the product a bookable service; absent clears both.
void guardar_duracion(const QString& referencia, std::optional<int> minutos);
// Withdraws the product from sale, for good.
void borrar_producto(const QString& referencia);

// Zones and their tables, in display order.
struct Mesa {
    std::int64_t id = 0;
    std::int64_t idzona = 0;
    QString nombre;
    std::int64_t orden = 0;
};
struct Zona {
    std::int64_t id = 0;
    QString nombre;
    std::int64_t orden = 0;
    std::vector<Mesa> mesas;
};
std::vector<Zona> zonas();
std::int64_t crear_zona(const QString& nombre);
// Only while the zone has no tables.
void borrar_zona(std::int64_t idzona);
std::int64_t crear_mesa(std::int64_t idzona, const QString& nombre);
// Only while no ticket, open or charged, names the table.
void borrar_mesa(std::int64_t idmesa);

// Pictures. A reference is "asset:" + a path below the assets folder, or a file path.
// The reference of the example picture shipped for a name, when there is one.
std::optional<QString> imagen_ejemplo(const QString& descripcion);
// The file a reference points to; absent for none, and for any file outside the assets
// folder and the data folder's "imagenes" folder.
std::optional<QString> ruta_imagen(const std::optional<QString>& valor);
// `tabla` is "familias" or "productos"; an absent `ruta` removes the picture.
void guardar_imagen(const QString& tabla, const QString& codigo, const std::optional<QString>& ruta);

}  // namespace tpv::negocio
