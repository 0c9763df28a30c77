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
// HTML 5 character references decoded once, as a browser reads text: named ones
// (the legacy ones also without ";", longest name first) and numeric ones.
QString _referencias_html(const QString& s);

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

// The VAT rates the installation creates, in this order.
struct Impuesto {
    QString codimpuesto;
    QString descripcion;
    double iva;  // percentage
};
const std::vector<Impuesto>& IMPUESTOS();

bool instalado();
QString tipo();
bool es_hosteleria();
bool es_comercio();

// The business data as typed; an absent field counts as empty.
struct DatosNegocio {
    std::optional<QString> nombre{};  // fiscal name
    std::optional<QString> cifnif{};
    std::optional<QString> direccion{};
    std::optional<QString> codpostal{};
    std::optional<QString> ciudad{};
    std::optional<QString> telefono{};
};
// Row 1 of empresa with all its columns; without that row, the seven text
// columns (nombre, nombrecorto, cifnif, direccion, codpostal, ciudad, telefono) empty and no id.
db::Fila datos_negocio();
// True when the business has a tax ID and an address.
bool datos_negocio_completos();
// Checks name, tax ID (its control character too) and address (first failure reported), then
// creates or updates row 1.
// Opens no transaction: inside the caller's one, if any.
void guardar_datos_negocio(const DatosNegocio& d);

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

// --- users, PINs and sign-in ------------------------------------------------------------

// Sign-in lock-out: this many failures of one nick within the window lock it.
inline constexpr int INTENTOS_MAX = 5;
inline constexpr double VENTANA_INTENTOS = 900.0;  // seconds

// A PIN is 4 to 6 decimal digits (any script); "El PIN debe tener de 4 a 6 números" otherwise.
void _comprobar_pin(const QString& pin);
// "salt$hash": 16 random bytes and the scrypt (N=16384, r=8, p=1) key of 64 bytes, in lower-case hex.
QString _hash(const QString& pin);
// Whether `pin` matches a text made by _hash; compared in constant time.
// Throws std::runtime_error when the salt is not hexadecimal or the hash not ASCII.
bool _pin_correcto(const std::optional<QString>& guardado, const QString& pin);

// The operator record of a whole usuarios row.
Operador _operador(const db::Fila& usuario);

// An entry of the sign-in list: the operator plus whether it has a PIN and its length.
struct UsuarioTpv : Operador {
    bool pin = false;
    std::optional<long long> pin_largo;
};
// Active users: administrators first, then by name in lower case (code point order).
std::vector<UsuarioTpv> usuarios_tpv();

// Signs a user in by nick (blanks and capitals ignored) and PIN; refuses a nick
// with too many recent failures. Safe to call from any thread.
Operador identificar(const QString& usuario, const QString& pin);

// --- employees and professionals -------------------------------------------------------------

struct Empleado {
    QString usuario;
    QString nombre;
    std::optional<QString> codagente;
    bool encargado = false;
};
struct Agente {
    QString codagente;
    QString nombre;
};

// Creates the employee and its own professional; returns the new nick ("emp-" + slug, numbered when taken).
QString crear_empleado(const QString& nombre, const QString& pin);
// ASCII slug of a name for nicks: lower case, runs of other characters as "-", at most 30; "x" when empty.
QString _slug(const QString& nombre);
// The usuarios row of an employee (never the owner), active or not; "Ese empleado no existe" otherwise.
db::Fila _empleado(const QString& usuario);
// Active employees by name.
std::vector<Empleado> empleados();
// Any user, owner and deactivated ones included.
void cambiar_pin(const QString& usuario, const QString& pin);
// Gives or takes the manager's permissions, with an audit entry naming the operator.
void encargado(const QString& usuario, bool si, const Op& op = std::nullopt);
// Deactivates the employee and retires its professional, with an audit entry, together.
void baja_empleado(const QString& usuario, const Op& op = std::nullopt);

// Working professionals by name.
std::vector<Agente> agentes();
// Returns the new professional's code.
QString crear_agente(const QString& nombre);
// Sets today's date as the leaving date; an unknown code changes nothing.
void baja_agente(const QString& codagente);
// The name of a professional, retired or not; empty when unknown.
QString nombre_agente(const std::optional<QString>& codagente);

// --- audit log -------------------------------------------------------------------------

// Labels of the main action codes, for the log view; other codes are shown as they are.
const Etiquetas& ACCIONES();

// Appends one entry inside the caller's transaction, if any. Without an operator
// (or with an empty one) nick and nombre are null.
void anotar(const QString& accion, const QString& detalle, std::optional<double> importe, const Op& op);
// Entries from `desde` 00:00:00 to `hasta` 23:59:59 (both "YYYY-MM-DD", empty or absent
// for no bound), newest first, at most `limite`; all columns of tpv_registro.
db::Filas registro(const std::optional<QString>& desde, const std::optional<QString>& hasta, int limite = 300);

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

// Fills the empty catalogue with the example data of a business type ("peluqueria", "bar",
// "restaurante" or "comercio"); runs inside the installation's transaction, after the taxes exist.
void _ejemplos(const QString& tipo_);

// First start: business record, the four taxes, the cash customer, the owner "admin" with
// its PIN, the business type and its example data, in one transaction; refused once installed.
void instalar(const QString& nombre, const QString& nif, const QString& direccion, const QString& admin_nombre,
              const QString& admin_pin, const QString& tipo = QStringLiteral("peluqueria"));

}  // namespace tpv::negocio
