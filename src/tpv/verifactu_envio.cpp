// The sender: one pass takes the oldest pending records of one issuer, posts
// them as a batch and stores the agency's answer; the thread "verifactu" runs
// passes in the background. Also the status read by the settings and top bar.
#include "tpv/verifactu.h"

#include "tpv/copias.h"
#include "tpv/db.h"
#include "tpv/fallos.h"
#include "tpv/util.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace tpv::verifactu {

namespace {

db::Json estado_envio() { return db::leer(db::clave::vf_envio); }

double ahora_unix() { return static_cast<double>(util::ahora().toMSecsSinceEpoch()) / 1000.0; }

// The schedule keeps the wait that set it: a next send never lies further ahead of now than that
// wait, so a clock set forward and then corrected cannot hold the sender back for the difference.
// A schedule written without its wait is taken as set by the usual one.
constexpr double ESPERA_HABITUAL = 60;

void programar(db::Json& estado, double desde, double espera) {
    estado["proximo_envio"] = desde + espera;
    estado["espera_envio"] = espera;
}

double proximo_envio(const db::Json& estado, double ahora) {
    if (!estado.contains("proximo_envio") || !estado["proximo_envio"].is_number()) return 0.0;
    const double espera = estado.contains("espera_envio") && estado["espera_envio"].is_number()
                              ? estado["espera_envio"].get<double>()
                              : ESPERA_HABITUAL;
    return std::min(estado["proximo_envio"].get<double>(), ahora + std::max(0.0, espera));
}

std::optional<QString> o_nulo(const QString& s) { return s.isEmpty() ? std::nullopt : std::optional(s); }

// Passes from the thread and from the settings screen never overlap.
std::mutex& pasada() {
    static std::mutex m;
    return m;
}
// Set while a pass of this program runs: the claims it holds are no other program's.
std::atomic<bool> en_pasada{false};

// A batch is claimed (db::Reserva) before it is sent, so that another program on this database
// never sends the same records, lock or no lock.
QString en_lista(const std::vector<db::Valor>& ids) {
    return QStringList(static_cast<qsizetype>(ids.size()), QStringLiteral("?")).join(u',');
}

db::Reserva regla_reserva() { return db::Reserva(std::chrono::seconds(reserva_segundos())); }

bool reservar(const std::vector<db::Valor>& ids) {
    const db::Reserva reserva = regla_reserva();
    return db::tx([&] {
        const auto libres = db::uno(QStringLiteral("SELECT COUNT(*) FROM vf_registro WHERE id IN (%1) AND "
                                                   "estado = 'pendiente' AND ")
                                            .arg(en_lista(ids)) +
                                        db::Reserva::libre(),
                                    db::con_reserva(ids, reserva));
        if ((*libres)[0].entero() != static_cast<std::int64_t>(ids.size())) return false;
        std::vector<db::Valor> q{reserva.sello()};
        q.insert(q.end(), ids.begin(), ids.end());
        db::ejecutar(QStringLiteral("UPDATE vf_registro SET reservado = ? WHERE id IN (%1)").arg(en_lista(ids)), q);
        return true;
    });
}

void soltar(const std::vector<db::Valor>& ids) {
    db::ejecutar(QStringLiteral("UPDATE vf_registro SET reservado = NULL WHERE id IN (%1)").arg(en_lista(ids)), ids);
}

void anotar_error_interno(const std::string& texto) {
    try {
        db::Json estado = estado_envio();
        estado["ultimo_error"] = "Error interno: " + texto;
        db::guardar(db::clave::vf_envio, estado);
    } catch (...) {
        // The database may be gone at shutdown; the next pass tries again.
    }
}

}  // namespace

long reserva_segundos() { return 2 * limites_envio().total + 60; }

// The simulator only stands in for the agency's test environment.
QString simulador() {
    if (modo() != QLatin1String("pruebas")) return {};
    return db::leer(db::clave::vf_sim);
}

void adelantar_envio() {
    db::Json estado = estado_envio();
    estado["proximo_envio"] = 0;
    db::guardar(db::clave::vf_envio, estado);
}

