// The texts sent to the tax agency, written by concatenation with fixed
// prefixes and element order: the record element, the batch and the envelope.
#include "tpv/verifactu.h"

#include "tpv/util.h"

namespace tpv::verifactu {

namespace {

// The gaps between the ranges leave out the surrogates (D800 to DFFF), FFFE, FFFF and the control
// characters other than tab, line feed and carriage return.
bool caracter_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The text without the characters XML 1.0 cannot hold (unpaired surrogates included).
QString solo_xml(const QString& texto) {
    QString r;
    r.reserve(texto.size());
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto[i];
        // A pair is copied without asking caracter_xml: whatever its halves, it encodes a code
        // point from 10000 to 10FFFF, all of them allowed. The increment below skips the low half,
        // which would be dropped if seen alone.
        if (c.isHighSurrogate() && i + 1 < texto.size() && texto[i + 1].isLowSurrogate()) {
            r += c;
            r += texto[++i];
        } else if (!c.isSurrogate() && caracter_xml(c.unicode())) {
            r += c;
        }
    }
    return r;
}

// Shared by the record, the batch header and _nombre_xml, so a long name is cut alike in all of
// them.
QString nombre_cortado(const QString& nombre) { return util::cortar(nombre, 120); }

}  // namespace

// solo_xml only removes characters, so an equal length means that nothing was removed. An empty
// text is valid.
bool _texto_xml_valido(const QString& texto) { return solo_xml(texto).size() == texto.size(); }

QString _escapar(const QString& texto) {
    QString r = solo_xml(texto);
    // The ampersand goes first; otherwise "<" would become "&lt;" and then "&amp;lt;". Quotes stay
    // as they are, so the result fits element content but not attribute values.
    r.replace(u'&', QStringLiteral("&amp;"));
    r.replace(u'<', QStringLiteral("&lt;"));
    r.replace(u'>', QStringLiteral("&gt;"));
    return r;
}

// Cut before escaping, so the cut can't split an entity such as "&amp;".
QString _nombre_xml(const QString& nombre) { return _escapar(nombre_cortado(nombre)); }

// When texto is given it is escaped and contenido is ignored, even if texto is empty. contenido is
// written as it comes, so it must already be XML: a plain value passed there would go out
// unescaped.
QString _el(const QString& nombre, const QString& contenido, const std::optional<QString>& texto) {
    return QStringLiteral("<sf:") + nombre + u'>' + (texto ? _escapar(*texto) : contenido) + QStringLiteral("</sf:") +
           nombre + u'>';
}

// Three sibling elements with no wrapper, for the caller to enclose: IDFactura,
// IDFacturaRectificada and RegistroAnterior all use it. The values are escaped here, so the result
// is passed on as content.
QString _id_factura(const QString& nif, const QString& numserie, const QString& fecha) {
    return _el(QStringLiteral("IDEmisorFactura"), {}, nif) + _el(QStringLiteral("NumSerieFactura"), {}, numserie) +
           _el(QStringLiteral("FechaExpedicionFactura"), {}, fecha);
}

