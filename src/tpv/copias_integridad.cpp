// The whole check of a copy before it may replace anything: its invoices add up, its VeriFactu
// records recompute from their own fields and chain and agree with their invoices, and what it
// shares with the live data is the live data's own.
#include "tpv/copias_interno.h"
#include "tpv/facturas.h"
#include "tpv/verifactu.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>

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
    // Empty on rows an earlier release wrote and filled in by a later upgrade: empty on one
    // side is no difference.
    std::vector<const char*> rellenadas = {};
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
      "idlinearect", "importe"},
     {"importe"}},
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
// copy made before a column existed is compared without it. `rellenada[i]` says whether column i
// is one an upgrade fills in.
std::string sql_de(const Parte& p, sqlite3* vivo, sqlite3* copia, std::vector<bool>& rellenada) {
    const std::set<std::string> en_vivo = columnas_de(vivo, p.tabla), en_copia = columnas_de(copia, p.tabla);
    std::string sql = "SELECT idfactura";
    rellenada = {false};
    for (const char* col : p.columnas)
        if (en_vivo.count(col) && en_copia.count(col)) {
            sql += std::string(", ") + col;
            rellenada.push_back(std::any_of(p.rellenadas.begin(), p.rellenadas.end(),
                                            [&](const char* r) { return std::string_view(r) == col; }));
        }
    return sql + " FROM " + p.tabla + " ORDER BY idfactura, " + p.orden;
}

// The first of the live invoices `ids` (in order) whose rows of `sql` differ between the two
// databases; none when they all agree.
std::optional<std::int64_t> primera_distinta(sqlite3* vivo, sqlite3* copia, const std::string& sql,
                                             const std::vector<bool>& rellenada, const std::vector<std::int64_t>& ids) {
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
            if (!v.igual(i, c, i) && !(rellenada[i] && (v.nulo(i) || c.nulo(i)))) return *a;
    }
}

// Refuses a copy whose rows of an invoice the live data holds are not the live ones.
void exigir_facturas_vivas(sqlite3* vivo, sqlite3* copia, const std::vector<std::int64_t>& ids) {
    for (const Parte& p : PARTES) {
        std::vector<bool> rellenada;
        const std::string sql = sql_de(p, vivo, copia, rellenada);
        const auto distinta = primera_distinta(vivo, copia, sql, rellenada, ids);
        if (!distinta) continue;
        Sentencia codigo(vivo, "SELECT codigo FROM facturas WHERE idfactura = ?");
        codigo.con(1, *distinta);
        const QString nombre = codigo.fila() ? codigo.texto(0) : QString::number(*distinta);
        throw no_fiable(QStringLiteral("la factura ") + nombre + QStringLiteral(" no coincide con la de tus datos actuales (") +
                        QString::fromUtf8(p.nombre) + u')');
    }
}

// --- tills both hold ----------------------------------------------------------------------------

