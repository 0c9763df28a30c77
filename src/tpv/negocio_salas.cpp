// Zones and tables of bars and restaurants.

#include "tpv/negocio.h"

namespace tpv::negocio {

// Keeps the zones and the tables inside them. Reading runs one query for the zones and one more
// per zone, and nests the tables in their zone; both lists follow orden, with the id settling
// ties. Creating cleans the name and refuses an empty one. Deleting first looks for rows that
// still depend on the one to go and raises TpvError if it finds one.
std::vector<Zona> zonas() {
    std::vector<Zona> r;
    for (const db::Fila& z : db::todos(QStringLiteral("SELECT id, nombre, orden FROM tpv_zona ORDER BY orden, id"))) {
        Zona zona{z["id"].entero(), z["nombre"].texto(), z["orden"].entero(), {}};
        for (const db::Fila& m : db::todos(QStringLiteral("SELECT id, idzona, nombre, orden FROM tpv_mesa "
                                                          "WHERE idzona = ? ORDER BY orden, id"),
                                           {zona.id}))
            zona.mesas.push_back({m["id"].entero(), m["idzona"].entero(), m["nombre"].texto(), m["orden"].entero()});
        r.push_back(std::move(zona));
    }
    return r;
}

// The position of a new zone or table is the count of its siblings, taken by the insert
// itself so no other write can come in between.
std::int64_t crear_zona(const QString& nombre) {
    const QString limpio = _texto(nombre, 50);
    if (limpio.isEmpty()) throw TpvError(QStringLiteral("Indica el nombre de la zona"));
    // Positions start at 0: with three zones stored, the new one gets orden 3. After a deletion
    // the count may give a position already in use, and then the id decides.
    return db::ejecutar(
        QStringLiteral("INSERT INTO tpv_zona (nombre, orden) VALUES (?, (SELECT COUNT(*) FROM tpv_zona))"), {limpio});
}

void borrar_zona(std::int64_t idzona) {
    if (db::uno(QStringLiteral("SELECT 1 FROM tpv_mesa WHERE idzona = ? LIMIT 1"), {idzona}))
        throw TpvError(QStringLiteral("No se puede borrar: la zona tiene mesas"));
    db::ejecutar(QStringLiteral("DELETE FROM tpv_zona WHERE id = ?"), {idzona});
}

std::int64_t crear_mesa(std::int64_t idzona, const QString& nombre) {
    const QString limpio = _texto(nombre, 20);
    if (limpio.isEmpty()) throw TpvError(QStringLiteral("Indica el nombre de la mesa"));
    // idzona is bound twice, for the column and for the count, so each zone numbers its tables
    // separately.
    return db::ejecutar(QStringLiteral("INSERT INTO tpv_mesa (idzona, nombre, orden) "
                                       "VALUES (?, ?, (SELECT COUNT(*) FROM tpv_mesa WHERE idzona = ?))"),
                        {idzona, limpio, idzona});
}

void borrar_mesa(std::int64_t idmesa) {
    // The next query would also catch an open account; asking for it first gives the more exact
    // message. A closed account still points at its table, so it blocks the deletion as well.
    if (db::uno(QStringLiteral("SELECT 1 FROM tpv_cuenta WHERE idmesa = ? AND abierta = 1 LIMIT 1"), {idmesa}))
        throw TpvError(QStringLiteral("No se puede borrar: la mesa tiene una cuenta abierta"));
    if (db::uno(QStringLiteral("SELECT 1 FROM tpv_cuenta WHERE idmesa = ? LIMIT 1"), {idmesa}))
        throw TpvError(QStringLiteral("No se puede borrar: la mesa tiene ventas registradas"));
    db::ejecutar(QStringLiteral("DELETE FROM tpv_mesa WHERE id = ?"), {idmesa});
}

}  // namespace tpv::negocio
