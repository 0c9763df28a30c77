// The whole check of a copy before it may replace anything: its VeriFactu records recompute
// from their own fields and chain, agree with their invoices, and what it shares with the live
// data is the live data's own.
#include "tpv/copias_interno.h"
#include "tpv/verifactu.h"

#include <sqlite3.h>

#include <QStringList>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace tpv::copias::interno {

namespace {

TpvError no_fiable(const QString& que) { return TpvError(QStringLiteral("Esta copia no es fiable: ") + que); }

TpvError registro_no_fiable(const QString& numserie, const char* motivo) {
    return no_fiable(QStringLiteral("el registro VeriFactu de ") + numserie + u' ' + QString::fromUtf8(motivo));
}

// --- invoices both hold ----------------------------------------------------------------------

// The rows of an invoice compared with the live data's, value by value, types kept.
struct Parte {
    const char* tabla;
    const char* nombre;  // as the refusal names it
    const char* orden;
    std::vector<const char*> columnas;
};
const Parte PARTES[] = {
    {"facturas",
     "sus datos",
     "idfactura",
     {"codigo", "codserie", "numero", "ejercicio", "fecha", "hora", "emitida", "codcliente", "nombrecliente", "cifnif",
      "neto", "totaliva", "total", "codpago", "codagente", "nick", "idfacturarect", "codigorect", "observaciones"}},
    {"lineas_factura",
     "sus líneas o su IVA",
     "idlinea",
     {"idlinea", "referencia", "descripcion", "cantidad", "pvpunitario", "pvptotal", "codimpuesto", "iva",
      "idlinearect"}},
    {"tpv_cobro",
     "sus cobros",
     "id",
     {"id", "idcuenta", "idcaja", "efectivo", "entregado", "tarjeta", "bizum", "creado"}},
};

std::set<std::string> columnas_de(sqlite3* c, const char* tabla) {
    std::set<std::string> r;
    for (const auto& f : consultar(c, (std::string("SELECT name FROM pragma_table_info('") + tabla + "')").c_str()))
        r.insert(f[0].toStdString());
    return r;
}

// The statement giving an invoice's rows in order, over the columns both databases have: a
// copy made before a column existed is compared without it.
std::string sql_de(const Parte& p, sqlite3* vivo, sqlite3* copia) {
    const std::set<std::string> en_vivo = columnas_de(vivo, p.tabla), en_copia = columnas_de(copia, p.tabla);
    std::string sql = "SELECT idfactura";
    for (const char* col : p.columnas)
        if (en_vivo.count(col) && en_copia.count(col)) sql += std::string(", ") + col;
    return sql + " FROM " + p.tabla + " ORDER BY idfactura, " + p.orden;
}

// The first of the live invoices `ids` (in order) whose rows of `sql` differ between the two
// databases; none when they all agree.
std::optional<std::int64_t> primera_distinta(sqlite3* vivo, sqlite3* copia, const std::string& sql,
                                             const std::vector<std::int64_t>& ids) {
    Sentencia v(vivo, sql.c_str()), c(copia, sql.c_str());
    auto siguiente = [&](Sentencia& s) -> std::optional<std::int64_t> {
        while (s.fila())
            if (std::binary_search(ids.begin(), ids.end(), s.entero(0))) return s.entero(0);
        return std::nullopt;
    };
    constexpr std::int64_t FIN = std::numeric_limits<std::int64_t>::max();
    for (;;) {
        const auto a = siguiente(v), b = siguiente(c);
        if (!a && !b) return std::nullopt;
        if (!a || !b || *a != *b) return std::min(a.value_or(FIN), b.value_or(FIN));
        for (int i = 1; i < v.columnas(); ++i)
            if (!v.igual(i, c, i)) return *a;
    }
}

// Refuses a copy whose rows of an invoice the live data holds are not the live ones.
void exigir_facturas_vivas(sqlite3* vivo, sqlite3* copia, const std::vector<std::int64_t>& ids) {
    for (const Parte& p : PARTES) {
        const auto distinta = primera_distinta(vivo, copia, sql_de(p, vivo, copia), ids);
        if (!distinta) continue;
        Sentencia codigo(vivo, "SELECT codigo FROM facturas WHERE idfactura = ?");
        codigo.con(1, *distinta);
        const QString nombre = codigo.fila() ? codigo.texto(0) : QString::number(*distinta);
        throw no_fiable(QStringLiteral("la factura ") + nombre + QStringLiteral(" no coincide con la de tus datos actuales (") +
                        QString::fromUtf8(p.nombre) + u')');
    }
}

// --- the VeriFactu records -----------------------------------------------------------------

// A record's own values, columns 0 to REGISTRO_PROPIO - 1 on both sides; its sending state follows.
constexpr int REGISTRO_PROPIO = 11;
constexpr const char* SQL_REGISTROS =
    "SELECT r.id, r.idfactura, r.nif, r.numserie, r.fecha_expedicion, r.tipo, r.importe_total, r.huella, "
    "r.huella_anterior, r.fecha_hora_gen, r.xml, r.estado, r.csv, "
    "f.idfactura IS NOT NULL, f.codigo, f.fecha, f.total, f.totaliva, COALESCE(f.idfacturarect, 0) <> 0 "
    "FROM vf_registro r LEFT JOIN facturas f ON f.idfactura = r.idfactura ORDER BY r.id";
constexpr const char* SQL_REGISTRO_VIVO =
    "SELECT id, idfactura, nif, numserie, fecha_expedicion, tipo, importe_total, huella, huella_anterior, "
    "fecha_hora_gen, xml, estado, csv FROM vf_registro WHERE idfactura = ?";

// The text of the first or the last <sf:elemento> of a record's XML; none when it has none.
std::optional<QString> valor_en(const QString& xml, const char* elemento, bool ultimo = false) {
    const QString abre = QStringLiteral("<sf:") + QString::fromLatin1(elemento) + u'>';
    const QString cierra = QStringLiteral("</sf:") + QString::fromLatin1(elemento) + u'>';
    const qsizetype i = ultimo ? xml.lastIndexOf(abre) : xml.indexOf(abre);
    if (i < 0) return std::nullopt;
    const qsizetype desde = i + abre.size();
    const qsizetype hasta = xml.indexOf(cierra, desde);
    if (hasta < 0) return std::nullopt;
    return xml.mid(desde, hasta - desde);
}

// An amount as the agency writes it ("-12.30") in cents; none for any other text.
std::optional<std::int64_t> centimos(const QString& t) {
    const bool menos = t.startsWith(u'-');
    const QString cifras = menos ? t.mid(1) : t;
    const qsizetype punto = cifras.indexOf(u'.');
    if (punto < 1 || cifras.size() - punto != 3) return std::nullopt;
    const QString digitos = QString(cifras).remove(punto, 1);
    std::int64_t r = 0;
    for (const QChar ch : digitos) {
        if (ch < u'0' || ch > u'9' || r > std::numeric_limits<std::int64_t>::max() / 100) return std::nullopt;
        r = r * 10 + (ch.unicode() - u'0');
    }
    return menos ? -r : r;
}

// Whether the VAT breakdown of a record's XML adds up to its tax and total, as every record
// this program writes does: each total is the sum of its rounded groups.
bool desglose_cuadra(const QString& xml, const QString& cuota, const QString& importe) {
    std::int64_t bases = 0, cuotas = 0;
    for (qsizetype desde = 0;;) {
        const qsizetype i = xml.indexOf(QLatin1String("<sf:DetalleDesglose>"), desde);
        if (i < 0) break;
        const qsizetype fin = xml.indexOf(QLatin1String("</sf:DetalleDesglose>"), i);
        if (fin < 0) return false;
        const QString detalle = xml.mid(i, fin - i);
        const auto base = centimos(valor_en(detalle, "BaseImponibleOimporteNoSujeto").value_or(QString()));
        const auto parte = centimos(valor_en(detalle, "CuotaRepercutida").value_or(QString()));
        if (!base || !parte) return false;
        bases += *base;
        cuotas += *parte;
        desde = fin;
    }
    return centimos(cuota) == cuotas && centimos(importe) == bases + cuotas;
}

bool enviado(const QString& estado) {
    return estado == QLatin1String("enviado") || estado == QLatin1String("aceptado_errores");
}

// Refuses the first record of the copy, in the order they were written, that does not stand on
// its own or does not agree with the live record of its invoice.
void exigir_registros(sqlite3* copia, sqlite3* vivo) {
    if (consultar(copia, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'vf_registro'").empty()) return;
    std::optional<Sentencia> en_vivo;
    if (vivo) en_vivo.emplace(vivo, SQL_REGISTRO_VIVO);
    std::map<QString, QString> ultima;  // the last fingerprint of each issuer
    Sentencia r(copia, SQL_REGISTROS);
    while (r.fila()) {
        const QString nif = r.texto(2), numserie = r.texto(3), fecha = r.texto(4), tipo = r.texto(5);
        const QString huella = r.texto(7), anterior = r.texto(8), generado = r.texto(9), xml = r.texto(10);
        const auto previa = ultima.find(nif);
        const bool primero = previa == ultima.end();

        const QString importe = verifactu::importe_aeat(r.real(6));
        const QString cuota = verifactu::importe_aeat(r.real(17));
        if (!r.entero(13) || r.texto(14) != numserie || r.texto(15) != fecha ||
            verifactu::importe_aeat(r.real(16)) != importe ||
            tipo != (r.entero(18) ? QLatin1String("R5") : QLatin1String("F2")))
            throw registro_no_fiable(numserie, "no corresponde a su factura");
        if (r.nulo(8) != primero || (!primero && anterior != previa->second))
            throw registro_no_fiable(numserie, "no se encadena con el registro anterior");
        QString fecha_es;
        try {
            fecha_es = verifactu::_fecha_es(fecha);
        } catch (const verifactu::ErrorVerifactu&) {
            throw registro_no_fiable(numserie, "no corresponde a su factura");
        }
        if (verifactu::huella_alta(nif, numserie, fecha_es, tipo, cuota, importe, anterior, generado) != huella)
            throw registro_no_fiable(numserie, "tiene una huella que no sale de sus datos");
        const std::pair<const char*, QString> dice[] = {
            {"IDEmisorFactura", verifactu::_escapar(nif)},
            {"NumSerieFactura", verifactu::_escapar(numserie)},
            {"FechaExpedicionFactura", fecha_es},
            {"TipoFactura", tipo},
            {"CuotaTotal", cuota},
            {"ImporteTotal", importe},
            {"FechaHoraHusoGenRegistro", generado},
        };
        const bool xml_bien =
            std::all_of(std::begin(dice), std::end(dice),
                        [&](const auto& d) { return valor_en(xml, d.first) == d.second; }) &&
            valor_en(xml, "Huella", true) == huella &&
            (primero ? valor_en(xml, "PrimerRegistro") == QStringLiteral("S")
                     : valor_en(xml, "Huella") == anterior && !valor_en(xml, "PrimerRegistro")) &&
            desglose_cuadra(xml, cuota, importe);
        if (!xml_bien) throw registro_no_fiable(numserie, "tiene un XML que no dice lo mismo que el registro");
        ultima[nif] = huella;

        if (!en_vivo) continue;
        en_vivo->con(1, r.entero(1));
        if (!en_vivo->fila()) continue;  // a record the live data never had
        for (int i = 0; i < REGISTRO_PROPIO; ++i)
            if (!r.igual(i, *en_vivo, i)) throw registro_no_fiable(numserie, "no es el mismo que el de tus datos actuales");
        if (enviado(r.texto(11)) && !r.igual(12, *en_vivo, 12))
            throw registro_no_fiable(numserie,
                                     "figura como enviado a Hacienda con un CSV que tus datos actuales no tienen");
    }
}

}  // namespace

void exigir_integra(sqlite3* copia) {
    sqlite3* vivo = db::con();
    std::vector<std::int64_t> ids;
    try {
        Sentencia s(vivo, "SELECT idfactura FROM facturas ORDER BY idfactura");
        while (s.fila()) ids.push_back(s.entero(0));
        exigir_facturas_vivas(vivo, copia, ids);
    } catch (const db::ErrorBD& e) {
        if (!danada(e)) throw;
        vivo = nullptr;  // damaged: the copy is all there is
    }
    try {
        exigir_registros(copia, vivo);
    } catch (const db::ErrorBD& e) {
        if (!vivo || !danada(e)) throw;
        exigir_registros(copia, nullptr);
    }
}

}  // namespace tpv::copias::interno
