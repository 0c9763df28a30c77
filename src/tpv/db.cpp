#include "tpv/db.h"
#include "tpv/util.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace tpv::db {

namespace {

const char* const NO_ABIERTA = "La base de datos no está abierta";
// How long a statement waits for another writer before giving up.
constexpr int ESPERA_MS = 30000;

struct Sentencia {
    sqlite3_stmt* stmt = nullptr;
    std::shared_ptr<const std::vector<QString>> columnas;
    int compilaciones = 0;  // SQLite's recompile count when `columnas` was read
};

// A connection with the lock held while one of its statements runs, so that
// cerrar never closes it from under a running statement.
struct Conexion : std::enable_shared_from_this<Conexion> {
    sqlite3* bd = nullptr;
    std::mutex enUso;
    bool cerrada = false;
    std::unordered_map<QString, Sentencia> preparadas;  // by their text: no conversion to look one up

    void cerrar() {
        for (auto& [sql, s] : preparadas) sqlite3_finalize(s.stmt);
        preparadas.clear();
        sqlite3_close_v2(bd);
        bd = nullptr;
        cerrada = true;
    }
};

struct Estado {
    std::mutex cerrojo;  // guards everything below
    std::optional<QString> ruta;
    std::uint64_t apertura = 0;  // bumped by every abrir and cerrar
    std::vector<std::shared_ptr<Conexion>> todas;
};

// Never freed: background threads may still call in while the process exits.
Estado& estado() {
    static Estado* e = new Estado;
    return *e;
}

struct Local {
    Conexion* c = nullptr;  // kept alive by estado().todas while `apertura` is the current one
    std::uint64_t apertura = 0;
    int nivel = 0;
};
// No destructor: MinGW runs a thread's thread_local destructors after the thread's storage was
// freed (and maybe reused), so one here corrupted memory whenever a thread that used the
// database ended on Windows.
static_assert(std::is_trivially_destructible_v<Local>);
thread_local Local local;

[[noreturn]] void fallo(sqlite3* bd, int rc) {
    throw ErrorBD(rc, bd ? sqlite3_errmsg(bd) : sqlite3_errstr(rc));
}

std::shared_ptr<Conexion> conectar(const QString& ruta, std::uint64_t apertura) {
    auto c = std::make_shared<Conexion>();
    const QByteArray r = ruta.toUtf8();
    const int rc = sqlite3_open_v2(r.constData(), &c->bd,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string m = c->bd ? sqlite3_errmsg(c->bd) : sqlite3_errstr(rc);
        sqlite3_close_v2(c->bd);
        throw ErrorBD(rc, m);
    }
    sqlite3_busy_timeout(c->bd, ESPERA_MS);
    try {
        ejecutar_script(c->bd, "PRAGMA foreign_keys = ON");
    } catch (...) {
        sqlite3_close_v2(c->bd);
        throw;
    }
    Estado& e = estado();
    std::lock_guard g(e.cerrojo);
    if (e.apertura != apertura) {  // closed meanwhile
        sqlite3_close_v2(c->bd);
        throw std::runtime_error(NO_ABIERTA);
    }
    e.todas.push_back(c);
    return c;
}

std::shared_ptr<Conexion> conexion() {
    Estado& e = estado();
    std::optional<QString> ruta;
    std::uint64_t apertura;
    {
        std::lock_guard g(e.cerrojo);
        if (local.c && local.apertura == e.apertura && e.ruta) return local.c->shared_from_this();
        ruta = e.ruta;
        apertura = e.apertura;
    }
    if (!ruta) throw std::runtime_error(NO_ABIERTA);
    std::shared_ptr<Conexion> c = conectar(*ruta, apertura);
    local.c = c.get();
    local.apertura = apertura;
    local.nivel = 0;
    return c;
}

void ligar(sqlite3_stmt* st, int i, const Valor& v) {
    int rc = SQLITE_OK;
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                rc = sqlite3_bind_null(st, i);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                rc = sqlite3_bind_int64(st, i, x);
            } else if constexpr (std::is_same_v<T, double>) {
                rc = sqlite3_bind_double(st, i, x);
            } else if constexpr (std::is_same_v<T, QString>) {
                const QByteArray b = x.toUtf8();
                rc = sqlite3_bind_text64(st, i, b.constData(), static_cast<sqlite3_uint64>(b.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
                rc = sqlite3_bind_blob64(st, i, x.constData(), static_cast<sqlite3_uint64>(x.size()),
                                         SQLITE_TRANSIENT);
            }
        },
        v.variante());
    if (rc != SQLITE_OK) fallo(sqlite3_db_handle(st), rc);
}