ResultadoEnvio procesar() {
    ResultadoEnvio resultado;
    if (!activo()) return resultado;
    std::unique_lock turno(pasada(), std::try_to_lock);
    if (!turno.owns_lock()) {
        resultado.error = QStringLiteral("Ya se están enviando facturas; inténtalo dentro de un momento");
        return resultado;
    }
    const struct Marca {
        Marca() { en_pasada = true; }
        ~Marca() { en_pasada = false; }
    } marca;

    // One issuer per batch: the tax ID written in the oldest pending record.
    const auto primero =
        db::uno(QStringLiteral("SELECT nif FROM vf_registro WHERE estado = 'pendiente' ORDER BY id LIMIT 1"));
    if (!primero) return resultado;
    const QString nif = (*primero)["nif"].texto();
    const db::Filas pend = db::todos(QStringLiteral("SELECT id, numserie, xml FROM vf_registro "
                                                    "WHERE estado = 'pendiente' AND nif = ? ORDER BY id LIMIT ?"),
                                     {nif, MAX_LOTE});
    db::Json estado = estado_envio();
    const double al_empezar = ahora_unix();
    const double proximo = proximo_envio(estado, al_empezar);
    if (estado.contains("proximo_envio") && estado["proximo_envio"].is_number() &&
        proximo < estado["proximo_envio"].get<double>()) {
        // The clock went back since the schedule was set: the wait runs from now.
        estado["proximo_envio"] = proximo;
        db::guardar(db::clave::vf_envio, estado);
    }
    if (pend.empty() || (al_empezar < proximo && static_cast<int>(pend.size()) < MAX_LOTE)) return resultado;

    const auto emp = db::uno(QStringLiteral("SELECT nombre, cifnif FROM empresa WHERE id = 1"));
    if (!emp) throw std::runtime_error("no hay datos del negocio");
    // Records of an earlier tax ID go out under the name they were issued with.
    const QString nombre = (*emp)["cifnif"].texto().toUpper() == nif ? (*emp)["nombre"].texto()
                                                                      : _nombre_emisor(pend.front()["xml"].texto());
    const QString sim = simulador();
    std::vector<db::Valor> ids;
    QStringList xmls;
    for (const auto& r : pend) {
        ids.emplace_back(r["id"].entero());
        xmls << r["xml"].texto();
    }

    if (!reservar(ids)) return resultado;  // another program is sending them
    Respuesta respuesta;
    try {
        if (sim.isEmpty() && !datos_certificado()) throw ErrorEnvio(QStringLiteral("Falta el certificado digital"));
        const QString url = sim.isEmpty() ? URL(modo()) : sim;
        respuesta = leer_respuesta(enviar(url, sobre(lote(nif, nombre, xmls)), sim.isEmpty()));
    } catch (const std::exception& e) {
        if (!dynamic_cast<const ErrorEnvio*>(&e) && !dynamic_cast<const ErrorVerifactu*>(&e)) {
            soltar(ids);
            throw;
        }
        const QString mensaje = QString::fromUtf8(e.what());
        db::ejecutar(QStringLiteral("UPDATE vf_registro SET intentos = intentos + 1, reservado = NULL WHERE id IN (%1)")
                         .arg(en_lista(ids)),
                     ids);
        estado["ultimo_error"] = mensaje.toStdString();
        programar(estado, ahora_unix(), ESPERA_HABITUAL);
        db::guardar(db::clave::vf_envio, estado);
        resultado.error = mensaje;
        return resultado;
    }

    const QString hora = util::ahora_texto();
    db::tx([&] {
        for (const auto& r : pend) {
            const auto l = respuesta.lineas.find(r["numserie"].texto());
            if (l == respuesta.lineas.end()) {
                db::ejecutar(QStringLiteral("UPDATE vf_registro SET intentos = intentos + 1, reservado = NULL WHERE id = ?"),
                             {r["id"].entero()});
                continue;
            }
            const LineaRespuesta& linea = l->second;
            const char* nuevo = linea.estado == QLatin1String("Correcto") || linea.duplicado ? "enviado"
                                : linea.estado == QLatin1String("AceptadoConErrores")          ? "aceptado_errores"
                                                                                                : "rechazado";
            db::ejecutar(QStringLiteral("UPDATE vf_registro SET intentos = intentos + 1, estado = ?, codigo_error = ?, "
                                        "descripcion_error = ?, csv = ?, enviado_en = ?, reservado = NULL WHERE id = ?"),
                         {nuevo, o_nulo(linea.codigo), o_nulo(linea.descripcion), o_nulo(respuesta.csv), hora,
                          r["id"].entero()});
            ++resultado.enviados;
        }
        const double ahora = ahora_unix();
        estado["ultimo_error"] = "";
        estado["ultimo_envio"] = ahora;
        programar(estado, ahora, static_cast<double>(std::max(0LL, respuesta.espera)));
        db::guardar(db::clave::vf_envio, estado);
    });
    return resultado;
}

