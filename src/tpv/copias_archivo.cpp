// The file a copy is written to: the backup's pages gathered into long runs.
#include "tpv/copias_interno.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace tpv::copias::interno {

namespace {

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

}  // namespace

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

}  // namespace tpv::copias::interno
