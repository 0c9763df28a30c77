// The agency's reply, read by local element names whatever prefixes it uses.
#include "tpv/verifactu.h"

#include "tpv/util.h"

#include <QXmlStreamReader>

namespace tpv::verifactu {

namespace {

// Elements kept flat (no recursion, so any depth of nesting is safe).
struct Nodo {
    QString local;
    QString texto;  // character data before the first child element
    // Indexes into Arbol::nodos, not pointers: the vector may move its nodes as it grows.
    std::vector<int> hijos;
};

struct Arbol {
    std::vector<Nodo> nodos;

    // Looks at direct children only, and the first of several with the same name wins. A negative
    // e gives -1 again, so a missing step passes through a whole path unchecked.
    int hijo(int e, const QString& nombre) const {
        if (e < 0) return -1;
        for (const int h : nodos[static_cast<std::size_t>(e)].hijos)
            if (nodos[static_cast<std::size_t>(h)].local == nombre) return h;
        return -1;
    }
    // Goes down one child per name. A missing element and an empty one both give an empty text, so
    // callers can't tell them apart.
    QString txt(int e, std::initializer_list<const char*> camino) const {
        for (const char* nombre : camino) e = hijo(e, QString::fromLatin1(nombre));
        return e < 0 ? QString() : util::recortar(nodos[static_cast<std::size_t>(e)].texto);
    }
    // The first element of that local name in document order, or -1.
    int primero(const QString& nombre) const {
        for (std::size_t i = 0; i < nodos.size(); ++i)
            if (nodos[i].local == nombre) return static_cast<int>(i);
        return -1;
    }
};

// Nodes are stored in document order; none when the text is not well-formed XML.
std::optional<Arbol> leer_arbol(const QString& xml) {
    Arbol a;
    std::vector<int> abiertos;
    QXmlStreamReader r(xml);
    // atEnd() also turns true on a parse error, so the loop stops there and hasError() decides
    // below.
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement: {
            const int id = static_cast<int>(a.nodos.size());
            // The id is the size before the push, which is the index the new node is about to get.
            if (!abiertos.empty()) a.nodos[static_cast<std::size_t>(abiertos.back())].hijos.push_back(id);
            a.nodos.push_back({r.name().toString(), {}, {}});
            abiertos.push_back(id);
            break;
        }
        case QXmlStreamReader::EndElement:
            abiertos.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!abiertos.empty()) {
                Nodo& n = a.nodos[static_cast<std::size_t>(abiertos.back())];
                // Text can arrive in several pieces, so it's appended. Once a child exists the
                // rest is dropped: <a>x<b/>y</a> keeps "x".
                if (n.hijos.empty()) n.texto += r.text();
            }
            break;
        default:
            break;
        }
    }
    // An error at the very end still discards everything, so a truncated reply never yields part
    // of its lines.
    if (r.hasError()) return std::nullopt;
    return a;
}

}  // namespace

Respuesta leer_respuesta(const QString& xml) {
    const auto arbol = leer_arbol(xml);
    if (!arbol) throw ErrorEnvio(QStringLiteral("Respuesta de la AEAT no válida"));
    const Arbol& a = *arbol;
    // Searched in the whole tree, so the SOAP elements around the result needn't be walked.
    const int raiz = a.primero(QStringLiteral("RespuestaRegFactuSistemaFacturacion"));
    if (raiz < 0) throw ErrorEnvio(QStringLiteral("Respuesta de la AEAT sin resultado"));

    Respuesta r;
    // When absent or empty, r.espera keeps its default; any other text must be an integer or the
    // whole reading fails.
    const QString espera = a.txt(raiz, {"TiempoEsperaEnvio"});
    if (!espera.isEmpty()) {
        const auto n = util::leer_entero(espera);
        if (!n) throw std::runtime_error("TiempoEsperaEnvio no es un número entero: " + espera.toStdString());
        r.espera = *n;
    }
    r.csv = a.txt(raiz, {"CSV"});
    for (const int l : a.nodos[static_cast<std::size_t>(raiz)].hijos) {
        if (a.nodos[static_cast<std::size_t>(l)].local != QLatin1String("RespuestaLinea")) continue;
        // Keyed by invoice number: a second line with the same number replaces the first.
        r.lineas[a.txt(l, {"IDFactura", "NumSerieFactura"})] =
            LineaRespuesta{a.txt(l, {"EstadoRegistro"}), a.txt(l, {"CodigoErrorRegistro"}),
                           a.txt(l, {"DescripcionErrorRegistro"}), a.hijo(l, QStringLiteral("RegistroDuplicado")) >= 0};
    }
    return r;
}

// Empty when the text isn't well-formed or has no RegistroAlta, as the -1 from primero passes
// through txt. The reader undoes the escaping, so "A &amp; B" comes back as "A & B".
QString _nombre_emisor(const QString& xml_registro) {
    const auto arbol = leer_arbol(xml_registro);
    if (!arbol) return {};
    return arbol->txt(arbol->primero(QStringLiteral("RegistroAlta")), {"NombreRazonEmisor"});
}

}  // namespace tpv::verifactu
