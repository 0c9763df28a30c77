#include "tpv/facturas.h"

#include "tpv/util.h"

#include <QLocale>

#include <algorithm>
#include <utility>

namespace tpv::facturas {

namespace {
constexpr qsizetype MAX_OBSERVACIONES = 200;
}  // namespace

double pvp_unitario(double pvp_con_iva, double iva) { return util::redondear(pvp_con_iva * 100 / (100 + iva), 5); }

double importe_linea(double cantidad, double pvp) { return util::redondear(cantidad * pvp, 2); }

double suma_importes(const std::vector<double>& importes) {
    util::SumaCompensada suma;
    for (const double x : importes) suma.sumar(x);
    return util::redondear(suma.valor(), 2);
}

namespace {
double importe_de_neto(double neto, double iva) { return util::redondear(neto * (100 + iva) / 100, 2); }
}  // namespace

double importe(const db::Fila& linea) {
    if (!linea["importe"].nulo()) return linea["importe"].real();
    return importe_de_neto(linea["pvptotal"].real(), linea["iva"].real());
}

GrupoIva grupo_iva(double iva, double importe) {
    const double neto = util::redondear(importe * 100 / (100 + iva), 2);
    return {iva, neto, util::redondear(importe - neto, 2)};
}

std::vector<GrupoIva> subtotales(const std::vector<Importe>& lineas) {
    // The amounts of each rate, in order of first appearance; sorted by rate at the end.
    std::vector<std::pair<double, std::vector<double>>> tipos;
    for (const Importe& l : lineas) {
        auto it = std::find_if(tipos.begin(), tipos.end(), [&](const auto& p) { return p.first == l.iva; });
        if (it == tipos.end()) {
            tipos.emplace_back(l.iva, std::vector<double>{});
            it = std::prev(tipos.end());
        }
        it->second.push_back(l.importe);
    }
    std::sort(tipos.begin(), tipos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<GrupoIva> grupos;
    grupos.reserve(tipos.size());
    for (const auto& [iva, importes] : tipos) grupos.push_back(grupo_iva(iva, suma_importes(importes)));
    return grupos;
}

std::vector<GrupoIva> subtotales(const db::Filas& lineas) {
    std::vector<Importe> importes;
    importes.reserve(lineas.size());
    for (const db::Fila& l : lineas) importes.push_back({l["iva"].real(), importe(l)});
    return subtotales(importes);
}

namespace {

// The invoice issued last, found through the primary key however long the history.
std::optional<db::Fila> ultima_factura() {
    return db::uno(QStringLiteral("SELECT fecha, hora, emitida FROM facturas "
                                  "WHERE idfactura = (SELECT MAX(idfactura) FROM facturas)"));
}

QDateTime al_segundo(QDateTime t) { return t.addMSecs(-t.time().msec()); }

// The clock read once, and the refusal when it is too far behind the last invoice.
struct Lectura {
    QDateTime reloj;
    std::optional<QDateTime> ultima;
    std::optional<QString> rechazo;
};

Lectura leer_reloj() {
    Lectura l{al_segundo(util::ahora()), std::nullopt, std::nullopt};
    const auto ultima = ultima_factura();
    if (!ultima) return l;
    l.ultima = instante(*ultima);
    if (!l.ultima->isValid() || l.reloj.secsTo(*l.ultima) <= SEGUNDOS_DE_AJUSTE) return l;
    const QLocale c = QLocale::c();
    const QString ultima_es =
        c.toString(util::leer_fecha((*ultima)["fecha"].texto()), QStringLiteral("dd/MM/yyyy")) + u' ' +
        (*ultima)["hora"].texto().left(5);
    l.rechazo = QStringLiteral("La fecha del ordenador (") + c.toString(l.reloj, QStringLiteral("dd/MM/yyyy HH:mm")) +
                QStringLiteral(") es anterior a la última factura (") + ultima_es +
                QStringLiteral("): corrige la fecha y la hora antes de cobrar");
    return l;
}

}  // namespace

QDateTime instante(const db::Fila& factura) {
    if (!factura["emitida"].texto().isEmpty()) {
        const QDateTime t = QDateTime::fromString(factura["emitida"].texto(), Qt::ISODate);
        if (t.isValid()) return t;
    }
    const QDate fecha = util::leer_fecha(factura["fecha"].texto());
    const QTime hora = QTime::fromString(factura["hora"].texto(), QStringLiteral("HH:mm:ss"));
    if (!fecha.isValid() || !hora.isValid()) return {};
    const QDateTime t(fecha, hora);
    // In the hour summer time repeats, an hour earlier may read the same on the wall: that is the
    // earlier of the two, so a clock that is in fact later is never taken for one set back.
    const QDateTime antes = t.addSecs(-3600);
    return antes.date() == fecha && antes.time() == hora ? antes : t;
}

QDateTime momento_de_emision() {
    const Lectura l = leer_reloj();
    if (l.rechazo) throw TpvError(*l.rechazo);
    if (l.ultima && l.ultima->isValid() && *l.ultima > l.reloj) return l.ultima->toTimeSpec(l.reloj.timeSpec());
    return l.reloj;
}

std::optional<QString> aviso_reloj() { return leer_reloj().rechazo; }

std::int64_t crear(const QString& codserie, const std::vector<Linea>& lineas, const Opciones& opciones) {
    // One reading of the clock, so year, date and time always agree.
    const QDateTime momento = momento_de_emision();
    const QString ejercicio = QString::number(momento.date().year());
    const QString fecha = util::texto_fecha(momento);
    const QString hora = QLocale::c().toString(momento.time(), QStringLiteral("HH:mm:ss"));

    const auto ultimo = db::uno(QStringLiteral("SELECT numero FROM secuencias WHERE codserie = ? AND ejercicio = ?"),
                                {codserie, ejercicio});
    const std::int64_t numero = (ultimo ? (*ultimo)[0].entero() : 0) + 1;
    db::ejecutar(QStringLiteral("INSERT INTO secuencias (codserie, ejercicio, numero) VALUES (?, ?, ?) "
                                "ON CONFLICT (codserie, ejercicio) DO UPDATE SET numero = excluded.numero"),
                 {codserie, ejercicio, numero});

    const auto cliente =
        db::uno(QStringLiteral("SELECT codcliente, nombre, cifnif FROM clientes WHERE codcliente = '1'"));

    std::vector<Importe> importes;
    importes.reserve(lineas.size());
    for (const Linea& l : lineas)
        importes.push_back({l.iva, l.importe ? util::redondear(*l.importe, 2)
                                             : importe_de_neto(l.pvpunitario * l.cantidad, l.iva)});
    util::SumaCompensada neto, totaliva;
    for (const GrupoIva& g : subtotales(importes)) {
        neto.sumar(g.neto);
        totaliva.sumar(g.cuota);
    }
    const double neto_r = util::redondear(neto.valor(), 2);
    const double iva_r = util::redondear(totaliva.valor(), 2);
    const double total = util::redondear(neto_r + iva_r, 2);

    const std::int64_t idfactura = db::ejecutar(
        QStringLiteral("INSERT INTO facturas (codigo, codserie, numero, ejercicio, fecha, hora, emitida, codcliente, "
                       "nombrecliente, cifnif, neto, totaliva, total, codpago, codagente, nick, idfacturarect, "
                       "codigorect, observaciones) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {QStringLiteral("F") + ejercicio + codserie + QString::number(numero), codserie, numero, ejercicio, fecha, hora,
         util::texto_con_huso(momento),
         cliente ? (*cliente)["codcliente"] : db::Valor(),
         cliente ? (*cliente)["nombre"] : db::Valor(QStringLiteral("Contado")),
         cliente ? (*cliente)["cifnif"] : db::Valor(QString()), neto_r, iva_r, total, opciones.codpago,
         opciones.codagente, opciones.nick, opciones.idfacturarect, opciones.codigorect,
         util::cortar(opciones.observaciones, MAX_OBSERVACIONES)});

    for (std::size_t i = 0; i < lineas.size(); ++i) {
        const Linea& l = lineas[i];
        db::ejecutar(QStringLiteral("INSERT INTO lineas_factura (idfactura, referencia, descripcion, cantidad, "
                                    "pvpunitario, pvptotal, codimpuesto, iva, idlinearect, importe) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                     {idfactura, l.referencia, l.descripcion, l.cantidad, l.pvpunitario, l.pvpunitario * l.cantidad,
                      l.codimpuesto, l.iva, l.idlinearect, importes[i].importe});
    }
    return idfactura;
}

std::optional<db::Fila> factura(std::int64_t idfactura) {
    return db::uno(QStringLiteral("SELECT * FROM facturas WHERE idfactura = ?"), {idfactura});
}

db::Filas lineas(std::int64_t idfactura) {
    return db::todos(QStringLiteral("SELECT * FROM lineas_factura WHERE idfactura = ? ORDER BY idlinea"), {idfactura});
}

}  // namespace tpv::facturas
