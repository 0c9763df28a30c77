#include "tpv/facturas.h"

#include "tpv/util.h"

#include <nlohmann/json.hpp>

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

double importe(const db::Fila& linea) { return linea["importe"].real(); }

double importe(std::optional<double> guardado, double pvptotal, double iva) {
    return guardado ? *guardado : importe_de_neto(pvptotal, iva);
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

QDateTime al_segundo(QDateTime t) { return t.addMSecs(-t.time().msec()); }

// A wall-clock reading as stored; in the hour summer time repeats, an hour earlier may read the
// same on the wall: that is the earlier of the two, so a clock that is in fact later is never
// taken for one set back.
QDateTime local(const QString& fecha_texto, const QString& hora_texto) {
    const QDate fecha = util::leer_fecha(fecha_texto);
    const QTime hora = QTime::fromString(hora_texto, QStringLiteral("HH:mm:ss"));
    if (!fecha.isValid() || !hora.isValid()) return {};
    const QDateTime t(fecha, hora);
    const QDateTime antes = t.addSecs(-3600);
    return antes.date() == fecha && antes.time() == hora ? antes : t;
}
QDateTime local(const QString& fecha_hora) { return local(fecha_hora.left(10), fecha_hora.mid(11)); }

QString dia_es(const QDate& d) { return QLocale::c().toString(d, QStringLiteral("dd/MM/yyyy")); }
QString en_palabras(const QDateTime& t) { return QLocale::c().toString(t, QStringLiteral("dd/MM/yyyy HH:mm")); }

// What a new moment may not come before, and how the sentences name it.
struct Suelo {
    QDateTime t;      // invalid: nothing before
    QString que;      // "… es anterior a la última factura"
    QString es;       // "La última factura es del …"
    QString sujeto;   // "La última factura (…) es posterior a la fecha del ordenador"
    QString barra;    // the top bar's notice while it holds a right clock back
    QString fecha, hora;  // as stored, "19/12/2026" and "12:00"
};

// The ways a floor is named, one per kind of row.
struct Nombres {
    const char* que;
    const char* es;
    const char* sujeto;
    const char* barra;
};
constexpr Nombres DE_FACTURA{"a la última factura", "La última factura es", "La última factura",
                             "Factura con fecha adelantada"};
constexpr Nombres DE_CONFIRMACION{"a la fecha que confirmó un administrador",
                                  "La fecha que confirmó un administrador es",
                                  "La fecha que confirmó un administrador", "Fecha confirmada adelantada"};
constexpr Nombres DE_APERTURA{"a la apertura de la caja", "La apertura de la caja es", "La apertura de la caja",
                              "Caja abierta con fecha adelantada"};
constexpr Nombres DE_CIERRE{"al último cierre de caja", "El último cierre de caja es", "El último cierre de caja",
                            "Cierre de caja con fecha adelantada"};

Suelo de_fila(QDateTime t, const Nombres& n, const QString& fecha, const QString& hora) {
    return {std::move(t),
            QString::fromUtf8(n.que),
            QString::fromUtf8(n.es),
            QString::fromUtf8(n.sujeto),
            QString::fromUtf8(n.barra),
            dia_es(util::leer_fecha(fecha)),
            hora.left(5)};
}

// The last invoice, or the administrator's confirmation when no invoice came after it. Found
// through the primary key however long the history.
Suelo suelo_facturas(const std::optional<Confirmacion>& c) {
    const auto ultima = db::uno(QStringLiteral("SELECT idfactura, fecha, hora, emitida FROM facturas "
                                               "WHERE idfactura = (SELECT MAX(idfactura) FROM facturas)"));
    if (c && (!ultima || (*ultima)["idfactura"].entero() <= c->idfactura)) {
        const QDateTime t = c->desde.toLocalTime();
        return de_fila(c->desde, DE_CONFIRMACION, util::texto_fecha(t),
                       QLocale::c().toString(t.time(), QStringLiteral("HH:mm")));
    }
    if (!ultima) return {};
    return de_fila(instante(*ultima), DE_FACTURA, (*ultima)["fecha"].texto(), (*ultima)["hora"].texto());
}

// The invoices' floor raised by the last till's opening and closing written since the confirmation.
Suelo suelo_caja(const std::optional<Confirmacion>& c) {
    Suelo s = suelo_facturas(c);
    const auto caja = db::uno(QStringLiteral("SELECT id, apertura, cierre FROM tpv_caja WHERE id = (SELECT MAX(id) FROM tpv_caja)"));
    if (!caja) return s;
    const bool nueva = !c || (*caja)["id"].entero() > c->idcaja;
    auto subir = [&s](const QString& texto, const Nombres& n) {
        const QDateTime t = local(texto);
        if (t.isValid() && (!s.t.isValid() || t > s.t)) s = de_fila(t, n, texto.left(10), texto.mid(11));
    };
    if (nueva) subir((*caja)["apertura"].texto(), DE_APERTURA);
    const QString cierre = (*caja)["cierre"].texto();
    if (!cierre.isEmpty() && (nueva || cierre != c->cierre)) subir(cierre, DE_CIERRE);
    return s;
}

// Rows dated ahead of a right clock follow a history that is not: a clock before every invoice
// and every till (a flat board battery, the year 2000) is the one that is wrong, and no
// administrator is offered to confirm it. Asked at every refusal (the top bar's tick too), so
// each part is found through a key: the first invoice and till, and a charge by its instant.
bool historia_anterior(const QDateTime& reloj) {
    const QString hasta = util::texto_hora(reloj.addSecs(SEGUNDOS_DE_AJUSTE));
    return db::uno(QStringLiteral(
                       "SELECT 1 WHERE EXISTS (SELECT 1 FROM tpv_cobro WHERE creado <= ?1) "
                       "OR EXISTS (SELECT 1 FROM facturas WHERE idfactura = (SELECT MIN(idfactura) FROM facturas) "
                       "AND fecha || ' ' || hora <= ?1) "
                       "OR EXISTS (SELECT 1 FROM tpv_caja WHERE id = (SELECT MIN(id) FROM tpv_caja) AND apertura <= ?1)"),
                   {hasta})
        .has_value();
}

// The clock read once against a floor, and the refusal when it is too far behind it.
struct Lectura {
    QDateTime reloj;
    Suelo suelo;
    std::optional<QString> rechazo;
    bool confirmable = false;  // the refusal is one an administrator may lift
};

Lectura leer_reloj(Suelo suelo, const QString& accion) {
    Lectura l{al_segundo(util::ahora()), std::move(suelo), std::nullopt};
    if (!l.suelo.t.isValid() || l.reloj.secsTo(l.suelo.t) <= SEGUNDOS_DE_AJUSTE) return l;
    const QString cuando = l.suelo.fecha + u' ' + l.suelo.hora;
    l.confirmable = historia_anterior(l.reloj);
    // A clock that otherwise looks right is not told to be corrected: that sends the owner to set
    // it ahead to the wrong date. Whoever reads it learns who lifts the refusal, and where.
    l.rechazo = l.confirmable
                    ? l.suelo.sujeto + QStringLiteral(" (") + cuando +
                          QStringLiteral(") es posterior a la fecha del ordenador (") + en_palabras(l.reloj) +
                          QStringLiteral("). Si la fecha del ordenador es la correcta, pide a un administrador que "
                                         "pulse «") +
                          l.suelo.barra + QStringLiteral("», arriba, y la confirme con su PIN; si no, corrígela antes de ") +
                          accion
                    : QStringLiteral("La fecha del ordenador (") + en_palabras(l.reloj) + QStringLiteral(") es anterior ") +
                          l.suelo.que + QStringLiteral(" (") + cuando +
                          QStringLiteral("): corrige la fecha y la hora antes de ") + accion;
    return l;
}
// A charge or a refund: never before the last invoice, nor before its till's opening or closing.
Lectura leer_reloj_caja(const std::optional<Confirmacion>& c) {
    return leer_reloj(suelo_caja(c), QStringLiteral("cobrar"));
}

// The instant taken: the clock, or the floor when the clock is within the tolerance behind it.
QDateTime momento(const Lectura& l) {
    if (l.rechazo) throw TpvError(*l.rechazo);
    if (l.suelo.t.isValid() && l.suelo.t > l.reloj) return l.suelo.t.toTimeSpec(l.reloj.timeSpec());
    return l.reloj;
}

// Far ahead of the last invoice (a till opened since does not count: the question is about invoices).
bool muy_adelantado(const QDateTime& reloj, const Suelo& facturas) {
    return facturas.t.isValid() && facturas.t.secsTo(reloj) > std::int64_t{DIAS_DE_ADELANTO} * 24 * 3600;
}

}  // namespace

