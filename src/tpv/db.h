#pragma once
// Storage layer: the one SQLite database, one connection per thread,
// re-entrant write transactions, one-statement helpers and the settings store.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct sqlite3;

namespace tpv::db {

using Json = nlohmann::ordered_json;

// A database failure as SQLite reports it.
class ErrorBD : public std::runtime_error {
public:
    ErrorBD(int codigo, const std::string& mensaje) : std::runtime_error(mensaje), codigo_(codigo) {}
    int codigo() const { return codigo_; }
private:
    int codigo_;
};

// One value as SQLite stores it: NULL, whole, real, text or bytes.
class Valor {
public:
    Valor() = default;
    Valor(std::nullopt_t) {}
    Valor(bool b) : v_(static_cast<std::int64_t>(b ? 1 : 0)) {}
    Valor(int i) : v_(static_cast<std::int64_t>(i)) {}
    Valor(long i) : v_(static_cast<std::int64_t>(i)) {}
    Valor(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Valor(double d) : v_(d) {}
    Valor(const QString& s) : v_(s) {}
    Valor(const char* s);
    Valor(const std::string& s);
    Valor(const QByteArray& b) : v_(b) {}
    template <class T>
    Valor(const std::optional<T>& o) {
        if (o) *this = Valor(*o);
    }

    bool nulo() const { return std::holds_alternative<std::monostate>(v_); }
    bool es_entero() const { return std::holds_alternative<std::int64_t>(v_); }
    bool es_real() const { return std::holds_alternative<double>(v_); }
    bool es_texto() const { return std::holds_alternative<QString>(v_); }
    bool es_bytes() const { return std::holds_alternative<QByteArray>(v_); }

    // Conversions in the manner of SQLite: NULL gives 0 / 0.0 / "".
    std::int64_t entero() const;
    double real() const;
    QString texto() const;
    QByteArray bytes() const;
    std::optional<QString> texto_o_nulo() const;
    std::optional<std::int64_t> entero_o_nulo() const;
    std::optional<double> real_o_nulo() const;
    Json json() const;  // null, integer, float or string

    bool operator==(const Valor& o) const = default;

    using Variante = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;
    const Variante& variante() const { return v_; }

private:
    Variante v_;
};

// A result row: values by column name (as the statement names them) and by position.
class Fila {
public:
    Fila(std::shared_ptr<const std::vector<QString>> columnas, std::vector<Valor> valores)
        : columnas_(std::move(columnas)), valores_(std::move(valores)) {}
    const Valor& operator[](int i) const { return valores_.at(static_cast<std::size_t>(i)); }
    // By name, compared as they stand: a name given as UTF-8 is not turned into a QString first.
    const Valor& operator[](QAnyStringView columna) const;
    const Valor& operator[](const char* columna) const { return (*this)[QAnyStringView(columna)]; }
    const Valor& operator[](const QString& columna) const { return (*this)[QAnyStringView(columna)]; }
    bool tiene(QAnyStringView columna) const;
    std::size_t size() const { return valores_.size(); }
    const std::vector<QString>& columnas() const { return *columnas_; }
    const std::vector<Valor>& valores() const { return valores_; }
    Json json() const;  // record keyed by column name, in statement order

private:
    std::optional<std::size_t> indice(QAnyStringView columna) const;

    std::shared_ptr<const std::vector<QString>> columnas_;
    std::vector<Valor> valores_;
};

using Filas = std::vector<Fila>;
using Parametros = std::initializer_list<Valor>;

// Data folder: TAMISET_TPV_DATOS, else "TamisetTPV" in LOCALAPPDATA or home; created (0700) when missing.
QString carpeta_datos();

// --- the data folder's lock ---------------------------------------------------------------

// What a start on a data folder already in use says.
inline constexpr const char* YA_ABIERTO = "Tamiset TPV ya está abierto en este ordenador";

// One program per data folder: the system's own exclusive lock on the file "tpv.cerrojo" in it,
// taken before the database opens and held until the program ends. The system lets go of it when
// the process ends however it ends (killed, crashed, a power cut), so no start ever finds a stale
// one. The file itself stays: removing it would let two programs lock two different files.
class CerrojoCarpeta {
public:
    // Takes the lock of carpeta_datos(), trying again for up to `espera` while another program
    // holds it. Throws when the lock file cannot be made.
    explicit CerrojoCarpeta(std::chrono::milliseconds espera = std::chrono::milliseconds(0));
    ~CerrojoCarpeta();
    CerrojoCarpeta(const CerrojoCarpeta&) = delete;
    CerrojoCarpeta& operator=(const CerrojoCarpeta&) = delete;
    // False when another program holds the folder.
    bool tomado() const { return manejador_ != LIBRE; }

