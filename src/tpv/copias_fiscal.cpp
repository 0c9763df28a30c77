// What a restore may take away: never an invoice or a VeriFactu record the live data holds.
#include "tpv/copias_interno.h"

#include <sqlite3.h>

#include <QStringList>

#include <algorithm>
#include <set>

namespace tpv::copias::interno {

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

}  // namespace tpv::copias::interno