QDateTime instante(const db::Fila& factura) {
    if (!factura["emitida"].texto().isEmpty()) {
        const QDateTime t = QDateTime::fromString(factura["emitida"].texto(), Qt::ISODate);
        if (t.isValid()) return t;
    }
    return local(factura["fecha"].texto(), factura["hora"].texto());
}

QDateTime momento_de_emision(std::optional<QDate> confirmada) {
    const auto c = reloj_confirmado();
    const Lectura l = leer_reloj_caja(c);
    const QDateTime t = momento(l);
    if (const Suelo f = suelo_facturas(c); muy_adelantado(l.reloj, f) && confirmada != l.reloj.date())
        throw TpvError(QStringLiteral("La fecha del ordenador (") + en_palabras(l.reloj) +
                       QStringLiteral(") es muy posterior ") + f.que + QStringLiteral(" (") + f.fecha +
                       QStringLiteral("): confirma que es correcta antes de cobrar"));
    return t;
}

std::optional<AvisoReloj> aviso_reloj() {
    const Lectura l = leer_reloj_caja(reloj_confirmado());
    if (!l.rechazo) return std::nullopt;
    if (l.confirmable) return AvisoReloj{*l.rechazo, l.suelo.barra, true};
    return AvisoReloj{*l.rechazo, QStringLiteral("La fecha del ordenador está atrasada"), false};
}

