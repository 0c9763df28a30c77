#pragma once
// Backups: copies of the database into a folder or drive, their validation and
// restore, the reminder to make one, the removable drives to make them on, and
// the pause that keeps the background threads out of a restore.

#include "tpv/negocio.h"
#include "tpv/util.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

struct sqlite3;

namespace tpv::copias {

using Json = util::Json;

// Folder made inside the chosen folder or drive; every copy goes into it.
inline constexpr const char* CARPETA = "TamisetTPV-copias";
// Days without a copy from which the reminder shows (and the settings screen turns red).
inline constexpr int DIAS_AVISO = 7;
// Tables every copy must hold; the rest are made by the schema upgrade after a restore.
inline constexpr const char* TABLAS[] = {"empresa", "ajustes", "facturas", "productos"};

// --- copies ----------------------------------------------------------------------

// Copies the database into `carpeta`/CARPETA under a dated free name, readable by the owner
// only (as are the folders it makes); records `ultima_copia` and returns the path of the new file.
QString hacer_copia(const QString& carpeta);
// Whole days since `ultima_copia` (rounded down); none when no copy was ever made.
std::optional<std::int64_t> dias_sin_copia();
// Keeps the day the program first ran, once: the reminder counts from it until a copy is made.
void anotar_primer_uso();
// The top bar's reminder to make a copy; none when none is due.
std::optional<QString> aviso();

// First path in `carpeta` for `base` + ".sqlite3" that no entry holds ("-2", "-3"... before the extension).
QString _nombre_libre(const QString& carpeta, const QString& base);
// Online backup of the main database of `origen` into a new owner-only file at `destino_ruta`
// (an existing entry is refused), left as one self-contained file (rollback journal, no WAL)
// and synced to the drive.
void _copiar(sqlite3* origen, const QString& destino_ruta);

// --- validation and restore --------------------------------------------------------

// What a usable copy holds, for the screens to show before a restore.
struct Resumen {
    QString ruta;
    QString negocio;                  // empty when the copy has no business record
    QString nif;
    std::int64_t facturas = 0;        // invoices in the copy
    std::int64_t facturas_actuales = 0;  // invoices in the live database now, for the restore question
    QDateTime fecha;                  // the file's modification time
    std::int64_t tamano = 0;          // bytes
    QString nif_actual;               // the live business's tax ID, for the restore question
};

namespace interno {
struct Comprobada;
}

// A copy brought from where it lies (a drive, any folder) into a private folder of the data folder,
// with its write-ahead log when it has one: validating and restoring it then read the local disk
// alone, and a slow drive is waited for only while it is brought. The folder and its files go with
// the last holder.
struct Traida {
    QString ruta;             // the file chosen, as every sentence about it names it
    QString local;            // its bytes, under the same file name
    QDateTime fecha;          // the chosen file's modification time
    std::int64_t tamano = 0;  // and its size
    std::shared_ptr<const void> obra;  // the private folder
    // What its last whole check found sound, and against which live data: a restore right after a
    // validation, with the live data as it was, does not check it a second time.
    std::shared_ptr<interno::Comprobada> comprobada;
};
// Refuses, as `validar` does, what is not a regular file before reading a byte of it; a file that
// cannot be read is a TpvError that says why. Opens no connection to the live data, so it may run
// on a thread of its own.
Traida traer(const QString& ruta);

// The summary of a usable copy; TpvError "<file> no es una copia de seguridad del TPV (o está dañada)" otherwise,
// followed by ": " and the reason when its schema is not the one this program creates or it is not
// a regular file (a link, a pipe, a device). Nothing is written where the copy lies.
// A copy that lacks invoices or VeriFactu records the live data holds is refused too, with a
// sentence naming how many and which: restoring it would issue their numbers again and fork the
// VeriFactu chain. So is a copy that is not whole ("Esta copia no es fiable: ..." naming the first
// record or invoice that disagrees): a VeriFactu record whose fingerprint, chain, XML or invoice
// disagree, an invoice whose rows (header, lines and VAT, charges) differ from the live one, a
// record that differs from the live one or says it was sent with a CSV the live one lacks.
// The copy is checked in itself too: each invoice's lines add up to it rate by rate, each record's
// XML says what its invoice does (breakdown, issuer, number, date), and a till both hold opened
// and closed alike. Live data that cannot be read refuses nothing, so a damaged one can be restored.
// It reads the whole history: screens call it off the window's thread.
Resumen validar(const Traida& copia);
// The same for a copy not yet brought.
Resumen validar(const QString& ruta);
// The usable copies in `carpeta`/CARPETA, newest first; empty when there is no such folder.
// Only regular files are read: links and pipes named like copies are left out.
std::vector<Resumen> copias_en(const QString& carpeta);
// The same list read from the drive alone (`facturas_actuales` and `nif_actual` left empty): it
// opens no connection to the live data, so it may run on a thread of its own while a slow drive answers.
std::vector<Resumen> leer_copias_en(const QString& carpeta);
// Replaces the live data, in one step, with the copy after a safety copy in the data folder's
// "copias-automaticas"; returns the safety copy's path. Background passes wait meanwhile.
// Refused as `validar` refuses, before anything is written (a copy `validar` found sound is not
// checked again while the live data stays as it was). Fiscal state only goes forward: the
// live data's VeriFactu sending state of the records both hold, its Z closings of the shifts both
// hold, the audit entries the copy lacks and its clock confirmation (never the copy's) are carried
// into the restored data; so are, when the live data holds records of the copy's chain, VeriFactu on
// with its mode, producer, certificate, installation number and sending schedule. Otherwise the
// copy's own VeriFactu settings stand (VeriFactu on and production mode are never taken back).
// Runs as long as the check: screens call it off the window's thread. The restored print queue holds
// nothing left to print, the date of the last copy is the later of the live one and the copy's,
// the charges' daily totals are recounted from the charges, and each invoice counter is brought
// up to the invoices of its series. The restored log then says who (`op`) brought it back and
// from which file: an entry "restaurar" naming the chosen file and the safety copy.
QString restaurar(const Traida& copia, const negocio::Op& op = std::nullopt);
QString restaurar(const QString& ruta, const negocio::Op& op = std::nullopt);

// --- leftovers ------------------------------------------------------------------------

// Safety copies kept in "copias-automaticas": the newest SEGURIDAD_RECIENTES, every one of the
// last SEGURIDAD_DIAS days, and the newest of every older day, so a day is never left without one.
inline constexpr int SEGURIDAD_RECIENTES = 10;
inline constexpr int SEGURIDAD_DIAS = 7;
// Removes what interrupted work left in the data folder (the work folders "obra-*" no validation
// or restore of this process holds) and the safety copies beyond the bound above; files not named
// as this program names safety copies are left alone. Run at start and around every restore;
// never throws: a leftover that cannot go now goes another time.
void limpiar_restos() noexcept;

// --- pause of the background threads --------------------------------------------------

// Held by a background thread (print queue, VeriFactu sender) around each pass
// that touches the database. Waits while a restore runs.
class Pase {
public:
    Pase();
    ~Pase();
    Pase(const Pase&) = delete;
    Pase& operator=(const Pase&) = delete;
};

// Held by a restore: waits up to `espera` for the running passes to end (TpvError
// when they do not) and keeps new ones waiting until it is released.
class Pausa {
public:
    explicit Pausa(std::chrono::milliseconds espera = std::chrono::seconds(60));
    ~Pausa();
    Pausa(const Pausa&) = delete;
    Pausa& operator=(const Pausa&) = delete;
};
// The passes and pauses held at the gate now (tests wait for a thread to be held there).
int _esperando_compuerta();

// --- removable drives ---------------------------------------------------------------

struct Unidad {
    QString nombre;  // shown to the user
    QString ruta;    // root folder or mount point, passed to hacer_copia and copias_en
    bool operator==(const Unidad&) const = default;
};

// How long a read of the drive list may take before it is abandoned.
inline constexpr std::chrono::seconds ESPERA_UNIDADES{10};
// The removable drives connected now, or none when they cannot be listed: an lsblk that has not
// answered within `espera`, or once `parar` is asked, is killed and reaped. It can take that long:
// the window reads it on a worker thread.
std::optional<std::vector<Unidad>> leer_unidades(std::chrono::milliseconds espera = ESPERA_UNIDADES,
                                                 std::stop_token parar = {});
// The same, empty when there are none or they cannot be listed.
std::vector<Unidad> unidades_extraibles();
// The mounted partitions of removable or USB disks in a parsed `lsblk -J -b` document.
std::vector<Unidad> extraibles_de_lsblk(const Json& datos);
// Runs `programa` (lsblk) with the columns extraibles_de_lsblk reads; the child is killed
// and reaped after `espera` or once `parar` is asked. None on any failure.
std::optional<std::vector<Unidad>> _unidades_lsblk(const QString& programa, std::chrono::milliseconds espera,
                                                   std::stop_token parar = {});

// The Windows drive functions the drive list needs; the real ones live in copias_windows.cpp.
struct FuncionesUnidades {
    std::uint32_t (*logicas)();                  // GetLogicalDrives
    unsigned (*tipo)(const QString& raiz);       // GetDriveTypeW
    QString (*etiqueta)(const QString& raiz);    // volume label; empty when it cannot be read
};
inline constexpr unsigned UNIDAD_EXTRAIBLE = 2;  // DRIVE_REMOVABLE
// The removable drives A: to Z:, in letter order, as the given functions report them.
std::vector<Unidad> _unidades_windows(const FuncionesUnidades& f);
#ifdef _WIN32
const FuncionesUnidades& funciones_windows();
#endif

}  // namespace tpv::copias