Valor leer_columna(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        return Valor(static_cast<long long>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
        return Valor(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return Valor(util::de_utf8({p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))}));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
        return Valor(QByteArray(p, sqlite3_column_bytes(st, i)));
    }
    default:
        return Valor();
    }
}

std::shared_ptr<const std::vector<QString>> nombres_de_columnas(sqlite3_stmt* st) {
    auto columnas = std::make_shared<std::vector<QString>>();
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) columnas->push_back(QString::fromUtf8(sqlite3_column_name(st, i)));
    return columnas;
}

enum class Modo { Uno, Todos, Ejecutar };

struct Resultado {
    Filas filas;
    std::int64_t id = 0;
};

template <class Lista>
Resultado correr(const QString& sql, const Lista& params, Modo modo) {
    auto c = conexion();
    std::lock_guard g(c->enUso);
    if (c->cerrada) throw std::runtime_error(NO_ABIERTA);
    auto it = c->preparadas.find(sql);
    if (it == c->preparadas.end()) {
        Sentencia s;
        const QByteArray texto = sql.toUtf8();
        const int rc = sqlite3_prepare_v3(c->bd, texto.constData(), static_cast<int>(texto.size() + 1),
                                          SQLITE_PREPARE_PERSISTENT, &s.stmt, nullptr);
        if (rc != SQLITE_OK) fallo(c->bd, rc);
        if (!s.stmt) throw ErrorBD(SQLITE_MISUSE, "sentencia vacía");
        s.columnas = nombres_de_columnas(s.stmt);
        it = c->preparadas.emplace(sql, std::move(s)).first;
    }
    Sentencia& sentencia = it->second;
    sqlite3_stmt* st = sentencia.stmt;
    struct Limpieza {
        sqlite3_stmt* st;
        ~Limpieza() {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
    } limpieza{st};
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(st))
        throw ErrorBD(SQLITE_RANGE, "la sentencia usa " + std::to_string(sqlite3_bind_parameter_count(st)) +
                                        " valores y se le dan " + std::to_string(params.size()));
    int i = 1;
    for (const Valor& v : params) ligar(st, i++, v);
    Resultado r;
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fallo(c->bd, rc);
        if (modo == Modo::Ejecutar) continue;
        // SQLite recompiles a statement after a schema change (a restored copy, an added
        // column); "SELECT *" may then name other columns, or the same ones in another order.
        const int compilaciones = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
        if (compilaciones != sentencia.compilaciones) {
            sentencia.columnas = nombres_de_columnas(st);
            sentencia.compilaciones = compilaciones;
        }
        const int n = static_cast<int>(sentencia.columnas->size());
        std::vector<Valor> valores;
        valores.reserve(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) valores.push_back(leer_columna(st, k));
        r.filas.emplace_back(sentencia.columnas, std::move(valores));
        if (modo == Modo::Uno) break;
    }
    r.id = sqlite3_last_insert_rowid(c->bd);
    return r;
}

// Runs a statement that returns nothing on the thread's connection, under its lock.
void mandar(const std::shared_ptr<Conexion>& c, const char* sql) {
    std::lock_guard g(c->enUso);
    if (c->cerrada) throw std::runtime_error(NO_ABIERTA);
    ejecutar_script(c->bd, sql);
}

// Another process opening the same new file may hold it while this one asks for WAL,
// and SQLite does not wait on its busy handler there: try again for the busy time.
void a_wal(const std::shared_ptr<Conexion>& c) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ESPERA_MS);
    for (;;) {
        try {
            mandar(c, "PRAGMA journal_mode = WAL");
            return;
        } catch (const ErrorBD& e) {
            const int codigo = e.codigo() & 0xFF;
            if ((codigo != SQLITE_BUSY && codigo != SQLITE_LOCKED) || std::chrono::steady_clock::now() > limite)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

void ejecutar_script(sqlite3* c, const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string m = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw ErrorBD(rc, m);
    }
}

// --- Valor -------------------------------------------------------------------

Valor::Valor(const char* s) : v_(util::de_utf8(s)) {}
Valor::Valor(const std::string& s) : v_(util::de_utf8(s)) {}

std::int64_t Valor::entero() const {
    if (auto p = std::get_if<std::int64_t>(&v_)) return *p;
    if (auto p = std::get_if<double>(&v_)) return static_cast<std::int64_t>(*p);
    if (auto p = std::get_if<QString>(&v_)) return p->toLongLong();
    return 0;
}

double Valor::real() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<QString>(&v_)) return p->toDouble();
    return 0.0;
}

