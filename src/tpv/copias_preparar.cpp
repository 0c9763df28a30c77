// The restored data readied in a private file before it takes the live data's place.
#include "tpv/copias_interno.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QDateTime>

#include <string>

namespace tpv::copias::interno {

namespace {

// The time a stored `ultima_copia` (its JSON text) names; invalid when it names none.
QDateTime fecha_de_copia(const QString& valor) {
    const Json v = Json::parse(valor.toStdString(), nullptr, false);
    if (!v.is_string()) return {};
    return QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODate);
}

}  // namespace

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

}  // namespace tpv::copias::interno