std::optional<Pregunta> fecha_a_confirmar() {
    const auto c = reloj_confirmado();
    const Lectura l = leer_reloj_caja(c);
    const Suelo f = suelo_facturas(c);
    if (l.rechazo || !muy_adelantado(l.reloj, f)) return std::nullopt;
    return Pregunta{l.reloj.date(), QStringLiteral("¿Es correcta la fecha ") + dia_es(l.reloj.date()) +
                                        QStringLiteral("? ") + f.es + QStringLiteral(" del ") + f.fecha};
}

QDateTime momento_de_caja(const QString& accion) { return momento(leer_reloj(suelo_caja(reloj_confirmado()), accion)); }

std::optional<Confirmacion> reloj_confirmado() {
    const db::Json j = db::leer(db::clave::reloj_confirmado);
    if (!j.is_object() || !j.contains("desde") || !j["desde"].is_string()) return std::nullopt;
    Confirmacion c;
    c.desde = QDateTime::fromString(QString::fromStdString(j["desde"].get<std::string>()), Qt::ISODate);
    if (!c.desde.isValid()) return std::nullopt;
    c.idfactura = j.value("idfactura", std::int64_t{0});
    c.idcaja = j.value("idcaja", std::int64_t{0});
    if (j.contains("cierre") && j["cierre"].is_string()) c.cierre = QString::fromStdString(j["cierre"].get<std::string>());
    return c;
}

