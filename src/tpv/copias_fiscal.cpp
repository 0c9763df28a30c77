// What a restore may take away: never an invoice or a VeriFactu record the live data holds.
#include "tpv/copias_interno.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QStringList>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace tpv::copias::interno {

bool danada(const db::ErrorBD& e) {
    const int rc = e.codigo() & 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

std::int64_t facturas_vivas() {
    try {
        return (*db::uno(QStringLiteral("SELECT COUNT(*) FROM facturas")))[0].entero();
    } catch (const db::ErrorBD& e) {
        if (!danada(e)) throw;
        return 0;
    }
}

std::optional<QString> huella_viva() {
    try {
        const db::Fila f = *db::uno(QStringLiteral(
            "SELECT (SELECT MAX(idfactura) FROM facturas), (SELECT MAX(idlinea) FROM lineas_factura), "
            "(SELECT MAX(id) FROM tpv_cobro), (SELECT MAX(id) FROM vf_registro), "
            "(SELECT json_array(id, apertura, cierre, inicial, efectivo_contado, nick, cerrado_por) FROM tpv_caja "
            "WHERE id = (SELECT MAX(id) FROM tpv_caja))"));
        return QString::fromStdString(f.json().dump());
    } catch (const db::ErrorBD& e) {
        if (!danada(e)) throw;
        return std::nullopt;
    }
}

// --- what a restore would take away ---------------------------------------------------------
//
// Invoices are never changed once issued: two with the same code, date, time and total are
// the same invoice. A VeriFactu record is known by its fingerprint, which covers its invoice
// and the record before it.

namespace {

constexpr const char* SQL_FACTURAS =
    "SELECT codigo || char(31) || fecha || char(31) || hora || char(31) || total, codigo, "
    "codserie || char(31) || ejercicio, numero FROM facturas ORDER BY idfactura";
constexpr const char* SQL_REGISTROS = "SELECT huella, numserie FROM vf_registro ORDER BY id";

}  // namespace

Emitido emitido(sqlite3* c) {
    Emitido e;
    e.facturas = consultar(c, SQL_FACTURAS);
    if (!consultar(c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'vf_registro'").empty())
        e.registros = consultar(c, SQL_REGISTROS);
    return e;
}

namespace {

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

}  // namespace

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

QString nif_vivo() {
    try {
        const auto f = db::uno(QStringLiteral("SELECT cifnif FROM empresa WHERE id = 1"));
        return f ? (*f)[0].texto() : QString();
    } catch (const db::ErrorBD& e) {
        if (!danada(e)) throw;
        return {};
    }
}


// --- what the live data keeps ---------------------------------------------------------------
//
// Fiscal state only goes forward: what the live data holds of it wins over the copy's older
// picture of the same things, and what the copy lacks of it is carried into the restored data.

namespace {

// The VeriFactu settings that go with VeriFactu being on: its mode, the producer, the
// certificate, the installation number the records carry and the sender's schedule.
constexpr const char* AJUSTES_VERIFACTU =
    "('vf_activo', 'vf_modo', 'vf_fabricante_nombre', 'vf_fabricante_nif', 'vf_cert', 'vf_instalacion', 'vf_envio')";
// Settings a fiscal rule reads that only this computer's own history may give: the clock
// confirmation is the floor of the next invoice's date, and one planted in a copy would let
// invoices go back in time.
constexpr const char* AJUSTES_SOLO_VIVOS = "('reloj_confirmado')";

// The truth of a stored setting's value; false for what is no JSON.
bool cierto(const QString& valor) {
    return util::verdadero(util::Json::parse(valor.toStdString(), nullptr, false));
}

// The live data attached to a connection under the name "vivo" while it lives.
struct Adjunta {
    sqlite3* d;
    Adjunta(sqlite3* d_, sqlite3* vivo) : d(d_) {
        const char* ruta = sqlite3_db_filename(vivo, "main");
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(d, "ATTACH DATABASE ? AS vivo", -1, &st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, ruta ? ruta : "", -1, SQLITE_TRANSIENT);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw db::ErrorBD(rc, sqlite3_errmsg(d));
    }
    ~Adjunta() { sqlite3_exec(d, "DETACH DATABASE vivo", nullptr, nullptr, nullptr); }
    Adjunta(const Adjunta&) = delete;
    Adjunta& operator=(const Adjunta&) = delete;
};

// One step of carrying over, skipped when the live data it reads is damaged: then the copy is
// all there is of it.
template <class F>
void si_se_lee(F&& paso) {
    try {
        paso();
    } catch (const db::ErrorBD& e) {
        if (!danada(e)) throw;
    }
}

// The VeriFactu settings of the restored data. The live ones go on with the live chain: when
// the live data holds records the copy holds too (it must hold that chain whole), what this
// computer sends it with wins. Otherwise the copy's own stand, with what it lacks taken from the
// live data; VeriFactu on stays on, and an installation sending to production is never switched
// over to the test service.
void conservar_verifactu(sqlite3* d) {
    const auto activo = consultar(d, "SELECT valor FROM vivo.ajustes WHERE clave = 'vf_activo'");
    const bool vivo_activo = !activo.empty() && cierto(activo[0][0]);
    const bool misma_cadena =
        !consultar(d, "SELECT 1 FROM vivo.vf_registro AS v JOIN main.vf_registro AS c "
                      "ON c.huella = v.huella AND c.nif = v.nif LIMIT 1")
             .empty();
    const std::string vivos = "SELECT clave, valor FROM vivo.ajustes WHERE clave IN " + std::string(AJUSTES_VERIFACTU);
    if (misma_cadena) {
        if (vivo_activo)
            db::ejecutar_script(d, std::string("DELETE FROM main.ajustes WHERE clave IN ") + AJUSTES_VERIFACTU +
                                       "; INSERT INTO main.ajustes (clave, valor) " + vivos);
        return;
    }
    db::ejecutar_script(d, "INSERT INTO main.ajustes (clave, valor) " + vivos +
                               " AND clave NOT IN (SELECT clave FROM main.ajustes)");
    const auto modo = consultar(d, "SELECT valor FROM vivo.ajustes WHERE clave = 'vf_modo'");
    const bool produccion =
        !modo.empty() && util::Json::parse(modo[0][0].toStdString(), nullptr, false) == util::Json("produccion");
    for (const auto& [clave, hace_falta] : {std::pair{"vf_activo", vivo_activo}, std::pair{"vf_modo", produccion}})
        if (hace_falta)
            db::ejecutar_script(d, std::string("INSERT INTO main.ajustes (clave, valor) SELECT clave, valor FROM "
                                               "vivo.ajustes WHERE clave = '") +
                                       clave + "' ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor");
}

// Every step of carrying the live data (attached as "vivo") into the restored data `d`.
void conservar_de(sqlite3* d) {
    // The agency's answer to a record is the live data's: a record it accepted is never sent again.
    si_se_lee([&] {
        db::ejecutar_script(
            d, "UPDATE main.vf_registro AS c SET estado = v.estado, codigo_error = v.codigo_error, "
               "descripcion_error = v.descripcion_error, csv = v.csv, intentos = v.intentos, enviado_en = v.enviado_en "
               "FROM vivo.vf_registro AS v WHERE v.idfactura = c.idfactura AND v.huella = c.huella");
    });
    // A shift closed with a Z stays closed, with its count and its closer; one opened and closed
    // since the copy (without a sale, or the copy would lack its invoices) comes along.
    si_se_lee([&] {
        db::ejecutar_script(
            d, "UPDATE main.tpv_caja AS c SET cierre = v.cierre, efectivo_contado = v.efectivo_contado, "
               "cerrado_por = v.cerrado_por FROM vivo.tpv_caja AS v "
               "WHERE v.id = c.id AND v.apertura = c.apertura AND v.cierre IS NOT NULL; "
               "INSERT INTO main.tpv_caja (id, apertura, cierre, inicial, efectivo_contado, nick, cerrado_por) "
               "SELECT id, apertura, cierre, inicial, efectivo_contado, nick, cerrado_por FROM vivo.tpv_caja AS v "
               "WHERE v.cierre IS NOT NULL AND NOT EXISTS (SELECT 1 FROM main.tpv_caja AS c WHERE c.id = v.id)");
    });
    // Audit entries the copy lacks join it, under their own number when the copy has it free.
    si_se_lee([&] {
        db::ejecutar_script(
            d, "CREATE TEMP TABLE faltan AS SELECT v.* FROM vivo.tpv_registro AS v WHERE NOT EXISTS ("
               "SELECT 1 FROM main.tpv_registro AS c WHERE c.id = v.id AND c.fecha IS v.fecha AND c.nick IS v.nick "
               "AND c.nombre IS v.nombre AND c.accion IS v.accion AND c.detalle IS v.detalle "
               "AND c.importe IS v.importe)");
        Sentencia ids(d, "SELECT id FROM temp.faltan ORDER BY id");
        Sentencia poner(d, "INSERT INTO main.tpv_registro (id, fecha, nick, nombre, accion, detalle, importe) "
                           "SELECT CASE WHEN EXISTS (SELECT 1 FROM main.tpv_registro WHERE id = f.id) THEN NULL "
                           "ELSE f.id END, fecha, nick, nombre, accion, detalle, importe FROM temp.faltan AS f "
                           "WHERE f.id = ?");
        while (ids.fila()) {
            poner.con(1, ids.entero(0));
            poner.fila();
        }
    });
    db::ejecutar_script(d, "DROP TABLE IF EXISTS temp.faltan");
    si_se_lee([&] { conservar_verifactu(d); });
    si_se_lee([&] {
        db::ejecutar_script(d, std::string("INSERT INTO main.ajustes (clave, valor) SELECT clave, valor FROM "
                                           "vivo.ajustes WHERE clave IN ") +
                                   AJUSTES_SOLO_VIVOS);
    });
}

}  // namespace

void conservar_lo_vivo(sqlite3* d, sqlite3* vivo) {
    std::optional<Adjunta> adjunta;
    si_se_lee([&] { adjunta.emplace(d, vivo); });
    db::ejecutar_script(d, "BEGIN");
    try {
        db::ejecutar_script(d, std::string("DELETE FROM main.ajustes WHERE clave IN ") + AJUSTES_SOLO_VIVOS);
        if (adjunta) conservar_de(d);
        db::ejecutar_script(d, "COMMIT");
    } catch (...) {
        sqlite3_exec(d, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace tpv::copias::interno
