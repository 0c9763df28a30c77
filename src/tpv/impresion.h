#pragma once
// Printers and the print queue: the printing backends (CUPS and USB device
// files on Linux, the spooler on Windows), the printer list with its paper
// widths, the choice of printer per destination, and the background thread
// "impresion" that drains the table tpv_impresion as raw ESC/POS jobs.

#include "tpv/evento.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tpv::impresion {

// A printer that could not take a job; its message is stored on the queued row.
// Not a TpvError: it never reaches an operation that only queued a document.
class ErrorImpresora : public std::runtime_error {
public:
    explicit ErrorImpresora(const QString& mensaje) : std::runtime_error(mensaje.toStdString()) {}
};

// --- backend record and paper width rules ---------------------------------------------

// A printer as a backend lists it; `ancho` is 58, 80 or 0 (nothing detected).
struct ImpresoraSistema {
    QString nombre;
    int ancho = 0;
    bool operator==(const ImpresoraSistema&) const = default;
};

// A printing backend: list printers, name the default one, send raw bytes.
struct Sistema {
    std::function<std::vector<ImpresoraSistema>()> lista;
    std::function<QString()> predeterminada;
    std::function<void(const QString& nombre, const QByteArray& datos)> enviar;  // throws on failure
};

// Paper width in tenths of a millimetre → 58 (500–650), 80 (700–850) or 0.
int ancho_por_decimas_mm(int d);
// "58" or "80" in a printer name, not glued to other digits → 58, 80 or 0.
int ancho_por_nombre(const QString& nombre);
// A driver's paper widths (tenths of a mm) decide only when all its roll sizes are of one class.
int ancho_de_papeles(const std::vector<int>& papeles);

// --- backend hook, printer list and choice ----------------------------------------------

using SistemaPtr = std::shared_ptr<const Sistema>;

// The backend every printing operation uses; `_sistema_real` unless replaced.
SistemaPtr sistema();
// Replaces the backend hook (tests); an empty function restores `_sistema_real`.
void fijar_sistema(std::function<SistemaPtr()> gancho);
// The backend of this operating system, built on first use and kept.
SistemaPtr _sistema_real();
// Forgets the backend and the printer list (tests start from a fresh process state).
void _vaciar_cache();

// The backend's printer list, queried again only after 30 s or `refrescar`.
std::vector<ImpresoraSistema> _lista();
void refrescar();

// A printer of `impresoras`: the width in use is the forced one, else the detected one, else 80.
struct Impresora {
    QString nombre;
    std::optional<int> detectado;
    std::optional<int> corregido;
    int ancho = 80;
    bool operator==(const Impresora&) const = default;
};
std::vector<Impresora> impresoras();
// The computer's default printer, asked of the backend every time (and kept for `sin_impresora`);
// empty when there is none.
QString predeterminada();
// Asks the backend for the printer list and the default one, which `sin_impresora` then knows.
// It can take seconds: never on the window's thread.
void leer_impresoras();
// The printer chosen for "ticket", "cocina" or "barra"; empty means the computer's default.
QString impresora_de(const QString& destino);
// Why a document for `destino` waits in the queue instead of printing: no printer installed, or
// none chosen and no default. None when there is a printer to send it to, or when the list and
// the default have not been read yet: it never asks the backend, so the window may call it.
std::optional<QString> sin_impresora(const QString& destino);
// What the printing card stores: destination ("ticket", "cocina", "barra") → printer (empty: the
// computer's default, or for an order the ticket printer), and the two options of a charge.
struct Eleccion {
    std::vector<std::pair<QString, QString>> impresoras;
    bool imprimir_al_cobrar = true;
    bool cajon_al_cobrar = true;
};
// Stores it in one transaction; an unknown destination is refused before anything is written.
void guardar_eleccion(const Eleccion& e);
// Paper width to lay documents out for: the listed printer's width, else its forced width, else 80.
int ancho_de(const QString& nombre);
// Stores a forced width of 58 or 80; any other value (none included) removes it.
void corregir_ancho(const QString& nombre, std::optional<int> ancho);

// --- print queue --------------------------------------------------------------------------

// One pass over at most 50 pending rows, oldest first, stopping at the first
// failure (stored on its row); returns how many rows were printed. Each row is
// claimed (db::Reserva) before it is sent: two programs on one database never both
// send it. A row whose claim has run out (its program ended mid-send) is sent again,
// so after a crash it may come out twice, once.
int imprimir_pendientes();
// How long a claim on a row holds: far longer than a send can take (the job is given 30 seconds,
// and finding the printer and its width a few more), so a claim this old was left by a program that ended.
inline constexpr int RESERVA_SEGUNDOS = 300;
// The error holding the queue back: that of the oldest pending row that has one.
std::optional<QString> ultimo_error();
// Marks every pending row "descartado", tried or not.
void descartar_pendientes();
// Pending rows queued more than `segundos` seconds ago, those being sent included.
std::int64_t pendientes_antiguas(int segundos = 30);
// Whether there is one: what the top bar asks every few seconds, one index step.
bool hay_pendientes_antiguas(int segundos = 30);
// Queues the test page of a printer (empty: the default printer); returns the row id.
std::int64_t imprimir_prueba(const QString& nombre);

