// Copies of the database and their restore: what a copy is made of, how it is brought, read and
// checked, and the step that puts it in the live data's place.
#include "tpv/copias_interno.h"
#include "tpv/fallos.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace tpv::copias {

namespace interno {

fs::path ruta_fs(const QString& ruta) { return fs::path(ruta.toStdU16String()); }

fs::file_type tipo_de(const QString& ruta) {
    std::error_code ec;
    const fs::file_status estado = fs::symlink_status(ruta_fs(ruta), ec);
    return ec ? fs::file_type::not_found : estado.type();
}

sqlite3* abrir_nombre(const QByteArray& nombre, int modo, const char* vfs) {
    sqlite3* c = nullptr;
    const int rc = sqlite3_open_v2(nombre.constData(), &c, modo, vfs);
    if (rc != SQLITE_OK) {
        const std::string m = c ? sqlite3_errmsg(c) : sqlite3_errstr(rc);
        sqlite3_close_v2(c);
        throw db::ErrorBD(rc, m);
    }
    return c;
}

sqlite3* abrir_archivo(const QString& ruta, int modo, const char* vfs) {
    return abrir_nombre(QFileInfo(ruta).absoluteFilePath().toUtf8(), modo, vfs);
}

// Every byte that could end the path or start a query ("?", "#", "%") is escaped.
sqlite3* abrir_inmutable(const QString& ruta) {
    QString absoluta = QFileInfo(ruta).absoluteFilePath();  // forward slashes on every system
    if (!absoluta.startsWith(u'/')) absoluta.prepend(u'/');  // "C:/..." as "/C:/..."
    return abrir_nombre("file://" + QUrl::toPercentEncoding(absoluta, "/:") + "?immutable=1",
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW);
}

Obra::Obra() : haciendo(obras_cerrojo()), dir(QDir(db::carpeta_datos()).filePath(QStringLiteral("obra-XXXXXX"))) {
    if (!dir.isValid()) throw db::ErrorBD(SQLITE_CANTOPEN, dir.errorString().toStdString());
    obras_vivas().insert(QFileInfo(dir.path()).fileName());
    haciendo.unlock();
}

Obra::~Obra() {
    const std::lock_guard l(obras_cerrojo());
    obras_vivas().erase(QFileInfo(dir.path()).fileName());
    dir.remove();
}

std::error_code copiar_archivo(const QString& desde, const QString& hasta) {
    std::error_code ec;
    fs::copy_file(ruta_fs(desde), ruta_fs(hasta), fs::copy_options::none, ec);
    if (!ec)
        fs::permissions(ruta_fs(hasta), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    return ec;
}

bool con_registro(const QString& ruta) {
    const QString wal = ruta + QStringLiteral("-wal");
    return tipo_de(wal) == fs::file_type::regular && QFileInfo(wal).size() > 0;
}

namespace {
sqlite3* abrir_lectura(const QString& ruta, std::optional<Obra>& aparte) {
    if (!con_registro(ruta)) return abrir_inmutable(ruta);
    const QString base = aparte.emplace().ruta("copia.sqlite3");
    if (copiar_archivo(ruta, base) || copiar_archivo(ruta + QStringLiteral("-wal"), base + QStringLiteral("-wal")))
        throw db::ErrorBD(SQLITE_CANTOPEN, "no se pudo leer la copia con su registro de escritura");
    return abrir_archivo(base, SQLITE_OPEN_READONLY);
}
}  // namespace

Lectura::Lectura(const QString& ruta) : c(abrir_lectura(ruta, aparte)) {
    sqlite3_db_config(c, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(c, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

Lectura::~Lectura() { sqlite3_close_v2(c); }

Sentencia::Sentencia(sqlite3* c, const char* sql) : c_(c) {
    if (const int rc = sqlite3_prepare_v2(c, sql, -1, &st_, nullptr); rc != SQLITE_OK) {
        sqlite3_finalize(st_);
        throw db::ErrorBD(rc, sqlite3_errmsg(c));
    }
}

Sentencia::~Sentencia() { sqlite3_finalize(st_); }

Sentencia& Sentencia::con(int i, std::int64_t v) {
    sqlite3_reset(st_);
    if (const int rc = sqlite3_bind_int64(st_, i, v); rc != SQLITE_OK) throw db::ErrorBD(rc, sqlite3_errmsg(c_));
    return *this;
}

bool Sentencia::fila() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw db::ErrorBD(rc, sqlite3_errmsg(c_));
    return false;
}

int Sentencia::columnas() const { return sqlite3_column_count(st_); }
bool Sentencia::nulo(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
std::int64_t Sentencia::entero(int i) const { return sqlite3_column_int64(st_, i); }
double Sentencia::real(int i) const { return sqlite3_column_double(st_, i); }
QString Sentencia::texto(int i) const {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st_, i)));
}

bool Sentencia::igual(int i, const Sentencia& otra, int j) const {
    const int tipo = sqlite3_column_type(st_, i);
    if (tipo != sqlite3_column_type(otra.st_, j)) return false;
    switch (tipo) {
    case SQLITE_NULL:
        return true;
    case SQLITE_INTEGER:
        return sqlite3_column_int64(st_, i) == sqlite3_column_int64(otra.st_, j);
    case SQLITE_FLOAT:
        return sqlite3_column_double(st_, i) == sqlite3_column_double(otra.st_, j);
    default: {
        const void* a = sqlite3_column_blob(st_, i);
        const void* b = sqlite3_column_blob(otra.st_, j);
        const int n = sqlite3_column_bytes(st_, i);
        return n == sqlite3_column_bytes(otra.st_, j) && (n == 0 || std::memcmp(a, b, static_cast<std::size_t>(n)) == 0);
    }
    }
}

std::vector<std::vector<QString>> consultar(sqlite3* c, const char* sql, const QString* parametro) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c, sql, -1, &st, nullptr);
    std::vector<std::vector<QString>> filas;
    if (rc == SQLITE_OK && parametro) {
        const QByteArray p = parametro->toUtf8();
        rc = sqlite3_bind_text(st, 1, p.constData(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
    }
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<QString> fila;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                fila.push_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
            filas.push_back(std::move(fila));
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw db::ErrorBD(rc, sqlite3_errmsg(c));
    return filas;
}

void respaldar(sqlite3* origen, sqlite3* destino) {
    sqlite3_backup* b = sqlite3_backup_init(destino, "main", origen, "main");
    if (!b) throw db::ErrorBD(sqlite3_errcode(destino), sqlite3_errmsg(destino));
    int rc;
    while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const int fin = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw db::ErrorBD(rc, sqlite3_errstr(rc));
    if (fin != SQLITE_OK) throw db::ErrorBD(fin, sqlite3_errmsg(destino));
}

}  // namespace interno

using namespace interno;

namespace {

// The refusal of what is no usable copy, named as the file was chosen.
TpvError rechazo_de(const QString& ruta) {
    return TpvError(QFileInfo(ruta).fileName() + QStringLiteral(" no es una copia de seguridad del TPV (o está dañada)"));
}

// Only a regular file is read as a copy: a link would restore whatever it points to (the live
// database itself, without its log), and a pipe would never answer.
void exigir_fichero(const QString& ruta) {
    switch (tipo_de(ruta)) {
    case fs::file_type::regular:
        return;
    case fs::file_type::not_found:
        throw rechazo_de(ruta);
    case fs::file_type::symlink:
        throw TpvError(rechazo_de(ruta).texto() + QStringLiteral(": es un enlace a otro fichero, no una copia"));
    default:
        throw TpvError(rechazo_de(ruta).texto() + QStringLiteral(": no es un fichero"));
    }
}

// The summary of the copy without the live count; `ademas`, when given, then reads the usable
// copy further (its own failures pass through).
Resumen leer(const QString& ruta, const std::function<void(sqlite3*)>& ademas = {}) {
    exigir_fichero(ruta);
    const TpvError rechazo = rechazo_de(ruta);
    Resumen r;
    r.ruta = ruta;
    std::optional<Lectura> l;
    try {
        l.emplace(ruta);
        std::set<QString> tablas;
        for (const auto& f : consultar(l->c, "SELECT name FROM sqlite_master WHERE type = 'table'")) tablas.insert(f[0]);
        for (const char* t : TABLAS)
            if (!tablas.count(QString::fromUtf8(t))) throw rechazo;
        if (const auto motivo = esquema_ajeno(l->c)) throw TpvError(rechazo.texto() + QStringLiteral(": ") + *motivo);
        const auto prueba = consultar(l->c, "PRAGMA quick_check");
        if (prueba.empty() || prueba[0][0] != QLatin1String("ok")) throw rechazo;
        const auto empresa = consultar(l->c, "SELECT nombre, cifnif FROM empresa WHERE id = 1");
        if (!empresa.empty()) {
            r.negocio = empresa[0][0];
            r.nif = empresa[0][1];
        }
        r.facturas = consultar(l->c, "SELECT COUNT(*) FROM facturas")[0][0].toLongLong();
    } catch (const db::ErrorBD&) {
        throw rechazo;
    }
    if (ademas) ademas(l->c);
    const QFileInfo info(ruta);
    r.fecha = info.lastModified();
    r.tamano = info.size();
    return r;
}

// A copy that may take the live data's place: read, checked whole and against the live data.
// The live data is read in brief first, so that a change made during the check is a change.
Resumen leer_para_restaurar(const Traida& copia) {
    std::int64_t actuales = 0;
    const std::optional<QString> contra = huella_viva();
    Resumen r = leer(copia.local, [&](sqlite3* c) {
        actuales = exigir_todo_lo_vivo(emitido(c));
        exigir_integra(c);
    });
    if (copia.comprobada) {
        const std::lock_guard l(copia.comprobada->m);
        copia.comprobada->contra = contra;
    }
    r.facturas_actuales = actuales;
    r.nif_actual = nif_vivo();
    r.ruta = copia.ruta;
    r.fecha = copia.fecha;
    r.tamano = copia.tamano;
    return r;
}

// Whether the copy was found sound against the live data as it is now.
bool ya_comprobada(const Traida& copia) {
    if (!copia.comprobada) return false;
    std::optional<QString> contra;
    {
        const std::lock_guard l(copia.comprobada->m);
        contra = copia.comprobada->contra;
    }
    return contra && contra == huella_viva();
}

// --- folders and the restored data ------------------------------------------------------

// Makes `carpeta` with any missing parent folder, each new one owner-only (on a drive whose
// file system keeps no owner, as it comes); folders that were there stay as they are.
void crear_carpetas(const fs::path& carpeta, std::error_code& ec) {
    std::vector<fs::path> nuevas;
    for (fs::path p = carpeta; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        std::error_code e;
        if (fs::exists(p, e)) break;
        nuevas.push_back(p);
    }
    fs::create_directories(carpeta, ec);
    for (const fs::path& p : nuevas) {
        std::error_code e;
        if (fs::is_directory(p, e)) fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, e);
    }
}

// A whole-days difference rounded towards minus infinity.
std::int64_t dias_enteros(std::int64_t ms) {
    constexpr std::int64_t DIA = 86'400'000;
    return ms >= 0 ? ms / DIA : -((-ms + DIA - 1) / DIA);
}

std::optional<QString> texto_de_ajuste(const db::AjusteTexto& ajuste) {
    QString s = db::leer(ajuste);
    if (s.isEmpty()) return std::nullopt;
    return s;
}

}  // namespace