QString Valor::texto() const {
    if (auto p = std::get_if<QString>(&v_)) return *p;
    if (auto p = std::get_if<std::int64_t>(&v_)) return QString::number(*p);
    if (auto p = std::get_if<double>(&v_)) return QString::fromStdString(util::repr(*p));
    if (auto p = std::get_if<QByteArray>(&v_)) return util::de_utf8({p->constData(), static_cast<std::size_t>(p->size())});
    return QString();
}

QByteArray Valor::bytes() const {
    if (auto p = std::get_if<QByteArray>(&v_)) return *p;
    return texto().toUtf8();
}

std::optional<QString> Valor::texto_o_nulo() const {
    if (nulo()) return std::nullopt;
    return texto();
}

std::optional<std::int64_t> Valor::entero_o_nulo() const {
    if (nulo()) return std::nullopt;
    return entero();
}

std::optional<double> Valor::real_o_nulo() const {
    if (nulo()) return std::nullopt;
    return real();
}

Json Valor::json() const {
    if (auto p = std::get_if<std::int64_t>(&v_)) return Json(*p);
    if (auto p = std::get_if<double>(&v_)) return Json(*p);
    if (nulo()) return Json(nullptr);
    return Json(texto().toStdString());
}

// --- Fila ----------------------------------------------------------------------

namespace {
// Column names are ASCII: compared unit by unit, without decoding; anything else is left to Qt.
bool mismo_nombre(QStringView columna, QAnyStringView nombre) {
    return nombre.visit([&](auto v) {
        if constexpr (std::is_same_v<decltype(v), QStringView>) {
            return columna == v;
        } else {
            if (columna.size() > v.size()) return false;  // never more UTF-16 units than bytes
            for (qsizetype i = 0; i < v.size(); ++i) {
                const auto b = static_cast<unsigned char>(v.data()[i]);
                if (b >= 0x80) return QAnyStringView::equal(columna, nombre);
                if (i >= columna.size() || columna[i].unicode() != b) return false;
            }
            return columna.size() == v.size();
        }
    });
}
}  // namespace

std::optional<std::size_t> Fila::indice(QAnyStringView columna) const {
    for (std::size_t i = 0; i < columnas_->size(); ++i)
        if (mismo_nombre((*columnas_)[i], columna)) return i;
    return std::nullopt;
}

const Valor& Fila::operator[](QAnyStringView columna) const {
    if (const auto i = indice(columna)) return valores_[*i];
    throw std::out_of_range("No hay columna " + columna.toString().toStdString());
}

bool Fila::tiene(QAnyStringView columna) const { return indice(columna).has_value(); }

Json Fila::json() const {
    Json r = Json::object();
    for (std::size_t i = 0; i < valores_.size(); ++i) r[(*columnas_)[i].toStdString()] = valores_[i].json();
    return r;
}

// --- folder, opening and closing --------------------------------------------

QString carpeta_datos() {
    QString carpeta;
    const QByteArray propia = qgetenv("TAMISET_TPV_DATOS");
    if (!propia.isEmpty()) {
        carpeta = QString::fromLocal8Bit(propia);
    } else {
        // Read as UTF-16 on Windows: a user name with accents survives.
        const QString base = qEnvironmentVariableIsSet("LOCALAPPDATA") ? qEnvironmentVariable("LOCALAPPDATA")
                                                                     : QDir::homePath();
        carpeta = base.isEmpty() ? QStringLiteral("TamisetTPV") : QDir(base).filePath(QStringLiteral("TamisetTPV"));
    }
    const std::filesystem::path p(carpeta.toStdU16String());
    if (!std::filesystem::is_directory(p)) {
        // Another copy of the program may be creating it at this very moment.
        std::error_code ec;
        const bool creada = std::filesystem::create_directories(p, ec);
        if (!std::filesystem::is_directory(p)) throw std::filesystem::filesystem_error("create_directories", p, ec);
        if (creada)
            std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
    return carpeta;
}

namespace {

// The refusal of a damaged database: charging on it would pile new sales on lost ones.
TpvError danada(const QString& ruta) {
    return TpvError(QStringLiteral("La base de datos del TPV está dañada (%1): no se abre, para no cobrar sobre datos "
                                   "perdidos. Restaura tu última copia de seguridad: con el TPV cerrado, pon la copia "
                                   "en lugar de ese archivo y borra «%2-wal» y «%2-shm» si están a su lado.")
                        .arg(QDir::toNativeSeparators(ruta), QFileInfo(ruta).fileName()));
}

// Whether the file holds a whole number of pages of the size its header gives. A file that lost
// part of its last page opens, charges and reports success; the loss shows only later. Pages not
// yet copied back from the WAL file do not matter: the main file is whole on its own or not at all.
bool paginas_enteras(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) return true;  // absent: a new database; unreadable: SQLite says why
    const qint64 tamano = f.size();
    if (tamano == 0) return true;
    const QByteArray cabecera = f.read(18);
    const QByteArray marca("SQLite format 3", 16);  // with its NUL
    if (!marca.startsWith(cabecera.left(16))) return true;  // no database: SQLite says so
    if (cabecera.size() < 18) return false;                 // cut inside the header
    std::uint32_t pagina = (static_cast<std::uint8_t>(cabecera[16]) << 8) | static_cast<std::uint8_t>(cabecera[17]);
    if (pagina == 1) pagina = 65536;
    if (pagina < 512 || (pagina & (pagina - 1)) != 0) return true;  // a header SQLite itself refuses
    return tamano % pagina == 0;
}

}  // namespace

