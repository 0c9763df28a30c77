#pragma once
// What the sources of the copies module share: opening copy files as SQLite reads them,
// their private work folders, and the steps a restore is made of.

#include "tpv/copias.h"
#include "tpv/db.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <optional>
#include <system_error>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tpv::copias::interno {

namespace fs = std::filesystem;

fs::path ruta_fs(const QString& ruta);
// The kind of entry at `ruta` itself, a link not followed; not_found when there is none.
fs::file_type tipo_de(const QString& ruta);

// --- opening databases ------------------------------------------------------------------

// Opens a database by the name SQLite is given (a path or a "file:" URI).
sqlite3* abrir_nombre(const QByteArray& nombre, int modo, const char* vfs = nullptr);
// Opens a database file by its plain path: an absolute path is never read as a URI,
// so no "?" or "#" in a file name can change how it is opened.
sqlite3* abrir_archivo(const QString& ruta, int modo, const char* vfs = nullptr);
// The file as an immutable database: SQLite reads it as it stands and writes nothing beside
// it, not even the -wal and -shm of a file whose header says WAL.
sqlite3* abrir_inmutable(const QString& ruta);

// A private folder in the data folder for the work files of a validation or restore;
// removed with everything in it when it goes out of scope. Known while it lives, so that the
// removal of the leftovers of an interrupted one never takes it (copias_restos.cpp).
struct Obra {
    std::unique_lock<std::mutex> haciendo;  // held while the folder is made and made known
    QTemporaryDir dir;
    Obra();
    ~Obra();
    Obra(const Obra&) = delete;
    Obra& operator=(const Obra&) = delete;
    QString ruta(const char* nombre) const { return dir.filePath(QString::fromUtf8(nombre)); }
};
// Held by whoever makes, makes known or removes work folders.
std::mutex& obras_cerrojo();
// The names of the work folders alive in this process.
std::set<QString>& obras_vivas();

// Copies the file `desde` into a new owner-only file `hasta`.
std::error_code copiar_archivo(const QString& desde, const QString& hasta);
// Whether a copy comes with a write-ahead log to read it with. A log that is not a regular file
// (a link, a pipe) is no part of a copy and is never opened.
bool con_registro(const QString& ruta);

// A copy opened read-only, with nothing in its schema trusted: no function of ours
// runs from a view, trigger or index of a file that came from a drive. Nothing is
// written where the copy lies. A plain copy of a running database may come with its
// write-ahead log beside it, holding the last sales: the two are then read together
// from a private folder, where SQLite may keep its shared memory.
struct Lectura {
    std::optional<Obra> aparte;
    sqlite3* c;
    explicit Lectura(const QString& ruta);
    ~Lectura();
    Lectura(const Lectura&) = delete;
    Lectura& operator=(const Lectura&) = delete;
};

// One prepared statement on a connection, stepped row by row: a history of any length is
// compared without holding it whole.
class Sentencia {
public:
    Sentencia(sqlite3* c, const char* sql);
    ~Sentencia();
    Sentencia(const Sentencia&) = delete;
    Sentencia& operator=(const Sentencia&) = delete;
    Sentencia& con(int i, std::int64_t v);
    // The next row; false at the end. A failure is an ErrorBD.
    bool fila();
    int columnas() const;
    bool nulo(int i) const;
    std::int64_t entero(int i) const;
    double real(int i) const;
    QString texto(int i) const;  // NULL as empty
    // Whether column `i` of this row holds what column `j` of `otra`'s row does, type and all.
    bool igual(int i, const Sentencia& otra, int j) const;

private:
    sqlite3* c_;
    sqlite3_stmt* st_ = nullptr;
};

// Rows of a statement as texts (NULL as empty), with one optional text parameter.
std::vector<std::vector<QString>> consultar(sqlite3* c, const char* sql, const QString* parametro = nullptr);
// The whole of `origen`'s main database into `destino`'s, in one step; a busy or
// locked database is waited for in steps of 250 ms.
void respaldar(sqlite3* origen, sqlite3* destino);

// --- the file a copy is written to (copias_archivo.cpp) -----------------------------------

// The default VFS with the copy's file in place of its own, which writes in runs; registered
// once, never the default.
const char* vfs_copia();
// Finishes a copy made by `respaldar`: one self-contained file without WAL mark, synced.
void sellar(sqlite3* destino);

// --- the schema of a copy (copias_esquema.cpp) ---------------------------------------------

// Why the copy's schema is not one this program made, or none when it is.
std::optional<QString> esquema_ajeno(sqlite3* c);

// --- what a restore may take away (copias_fiscal.cpp) -------------------------------------

// Whether a failure of the live data is damage: such data cannot be read, and then refuses no restore.
bool danada(const db::ErrorBD& e);
// The live invoices; 0 when the live data cannot be read.
std::int64_t facturas_vivas();
// The live business's tax ID; empty when there is none or the live data cannot be read.
QString nif_vivo();

// The invoices and VeriFactu records of a database, in the order they were written.
struct Emitido {
    std::vector<std::vector<QString>> facturas;   // key, code, series and year, number
    std::vector<std::vector<QString>> registros;  // fingerprint, invoice number
};
Emitido emitido(sqlite3* c);
// Refuses a copy that lacks invoices or VeriFactu records the live data holds. Returns the live
// invoices counted, 0 when the live data cannot be read.
std::int64_t exigir_todo_lo_vivo(const Emitido& copia);

// Carries into `d`, the restored data readied in a private file, the fiscal state the live data
// holds: the VeriFactu sending state of the records both hold, the Z closings of the shifts both
// hold, the audit entries the copy lacks, the clock confirmation (the copy's is dropped), and the
// VeriFactu settings as copias.h tells. Damaged live data gives what can be read of it, or nothing.
void conservar_lo_vivo(sqlite3* d, sqlite3* vivo);

// --- the whole check of a copy (copias_integridad.cpp) ------------------------------------

// Refuses, with a sentence naming the first record, invoice or till that disagrees, a copy whose
// invoices, tills, records or sending state disagree with the live data's where both hold them, or
// whose invoices do not add up to their lines, or whose VeriFactu records do not recompute from
// their own fields and chain, or disagree with their invoices. Live data that cannot be read is
// compared with nothing.
void exigir_integra(sqlite3* copia);

// A copy's last sound check: the live data it was made against (see `huella_viva`).
struct Comprobada {
    std::mutex m;
    std::optional<QString> contra;
};
// What the check of a copy reads of the live data, in brief: the last invoice, line, charge, record
// and till (these only grow, and only the last till closes). None when the live data cannot be read.
std::optional<QString> huella_viva();

// --- the restored data (copias_preparar.cpp) ----------------------------------------------

// Readies `d`, a private file holding a copy's pages, to take the place of the live data.
void preparar_restaurada(sqlite3* d, int pagina, const std::optional<QString>& ultima_viva);

}  // namespace tpv::copias::interno