// --- copies ---------------------------------------------------------------------------

QString _nombre_libre(const QString& carpeta, const QString& base) {
    const QDir dir(carpeta);
    QString candidato = dir.filePath(base + QStringLiteral(".sqlite3"));
    for (int n = 2; QFileInfo::exists(candidato) || QFileInfo(candidato).isSymLink(); ++n)
        candidato = dir.filePath(base + QLatin1Char('-') + QString::number(n) + QStringLiteral(".sqlite3"));
    return candidato;
}

void _copiar(sqlite3* origen, const QString& destino_ruta) {
    // Made empty and owner-only before a page goes in: a copy holds all the business's data.
    {
        QFile nuevo(destino_ruta);
        if (!nuevo.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            throw std::runtime_error(nuevo.errorString().toStdString());
    }
    sqlite3* d = abrir_archivo(destino_ruta, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs_copia());
    try {
        // A new file that only this connection writes: no rollback journal, no lock
        // taken and dropped at each step, no syncing while the pages go in (a copy that
        // fails half-way is thrown away), and a few pages of cache, as each page is
        // written once and never read back.
        db::ejecutar_script(d, "PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = OFF; "
                               "PRAGMA synchronous = OFF; PRAGMA cache_size = 16");
        respaldar(origen, d);
        sellar(d);
    } catch (...) {
        sqlite3_close_v2(d);
        throw;
    }
    const int rc = sqlite3_close_v2(d);
    if (rc != SQLITE_OK) throw db::ErrorBD(rc, sqlite3_errstr(rc));
}

QString hacer_copia(const QString& carpeta) {
    const QString destino = QDir(carpeta).filePath(QString::fromUtf8(CARPETA));
    std::error_code ec;
    crear_carpetas(ruta_fs(destino), ec);
    if (ec) {
        const std::string motivo = ec.message().empty() ? ec.category().name() + (": " + std::to_string(ec.value()))
                                                        : ec.message();
        throw TpvError(QStringLiteral("No se puede escribir en ") + carpeta + QStringLiteral(": ") +
                       fallos::frase(ec, QString::fromLocal8Bit(motivo)));
    }
    const QString base = QStringLiteral("TamisetTPV-copia-") + util::ahora().toString(QStringLiteral("yyyy-MM-dd-HHmm"));
    const QString ruta = _nombre_libre(destino, base);
    sqlite3* origen = db::con();
    try {
        _copiar(origen, ruta);
    } catch (const std::exception& e) {
        std::error_code borrado;
        fs::remove(ruta_fs(ruta), borrado);
        throw TpvError(QStringLiteral("No se pudo hacer la copia (¿pendrive lleno o desconectado?): ") +
                       fallos::frase(e));
    }
    db::guardar(db::clave::ultima_copia, util::ahora().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    return ruta;
}

std::optional<std::int64_t> dias_sin_copia() {
    const auto texto = texto_de_ajuste(db::clave::ultima_copia);
    if (!texto) return std::nullopt;
    const QDateTime ultima = QDateTime::fromString(*texto, Qt::ISODate);
    if (!ultima.isValid()) return std::nullopt;  // never written by this program: as if no copy was made
    return dias_enteros(ultima.msecsTo(util::ahora()));
}

void anotar_primer_uso() {
    if (!texto_de_ajuste(db::clave::fecha_primer_uso)) db::guardar(db::clave::fecha_primer_uso, util::hoy_texto());
}

std::optional<QString> aviso() {
    if (const auto dias = dias_sin_copia()) {
        if (*dias >= DIAS_AVISO)
            return QStringLiteral("Hace %1 días que no haces copia de seguridad").arg(*dias);
        return std::nullopt;
    }
    const auto primer_uso = texto_de_ajuste(db::clave::fecha_primer_uso);
    if (!primer_uso) return std::nullopt;
    const QDate desde = QDate::fromString(*primer_uso, Qt::ISODate);
    if (!desde.isValid() || desde.daysTo(util::ahora().date()) < DIAS_AVISO) return std::nullopt;
    return QStringLiteral("Nunca has hecho copia de seguridad: conecta un pendrive");
}

// --- validation and restore ---------------------------------------------------------------

Traida traer(const QString& ruta) {
    exigir_fichero(ruta);
    limpiar_restos();  // a restore killed half-way left a whole database in its work folder
    const QFileInfo info(ruta);
    auto obra = std::make_shared<Obra>();
    Traida t{ruta, obra->dir.filePath(info.fileName()), info.lastModified(), info.size(), obra,
             std::make_shared<Comprobada>()};
    std::error_code ec = copiar_archivo(ruta, t.local);
    if (!ec && con_registro(ruta)) ec = copiar_archivo(ruta + QStringLiteral("-wal"), t.local + QStringLiteral("-wal"));
    if (ec)
        throw TpvError(QStringLiteral("No se pudo leer ") + info.fileName() + QStringLiteral(": ") + fallos::frase(ec));
    return t;
}

Resumen validar(const Traida& copia) { return leer_para_restaurar(copia); }
Resumen validar(const QString& ruta) { return validar(traer(ruta)); }

std::vector<Resumen> copias_en(const QString& carpeta) {
    std::vector<Resumen> r = leer_copias_en(carpeta);
    if (!r.empty()) {
        const std::int64_t vivas = facturas_vivas();
        const QString nif = nif_vivo();
        for (Resumen& c : r) {
            c.facturas_actuales = vivas;
            c.nif_actual = nif;
        }
    }
    return r;
}

std::vector<Resumen> leer_copias_en(const QString& carpeta) {
    const QDir dir(QDir(carpeta).filePath(QString::fromUtf8(CARPETA)));
    if (!dir.exists()) return {};
    QStringList nombres;
    for (const QString& n : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (n.endsWith(QLatin1String(".sqlite3")) && tipo_de(dir.filePath(n)) == fs::file_type::regular)
            nombres.push_back(n);
    std::sort(nombres.begin(), nombres.end(), [](const QString& a, const QString& b) { return a > b; });
    std::vector<Resumen> r;
    for (const QString& n : nombres) {
        try {
            r.push_back(leer(dir.filePath(n)));
        } catch (const TpvError&) {
        }
    }
    std::stable_sort(r.begin(), r.end(), [](const Resumen& a, const Resumen& b) { return a.fecha > b.fecha; });
    return r;
}

QString restaurar(const QString& ruta, const negocio::Op& op) { return restaurar(traer(ruta), op); }

QString restaurar(const Traida& copia, const negocio::Op& op) {
    limpiar_restos();
    if (!ya_comprobada(copia)) leer_para_restaurar(copia);
    // The print and VeriFactu threads must not write into data that is being replaced.
    Pausa pausa;
    const QString seguridad = QDir(db::carpeta_datos()).filePath(QStringLiteral("copias-automaticas"));
    std::error_code ec;
    crear_carpetas(ruta_fs(seguridad), ec);
    if (ec) throw fs::filesystem_error("create_directories", ruta_fs(seguridad), ec);
    const QString previa = _nombre_libre(
        seguridad, QStringLiteral("antes-de-restaurar-") + util::ahora().toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    sqlite3* vivo = db::con();
    _copiar(vivo, previa);
    // The copy is readied in a private file, so that the live data changes in one step.
    Obra obra;
    const QString restaurada = obra.ruta("restaurada.sqlite3");
    {
        Lectura l(copia.local);
        _copiar(l.c, restaurada);
    }
    sqlite3* d = abrir_archivo(restaurada, SQLITE_OPEN_READWRITE);
    try {
        const auto ultima = consultar(vivo, "SELECT valor FROM ajustes WHERE clave = 'ultima_copia'");
        preparar_restaurada(d, consultar(vivo, "PRAGMA page_size")[0][0].toInt(),
                            ultima.empty() ? std::nullopt : std::optional(ultima[0][0]));
        conservar_lo_vivo(d, vivo);
        respaldar(d, vivo);
    } catch (...) {
        sqlite3_close_v2(d);
        throw;
    }
    sqlite3_close_v2(d);
    // The data is replaced by now: an entry that cannot be written must not say the restore failed.
    try {
        negocio::anotar(QStringLiteral("restaurar"),
                        QFileInfo(copia.ruta).fileName() + QStringLiteral(" · lo que había: ") +
                            QFileInfo(previa).fileName(),
                        std::nullopt, op);
    } catch (const std::exception& e) {
        qWarning("restauración no anotada: %s", e.what());
    }
    limpiar_restos();
    return previa;
}

}  // namespace tpv::copias