EnvioVerifactu::EnvioVerifactu(int cada) : estado_(std::make_shared<Estado>()) { estado_->cada = cada; }

void EnvioVerifactu::start() {
    if (iniciado_) return;
    iniciado_ = true;
    std::thread([e = estado_] {
        pthread_setname_np(pthread_self(), "verifactu");
        auto espera = std::chrono::milliseconds(5000);
        while (!e->parar.wait(espera)) {
            try {
                // A restore must not find a pass writing into the database it replaces.
                copias::Pase pase;
                procesar();
            } catch (const std::exception& ex) {
                anotar_error_interno(fallos::frase(ex).toStdString());
            } catch (...) {
                anotar_error_interno("fallo desconocido");
            }
            espera = std::chrono::milliseconds(1000LL * e->cada);
        }
    }).detach();
}

// --- status -------------------------------------------------------------------------------

Resumen resumen() {
    auto contar = [](const QString& sql, db::Parametros p = {}) { return (*db::uno(sql, p))[0].entero(); };
    const QString cuantos = QStringLiteral("SELECT COUNT(*) FROM vf_registro WHERE estado = ?");
    Resumen r;
    r.pendientes = contar(cuantos, {"pendiente"});
    r.rechazados = contar(cuantos, {"rechazado"});
    r.aceptado_errores = contar(cuantos, {"aceptado_errores"});
    r.enviados_hoy = contar(QStringLiteral("SELECT COUNT(*) FROM vf_registro WHERE estado IN ('enviado', "
                                           "'aceptado_errores') AND enviado_en >= ?"),
                            {util::hoy_texto() + QStringLiteral(" 00:00:00")});
    r.problemas = db::todos(QStringLiteral("SELECT * FROM vf_registro WHERE estado IN ('rechazado', "
                                           "'aceptado_errores') ORDER BY id DESC LIMIT 50"));
    const db::Json e = estado_envio();
    if (e.contains("ultimo_error") && e["ultimo_error"].is_string())
        r.ultimo_error = QString::fromStdString(e["ultimo_error"].get<std::string>());
    if (e.contains("ultimo_envio") && e["ultimo_envio"].is_number()) r.ultimo_envio = e["ultimo_envio"].get<double>();
    if (e.contains("proximo_envio") && e["proximo_envio"].is_number()) r.proximo_envio = proximo_envio(e, ahora_unix());
    return r;
}

std::optional<QString> aviso() {
    if (!activo()) return std::nullopt;
    const long long n =
        (*db::uno(QStringLiteral("SELECT COUNT(*) FROM vf_registro WHERE estado = 'rechazado'")))[0].entero();
    if (n != 0)
        return QStringLiteral("VeriFactu: ") + QString::number(n) + u' ' +
               (n == 1 ? QStringLiteral("factura rechazada") : QStringLiteral("facturas rechazadas")) +
               QStringLiteral(" por Hacienda. Mira Configuración → VeriFactu.");
    const QString hace_una_hora = util::texto_hora(util::ahora().addSecs(-3600));
    if (!db::uno(QStringLiteral("SELECT 1 FROM vf_registro WHERE estado = 'pendiente' AND creado < ? LIMIT 1"),
                 {hace_una_hora}))
        return std::nullopt;
    if (!en_pasada && db::uno(QStringLiteral("SELECT 1 FROM vf_registro WHERE estado = 'pendiente' AND NOT ") +
                                      db::Reserva::libre() + QStringLiteral(" LIMIT 1"),
                                  regla_reserva().valores()))
        return QStringLiteral("VeriFactu: hay facturas sin enviar a Hacienda desde hace más de 1 hora. "
                              "Las está enviando otro programa Tamiset TPV con estos mismos datos: espera a "
                              "que termine.");
    return QStringLiteral("VeriFactu: hay facturas sin enviar a Hacienda desde hace más de 1 hora. "
                          "¿Hay conexión a internet?");
}

}  // namespace tpv::verifactu