    static constexpr std::intptr_t LIBRE = -1;

private:
    std::intptr_t manejador_ = LIBRE;
};
// The lock file of the data folder, which the program holding it watches for calls.
QString ruta_cerrojo();
// From a start that found the folder in use: asks the program holding it to come to the front,
// by touching the lock file (on Windows also letting it take the foreground). Never throws.
void llamar_al_abierto();

// Platform layer (db_cerrojo.cpp elsewhere, db_windows.cpp on Windows). The open lock file holding
// the exclusive lock with this process's id written in it; LIBRE when another process holds it;
// throws std::system_error when the file cannot be opened. A file system without locks gives the
// file unlocked, as if taken: the program then starts as it always did.
std::intptr_t _bloquear(const QString& ruta);
void _soltar(std::intptr_t manejador);
// Lets process `pid` bring its window to the foreground (Windows); nothing elsewhere.
void _ceder_primer_plano(std::int64_t pid);

// Opens (closing whatever was open) and prepares the schema; returns the calling thread's connection.
// A damaged file (cut short, even inside its last page, or found corrupt by SQLite) is refused with
// a TpvError that points to restoring a copy, and nothing stays open.
sqlite3* abrir(const std::optional<QString>& ruta = std::nullopt);
void cerrar();
// The calling thread's connection; throws std::runtime_error "La base de datos no está abierta".
sqlite3* con();
// Closes the calling thread's connection, if it made one: a short-lived thread calls it before it
// ends, so that its connection does not stay open until the database closes.
void soltar();
// True when a database is open.
bool abierta();

// Runs `bloque` in the thread's write transaction: only the outermost level
// sends BEGIN IMMEDIATE and COMMIT (or ROLLBACK on any exception, which goes on).
void tx(const std::function<void()>& bloque);
template <class F>
auto tx(F&& bloque) -> std::enable_if_t<!std::is_void_v<decltype(bloque())>, decltype(bloque())> {
    std::optional<decltype(bloque())> r;
    tx(std::function<void()>([&] { r.emplace(bloque()); }));
    return std::move(*r);
}
// Depth of the calling thread's transaction (0 outside any).
int nivel_tx();

std::optional<Fila> uno(const QString& sql, Parametros p = {});
Filas todos(const QString& sql, Parametros p = {});
std::int64_t ejecutar(const QString& sql, Parametros p = {});
// Same, with parameters built at run time.
std::optional<Fila> uno(const QString& sql, const std::vector<Valor>& p);
Filas todos(const QString& sql, const std::vector<Valor>& p);
std::int64_t ejecutar(const QString& sql, const std::vector<Valor>& p);

// --- claims on what is being sent -----------------------------------------------------------
// A print row or a batch of VeriFactu records is claimed in a write transaction before it is
// sent, so that another program on this database never sends it too, lock or no lock. The claim
// (column `reservado`) is the UTC instant it was made, "2026-10-25T00:59:00+00:00": a change of
// summer time moves nothing. It holds for `vida`, as long as the longest send can last, so a
// program that ended mid-send leaves a claim that runs out; one dated ahead of the clock (made
// while the clock was ahead) or of another form (the local time earlier releases wrote) has run
// out already. The clock is read once, when the rule is made.
class Reserva {
public:
    explicit Reserva(std::chrono::seconds vida);
    // What a claim made now stores.
    const QString& sello() const { return ahora_; }
    // SQL condition on `reservado`: no claim, or one that has run out. It takes `valores()` where
    // it stands in the statement.
    static const QString& libre();
    std::vector<Valor> valores() const { return {vencida_, ahora_}; }

private:
    QString vencida_;
    QString ahora_;
};
// `antes` with the rule's values after it: the parameters of a statement ending in `libre()`.
std::vector<Valor> con_reserva(std::vector<Valor> antes, const Reserva& r);

// Settings: values kept as JSON text, types preserved; a missing key gives `defecto`, and so
// does a stored value that is no JSON (never written by this layer, but a copy may hold it).
Json ajuste(const QString& clave);
Json ajuste(const QString& clave, const Json& defecto);
void ajustar(const QString& clave, const Json& valor);
// Several settings in one reading: the keys that are stored, in the order asked.
std::vector<std::pair<QString, Json>> ajustes(const std::vector<QString>& claves);

// --- settings by name, each with its type and default once ----------------------------------

// A stored value of another type (from a restored copy or a hand edit), a stored null or no
// value at all reads as the default: never an exception. Written as they have always been
// stored: a text as a JSON string, a yes/no as true or false, an object as itself.
struct AjusteTexto {
    const char* clave;
    const char* defecto;  // UTF-8
};
// Any stored value reads by its truthiness (util::verdadero: null, 0, "", [] and {} are no); only
// nothing stored, or a stored text that is no JSON, gives the default.
struct AjusteSiNo {
    const char* clave;
    bool defecto;
};
// The empty object by default.
struct AjusteObjeto {
    const char* clave;
};

namespace clave {
inline constexpr AjusteTexto tipo{"tipo", "peluqueria"};
inline constexpr AjusteSiNo instalado{"instalado", false};
inline constexpr AjusteTexto fecha_primer_uso{"fecha_primer_uso", ""};
inline constexpr AjusteTexto balanza_prefijo{"balanza_prefijo", "2"};
inline constexpr AjusteTexto balanza_formato{"balanza_formato", "peso"};  // "peso" or "precio"
inline constexpr AjusteSiNo cobro_imprimir{"cobro_imprimir", true};
inline constexpr AjusteSiNo cobro_cajon{"cobro_cajon", true};
inline constexpr AjusteTexto impresora_ticket{"impresora_ticket", ""};  // empty: the system's default
inline constexpr AjusteTexto impresora_cocina{"impresora_cocina", ""};  // empty: the ticket printer
inline constexpr AjusteTexto impresora_barra{"impresora_barra", ""};
inline constexpr AjusteObjeto anchos{"anchos"};  // printer name → forced paper width
inline constexpr AjusteTexto cabecera{"cabecera", ""};
inline constexpr AjusteTexto pie{"pie", "Gracias por su visita"};
inline constexpr AjusteTexto ultima_copia{"ultima_copia", ""};
inline constexpr AjusteSiNo vf_activo{"vf_activo", false};
inline constexpr AjusteTexto vf_modo{"vf_modo", "pruebas"};  // "pruebas" or "produccion"
inline constexpr AjusteTexto vf_fabricante_nombre{"vf_fabricante_nombre", ""};
inline constexpr AjusteTexto vf_fabricante_nif{"vf_fabricante_nif", ""};
inline constexpr AjusteTexto vf_instalacion{"vf_instalacion", ""};
inline constexpr AjusteTexto vf_sim{"vf_sim", ""};
inline constexpr AjusteObjeto vf_envio{"vf_envio"};
// The stored certificate: its container's file name ("cert.p12" when an older setting names
// none), protected password, holder, tax ID and expiry.
inline constexpr AjusteObjeto vf_cert{"vf_cert"};
// The administrator's word that the clock is right again after invoices dated ahead of it.
inline constexpr AjusteObjeto reloj_confirmado{"reloj_confirmado"};
inline constexpr AjusteTexto descargas_token{"descargas_token", ""};
inline constexpr AjusteTexto descargas_repo{"descargas_repo", ""};

// The printer setting of a destination ("ticket", "cocina" or "barra"); none for any other.
const AjusteTexto* impresora(QStringView destino);
// A yes/no setting of this table by its key; std::invalid_argument for any other key.
const AjusteSiNo& si_no(QStringView clave);
}  // namespace clave

QString leer(const AjusteTexto& a);
bool leer(const AjusteSiNo& a);
Json leer(const AjusteObjeto& a);
void guardar(const AjusteTexto& a, const QString& valor);
void guardar(const AjusteSiNo& a, bool valor);
// std::invalid_argument when `valor` is no object.
void guardar(const AjusteObjeto& a, const Json& valor);

// Runs statements with no result on a given connection (pragmas, the schema script).
void ejecutar_script(sqlite3* c, const std::string& sql);

// Schema and column upgrades, and amounts for the invoice lines of earlier releases, in one transaction
// (run by abrir and after a restore); the file then keeps the schema's fingerprint in "huella_esquema".
void preparar(sqlite3* c);
// Refills the tables the database keeps from others (the charges' daily totals) from what
// they are made of: data that came from elsewhere may hold totals that are not its own.
void rehacer_derivadas(sqlite3* c);
// Whether this very schema last prepared the file and no earlier release wrote since (then abrir skips preparar).
bool esquema_al_dia(sqlite3* c);
struct Migracion {
    const char* tabla;
    const char* columna;
    const char* definicion;
};
extern const char* const ESQUEMA;
extern const std::vector<Migracion> MIGRACIONES;

}  // namespace tpv::db