sqlite3* abrir(const std::optional<QString>& ruta) {
    cerrar();
    const QString destino =
        ruta && !ruta->isEmpty() ? *ruta : QDir(carpeta_datos()).filePath(QStringLiteral("tpv.sqlite3"));
    const bool nueva = !QFileInfo::exists(destino);
    if (!paginas_enteras(destino)) throw danada(destino);
    {
        Estado& e = estado();
        std::lock_guard g(e.cerrojo);
        e.ruta = destino;
        ++e.apertura;
    }
    try {
        auto c = conexion();
        if (nueva) QFile::setPermissions(destino, QFile::ReadOwner | QFile::WriteOwner);
        a_wal(c);
        std::lock_guard g(c->enUso);
        // Most of what opening costs at start-up, for a file that needs none of it.
        if (!esquema_al_dia(c->bd)) preparar(c->bd);
        return c->bd;
    } catch (const ErrorBD& e) {
        // A whole page missing, or any other damage SQLite finds on the way in; a file that is no
        // database at all gets the same advice.
        if ((e.codigo() & 0xFF) != SQLITE_CORRUPT && (e.codigo() & 0xFF) != SQLITE_NOTADB) throw;
        cerrar();
        throw danada(destino);
    }
}

void cerrar() {
    Estado& e = estado();
    std::vector<std::shared_ptr<Conexion>> todas;
    {
        // From here on no thread gets a connection; the list's lock is not held while
        // waiting below, since a thread running a statement may need it for its next one.
        std::lock_guard g(e.cerrojo);
        todas.swap(e.todas);
        e.ruta.reset();
        ++e.apertura;
    }
    for (auto& c : todas) {
        std::lock_guard u(c->enUso);  // waits for a statement running on it
        c->cerrar();
    }
    local = Local{};
}

sqlite3* con() { return conexion()->bd; }

void soltar() {
    const Local propia = std::exchange(local, Local{});
    if (!propia.c) return;
    std::shared_ptr<Conexion> c;
    {
        Estado& e = estado();
        std::lock_guard g(e.cerrojo);
        if (propia.apertura != e.apertura) return;  // closed with the database already
        c = propia.c->shared_from_this();
        std::erase(e.todas, c);
    }
    std::lock_guard u(c->enUso);
    if (!c->cerrada) c->cerrar();
}

bool abierta() {
    Estado& e = estado();
    std::lock_guard g(e.cerrojo);
    return e.ruta.has_value();
}

// --- transactions -----------------------------------------------------------------

void tx(const std::function<void()>& bloque) {
    auto c = conexion();
    if (local.nivel > 0) {
        ++local.nivel;
        try {
            bloque();
        } catch (...) {
            --local.nivel;
            throw;
        }
        --local.nivel;
        return;
    }
    mandar(c, "BEGIN IMMEDIATE");
    local.nivel = 1;
    try {
        bloque();
        mandar(c, "COMMIT");
    } catch (...) {
        local.nivel = 0;
        // A failing ROLLBACK must not hide the failure that caused it.
        try {
            mandar(c, "ROLLBACK");
        } catch (...) {
        }
        throw;
    }
    local.nivel = 0;
}

int nivel_tx() { return local.nivel; }

// --- statements ------------------------------------------------------------------------