QString xml_alta(const Alta& a) {
    // el takes finished XML and dato takes plain text. Passing XML to dato would escape its tags.
    auto el = [](const char* nombre, const QString& contenido) { return _el(QString::fromLatin1(nombre), contenido); };
    auto dato = [](const char* nombre, const QString& texto) { return _el(QString::fromLatin1(nombre), {}, texto); };

    // The root declares the sf prefix so that the record can be parsed alone. lote looks for this
    // declaration character by character, so its spacing and quotes must match there.
    QString x = QStringLiteral("<sf:RegistroAlta xmlns:sf=\"") + QString::fromLatin1(SF) + QStringLiteral("\">");
    x += dato("IDVersion", QStringLiteral("1.0"));
    x += el("IDFactura", _id_factura(a.nif, a.numserie, a.fecha));
    x += dato("NombreRazonEmisor", nombre_cortado(a.nombre));
    x += dato("TipoFactura", a.tipo);
    // The pair holds the corrected invoice's number and then its date; its issuer is taken to be
    // a.nif, the same as this record's.
    if (a.rectificada) {
        x += dato("TipoRectificativa", QStringLiteral("I"));
        x += el("FacturasRectificadas",
                el("IDFacturaRectificada", _id_factura(a.nif, a.rectificada->first, a.rectificada->second)));
    }
    x += dato("DescripcionOperacion", QStringLiteral("Venta en TPV"));
    QString desglose;
    // One DetalleDesglose per entry, in the order given. Only the rate is formatted here, by
    // importe_aeat; base and cuota are written as the text they already hold.
    for (const auto& d : a.detalles)
        desglose += el("DetalleDesglose", dato("Impuesto", QStringLiteral("01")) +
                                              dato("ClaveRegimen", QStringLiteral("01")) +
                                              dato("CalificacionOperacion", QStringLiteral("S1")) +
                                              dato("TipoImpositivo", importe_aeat(d.tipo)) +
                                              dato("BaseImponibleOimporteNoSujeto", d.base) +
                                              dato("CuotaRepercutida", d.cuota));
    x += el("Desglose", desglose);
    x += dato("CuotaTotal", a.cuota);
    x += dato("ImporteTotal", a.importe);
    // Holds one of two things: the previous record's identity and fingerprint, or the mark of a
    // first record when a.anterior is empty.
    x += el("Encadenamiento",
            a.anterior ? el("RegistroAnterior", _id_factura(a.nif, a.anterior->numserie, a.anterior->fecha) +
                                                    dato("Huella", a.anterior->huella))
                       : dato("PrimerRegistro", QStringLiteral("S")));
    x += el("SistemaInformatico",
            dato("NombreRazon", nombre_cortado(a.fabricante.first)) + dato("NIF", a.fabricante.second) +
                dato("NombreSistemaInformatico", QString::fromLatin1(NOMBRE_SISTEMA)) +
                dato("IdSistemaInformatico", QString::fromLatin1(ID_SISTEMA)) + dato("Version", a.version) +
                dato("NumeroInstalacion", util::cortar(a.instalacion, 100)) +
                dato("TipoUsoPosibleSoloVerifactu", QStringLiteral("S")) +
                dato("TipoUsoPosibleMultiOT", QStringLiteral("N")) +
                dato("IndicadorMultiplesOT", QStringLiteral("N")));
    x += dato("FechaHoraHusoGenRegistro", a.fecha_hora);
    x += dato("TipoHuella", QStringLiteral("01"));
    // Copied, not computed: changing a value written above doesn't update the fingerprint.
    x += dato("Huella", a.huella);
    // The root is opened and closed by hand because _el can't write attributes.
    return x + QStringLiteral("</sf:RegistroAlta>");
}

QString lote(const QString& nif, const QString& nombre, const QStringList& xmls) {
    const QString declaracion = QStringLiteral(" xmlns:sf=\"") + QString::fromLatin1(SF) + u'"';
    QString regs;
    for (const QString& x : xmls) {
        QString registro = x;
        // Drops the record's own sf declaration, since the batch root below declares the same
        // prefix. Only the first match goes, which is the one in the root tag; a record without it
        // is included unchanged.
        const qsizetype i = registro.indexOf(declaracion);
        if (i >= 0) registro.remove(i, declaracion.size());
        regs += QStringLiteral("<sfLR:RegistroFactura>") + registro + QStringLiteral("</sfLR:RegistroFactura>");
    }
    // Written by hand because _el always uses the sf prefix and this element needs sfLR.
    const QString cab = QStringLiteral("<sfLR:Cabecera>") +
                        _el(QStringLiteral("ObligadoEmision"),
                            _el(QStringLiteral("NombreRazon"), {}, nombre_cortado(nombre)) +
                                _el(QStringLiteral("NIF"), {}, nif)) +
                        QStringLiteral("</sfLR:Cabecera>");
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sfLR:RegFactuSistemaFacturacion xmlns:sfLR=\"") +
           QString::fromLatin1(LR) + QStringLiteral("\" xmlns:sf=\"") + QString::fromLatin1(SF) + QStringLiteral("\">") +
           cab + regs + QStringLiteral("</sfLR:RegFactuSistemaFacturacion>\n");
}

QString sobre(const QString& lote_xml) {
    // An XML declaration may only stand at the very start of a document, so the batch's own is cut
    // off before it goes inside the envelope: the text is taken from just after the first "?>" and
    // trimmed of its line breaks. Without a "?>" the whole text is used.
    const qsizetype fin = lote_xml.indexOf(QStringLiteral("?>"));
    const QString cuerpo = (fin >= 0 ? lote_xml.mid(fin + 2) : lote_xml).trimmed();
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope xmlns:soapenv=\"") +
           QString::fromLatin1(SOAP) + QStringLiteral("\"><soapenv:Header/><soapenv:Body>") + cuerpo +
           QStringLiteral("</soapenv:Body></soapenv:Envelope>\n");
}

}  // namespace tpv::verifactu
