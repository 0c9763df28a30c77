#include "tpv/copias.h"
#include "tpv/db.h"
#include "tpv/fallos.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tpv::copias {

namespace {

namespace fs = std::filesystem;

fs::path ruta_fs(const QString& ruta) { return fs::path(ruta.toStdU16String()); }

// The kind of entry at `ruta` itself, a link not followed; not_found when there is none.
fs::file_type tipo_de(const QString& ruta) {
    std::error_code ec;
    const fs::file_status estado = fs::symlink_status(ruta_fs(ruta), ec);
    return ec ? fs::file_type::not_found : estado.type();
}

// Opens a database by the name SQLite is given (a path or a "file:" URI).
sqlite3* abrir_nombre(const QByteArray& nombre, int modo, const char* vfs = nullptr) {
    sqlite3* c = nullptr;
    const int rc = sqlite3_open_v2(nombre.constData(), &c, modo, vfs);
    if (rc != SQLITE_OK) {
        const std::string m = c ? sqlite3_errmsg(c) : sqlite3_errstr(rc);
        sqlite3_close_v2(c);
        throw db::ErrorBD(rc, m);
    }
    return c;
}

// Opens a database file by its plain path: an absolute path is never read as a URI,
// so no "?" or "#" in a file name can change how it is opened.
sqlite3* abrir_archivo(const QString& ruta, int modo, const char* vfs = nullptr) {
    return abrir_nombre(QFileInfo(ruta).absoluteFilePath().toUtf8(), modo, vfs);
}

// The file as an immutable database: SQLite reads it as it stands and writes nothing beside
// it, not even the -wal and -shm of a file whose header says WAL. Every byte that could end
// the path or start a query ("?", "#", "%") is escaped.
sqlite3* abrir_inmutable(const QString& ruta) {
    QString absoluta = QFileInfo(ruta).absoluteFilePath();  // forward slashes on every system
    if (!absoluta.startsWith(u'/')) absoluta.prepend(u'/');  // "C:/..." as "/C:/..."
    return abrir_nombre("file://" + QUrl::toPercentEncoding(absoluta, "/:") + "?immutable=1",
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW);
}

// A private folder in the data folder for the work files of a validation or restore;
// removed with everything in it when it goes out of scope.
struct Obra {
    QTemporaryDir dir{QDir(db::carpeta_datos()).filePath(QStringLiteral("obra-XXXXXX"))};
    Obra() {
        if (!dir.isValid()) throw db::ErrorBD(SQLITE_CANTOPEN, dir.errorString().toStdString());
    }
    QString ruta(const char* nombre) const { return dir.filePath(QString::fromUtf8(nombre)); }
};

// Copies the file `desde` into a new owner-only file `hasta`.
std::error_code copiar_archivo(const QString& desde, const QString& hasta) {
    std::error_code ec;
    fs::copy_file(ruta_fs(desde), ruta_fs(hasta), fs::copy_options::none, ec);
    if (!ec)
        fs::permissions(ruta_fs(hasta), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    return ec;
}

// Whether a copy comes with a write-ahead log to read it with. A log that is not a regular file
// (a link, a pipe) is no part of a copy and is never opened.
bool con_registro(const QString& ruta) {
    const QString wal = ruta + QStringLiteral("-wal");
    return tipo_de(wal) == fs::file_type::regular && QFileInfo(wal).size() > 0;
}

// A copy opened read-only, with nothing in its schema trusted: no function of ours
// runs from a view, trigger or index of a file that came from a drive. Nothing is
// written where the copy lies. A plain copy of a running database may come with its
// write-ahead log beside it, holding the last sales: the two are then read together
// from a private folder, where SQLite may keep its shared memory.
struct Lectura {
    std::optional<Obra> aparte;
    sqlite3* c;
    explicit Lectura(const QString& ruta) : c(abrir(ruta, aparte)) {
        sqlite3_db_config(c, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(c, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    }
    ~Lectura() { sqlite3_close_v2(c); }
    Lectura(const Lectura&) = delete;
    Lectura& operator=(const Lectura&) = delete;

private:
    static sqlite3* abrir(const QString& ruta, std::optional<Obra>& aparte) {
        if (!con_registro(ruta)) return abrir_inmutable(ruta);
        const QString base = aparte.emplace().ruta("copia.sqlite3");
        if (copiar_archivo(ruta, base) || copiar_archivo(ruta + QStringLiteral("-wal"), base + QStringLiteral("-wal")))
            throw db::ErrorBD(SQLITE_CANTOPEN, "no se pudo leer la copia con su registro de escritura");
        return abrir_archivo(base, SQLITE_OPEN_READONLY);
    }
};

// Rows of a statement as texts (NULL as empty), with one optional text parameter.
std::vector<std::vector<QString>> consultar(sqlite3* c, const char* sql, const QString* parametro = nullptr) {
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

// The whole of `origen`'s main database into `destino`'s, in one step; a busy or
// locked database is waited for in steps of 250 ms.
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

// --- the file a copy is written to ----------------------------------------------------
//
// The backup hands the new file its pages one at a time and in order. Written as they
// come, that is a system call per page and short runs for the drive to sync; gathered
// here into runs of up to TANDA bytes, the copy writes about as a plain file copy does.
// Any other access (read, size, truncate, sync, close) writes the gathered run first.

// SQLite's own file writes at most 128 KiB - 1 bytes in one call.
constexpr int TANDA = 64 * 1024;

struct ArchivoCopia {
    sqlite3_file base;
    sqlite3_file* real;         // the default VFS's file, in the same block right after this one
    char* tanda;                // gathered bytes; allocated on the first write
    sqlite3_int64 desde;        // file offset of tanda[0]
    int lleno;                  // bytes gathered
};
constexpr int TAM_ARCHIVO_COPIA = (sizeof(ArchivoCopia) + 15) & ~15;

sqlite3_vfs* vfs_base = nullptr;

int volcar(ArchivoCopia* a) {
    if (a->lleno == 0) return SQLITE_OK;
    const int rc = a->real->pMethods->xWrite(a->real, a->tanda, a->lleno, a->desde);
    a->lleno = 0;
    return rc;
}

ArchivoCopia* de(sqlite3_file* f) { return reinterpret_cast<ArchivoCopia*>(f); }
sqlite3_file* real(sqlite3_file* f) { return de(f)->real; }

int copia_cerrar(sqlite3_file* f) {
    ArchivoCopia* a = de(f);
    const int rc = volcar(a);
    sqlite3_free(a->tanda);
    a->tanda = nullptr;
    const int rc_real = a->real->pMethods->xClose(a->real);
    return rc != SQLITE_OK ? rc : rc_real;
}

int copia_escribir(sqlite3_file* f, const void* datos, int n, sqlite3_int64 pos) {
    ArchivoCopia* a = de(f);
    if (a->lleno > 0 && pos == a->desde + a->lleno && a->lleno + n <= TANDA) {
        std::memcpy(a->tanda + a->lleno, datos, static_cast<std::size_t>(n));
        a->lleno += n;
        return SQLITE_OK;
    }
    if (const int rc = volcar(a); rc != SQLITE_OK) return rc;
    if (!a->tanda && n < TANDA) a->tanda = static_cast<char*>(sqlite3_malloc(TANDA));
    if (!a->tanda || n >= TANDA) return a->real->pMethods->xWrite(a->real, datos, n, pos);
    std::memcpy(a->tanda, datos, static_cast<std::size_t>(n));
    a->desde = pos;
    a->lleno = n;
    return SQLITE_OK;
}

int copia_leer(sqlite3_file* f, void* datos, int n, sqlite3_int64 pos) {
    if (const int rc = volcar(de(f)); rc != SQLITE_OK) return rc;
    return real(f)->pMethods->xRead(real(f), datos, n, pos);
}
int copia_truncar(sqlite3_file* f, sqlite3_int64 tam) {
    if (const int rc = volcar(de(f)); rc != SQLITE_OK) return rc;
    return real(f)->pMethods->xTruncate(real(f), tam);
}
int copia_sincronizar(sqlite3_file* f, int modo) {
    if (const int rc = volcar(de(f)); rc != SQLITE_OK) return rc;
    return real(f)->pMethods->xSync(real(f), modo);
}
int copia_tamano(sqlite3_file* f, sqlite3_int64* tam) {
    if (const int rc = volcar(de(f)); rc != SQLITE_OK) return rc;
    return real(f)->pMethods->xFileSize(real(f), tam);
}
int copia_bloquear(sqlite3_file* f, int n) { return real(f)->pMethods->xLock(real(f), n); }
int copia_desbloquear(sqlite3_file* f, int n) { return real(f)->pMethods->xUnlock(real(f), n); }
int copia_reservado(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
int copia_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int copia_sector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int copia_caracteristicas(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

// Version 1: no shared memory and no memory mapping, so a copy never goes into WAL mode.
constexpr sqlite3_io_methods METODOS_COPIA = {
    1,           copia_cerrar,  copia_leer,     copia_escribir,        copia_truncar,  copia_sincronizar,
    copia_tamano, copia_bloquear, copia_desbloquear, copia_reservado, copia_control, copia_sector,
    copia_caracteristicas, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int copia_abrir(sqlite3_vfs*, const char* nombre, sqlite3_file* f, int flags, int* salida) {
    ArchivoCopia* a = de(f);
    a->base.pMethods = nullptr;
    a->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + TAM_ARCHIVO_COPIA);
    a->real->pMethods = nullptr;
    a->tanda = nullptr;
    a->desde = 0;
    a->lleno = 0;
    const int rc = vfs_base->xOpen(vfs_base, nombre, a->real, flags, salida);
    // A real file left with methods is closed through ours, failed open or not.
    if (a->real->pMethods) a->base.pMethods = &METODOS_COPIA;
    return rc;
}

// The default VFS with the copy's file in place of its own; registered once, never the default.
const char* vfs_copia() {
    static const char* nombre = [] {
        vfs_base = sqlite3_vfs_find(nullptr);
        if (!vfs_base) throw std::runtime_error("SQLite no tiene sistema de archivos");
        static sqlite3_vfs v = *vfs_base;
        v.pNext = nullptr;
        v.szOsFile = TAM_ARCHIVO_COPIA + vfs_base->szOsFile;
        v.zName = "tamiset-copia";
        v.xOpen = copia_abrir;
        const int rc = sqlite3_vfs_register(&v, 0);
        if (rc != SQLITE_OK) throw db::ErrorBD(rc, sqlite3_errstr(rc));
        return v.zName;
    }();
    return nombre;
}

// Finishes a copy made by `respaldar`. Its pages carry the live database's WAL mark
// (file format versions 2 at bytes 18 and 19 of the header); 1 there, as SQLite
// writes when a database leaves WAL mode, makes the copy one self-contained file that
// opens read-only and leaves no -wal or -shm beside it. Then the copy's one sync: it
// is on the drive before anyone is told it is made.
void sellar(sqlite3* destino) {
    sqlite3_file* f = nullptr;
    int rc = sqlite3_file_control(destino, "main", SQLITE_FCNTL_FILE_POINTER, &f);
    if (rc == SQLITE_OK && (!f || !f->pMethods)) rc = SQLITE_MISUSE;
    if (rc == SQLITE_OK) {
        static constexpr char SIN_WAL[2] = {1, 1};
        rc = f->pMethods->xWrite(f, SIN_WAL, 2, 18);
    }
    if (rc == SQLITE_OK) rc = f->pMethods->xSync(f, SQLITE_SYNC_FULL);
    if (rc != SQLITE_OK) throw db::ErrorBD(rc, sqlite3_errstr(rc));
}

// --- the schema of a copy ----------------------------------------------------------------

// ASCII letters in lower case, as SQLite compares names.
QString minusculas(QString s) {
    for (QChar& ch : s)
        if (ch >= u'A' && ch <= u'Z') ch = QChar(ch.unicode() + 32);
    return s;
}

bool de_palabra(QChar ch) { return ch.isLetterOrNumber() || ch == u'_' || ch == u'$' || ch.unicode() >= 0x80; }

// The SQL text of a schema object as SQLite reads it, in tokens: comments and blanks
// dropped, words in lower case, quoted texts as they stand (quoted names in lower case),
// every other sign on its own. Two texts that differ only in spacing, case or comments
// give the same tokens.
std::vector<QString> piezas(const QString& sql) {
    std::vector<QString> r;
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n;) {
        const QChar ch = sql[i];
        if (ch.isSpace()) {
            ++i;
        } else if (sql.mid(i, 2) == QLatin1String("--")) {
            const qsizetype fin = sql.indexOf(u'\n', i);
            i = fin < 0 ? n : fin + 1;
        } else if (sql.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype fin = sql.indexOf(QLatin1String("*/"), i + 2);
            i = fin < 0 ? n : fin + 2;
        } else if (ch == u'\'' || ch == u'"' || ch == u'`' || ch == u'[') {
            const QChar cierre = ch == u'[' ? QChar(u']') : ch;
            qsizetype fin = i + 1;
            for (;;) {
                fin = sql.indexOf(cierre, fin);
                if (fin < 0) {
                    fin = n;
                    break;
                }
                ++fin;
                if (cierre == u']' || fin >= n || sql[fin] != cierre) break;
                ++fin;  // a doubled mark stands for itself
            }
            const QString trozo = sql.mid(i, fin - i);
            r.push_back(ch == u'\'' ? trozo : minusculas(trozo));
            i = fin;
        } else if (de_palabra(ch)) {
            qsizetype fin = i + 1;
            while (fin < n && de_palabra(sql[fin])) ++fin;
            r.push_back(minusculas(sql.mid(i, fin - i)));
            i = fin;
        } else {
            r.push_back(QString(ch));
            ++i;
        }
    }
    return r;
}

QString unir(const std::vector<QString>& p, std::size_t desde, std::size_t hasta) {
    QStringList l;
    for (std::size_t i = desde; i < hasta; ++i) l << p[i];
    return l.join(u' ');
}

// A schema object's statement: for a table, what comes before and after the brackets and
// each column or constraint inside them, whose order does not matter (a column added later
// goes to the end); for anything else the whole statement, in `cabeza`.
struct Forma {
    QString tipo;
    QString nombre;
    QString cabeza;
    std::set<QString> partes;
    QString cola;
};

Forma forma(const QString& tipo, const QString& nombre, const QString& sql) {
    Forma f{tipo, nombre, {}, {}, {}};
    const std::vector<QString> p = piezas(sql);
    const auto abre = std::find(p.begin(), p.end(), QStringLiteral("("));
    if (tipo != QLatin1String("table") || abre == p.end()) {
        f.cabeza = unir(p, 0, p.size());
        return f;
    }
    const std::size_t inicio = static_cast<std::size_t>(abre - p.begin());
    f.cabeza = unir(p, 0, inicio);
    std::size_t desde = inicio + 1;
    int nivel = 1;
    std::size_t i = desde;
    for (; i < p.size() && nivel > 0; ++i) {
        if (p[i] == QLatin1String("(")) ++nivel;
        if (p[i] == QLatin1String(")")) --nivel;
        if ((nivel == 1 && p[i] == QLatin1String(",")) || nivel == 0) {
            f.partes.insert(unir(p, desde, i));
            desde = i + 1;
        }
    }
    f.cola = unir(p, i, p.size());
    return f;
}

// The schema objects of a database by name in lower case. Left out are the ones SQLite
// makes on its own: the indexes behind UNIQUE and PRIMARY KEY (they follow from the table)
// and the counters and statistics tables.
std::map<QString, Forma> objetos(sqlite3* c) {
    std::map<QString, Forma> r;
    for (const auto& f : consultar(c, "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT "
                                      "IN ('sqlite_sequence', 'sqlite_stat1', 'sqlite_stat4')"))
        r.emplace(minusculas(f[1]), forma(f[0], f[1], f[2]));
    return r;
}

// This program's schema: every object it creates, the format number, and for each table
// the columns added since the first release, which a copy made before them lacks until
// the schema upgrade after the restore adds them.
struct Esquema {
    std::map<QString, Forma> objetos;
    std::map<QString, std::set<QString>> posteriores;
    int version = 0;
};

const Esquema& esquema_propio() {
    static const Esquema e = [] {
        Esquema r;
        sqlite3* c = abrir_nombre(":memory:", SQLITE_OPEN_READWRITE);
        try {
            db::preparar(c);
            r.objetos = objetos(c);
            r.version = consultar(c, "PRAGMA user_version")[0][0].toInt();
        } catch (...) {
            sqlite3_close_v2(c);
            throw;
        }
        sqlite3_close_v2(c);
        for (const db::Migracion& m : db::MIGRACIONES) {
            const std::vector<QString> p = piezas(QString::fromUtf8(m.columna) + u' ' + QString::fromUtf8(m.definicion));
            r.posteriores[QString::fromUtf8(m.tabla)].insert(unir(p, 0, p.size()));
        }
        return r;
    }();
    return e;
}

QString clase(const QString& tipo) {
    if (tipo == QLatin1String("table")) return QStringLiteral("tabla");
    if (tipo == QLatin1String("index")) return QStringLiteral("índice");
    if (tipo == QLatin1String("view")) return QStringLiteral("vista");
    if (tipo == QLatin1String("trigger")) return QStringLiteral("disparador");
    return tipo;
}

// Whether an object of the copy is what this program creates under its name: the same
// statement, or for a table the same columns and constraints, some of the later columns
// excepted.
bool igual_que_propio(const Forma& copia, const Forma& propia, const std::set<QString>& posteriores) {
    if (copia.tipo != propia.tipo || copia.cabeza != propia.cabeza || copia.cola != propia.cola) return false;
    for (const QString& parte : copia.partes)
        if (!propia.partes.count(parte)) return false;
    for (const QString& parte : propia.partes)
        if (!copia.partes.count(parte) && !posteriores.count(parte)) return false;
    return true;
}

// Why the copy's schema is not one this program made, or none when it is. Every object
// must be one of the program's own as the program creates it (columns, hidden and
// generated ones too, types, defaults, constraints, indexes; no trigger or view): a copy
// changed by a database tool or made by a newer version would break every charge after
// the restore. A copy made before some tables, indexes or columns existed is accepted;
// the schema upgrade after the restore adds them.
std::optional<QString> esquema_ajeno(sqlite3* c) {
    const Esquema& propio = esquema_propio();
    if (consultar(c, "PRAGMA user_version")[0][0].toInt() > propio.version)
        return QStringLiteral("la hizo una versión más nueva del TPV");
    static const std::set<QString> ninguna;
    for (const auto& [nombre, objeto] : objetos(c)) {
        const auto p = propio.objetos.find(nombre);
        const auto posteriores = propio.posteriores.find(nombre);
        if (p == propio.objetos.end() ||
            !igual_que_propio(objeto, p->second, posteriores == propio.posteriores.end() ? ninguna : posteriores->second))
            return QStringLiteral("su estructura no es la que crea el TPV (") + clase(objeto.tipo) + QStringLiteral(" «") +
                   objeto.nombre + QStringLiteral("»)");
    }
    return std::nullopt;
}

// Whether a failure of the live data is damage: such data cannot be read, and then refuses no restore.
bool danada(const db::ErrorBD& e) {
    const int rc = e.codigo() & 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// The live invoices; 0 when the live data cannot be read.
std::int64_t facturas_vivas() {
    try {
        return (*db::uno(QStringLiteral("SELECT COUNT(*) FROM facturas")))[0].entero();
    } catch (const db::ErrorBD& e) {
        if (!danada(e)) throw;
        return 0;
    }
}

// --- what a restore would take away ---------------------------------------------------------
//
// Invoices are never changed once issued: two with the same code, date, time and total are
// the same invoice. A VeriFactu record is known by its fingerprint, which covers its invoice
// and the record before it.

constexpr const char* SQL_FACTURAS =
    "SELECT codigo || char(31) || fecha || char(31) || hora || char(31) || total, codigo, "
    "codserie || char(31) || ejercicio, numero FROM facturas ORDER BY idfactura";
constexpr const char* SQL_REGISTROS = "SELECT huella, numserie FROM vf_registro ORDER BY id";

// The invoices and VeriFactu records of a database, in the order they were written.
struct Emitido {
    std::vector<std::vector<QString>> facturas;   // key, code, series and year, number
    std::vector<std::vector<QString>> registros;  // fingerprint, invoice number
};

Emitido emitido(sqlite3* c) {
    Emitido e;
    e.facturas = consultar(c, SQL_FACTURAS);
    if (!consultar(c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'vf_registro'").empty())
        e.registros = consultar(c, SQL_REGISTROS);
    return e;
}

// "F2026S58 a F2026S60, F2026R3": runs of numbers in a row of one series joined; four runs at most,
// the rest counted.
QString nombrar_facturas(const std::vector<const std::vector<QString>*>& f) {
    constexpr int RACHAS = 4;
    QStringList rachas;
    std::size_t i = 0;
    while (i < f.size() && rachas.size() < RACHAS) {
        std::size_t fin = i;
        while (fin + 1 < f.size() && (*f[fin + 1])[2] == (*f[fin])[2] &&
               (*f[fin + 1])[3].toLongLong() == (*f[fin])[3].toLongLong() + 1)
            ++fin;
        rachas << (fin == i ? (*f[i])[1] : (*f[i])[1] + QStringLiteral(" a ") + (*f[fin])[1]);
        i = fin + 1;
    }
    QString texto = rachas.join(QStringLiteral(", "));
    if (i < f.size()) texto += QStringLiteral(" y %1 más").arg(static_cast<qulonglong>(f.size() - i));
    return texto;
}

QString nombrar_registros(const std::vector<const std::vector<QString>*>& r) {
    constexpr std::size_t MAXIMO = 4;
    QStringList nombres;
    for (std::size_t i = 0; i < std::min(MAXIMO, r.size()); ++i) nombres << (*r[i])[1];
    QString texto = nombres.join(QStringLiteral(", "));
    if (r.size() > MAXIMO) texto += QStringLiteral(" y %1 más").arg(static_cast<qulonglong>(r.size() - MAXIMO));
    return texto;
}

// Refuses a copy that lacks invoices or VeriFactu records the live data holds: restored, it
// would issue their numbers again and fork the chain. Live data that cannot be read (damaged)
// refuses nothing: then the copy is all there is. Returns the live invoices counted, 0 when unreadable.
std::int64_t exigir_todo_lo_vivo(const Emitido& copia) {
    Emitido vivo;
    try {
        vivo = emitido(db::con());
    } catch (const db::ErrorBD& e) {
        if (!danada(e)) throw;
        return 0;
    }
    std::set<QString> en_copia, en_vivo;
    for (const auto& f : copia.facturas) en_copia.insert(f[0]);
    std::vector<const std::vector<QString>*> faltan;
    for (const auto& f : vivo.facturas) {
        en_vivo.insert(f[0]);
        if (!en_copia.count(f[0])) faltan.push_back(&f);
    }
    if (!faltan.empty()) {
        const bool anterior = std::all_of(copia.facturas.begin(), copia.facturas.end(),
                                          [&](const auto& f) { return en_vivo.count(f[0]) > 0; });
        const bool una = faltan.size() == 1;
        const QString cuantas = QString::number(faltan.size()) + (una ? QStringLiteral(" factura") : QStringLiteral(" facturas"));
        const QString comienzo = anterior ? QStringLiteral("Esta copia es anterior a ")
                                          : (una ? QStringLiteral("A esta copia le falta ") : QStringLiteral("A esta copia le faltan "));
        throw TpvError(comienzo + cuantas + QStringLiteral(" de tus datos actuales (") + nombrar_facturas(faltan) +
                       (una ? QStringLiteral("): restaurarla la perdería") : QStringLiteral("): restaurarla las perdería")));
    }
    std::set<QString> registros_copia;
    for (const auto& r : copia.registros) registros_copia.insert(r[0]);
    std::vector<const std::vector<QString>*> sin_registro;
    for (const auto& r : vivo.registros)
        if (!registros_copia.count(r[0])) sin_registro.push_back(&r);
    if (!sin_registro.empty()) {
        const bool uno = sin_registro.size() == 1;
        throw TpvError((uno ? QStringLiteral("A esta copia le falta 1 registro") : QStringLiteral("A esta copia le faltan %1 registros").arg(static_cast<qulonglong>(sin_registro.size()))) +
                       QStringLiteral(" VeriFactu de tus datos actuales (") + nombrar_registros(sin_registro) +
                       (uno ? QStringLiteral("): restaurarla lo perdería") : QStringLiteral("): restaurarla los perdería")) +
                       QStringLiteral(" y rompería la cadena de VeriFactu"));
    }
    return static_cast<std::int64_t>(vivo.facturas.size());
}

// The live business's tax ID; empty when there is none or the live data cannot be read.
QString nif_vivo() {
    try {
        const auto f = db::uno(QStringLiteral("SELECT cifnif FROM empresa WHERE id = 1"));
        return f ? (*f)[0].texto() : QString();
    } catch (const db::ErrorBD& e) {
        if (!danada(e)) throw;
        return {};
    }
}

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

// The summary of the copy without the live count; with `contenido`, its invoices and
// VeriFactu records too.
Resumen leer(const QString& ruta, Emitido* contenido = nullptr) {
    exigir_fichero(ruta);
    const TpvError rechazo = rechazo_de(ruta);
    Resumen r;
    r.ruta = ruta;
    try {
        Lectura l(ruta);
        std::set<QString> tablas;
        for (const auto& f : consultar(l.c, "SELECT name FROM sqlite_master WHERE type = 'table'")) tablas.insert(f[0]);
        for (const char* t : TABLAS)
            if (!tablas.count(QString::fromUtf8(t))) throw rechazo;
        if (const auto motivo = esquema_ajeno(l.c)) throw TpvError(rechazo.texto() + QStringLiteral(": ") + *motivo);
        const auto prueba = consultar(l.c, "PRAGMA quick_check");
        if (prueba.empty() || prueba[0][0] != QLatin1String("ok")) throw rechazo;
        const auto empresa = consultar(l.c, "SELECT nombre, cifnif FROM empresa WHERE id = 1");
        if (!empresa.empty()) {
            r.negocio = empresa[0][0];
            r.nif = empresa[0][1];
        }
        r.facturas = consultar(l.c, "SELECT COUNT(*) FROM facturas")[0][0].toLongLong();
        if (contenido) *contenido = emitido(l.c);
    } catch (const db::ErrorBD&) {
        throw rechazo;
    }
    const QFileInfo info(ruta);
    r.fecha = info.lastModified();
    r.tamano = info.size();
    return r;
}

// A copy that may take the live data's place: read, and checked against the live data.
Resumen leer_para_restaurar(const Traida& copia) {
    Emitido contenido;
    Resumen r = leer(copia.local, &contenido);
    r.facturas_actuales = exigir_todo_lo_vivo(contenido);
    r.nif_actual = nif_vivo();
    r.ruta = copia.ruta;
    r.fecha = copia.fecha;
    r.tamano = copia.tamano;
    return r;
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

// The time a stored `ultima_copia` (its JSON text) names; invalid when it names none.
QDateTime fecha_de_copia(const QString& valor) {
    const Json v = Json::parse(valor.toStdString(), nullptr, false);
    if (!v.is_string()) return {};
    return QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODate);
}

// Readies `d`, a private file holding a copy's pages, to take the place of the live data:
// - the live database's page size `pagina`: a database with a write-ahead log takes no other
//   in a backup;
// - the current schema;
// - nothing left to print: what waited in the queue when the copy was made has been printed
//   since, or is no longer wanted;
// - the charges' daily totals recounted from its charges: a file from a drive may carry any;
// - each invoice counter at least at the last invoice of its series and year, so that the
//   next charge never takes a number already issued;
// - the later of its and the live database's (`ultima_viva`) date of the last copy: the copy
//   predates the copies made since.
void preparar_restaurada(sqlite3* d, int pagina, const std::optional<QString>& ultima_viva) {
    if (consultar(d, "PRAGMA page_size")[0][0].toInt() != pagina)
        db::ejecutar_script(d, "PRAGMA page_size = " + std::to_string(pagina) + "; VACUUM");
    db::preparar(d);
    db::ejecutar_script(d, "UPDATE tpv_impresion SET impreso = 'descartado' WHERE impreso IS NULL OR impreso = 'enviando'");
    db::rehacer_derivadas(d);
    db::ejecutar_script(d,
                        "INSERT INTO secuencias (codserie, ejercicio, numero) "
                        "SELECT codserie, ejercicio, MAX(numero) FROM facturas WHERE true GROUP BY codserie, ejercicio "
                        "ON CONFLICT (codserie, ejercicio) DO UPDATE SET numero = excluded.numero "
                        "WHERE excluded.numero > secuencias.numero");
    if (!ultima_viva) return;
    const QDateTime viva = fecha_de_copia(*ultima_viva);
    const auto en_copia = consultar(d, "SELECT valor FROM ajustes WHERE clave = 'ultima_copia'");
    const QDateTime copia = en_copia.empty() ? QDateTime() : fecha_de_copia(en_copia[0][0]);
    if (viva.isValid() && (!copia.isValid() || viva > copia))
        consultar(d,
                  "INSERT INTO ajustes (clave, valor) VALUES ('ultima_copia', ?) "
                  "ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor",
                  &*ultima_viva);
}

// --- the pause ------------------------------------------------------------------

struct Compuerta {
    std::mutex m;
    std::condition_variable cambio;
    int pausas = 0;
    int pases = 0;
    int esperando = 0;  // passes and pauses held at the gate now
};

// Never freed: background threads may still pass while the process exits.
Compuerta& compuerta() {
    static Compuerta* c = new Compuerta;
    return *c;
}

// A whole-days difference rounded towards minus infinity.
std::int64_t dias_enteros(std::int64_t ms) {
    constexpr std::int64_t DIA = 86'400'000;
    return ms >= 0 ? ms / DIA : -((-ms + DIA - 1) / DIA);
}

std::optional<QString> texto_de_ajuste(const char* clave) {
    const Json v = db::ajuste(QString::fromUtf8(clave));
    if (!v.is_string()) return std::nullopt;
    const QString s = QString::fromStdString(v.get<std::string>());
    if (s.isEmpty()) return std::nullopt;
    return s;
}

}  // namespace

Pase::Pase() {
    Compuerta& c = compuerta();
    std::unique_lock l(c.m);
    ++c.esperando;
    c.cambio.wait(l, [&] { return c.pausas == 0; });
    --c.esperando;
    ++c.pases;
}

Pase::~Pase() {
    Compuerta& c = compuerta();
    std::lock_guard l(c.m);
    --c.pases;
    c.cambio.notify_all();
}

Pausa::Pausa(std::chrono::milliseconds espera) {
    Compuerta& c = compuerta();
    std::unique_lock l(c.m);
    ++c.pausas;  // from here on no new pass starts
    ++c.esperando;
    const bool parados = c.cambio.wait_for(l, espera, [&] { return c.pases == 0; });
    --c.esperando;
    if (!parados) {
        --c.pausas;
        c.cambio.notify_all();
        throw TpvError(QStringLiteral("No se puede restaurar ahora: la impresión o el envío a VeriFactu siguen "
                                      "trabajando. Inténtalo de nuevo en unos segundos"));
    }
}

Pausa::~Pausa() {
    Compuerta& c = compuerta();
    std::lock_guard l(c.m);
    --c.pausas;
    c.cambio.notify_all();
}

int _esperando_compuerta() {
    Compuerta& c = compuerta();
    std::lock_guard l(c.m);
    return c.esperando;
}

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
    db::ajustar(QStringLiteral("ultima_copia"),
                util::ahora().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString());
    return ruta;
}

std::optional<std::int64_t> dias_sin_copia() {
    const auto texto = texto_de_ajuste("ultima_copia");
    if (!texto) return std::nullopt;
    const QDateTime ultima = QDateTime::fromString(*texto, Qt::ISODate);
    if (!ultima.isValid()) return std::nullopt;  // never written by this program: as if no copy was made
    return dias_enteros(ultima.msecsTo(util::ahora()));
}

std::optional<QString> aviso() {
    if (const auto dias = dias_sin_copia()) {
        if (*dias >= DIAS_AVISO)
            return QStringLiteral("Hace %1 días que no haces copia de seguridad").arg(*dias);
        return std::nullopt;
    }
    const auto primer_uso = texto_de_ajuste("fecha_primer_uso");
    if (!primer_uso) return std::nullopt;
    const QDate desde = QDate::fromString(*primer_uso, Qt::ISODate);
    if (!desde.isValid() || desde.daysTo(util::ahora().date()) < DIAS_AVISO) return std::nullopt;
    return QStringLiteral("Nunca has hecho copia de seguridad: conecta un pendrive");
}

// --- validation and restore ---------------------------------------------------------------

Traida traer(const QString& ruta) {
    exigir_fichero(ruta);
    const QFileInfo info(ruta);
    auto obra = std::make_shared<Obra>();
    Traida t{ruta, obra->dir.filePath(info.fileName()), info.lastModified(), info.size(), obra};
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

QString restaurar(const QString& ruta) { return restaurar(traer(ruta)); }

QString restaurar(const Traida& copia) {
    leer_para_restaurar(copia);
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
        respaldar(d, vivo);
    } catch (...) {
        sqlite3_close_v2(d);
        throw;
    }
    sqlite3_close_v2(d);
    return previa;
}

}  // namespace tpv::copias