std::optional<Fila> uno(const QString& sql, Parametros p) {
    auto r = correr(sql, p, Modo::Uno);
    if (r.filas.empty()) return std::nullopt;
    return std::move(r.filas.front());
}
Filas todos(const QString& sql, Parametros p) { return correr(sql, p, Modo::Todos).filas; }
std::int64_t ejecutar(const QString& sql, Parametros p) { return correr(sql, p, Modo::Ejecutar).id; }

std::optional<Fila> uno(const QString& sql, const std::vector<Valor>& p) {
    auto r = correr(sql, p, Modo::Uno);
    if (r.filas.empty()) return std::nullopt;
    return std::move(r.filas.front());
}
Filas todos(const QString& sql, const std::vector<Valor>& p) { return correr(sql, p, Modo::Todos).filas; }
std::int64_t ejecutar(const QString& sql, const std::vector<Valor>& p) { return correr(sql, p, Modo::Ejecutar).id; }

// --- settings -----------------------------------------------------------------------------

Json ajuste(const QString& clave) { return ajuste(clave, Json(nullptr)); }

namespace {
// None for a stored NULL or a text that is no JSON: as if nothing were stored.
std::optional<Json> leer_ajuste(const Valor& v) {
    if (v.nulo()) return std::nullopt;
    Json j = Json::parse(v.texto().toStdString(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}
}  // namespace

Json ajuste(const QString& clave, const Json& defecto) {
    const auto fila = uno(QStringLiteral("SELECT valor FROM ajustes WHERE clave = ?"), {clave});
    if (!fila) return defecto;
    return leer_ajuste((*fila)[0]).value_or(defecto);
}

std::vector<std::pair<QString, Json>> ajustes(const std::vector<QString>& claves) {
    std::vector<std::pair<QString, Json>> r;
    if (claves.empty()) return r;
    QString sql = QStringLiteral("SELECT clave, valor FROM ajustes WHERE clave IN (?");
    std::vector<Valor> parametros{claves.front()};
    for (std::size_t i = 1; i < claves.size(); ++i) {
        sql += QStringLiteral(", ?");
        parametros.emplace_back(claves[i]);
    }
    const Filas filas = todos(sql + u')', parametros);
    for (const QString& clave : claves)
        for (const Fila& f : filas)
            if (f[0].texto() == clave)
                if (auto valor = leer_ajuste(f[1])) r.emplace_back(clave, std::move(*valor));
    return r;
}

void ajustar(const QString& clave, const Json& valor) {
    const std::string texto = util::a_json(valor);
    ejecutar(QStringLiteral("INSERT INTO ajustes (clave, valor) VALUES (?, ?) "
                            "ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor"),
             {clave, texto});
}

// --- settings by name --------------------------------------------------------------------

namespace clave {

const AjusteTexto* impresora(QStringView destino) {
    for (const AjusteTexto* a : {&impresora_ticket, &impresora_cocina, &impresora_barra})
        if (destino == QLatin1String(a->clave).sliced(10)) return a;  // after "impresora_"
    return nullptr;
}

const AjusteSiNo& si_no(QStringView nombre) {
    for (const AjusteSiNo* a : {&instalado, &cobro_imprimir, &cobro_cajon, &vf_activo})
        if (nombre == QLatin1String(a->clave)) return *a;
    throw std::invalid_argument("Ajuste sí/no desconocido: " + nombre.toString().toStdString());
}

}  // namespace clave

QString leer(const AjusteTexto& a) {
    const Json v = ajuste(QString::fromLatin1(a.clave));
    return v.is_string() ? util::de_utf8(v.get_ref<const std::string&>()) : QString::fromUtf8(a.defecto);
}

bool leer(const AjusteSiNo& a) { return util::verdadero(ajuste(QString::fromLatin1(a.clave), a.defecto)); }

Json leer(const AjusteObjeto& a) {
    Json v = ajuste(QString::fromLatin1(a.clave));
    return v.is_object() ? v : Json::object();
}

void guardar(const AjusteTexto& a, const QString& valor) { ajustar(QString::fromLatin1(a.clave), valor.toStdString()); }

void guardar(const AjusteSiNo& a, bool valor) { ajustar(QString::fromLatin1(a.clave), valor); }

void guardar(const AjusteObjeto& a, const Json& valor) {
    if (!valor.is_object()) throw std::invalid_argument(std::string("El ajuste ") + a.clave + " es un objeto");
    ajustar(QString::fromLatin1(a.clave), valor);
}

}  // namespace tpv::db
