// Kitchen and bar orders, and moving a line to another table with its transfer order.
#include "tpv/hosteleria.h"

#include "tpv/ticket.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <algorithm>

namespace tpv::hosteleria {

using util::Json;

// "Entrecot" with the note "poco hecho" gives "Entrecot · poco hecho"; without a note no separator
// is left hanging.
QString _texto_comanda(const QString& descripcion, const QString& nota) {
    return nota.isEmpty() ? descripcion : descripcion + QStringLiteral(" · ") + nota;
}

namespace {

// One order line as a pair of quantity and text, such as [2.0, "Entrecot · poco hecho"]. The note
// is a parameter because trasladar passes one that differs from the stored one.
Json linea_comanda(const db::Fila& l, const QString& nota) {
    return Json::array({l["cantidad"].real(), _texto_comanda(l["descripcion"].texto(), nota).toStdString()});
}

}  // namespace

// Marking the lines and queuing their orders share one transaction, so a failure while queuing
// does not leave lines marked as sent without their order. With nothing unsent it returns 0, and a
// second call does not repeat an order.
int enviar(std::int64_t idcuenta) {
    return db::tx([&] {
        const db::Fila c = ventas::_cuenta_abierta(idcuenta);
        // Destinations in the order their first lines come, each with its order lines.
        std::vector<std::pair<QString, Json>> grupos;
        // This must be read before the UPDATE below, which clears the very condition it selects
        // by.
        for (const db::Fila& l : db::todos(QStringLiteral("SELECT * FROM tpv_cuenta_linea "
                                                          "WHERE idcuenta = ? AND enviada = 0 ORDER BY id"),
                                           {idcuenta})) {
            const QString destino = l["destino"].texto();
            if (destino != u"cocina" && destino != u"barra") continue;
            auto grupo = std::find_if(grupos.begin(), grupos.end(), [&](const auto& g) { return g.first == destino; });
            // insert returns the place of the new group, which is needed because growing the
            // vector can invalidate older iterators. Lines for barra, cocina and barra give two
            // groups, barra with two lines and cocina with one.
            if (grupo == grupos.end()) grupo = grupos.insert(grupos.end(), {destino, Json::array()});
            grupo->second.push_back(linea_comanda(l, l["nota_cocina"].texto()));
        }
        // Lines for the receipt only go out too, without an order.
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET enviada = 1 WHERE idcuenta = ? AND enviada = 0"),
                     {idcuenta});
        const QString nombre = ventas::nombre_cuenta(c);
        const QString nota = c["nota_cocina"].texto();
        for (const auto& [destino, lineas] : grupos) ventas::encolar(destino, ticket::comanda(destino, nombre, lineas, nota));
        return static_cast<int>(grupos.size());
    });
}

void trasladar(std::int64_t idlinea, std::optional<std::int64_t> idmesa, const Op& op) {
    _exigir();
    db::tx([&] {
        const auto [l, c] = _linea_de_cuenta(idlinea);
        const auto mesa = idmesa ? db::uno(QStringLiteral("SELECT * FROM tpv_mesa WHERE id = ?"), {*idmesa})
                                 : std::nullopt;
        // A missing idmesa leaves mesa empty and is refused here, as are an unknown table and the
        // table the ticket is already on. A ticket without a table differs from any given id, so
        // its lines can be moved to one.
        if (!mesa || c["idmesa"].entero_o_nulo() == idmesa) throw TpvError(QStringLiteral("Mesa destino no válida"));
        const std::int64_t destino = ventas::abrir_cuenta(std::nullopt, idmesa, op);
        // This runs before the order is queued and the line is moved, so if it throws, the line
        // stays on its ticket.
        ventas::_total_admitido(destino, std::nullopt, l["cantidad"].real(), l["pvp"].real());

        // The order note of the ticket it leaves travels with the line.
        QString nota = l["nota_cocina"].texto();
        const QString pedido = c["nota_cocina"].texto();
        // A line note "sin sal" on a ticket noted "alergia a nueces" becomes "sin sal · Pedido
        // origen: alergia a nueces".
        if (!pedido.isEmpty()) {
            QStringList piezas;
            if (!nota.isEmpty()) piezas << nota;
            piezas << QStringLiteral("Pedido origen: ") + pedido;
            nota = piezas.join(QStringLiteral(" · "));
        }
        const QString trayecto = ventas::nombre_cuenta(c) + QStringLiteral(" → Mesa ") + (*mesa)["nombre"].texto();
        // Only a line already sent needs the transfer order. An unsent one goes out with the next
        // enviar of its new ticket, carrying the combined note.
        if (ventas::_enviada(l)) {
            const QString destino_linea = l["destino"].texto();
            ventas::encolar(destino_linea, ticket::comanda(destino_linea, QStringLiteral("Traslado ") + trayecto,
                                                           Json::array({linea_comanda(l, nota)})));
        }
        // enviada and servida are left as they are: a sent line is not ordered again at the new
        // table, and a served one stays served.
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET idcuenta = ?, nota_cocina = ? WHERE id = ?"),
                     {destino, nota.isEmpty() ? db::Valor() : db::Valor(nota), idlinea});
        negocio::anotar(QStringLiteral("hosteleria-trasladar"),
                        util::cant_es(l["cantidad"].real()) + QStringLiteral(" x ") + l["descripcion"].texto() +
                            QStringLiteral(": ") + trayecto,
                        std::nullopt, op);
    });
}

}  // namespace tpv::hosteleria
