// The print queue: drains tpv_impresion in queue order, stopping at the first
// failure so documents come out in the order they were queued.
#include "tpv/impresion.h"

#include "tpv/copias.h"
#include "tpv/db.h"
#include "tpv/escpos.h"
#include "tpv/ticket.h"
#include "tpv/util.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

namespace tpv::impresion {

namespace {

constexpr int FILAS_POR_PASADA = 50;
constexpr qsizetype LARGO_ERROR = 500;
constexpr std::chrono::milliseconds ESPERA_NORMAL{1000};
constexpr std::chrono::milliseconds ESPERA_CON_ERROR{10000};

// One drain at a time in the whole process: the printing thread and the
// settings screen's retry never both send the same row. Never destroyed,
// since the printing thread may still hold it while the program exits.
std::mutex& cerrojo_cola() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// A row is claimed in a write transaction before its bytes go out, so that another program on this
// database that read the same row finds it taken and never sends it too. It stays pending (and so
// counted as waiting) while claimed; the claim's stamp when this pass took it.
std::optional<QString> reservar(std::int64_t id) {
    const db::Reserva reserva{std::chrono::seconds(RESERVA_SEGUNDOS)};
    return db::tx([&]() -> std::optional<QString> {
        if (!db::uno(QStringLiteral("SELECT 1 FROM tpv_impresion WHERE id = ? AND impreso IS NULL AND ") +
                         db::Reserva::libre(),
                     db::con_reserva({id}, reserva)))
            return std::nullopt;
        db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET reservado = ? WHERE id = ?"), {reserva.sello(), id});
        return reserva.sello();
    });
}

// The printer a queued document goes to: its own, its destination's, the default one.
QString impresora_para(const ticket::Documento& doc, const QString& destino) {
    if (doc.impresora && !doc.impresora->isEmpty()) return *doc.impresora;
    const QString elegida = impresora_de(destino);
    return elegida.isEmpty() ? predeterminada() : elegida;
}

void imprimir(const ticket::Documento& doc, const QString& destino) {
    const QString nombre = impresora_para(doc, destino);
    if (nombre.isEmpty()) throw ErrorImpresora(QStringLiteral("No hay ninguna impresora instalada"));
    const QByteArray datos = escpos::documento(doc, ancho_de(nombre));
    sistema()->enviar(nombre, datos);
}

util::Json leer_documento(const db::Fila& fila) {
    try {
        return util::Json::parse(fila["documento"].texto().toStdString());
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(
            QStringLiteral("El documento %1 de la cola de impresión no se puede leer: %2")
                .arg(fila["id"].entero())
                .arg(QString::fromUtf8(e.what()))
                .toStdString());
    }
}

}  // namespace

int imprimir_pendientes() {
    std::lock_guard cerrojo(cerrojo_cola());
    int impresas = 0;
    const db::Filas filas = db::todos(
        QStringLiteral("SELECT * FROM tpv_impresion WHERE impreso IS NULL ORDER BY id LIMIT %1").arg(FILAS_POR_PASADA));
    for (const db::Fila& fila : filas) {
        const std::int64_t id = fila["id"].entero();
        const util::Json registro = leer_documento(fila);
        const std::optional<QString> reserva = reservar(id);
        if (!reserva) continue;  // being sent by another program, or printed or discarded meanwhile
        QString fallo;
        try {
            imprimir(ticket::de_registro(registro), fila["destino"].texto());
        } catch (const std::exception& e) {
            fallo = QString::fromUtf8(e.what());
            if (fallo.isEmpty()) fallo = QStringLiteral("No se pudo imprimir");
        } catch (...) {
            fallo = QStringLiteral("No se pudo imprimir");
        }
        if (!fallo.isEmpty()) {
            // Only while still ours: a row discarded meanwhile stays discarded.
            db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET reservado = NULL, error = ?, intentos = intentos + 1 "
                                        "WHERE id = ? AND impreso IS NULL AND reservado = ?"),
                         {util::cortar(fallo, LARGO_ERROR), id, *reserva});
            return impresas;
        }
        db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = ?, error = NULL, reservado = NULL WHERE id = ?"),
                     {util::ahora_texto(), id});
        ++impresas;
    }
    return impresas;
}

std::optional<QString> ultimo_error() {
    const auto f = db::uno(QStringLiteral(
        "SELECT error FROM tpv_impresion WHERE impreso IS NULL AND error IS NOT NULL ORDER BY id LIMIT 1"));
    if (!f) return std::nullopt;
    return (*f)[0].texto_o_nulo();
}

void descartar_pendientes() {
    // A row being sent goes too; if its paper does come out, the send marks it printed.
    db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = 'descartado' WHERE impreso IS NULL"));
}

namespace {
// Queued more than `segundos` seconds ago, compared as text to the second.
QString limite_espera(int segundos) { return util::texto_hora(util::ahora().addSecs(-segundos)); }
}  // namespace

std::int64_t pendientes_antiguas(int segundos) {
    return (*db::uno(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion WHERE impreso IS NULL AND creado < ?"),
                     {limite_espera(segundos)}))[0]
        .entero();
}

bool hay_pendientes_antiguas(int segundos) {
    // The index of pending rows by time: one step whatever the queue holds.
    return db::uno(QStringLiteral("SELECT 1 FROM tpv_impresion INDEXED BY i_impresion_espera "
                                  "WHERE impreso IS NULL AND creado < ? LIMIT 1"),
                   {limite_espera(segundos)})
        .has_value();
}

std::int64_t imprimir_prueba(const QString& nombre) {
    const int ancho = ancho_de(nombre.isEmpty() ? predeterminada() : nombre);
    return ventas::encolar(QStringLiteral("ticket"), ticket::prueba(nombre, ancho));
}

// --- printing thread ----------------------------------------------------------------------

std::chrono::milliseconds _pasada() {
    try {
        const copias::Pase pase;  // a restore waits for this pass and holds the next one
        imprimir_pendientes();
        const std::optional<QString> error = ultimo_error();
        return error && !error->isEmpty() ? ESPERA_CON_ERROR : ESPERA_NORMAL;
    } catch (...) {
        // A failed pass (unreadable document, database closed or busy) only slows the polling.
        return ESPERA_CON_ERROR;
    }
}

Impresor::Impresor() : estado_(std::make_shared<Estado>()) {}

void Impresor::start() {
    if (iniciado_) return;
    iniciado_ = true;
    std::thread([e = estado_] {
#ifdef Q_OS_LINUX
        pthread_setname_np(pthread_self(), "impresion");
#endif
        std::chrono::milliseconds espera = ESPERA_NORMAL;
        // The stop is read before a pass: what was queued before it is printed, whenever it comes.
        for (bool ultima = false, leidas = false; !ultima;) {
            e->despertar.wait(espera);
            e->despertar.clear();
            ultima = e->parar.is_set();
            espera = _pasada();
            // Read here after the first pass, so the window's notices know early whether a printer is there.
            if (!leidas) {
                leidas = true;
                try {
                    leer_impresoras();
                } catch (...) {
                    // No printing system to ask: the notices say nothing of printers yet.
                }
            }
        }
        e->terminado.set();
    }).detach();
}

}  // namespace tpv::impresion
