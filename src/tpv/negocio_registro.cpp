// Audit log: who did what at the till. Entries are only ever added.

#include "tpv/negocio.h"

namespace tpv::negocio {

// Writes and reads the table tpv_registro. anotar adds one row with the operator, the action code,
// a detail and an optional amount; registro returns rows newest first, within optional dates and
// up to a limit. ACCIONES pairs action codes, such as the "encargado" that the staff methods pass
// to anotar, with the Spanish text for each.
const Etiquetas& ACCIONES() {
    static const Etiquetas a = {
        {"abrir-caja", "Abre la caja"},
        {"cierre-x", "Cierre X"},
        {"cierre-z", "Cierre Z"},
        {"anular-cuenta", "Borra una cuenta"},
        {"rectificar", "Rectifica un ticket"},
        {"precio", "Cambia un precio"},
        {"reimprimir-cierre", "Reimprime un cierre"},
        {"encargado", "Cambia los encargados"},
        {"baja-empleado", "Da de baja a un empleado"},
        {"reimprimir", "Reimprime un ticket"},
        {"restaurar", "Restaura una copia de seguridad"},
        {"verifactu-activar", "Activa VeriFactu"},
        {"verifactu-desactivar", "Desactiva VeriFactu"},
        {"verifactu-modo", "Cambia el modo de VeriFactu"},
    };
    return a;
}

void anotar(const QString& accion, const QString& detalle, std::optional<double> importe, const Op& op) {
    // The name is stored beside the nick, so an entry keeps the name used at that moment. Without
    // an operator both columns are null.
    const bool con_operador = op && !op->usuario.isEmpty();
    std::optional<double> redondeado;
    // A missing amount stays null, which keeps it apart from an amount of zero.
    if (importe) redondeado = util::redondear(*importe, 2);
    db::ejecutar(QStringLiteral("INSERT INTO tpv_registro (nick, nombre, accion, detalle, importe) "
                                "VALUES (?, ?, ?, ?, ?)"),
                 {con_operador ? db::Valor(op->usuario) : db::Valor(), con_operador ? db::Valor(op->nombre) : db::Valor(),
                  accion, util::cortar(detalle, 2000), redondeado});
}

db::Filas registro(const std::optional<QString>& desde, const std::optional<QString>& hasta, int limite) {
    QString sql = QStringLiteral("SELECT id, fecha, nick, nombre, accion, detalle, importe FROM tpv_registro WHERE 1 = 1");
    std::vector<db::Valor> parametros;
    if (desde && !desde->isEmpty()) {
        sql += QStringLiteral(" AND fecha >= ?");
        // The added times make both days inclusive: the same date in desde and hasta covers that
        // day from 00:00:00 to 23:59:59.
        parametros.emplace_back(*desde + QStringLiteral(" 00:00:00"));
    }
    if (hasta && !hasta->isEmpty()) {
        sql += QStringLiteral(" AND fecha <= ?");
        parametros.emplace_back(*hasta + QStringLiteral(" 23:59:59"));
    }
    sql += QStringLiteral(" ORDER BY id DESC LIMIT ?");
    parametros.emplace_back(limite);
    return db::todos(sql, parametros);
}

}  // namespace tpv::negocio