namespace {

// What is dated ahead of the clock, in words: the invoices issued since the last confirmation
// that read later than the clock, or else the floor itself (a till's opening or closing).
struct Adelanto {
    QString frase;       // "La factura F2027S1 tiene fecha 19/12/2027 12:00, …"
    QString correccion;  // how to correct it; empty for a till
    QString anotacion;   // for the audit entry
};

Adelanto adelanto(const std::optional<Confirmacion>& c, const Lectura& l) {
    const QString reloj = en_palabras(l.reloj);
    const db::Fila n = *db::uno(
        QStringLiteral("SELECT COUNT(*), MIN(idfactura), MAX(idfactura) FROM facturas "
                       "WHERE idfactura > ? AND fecha || ' ' || hora > ?"),
        {c ? c->idfactura : 0, util::texto_hora(l.reloj.addSecs(SEGUNDOS_DE_AJUSTE))});
    const std::int64_t cuantas = n[0].entero();
    if (cuantas == 0) {
        const QString cuando = l.suelo.fecha + u' ' + l.suelo.hora;
        return {QStringLiteral("La fecha del ordenador (") + reloj + QStringLiteral(") es anterior ") + l.suelo.que +
                    QStringLiteral(" (") + cuando + QStringLiteral(")."),
                {},
                QStringLiteral("es anterior ") + l.suelo.que + QStringLiteral(" (") + cuando + u')'};
    }
    auto leer = [](const db::Valor& id) {
        const db::Fila f = *factura(id.entero());
        return std::pair{f["codigo"].texto(), dia_es(util::leer_fecha(f["fecha"].texto())) + u' ' + f["hora"].texto().left(5)};
    };
    const auto [primera, cuando] = leer(n[1]);
    if (cuantas == 1)
        return {QStringLiteral("La factura ") + primera + QStringLiteral(" tiene fecha ") + cuando +
                    QStringLiteral(", posterior a la del ordenador (") + reloj + QStringLiteral(")."),
                QStringLiteral(" Para corregir su fecha, anula ") + primera +
                    QStringLiteral(" con una factura rectificativa desde Tickets y vuelve a cobrarla."),
                primera + QStringLiteral(" tiene fecha ") + cuando};
    const QString ultima = leer(n[2]).first;
    const QString cuales = primera + QStringLiteral(" a ") + ultima;
    return {QStringLiteral("Las facturas ") + cuales + QStringLiteral(" (") + QString::number(cuantas) +
                QStringLiteral(") tienen fecha posterior a la del ordenador (") + reloj + QStringLiteral("), desde el ") +
                cuando + u'.',
            QStringLiteral(" Para corregir sus fechas, anúlalas con facturas rectificativas desde Tickets y vuelve a "
                           "cobrarlas."),
            QStringLiteral("las facturas ") + cuales + QStringLiteral(" tienen fecha desde ") + cuando};
}

}  // namespace

std::optional<QString> pregunta_adelanto() {
    const auto c = reloj_confirmado();
    const Lectura l = leer_reloj_caja(c);
    if (!l.confirmable) return std::nullopt;
    const Adelanto a = adelanto(c, l);
    return a.frase +
           QStringLiteral(" Si la fecha del ordenador es la correcta, lo que se cobre desde ahora llevará esa fecha y no "
                          "se borra nada.") +
           a.correccion + QStringLiteral(" ¿Es correcta la fecha del ordenador, ") + dia_es(l.reloj.date()) +
           QStringLiteral("?");
}

void aceptar_reloj(const negocio::Op& op) {
    if (!negocio::es_admin(op)) throw TpvError(QStringLiteral("Solo el administrador puede hacer esto"));
    db::tx([&] {
        const auto c = reloj_confirmado();
        const Lectura l = leer_reloj_caja(c);
        if (!l.rechazo)
            throw TpvError(QStringLiteral("La fecha del ordenador no es anterior a ninguna factura ni a la caja: no hay "
                                          "nada que confirmar"));
        if (!l.confirmable) throw TpvError(*l.rechazo);
        const Adelanto a = adelanto(c, l);
        const db::Fila ultimas = *db::uno(QStringLiteral(
            "SELECT (SELECT COALESCE(MAX(idfactura), 0) FROM facturas), (SELECT COALESCE(MAX(id), 0) FROM tpv_caja)"));
        const auto caja = db::uno(QStringLiteral("SELECT cierre FROM tpv_caja WHERE id = ?"), {ultimas[1]});
        db::Json j = db::Json::object();
        j["idfactura"] = ultimas[0].entero();
        j["idcaja"] = ultimas[1].entero();
        j["cierre"] = caja ? (*caja)[0].json() : db::Json(nullptr);
        j["desde"] = util::texto_con_huso(l.reloj).toStdString();
        j["nick"] = op->usuario.toStdString();
        db::guardar(db::clave::reloj_confirmado, j);
        negocio::anotar(QStringLiteral("reloj"),
                        QStringLiteral("Confirma la fecha del ordenador (") + en_palabras(l.reloj) +
                            QStringLiteral(") aunque ") + a.anotacion,
                        std::nullopt, op);
    });
}

std::int64_t crear(const QString& codserie, const std::vector<Linea>& lineas, const Opciones& opciones) {
    // One reading of the clock, so year, date and time always agree.
    const QDateTime momento = momento_de_emision(opciones.fecha_confirmada);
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