// "01/03/2025 09:00" for a stored local time; the text as it stands when it is none.
QString en_palabras(const QString& momento) {
    const QDateTime t = QDateTime::fromString(momento, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return t.isValid() ? QLocale::c().toString(t, QStringLiteral("dd/MM/yyyy HH:mm")) : momento;
}

// Refuses a copy with a till the live data holds opened otherwise (its float, its opener), or
// closed otherwise: the Z's expected cash comes from them. A till still open on one side may be
// closed on the other, as the later of the two closed it.
void exigir_cajas_vivas(sqlite3* vivo, sqlite3* copia) {
    if (consultar(copia, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tpv_caja'").empty()) return;
    constexpr const char* SQL =
        "SELECT id, apertura, inicial, nick, cierre, efectivo_contado, cerrado_por FROM tpv_caja ORDER BY id";
    constexpr int CIERRE = 4;
    Sentencia v(vivo, SQL), c(copia, SQL);
    bool en_copia = c.fila();
    while (en_copia && v.fila()) {
        while (en_copia && c.entero(0) < v.entero(0)) en_copia = c.fila();
        if (!en_copia || c.entero(0) != v.entero(0)) continue;
        const int hasta = v.nulo(CIERRE) || c.nulo(CIERRE) ? CIERRE : v.columnas();
        for (int i = 1; i < hasta; ++i)
            if (!v.igual(i, c, i))
                throw no_fiable(QStringLiteral("la caja abierta el ") + en_palabras(v.texto(1)) +
                                QStringLiteral(" no coincide con la de tus datos actuales"));
    }
}

// --- invoices in themselves ----------------------------------------------------------------------

using Grupos = std::vector<facturas::GrupoIva>;

// An invoice line's stored figures.
struct LineaGuardada {
    double iva;
    std::optional<double> importe;  // empty on lines written before the amount was kept
    double pvptotal;
};

QString cifra(double x) { return verifactu::importe_aeat(x); }

// Whether VAT groups give the header an invoice stores: its base, tax and total.
bool dan_la_cabecera(const Grupos& grupos, double neto, double totaliva, double total) {
    util::SumaCompensada bases, cuotas;
    for (const facturas::GrupoIva& g : grupos) {
        bases.sumar(g.neto);
        cuotas.sumar(g.cuota);
    }
    const double neto_r = util::redondear(bases.valor(), 2), iva_r = util::redondear(cuotas.valor(), 2);
    return cifra(neto_r) == cifra(neto) && cifra(iva_r) == cifra(totaliva) &&
           cifra(util::redondear(neto_r + iva_r, 2)) == cifra(total);
}

// The groups as invoices were computed before each line kept its amount: each rate's base the
// sum of its net lines to the cent, its tax the base's share.
Grupos por_netos(const std::vector<LineaGuardada>& lineas) {
    std::vector<std::pair<double, double>> netos;
    for (const LineaGuardada& l : lineas) {
        auto it = std::find_if(netos.begin(), netos.end(), [&](const auto& p) { return p.first == l.iva; });
        if (it == netos.end()) it = netos.insert(netos.end(), {l.iva, 0.0});
        it->second += l.pvptotal;
    }
    std::sort(netos.begin(), netos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Grupos grupos;
    for (const auto& [iva, neto] : netos)
        grupos.push_back({iva, util::redondear(neto, 2), util::redondear(neto * iva / 100, 2)});
    return grupos;
}

// The VAT groups, each way an invoice may have been computed, that give the header it stores:
// from its lines' amounts, or, when each line's amount is the one its net figures give (none kept
// yet, or filled in since), from the net lines as before. None when its lines do not add up to it.
std::vector<Grupos> maneras_de(const std::vector<LineaGuardada>& lineas, double neto, double totaliva, double total) {
    std::vector<Grupos> maneras;
    std::vector<facturas::Importe> importes;
    bool como_sus_netos = true;
    for (const LineaGuardada& l : lineas) {
        const double de_sus_netos = facturas::importe(std::nullopt, l.pvptotal, l.iva);
        importes.push_back({l.iva, facturas::importe(l.importe, l.pvptotal, l.iva)});
        como_sus_netos = como_sus_netos && (!l.importe || cifra(*l.importe) == cifra(de_sus_netos));
    }
    if (Grupos g = facturas::subtotales(importes); dan_la_cabecera(g, neto, totaliva, total))
        maneras.push_back(std::move(g));
    if (como_sus_netos)
        if (Grupos g = por_netos(lineas); dan_la_cabecera(g, neto, totaliva, total)) maneras.push_back(std::move(g));
    return maneras;
}

// An invoice of the copy and the VAT groups its header agrees with.
struct Cuadre {
    std::int64_t idfactura;
    std::vector<Grupos> maneras;
};

// Refuses the first invoice of the copy whose lines, with their stored amounts and rates, do not
// add up to its header; the invoices in order with their groups otherwise.
std::vector<Cuadre> exigir_facturas_cuadran(sqlite3* copia) {
    const std::string importe = columnas_de(copia, "lineas_factura").count("importe") ? "l.importe" : "NULL";
    const std::string sql = "SELECT f.idfactura, f.codigo, f.neto, f.totaliva, f.total, l.idlinea IS NOT NULL, l.iva, " +
                            importe + ", l.pvptotal FROM facturas AS f "
                            "LEFT JOIN lineas_factura AS l ON l.idfactura = f.idfactura ORDER BY f.idfactura, l.idlinea";
    Sentencia s(copia, sql.c_str());
    std::vector<Cuadre> cuadres;
    std::vector<LineaGuardada> lineas;
    struct {
        std::int64_t id;
        QString codigo;
        double neto, totaliva, total;
    } cabecera{};
    bool abierta = false;
    auto cerrar = [&] {
        std::vector<Grupos> maneras = maneras_de(lineas, cabecera.neto, cabecera.totaliva, cabecera.total);
        if (maneras.empty())
            throw no_fiable(QStringLiteral("las líneas de la factura ") + cabecera.codigo +
                            QStringLiteral(" no suman lo que dice la factura"));
        cuadres.push_back({cabecera.id, std::move(maneras)});
        lineas.clear();
    };
    while (s.fila()) {
        if (!abierta || s.entero(0) != cabecera.id) {
            if (abierta) cerrar();
            cabecera = {s.entero(0), s.texto(1), s.real(2), s.real(3), s.real(4)};
            abierta = true;
        }
        if (s.entero(5)) lineas.push_back({s.real(6), s.nulo(7) ? std::nullopt : std::optional(s.real(7)), s.real(8)});
    }
    if (abierta) cerrar();
    return cuadres;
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

// A record's VAT breakdown as its XML writes it: rate, base and tax of each group.
struct Detalle {
    QString tipo, base, cuota;
};
std::optional<std::vector<Detalle>> desglose_de(const QString& xml) {
    std::vector<Detalle> d;
    for (qsizetype desde = 0;;) {
        const qsizetype i = xml.indexOf(QLatin1String("<sf:DetalleDesglose>"), desde);
        if (i < 0) return d;
        const qsizetype fin = xml.indexOf(QLatin1String("</sf:DetalleDesglose>"), i);
        if (fin < 0) return std::nullopt;
        const QString detalle = xml.mid(i, fin - i);
        d.push_back({valor_en(detalle, "TipoImpositivo").value_or(QString()),
                     valor_en(detalle, "BaseImponibleOimporteNoSujeto").value_or(QString()),
                     valor_en(detalle, "CuotaRepercutida").value_or(QString())});
        desde = fin;
    }
}

// Whether the breakdown adds up to the record's tax and total, as every record this program
// writes does: each total is the sum of its rounded groups.
bool desglose_cuadra(const std::optional<std::vector<Detalle>>& desglose, const QString& cuota, const QString& importe) {
    if (!desglose) return false;
    std::int64_t bases = 0, cuotas = 0;
    for (const Detalle& d : *desglose) {
        const auto base = centimos(d.base), parte = centimos(d.cuota);
        if (!base || !parte) return false;
        bases += *base;
        cuotas += *parte;
    }
    return centimos(cuota) == cuotas && centimos(importe) == bases + cuotas;
}

// Whether the breakdown is, rate by rate, one of the ways its invoice adds up.
bool desglose_de_su_factura(const std::vector<Detalle>& desglose, const std::vector<Grupos>& maneras) {
    return std::any_of(maneras.begin(), maneras.end(), [&](const Grupos& g) {
        return g.size() == desglose.size() &&
               std::equal(g.begin(), g.end(), desglose.begin(), [](const facturas::GrupoIva& a, const Detalle& b) {
                   return cifra(a.iva) == b.tipo && cifra(a.neto) == b.base && cifra(a.cuota) == b.cuota;
               });
    });
}

bool enviado(const QString& estado) {
    return estado == QLatin1String("enviado") || estado == QLatin1String("aceptado_errores");
}

// The business name in an issuer's records. Its fingerprint does not cover it, so a record's
// name must be the business's own or that of a record beside it of the same issuer: a rename
// shows from one record on, a single name changed stands alone.
class NombresDelEmisor {
public:
    explicit NombresDelEmisor(sqlite3* copia) {
        const auto empresa = consultar(copia, "SELECT nombre FROM empresa WHERE id = 1");
        negocio_ = empresa.empty() ? QString() : verifactu::_nombre_xml(empresa[0][0]);
    }
    void anotar(const QString& nif, const QString& numserie, const QString& nombre) {
        auto [it, nuevo] = ultimo_.try_emplace(nif);
        Nombrado& u = it->second;
        if (!nuevo && u.suelto && nombre != u.nombre) throw rechazo(u.numserie);
        u.suelto = nombre != negocio_ && (nuevo || nombre != u.nombre);
        u.nombre = nombre;
        u.numserie = numserie;
    }
    // At the end of the records: the last one of an issuer has nobody after it.
    void terminar() const {
        for (const auto& [nif, u] : ultimo_)
            if (u.suelto) throw rechazo(u.numserie);
    }

private:
    struct Nombrado {
        QString nombre, numserie;
        bool suelto = false;  // neither the business's name nor the one before it
    };
    static TpvError rechazo(const QString& numserie) {
        return registro_no_fiable(numserie, "tiene en su XML otro nombre del negocio");
    }
    QString negocio_;
    std::map<QString, Nombrado> ultimo_;
};

// Refuses the first record of the copy, in the order they were written, that does not stand on
// its own, does not agree with its invoice (`cuadres`, in order) or with the live record of it.
void exigir_registros(sqlite3* copia, sqlite3* vivo, const std::vector<Cuadre>& cuadres) {
    if (consultar(copia, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'vf_registro'").empty()) return;
    std::optional<Sentencia> en_vivo;
    if (vivo) en_vivo.emplace(vivo, SQL_REGISTRO_VIVO);
    std::map<QString, QString> ultima;  // the last fingerprint of each issuer
    NombresDelEmisor nombres(copia);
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
        const auto desglose = desglose_de(xml);
        const bool xml_bien =
            std::all_of(std::begin(dice), std::end(dice),
                        [&](const auto& d) { return valor_en(xml, d.first) == d.second; }) &&
            valor_en(xml, "Huella", true) == huella &&
            (primero ? valor_en(xml, "PrimerRegistro") == QStringLiteral("S")
                     : valor_en(xml, "Huella") == anterior && !valor_en(xml, "PrimerRegistro")) &&
            desglose_cuadra(desglose, cuota, importe);
        if (!xml_bien) throw registro_no_fiable(numserie, "tiene un XML que no dice lo mismo que el registro");
        const auto factura = std::lower_bound(cuadres.begin(), cuadres.end(), r.entero(1),
                                              [](const Cuadre& c, std::int64_t id) { return c.idfactura < id; });
        if (factura == cuadres.end() || factura->idfactura != r.entero(1) ||
            !desglose_de_su_factura(*desglose, factura->maneras))
            throw registro_no_fiable(numserie, "tiene un XML que no dice lo mismo que su factura");
        nombres.anotar(nif, numserie, valor_en(xml, "NombreRazonEmisor").value_or(QString()));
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
    nombres.terminar();
}

}  // namespace

void exigir_integra(sqlite3* copia) {
    sqlite3* vivo = db::con();
    try {
        std::vector<std::int64_t> ids;
        Sentencia s(vivo, "SELECT idfactura FROM facturas ORDER BY idfactura");
        while (s.fila()) ids.push_back(s.entero(0));
        exigir_facturas_vivas(vivo, copia, ids);
        exigir_cajas_vivas(vivo, copia);
    } catch (const db::ErrorBD& e) {
        if (!danada(e)) throw;
        vivo = nullptr;  // damaged: the copy is all there is
    }
    const std::vector<Cuadre> cuadres = exigir_facturas_cuadran(copia);
    try {
        exigir_registros(copia, vivo, cuadres);
    } catch (const db::ErrorBD& e) {
        if (!vivo || !danada(e)) throw;
        exigir_registros(copia, nullptr, cuadres);
    }
}

}  // namespace tpv::copias::interno
