#pragma once
// Recomputes the VeriFactu chain from the stored records: each fingerprint from the record's
// own values, each record chained to the issuer's one before, the XML saying the same.

#include "tpv/db.h"
#include "tpv/verifactu.h"

#include <QString>

#include <map>
#include <vector>

namespace tpv::pruebas {

// The text of the first or the last <sf:elemento> of a record.
inline QString valor_en(const QString& xml, const QString& elemento, bool ultimo) {
    const QString abre = QStringLiteral("<sf:") + elemento + u'>';
    const QString cierra = QStringLiteral("</sf:") + elemento + u'>';
    const qsizetype i = ultimo ? xml.lastIndexOf(abre) : xml.indexOf(abre);
    if (i < 0) return {};
    const qsizetype desde = i + abre.size();
    const qsizetype hasta = xml.indexOf(cierra, desde);
    return hasta < 0 ? QString() : xml.mid(desde, hasta - desde);
}

// What is wrong with the chain in the open database; empty when it recomputes.
inline std::vector<QString> fallos_cadena() {
    std::vector<QString> fallos;
    std::map<QString, QString> ultima;  // by issuer tax ID
    for (const db::Fila& r : db::todos(QStringLiteral(
             "SELECT r.*, f.totaliva FROM vf_registro r JOIN facturas f USING (idfactura) ORDER BY r.id"))) {
        const QString numserie = r["numserie"].texto();
        const QString xml = r["xml"].texto();
        const QString anterior = r["huella_anterior"].texto();
        const QString cuota = valor_en(xml, QStringLiteral("CuotaTotal"), false);
        if (cuota != verifactu::importe_aeat(r["totaliva"].real()))
            fallos.push_back(QStringLiteral("cuota del registro distinta de la factura: ") + numserie);
        const auto previa = ultima.find(r["nif"].texto());
        if (anterior != (previa == ultima.end() ? QString() : previa->second) ||
            r["huella_anterior"].nulo() != (previa == ultima.end()))
            fallos.push_back(QStringLiteral("cadena rota en ") + numserie);
        const QString huella = verifactu::huella_alta(
            r["nif"].texto(), numserie, verifactu::_fecha_es(r["fecha_expedicion"].texto()), r["tipo"].texto(), cuota,
            verifactu::importe_aeat(r["importe_total"].real()), anterior, r["fecha_hora_gen"].texto());
        if (huella != r["huella"].texto() || valor_en(xml, QStringLiteral("Huella"), true) != huella)
            fallos.push_back(QStringLiteral("huella que no se recalcula: ") + numserie);
        if (previa != ultima.end() && valor_en(xml, QStringLiteral("Huella"), false) != anterior)
            fallos.push_back(QStringLiteral("encadenamiento del XML distinto: ") + numserie);
        ultima[r["nif"].texto()] = r["huella"].texto();
    }
    return fallos;
}

}  // namespace tpv::pruebas
