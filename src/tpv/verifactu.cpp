/*
 * Registers issued invoices as a chain of fingerprinted records and builds the address behind each
 * one's QR code. The settings functions keep the switch, the mode, the manufacturer's data and the
 * installation id; activar turns the switch on only when every entry of requisitos is met.
 * al_emitir is the centre: it validates the parties, reads the business's latest record, fills an
 * Alta with the amounts as text, hashes it with the previous fingerprint and inserts the row with
 * its XML. url_qr later rebuilds the address from that stored row. Problems with a record are
 * thrown as ErrorVerifactu, and problems with what the user entered as TpvError.
 */
#include "tpv/verifactu.h"

#include "tpv/db.h"
#include "tpv/facturas.h"
#include "tpv/negocio.h"
#include "tpv/util.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDate>
#include <QLocale>
#include <QUuid>

#include <cstdlib>

namespace tpv::verifactu {

// Only the exact text "produccion" selects the production address; anything else falls back to the
// test one.
QString URL(const QString& modo) {
    return QString::fromLatin1(modo == QLatin1String("produccion") ? URL_PRODUCCION : URL_PRUEBAS);
}

// --- settings and identity ---------------------------------------------------------

bool activo() { return db::leer(db::clave::vf_activo); }

// A missing or unknown stored value reads as "pruebas", so callers only ever see one of two modes.
QString modo() {
    return db::leer(db::clave::vf_modo) == QLatin1String("produccion") ? QStringLiteral("produccion")
                                                                       : QStringLiteral("pruebas");
}

std::pair<QString, QString> fabricante() {
    return {db::leer(db::clave::vf_fabricante_nombre), db::leer(db::clave::vf_fabricante_nif).toUpper()};
}

// An empty NIF is accepted and clears the setting; requisitos then reports the manufacturer as
// pending. Any other value must pass error_nif after cleaning. Name and NIF are saved together so
// they cannot come from different edits.
void guardar_fabricante(const QString& nombre, const QString& nif) {
    const QString limpio = util::limpiar_nif(nif);
    if (!limpio.isEmpty())
        if (const auto error = util::error_nif(limpio)) throw TpvError(*error);
    db::tx([&] {
        db::guardar(db::clave::vf_fabricante_nombre, util::recortar(nombre));
        db::guardar(db::clave::vf_fabricante_nif, limpio);
    });
}

// Created on first use and then kept, because the records carry it as this installation's
// identity. The id is "local-" followed by 12 hexadecimal digits of a random UUID.
QString instalacion() {
    const QString guardada = db::leer(db::clave::vf_instalacion);
    if (!guardada.isEmpty()) return guardada;
    const QString nueva =
        QStringLiteral("local-") + QUuid::createUuid().toString(QUuid::Id128).toLower().left(12);
    db::guardar(db::clave::vf_instalacion, nueva);
    return nueva;
}

// --- switch and mode ----------------------------------------------------------------

namespace {

// The environment as the audit log names it.
QString nombre_modo(const QString& m) {
    return m == QLatin1String("produccion") ? QStringLiteral("producción") : QStringLiteral("pruebas");
}

}  // namespace

// Each entry pairs a condition with the advice shown when it fails. A configured simulator stands
// in for the certificate, so the rest can be exercised without one.
std::vector<Requisito> requisitos() {
    const auto [fab_nombre, fab_nif] = fabricante();
    return {
        {QStringLiteral("Datos del negocio (NIF, nombre y dirección)"),
         negocio::datos_negocio_completos() && util::nif_valido(negocio::datos_negocio()["cifnif"].texto().toUpper()),
         QStringLiteral("Ponlos en Configuración → Datos del negocio.")},
        {QStringLiteral("Certificado digital del negocio"), datos_certificado().has_value() || !simulador().isEmpty(),
         QStringLiteral("Súbelo aquí abajo (.p12 o .pfx de la FNMT o de tu gestoría).")},
        {QStringLiteral("Sistema dado de alta por el fabricante"), !fab_nombre.isEmpty() && util::nif_valido(fab_nif),
         QStringLiteral("Indica abajo los datos del fabricante.")},
    };
}

void activar(const negocio::Op& op) {
    if (activo()) return;
    // Stops at the first unmet requirement, so the user is told of one at a time, in list order.
    for (const Requisito& q : requisitos())
        if (!q.ok) throw TpvError(QStringLiteral("Falta: ") + q.texto + QStringLiteral(". ") + q.ayuda);
    db::tx([&] {
        db::guardar(db::clave::vf_activo, true);
        negocio::anotar(QStringLiteral("verifactu-activar"), QStringLiteral("Modo ") + nombre_modo(modo()),
                        std::nullopt, op);
    });
}

void desactivar(const negocio::Op& op) {
    if (!activo()) return;
    db::tx([&] {
        db::guardar(db::clave::vf_activo, false);
        negocio::anotar(QStringLiteral("verifactu-desactivar"),
                        QStringLiteral("Sin envíos a Hacienda"), std::nullopt, op);
    });
}

void cambiar_modo(const QString& nuevo, const negocio::Op& op) {
    if (nuevo != QLatin1String("pruebas") && nuevo != QLatin1String("produccion"))
        throw TpvError(QStringLiteral("Elige el modo: pruebas o producción"));
    db::tx([&] {
        // Must be read before the save, since modo() reads the same setting; afterwards both names
        // would be equal and no change would be logged.
        const QString antes = modo();
        db::guardar(db::clave::vf_modo, nuevo);
        // Saving the mode already in use leaves no log entry.
        if (antes != nuevo)
            negocio::anotar(QStringLiteral("verifactu-modo"),
                            QStringLiteral("De ") + nombre_modo(antes) + QStringLiteral(" a ") + nombre_modo(nuevo),
                            std::nullopt, op);
    });
}

// --- registration record ------------------------------------------------------------

QString importe_aeat(double x) {
    // The one rounding helper, then the agency's form: no grouping, a decimal point.
    QString t = util::num_es(x, 2);
    // Grouping dots go first: "1.234,50" becomes "1234,50" and then "1234.50". In the other order
    // the decimal point would be removed too.
    t.remove(u'.');
    t.replace(u',', u'.');
    return t;
}

// Takes a date with or without a time after it: "2024-03-05 10:11:12" gives "05-03-2024". An
// unreadable date throws rather than put an empty field into a record.
QString _fecha_es(const QString& ymd) {
    const QDate d = QDate::fromString(ymd.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) throw ErrorVerifactu(QStringLiteral("la fecha de la factura no es válida"));
    return QLocale::c().toString(d, QStringLiteral("dd-MM-yyyy"));
}

QString fecha_hora_gen(const QDateTime& t) { return util::texto_con_huso(t.toLocalTime()); }

QString huella_alta(const QString& nif, const QString& numserie, const QString& fecha, const QString& tipo,
                    const QString& cuota, const QString& importe, const QString& anterior, const QString& fecha_hora) {
    // The order of these pairs is part of the fingerprint: the same values in another order give
    // another hash. The names are hashed along with the values.
    const std::pair<const char*, const QString*> pares[] = {
        {"IDEmisorFactura", &nif},   {"NumSerieFactura", &numserie},   {"FechaExpedicionFactura", &fecha},
        {"TipoFactura", &tipo},      {"CuotaTotal", &cuota},           {"ImporteTotal", &importe},
        {"Huella", &anterior},       {"FechaHoraHusoGenRegistro", &fecha_hora},
    };
    QStringList partes;
    // Yields "IDEmisorFactura=...&NumSerieFactura=..." and so on, with values trimmed. The first
    // record of a chain has no previous fingerprint and contributes a bare "Huella=".
    for (const auto& [nombre, valor] : pares)
        partes << QString::fromLatin1(nombre) + u'=' + util::recortar(*valor);
    return QString::fromLatin1(
        QCryptographicHash::hash(partes.join(u'&').toUtf8(), QCryptographicHash::Sha256).toHex().toUpper());
}

// Every validation throws before the row is inserted. The previous record is read here and the new
// one written at the end, so no other record for the same NIF may be added in between, or two
// would link to the same predecessor.
std::int64_t al_emitir(std::int64_t idfactura) {
    const auto [fab_nombre, fab_nif] = fabricante();
    if (fab_nombre.isEmpty() || fab_nif.isEmpty())
        throw ErrorVerifactu(QStringLiteral("faltan los datos del fabricante del sistema"));
    if (!util::nif_valido(fab_nif))
        throw ErrorVerifactu(QStringLiteral("el NIF del fabricante del sistema no es válido"));

    const auto empresa = db::uno(QStringLiteral("SELECT nombre, cifnif FROM empresa WHERE id = 1"));
    // Without a business row the NIF is empty and must be refused by the check below, because the
    // name is then read through `*empresa`.
    const QString nif = empresa ? (*empresa)["cifnif"].texto().toUpper() : QString();
    if (!util::nif_valido(nif)) throw ErrorVerifactu(QStringLiteral("el NIF del negocio no es válido"));
    // The name goes into every record and batch: a character XML cannot carry would make them unreadable.
    const QString nombre = (*empresa)["nombre"].texto();
    if (!_texto_xml_valido(nombre))
        throw ErrorVerifactu(QStringLiteral("el nombre del negocio tiene caracteres no válidos"));

    const auto factura = facturas::factura(idfactura);
    if (!factura) throw ErrorVerifactu(QStringLiteral("no se encuentra la factura"));
    const auto& f = *factura;

    Alta a;
    a.nif = nif;
    a.nombre = nombre;
    a.numserie = f["codigo"].texto();
    if (!_texto_xml_valido(a.numserie))
        throw ErrorVerifactu(QStringLiteral("el número de la factura tiene caracteres no válidos"));
    a.fecha = _fecha_es(f["fecha"].texto());

    // The chain is kept per NIF: if the business changes its NIF, the first record under the new
    // one has no predecessor.
    const auto previo = db::uno(
        QStringLiteral("SELECT idfactura, numserie, fecha_expedicion, huella, fecha_hora_gen FROM vf_registro "
                       "WHERE nif = ? ORDER BY id DESC LIMIT 1"),
        {nif});

    // One detail per subtotal of the invoice's lines, with its VAT rate, net amount and tax.
    for (const auto& g : facturas::subtotales(facturas::lineas(idfactura)))
        a.detalles.push_back({g.iva, importe_aeat(g.neto), importe_aeat(g.cuota)});
    a.cuota = importe_aeat(f["totaliva"].real());
    a.importe = importe_aeat(f["total"].real());
    const auto rect = f["idfacturarect"].entero_o_nulo();
    // An invoice that rectifies another is R5 and any other is F2; a zero reference counts as
    // none.
    a.tipo = rect && *rect != 0 ? QStringLiteral("R5") : QStringLiteral("F2");
    if (previo)
        a.anterior = Alta::Anterior{(*previo)["numserie"].texto(), _fecha_es((*previo)["fecha_expedicion"].texto()),
                                    (*previo)["huella"].texto()};
    a.fabricante = {fab_nombre, fab_nif};
    a.version = QString::fromLatin1(VERSION);
    a.instalacion = instalacion();
    // Never earlier than the record before it, nor than the invoice it registers: a clock nudged
    // back must not make the chain run backwards. A record from before an administrator confirmed
    // the clock against later-dated invoices gives way to that confirmation: the records after it
    // carry the real time, not the mistaken one, and still chain by their fingerprints.
    QDateTime anterior =
        previo ? QDateTime::fromString((*previo)["fecha_hora_gen"].texto(), Qt::ISODate) : QDateTime();
    if (const auto confirmado = facturas::reloj_confirmado();
        confirmado && previo && (*previo)["idfactura"].entero() <= confirmado->idfactura)
        anterior = confirmado->desde;
    QDateTime generado = util::ahora();
    // Takes the latest of the three times. If the previous record says 12:00:00 and the clock
    // reads 11:58:00, the new one is stamped 12:00:00. Invalid times are skipped, which covers the
    // first record, where `anterior` is null.
    for (const QDateTime& t : {anterior, facturas::instante(f)})
        if (t.isValid() && t > generado) generado = t;
    // Turned into text once, so the fingerprint, the XML and the stored column all carry the same
    // characters.
    a.fecha_hora = fecha_hora_gen(generado);

    // A refund's record also names the invoice it corrects, by number and date, so that invoice
    // must exist.
    if (a.tipo == QLatin1String("R5")) {
        const auto rectificada = facturas::factura(*rect);
        if (!rectificada) throw ErrorVerifactu(QStringLiteral("no se encuentra la factura rectificada"));
        const QString codigo = (*rectificada)["codigo"].texto();
        if (!_texto_xml_valido(codigo))
            throw ErrorVerifactu(QStringLiteral("el número de la factura tiene caracteres no válidos"));
        a.rectificada = std::pair{codigo, _fecha_es((*rectificada)["fecha"].texto())};
    }

    // Computed last, from the fields already in their final text form; changing any of them after
    // this would leave the XML and its fingerprint in disagreement.
    a.huella = huella_alta(a.nif, a.numserie, a.fecha, a.tipo, a.cuota, a.importe,
                           a.anterior ? a.anterior->huella : QString(), a.fecha_hora);

    // The date is stored as the invoice has it, not as dd-MM-yyyy; whoever reads it back passes it
    // through _fecha_es, as the chain link above and url_qr do. The total is likewise stored as a
    // number. A chain's first record stores null as its previous fingerprint.
    return db::ejecutar(QStringLiteral("INSERT INTO vf_registro (idfactura, nif, numserie, fecha_expedicion, tipo, "
                                       "importe_total, huella, huella_anterior, fecha_hora_gen, xml) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                        {idfactura, a.nif, a.numserie, f["fecha"].texto(), a.tipo, f["total"].real(), a.huella,
                         a.anterior ? db::Valor(a.anterior->huella) : db::Valor(), a.fecha_hora, xml_alta(a)});
}

// --- QR validation URL ------------------------------------------------------------

QString qr_url(const QString& nif, const QString& numserie, const QString& fecha, double importe,
               const QString& modo_) {
    const char* base = modo_ == QLatin1String("produccion") ? "https://www2.agenciatributaria.gob.es"
                                                            : "https://prewww2.aeat.es";
    const std::pair<const char*, QString> parametros[] = {
        {"nif", nif}, {"numserie", numserie}, {"fecha", fecha}, {"importe", importe_aeat(importe)}};
    QStringList query;
    // Values are percent-encoded as UTF-8, so a series such as "A&1" travels as "A%261" instead of
    // splitting the query.
    for (const auto& [nombre, valor] : parametros)
        query << QString::fromLatin1(nombre) + u'=' + QString::fromLatin1(valor.toUtf8().toPercentEncoding());
    return QString::fromLatin1(base) + QStringLiteral("/wlpl/TIKE-CONT/ValidarQR?") + query.join(u'&');
}

// Works from the registered data rather than the invoice, so the code shows what was recorded. An
// invoice without a record has no address.
std::optional<QString> url_qr(std::int64_t idfactura) {
    const auto r = db::uno(
        QStringLiteral("SELECT nif, numserie, fecha_expedicion, importe_total FROM vf_registro WHERE idfactura = ?"),
        {idfactura});
    if (!r) return std::nullopt;
    return qr_url((*r)["nif"].texto(), (*r)["numserie"].texto(), _fecha_es((*r)["fecha_expedicion"].texto()),
                  (*r)["importe_total"].real(), modo());
}

}  // namespace tpv::verifactu