// One pass of the printing thread: the drain, then the wait before the next one
// (10 s after a failed pass or while a pending row has an error, else 1 s).
std::chrono::milliseconds _pasada();

class Impresor {
public:
    Impresor();
    void start();  // once
    Evento& parar() { return estado_->parar; }
    Evento& despertar() { return estado_->despertar; }
    // Set when the thread has left its loop.
    Evento& terminado() { return estado_->terminado; }

private:
    struct Estado {
        Evento parar;
        Evento despertar;
        Evento terminado;
    };
    // Shared with the thread, which may outlive this object at exit.
    std::shared_ptr<Estado> estado_;
    bool iniciado_ = false;
};

// --- Linux backend: CUPS tools and USB printer device files ---------------------------------

// Runs a program (looked up in PATH, no shell) with LANG and LC_ALL set to "C";
// its standard output, or "" when it cannot run or overruns `limite` (then it is killed).
QString _cmd(const QStringList& palabras, std::chrono::milliseconds limite = std::chrono::seconds(10));
// The name after "destination:" in the output of lpstat -d; "" when there is none.
QString leer_predeterminada_cups(const QString& salida);
// Width of the chosen PageSize in the output of lpoptions -p queue -l; 0 when none tells.
int ancho_cups(const QString& salida);
std::vector<ImpresoraSistema> _linux_lista();
QString _linux_predeterminada();
void _linux_enviar(const QString& nombre, const QByteArray& datos);
// Folder of the USB printer device files, "/dev/usb" unless tests point it elsewhere.
QString carpeta_usb();
void fijar_carpeta_usb(const QString& carpeta);  // empty restores "/dev/usb"

// --- Windows spooler backend ----------------------------------------------------------------

#if defined(_WIN32) && !defined(_WIN64)
#define TPV_WINAPI __stdcall
#else
#define TPV_WINAPI
#endif

// The spooler's structures as it lays them out (WCHAR is char16_t here).
struct InfoImpresora4 {  // PRINTER_INFO_4
    char16_t* pPrinterName;
    char16_t* pServerName;
    std::uint32_t Attributes;
};
struct InfoDocumento1 {  // DOC_INFO_1
    char16_t* pDocName;
    char16_t* pOutputFile;
    char16_t* pDatatype;
};
struct Punto {  // POINT
    std::int32_t x;
    std::int32_t y;
};

// The spooler entry points the backend uses, filled from "winspool.drv" on
// Windows and by a recording fake in the tests.
struct Spooler {
    int(TPV_WINAPI* EnumPrintersW)(std::uint32_t flags, char16_t* nombre, std::uint32_t nivel, unsigned char* buffer,
                                   std::uint32_t tamano, std::uint32_t* necesario, std::uint32_t* cuantas);
    int(TPV_WINAPI* DeviceCapabilitiesW)(const char16_t* dispositivo, const char16_t* puerto, std::uint16_t capacidad,
                                         char16_t* salida, const void* modo);
    int(TPV_WINAPI* GetDefaultPrinterW)(char16_t* buffer, std::uint32_t* tamano);
    int(TPV_WINAPI* OpenPrinterW)(char16_t* nombre, void** manejador, void* defectos);
    std::uint32_t(TPV_WINAPI* StartDocPrinterW)(void* manejador, std::uint32_t nivel, unsigned char* info);
    int(TPV_WINAPI* StartPagePrinter)(void* manejador);
    int(TPV_WINAPI* WritePrinter)(void* manejador, void* datos, std::uint32_t cuantos, std::uint32_t* escritos);
    int(TPV_WINAPI* EndPagePrinter)(void* manejador);
    int(TPV_WINAPI* EndDocPrinter)(void* manejador);
    int(TPV_WINAPI* ClosePrinter)(void* manejador);
};

inline constexpr char NOMBRE_TRABAJO[] = "Ticket Tamiset";

// A spooler backend over the given entry points (which must outlive it).
Sistema _windows(const Spooler& spooler);
#ifdef _WIN32
// The entry points of "winspool.drv", loaded once; throws ErrorImpresora when it cannot be loaded.
const Spooler& _spooler_windows();
#endif

}  // namespace tpv::impresion
