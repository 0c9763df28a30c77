// Document elements, the ticket design settings and the plain-text layout.
#include "tpv/ticket.h"

#include "tpv/db.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tpv::ticket {

using util::Json;

// --- values read from documents and records --------------------------------

QString _cadena(const Json& v) { return util::de_utf8(v.get_ref<const std::string&>()); }

QString _texto_de(const Json& v) {
    switch (v.type()) {
    case Json::value_t::string: return _cadena(v);
    case Json::value_t::null: return QString();
    case Json::value_t::boolean: return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_float: return QString::fromStdString(util::repr(v.get<double>()));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return util::de_utf8(v.dump());
    default: return util::de_utf8(util::a_json(v));
    }
}

[[noreturn]] void _error(const QString& frase) { throw std::invalid_argument(frase.toStdString()); }

const Json& _campo(const Json& registro, const char* clave) {
    const auto it = registro.is_object() ? registro.find(clave) : registro.end();
    if (it == registro.end()) _error(QStringLiteral("Falta el campo «%1»").arg(QString::fromUtf8(clave)));
    return *it;
}

QString _texto_campo(const Json& v, const char* que) {
    if (!v.is_string()) _error(QStringLiteral("«%1» no es un texto").arg(QString::fromUtf8(que)));
    return _cadena(v);
}

double _numero(const Json& v, const char* que, bool admite_texto) {
    if (v.is_number()) return v.get<double>();
    if (admite_texto && v.is_string()) {
        if (const auto x = util::leer_real(util::recortar(_cadena(v)))) return *x;
    }
    _error(QStringLiteral("«%1» no es un número").arg(QString::fromUtf8(que)));
}

// --- elements ----------------------------------------------------------------

Json _texto(const Json& v, const char* align, bool bold, int size) {
    Json e = Json::object();
    e["t"] = "texto";
    e["v"] = v;
    e["align"] = align;
    e["bold"] = bold;
    e["size"] = size;
    return e;
}
Json _texto(const QString& v, const char* align, bool bold, int size) {
    return _texto(Json(v.toStdString()), align, bold, size);
}
Json _texto(const char* v, const char* align, bool bold, int size) { return _texto(Json(v), align, bold, size); }

Json _cols(const QString& izq, const QString& der, bool bold) {
    Json e = Json::object();
    e["t"] = "cols";
    e["v"] = Json::array({izq.toStdString(), der.toStdString()});
    if (bold) e["bold"] = true;
    return e;
}

const Json& SEP() {
    static const Json sep = Json::object({{"t", "sep"}});
    return sep;
}

QString _iva_txt(const Json& iva) {
    const double x = _numero(iva, "iva", true);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString _ahora() { return QLocale::c().toString(util::ahora(), QStringLiteral("dd-MM-yyyy HH:mm")); }

QString _fecha_es(const std::optional<QString>& ymd) {
    if (!ymd || ymd->isEmpty()) return QString();
    // Month and day may have one digit, as the closings filter accepts them ("2025-3-1").
    const QString inicio = util::cortar(*ymd, 10);
    const QDate fecha = util::leer_fecha(inicio);
    if (!fecha.isValid()) _error(QStringLiteral("Fecha no válida: %1").arg(inicio));
    return QLocale::c().toString(fecha, QStringLiteral("dd-MM-yyyy"));
}

// --- design settings ---------------------------------------------------------

Json _cfg_db() {
    // One reading for every design setting: a receipt is laid out with each charge.
    static const std::vector<QString> claves = [] {
        std::vector<QString> c;
        for (const Opcion& o : OPCIONES) c.push_back(QString::fromUtf8(o.clave));
        c.push_back(QStringLiteral("cabecera"));
        c.push_back(QStringLiteral("pie"));
        return c;
    }();
    Json cfg = Json::object();
    for (auto& [clave, valor] : db::ajustes(claves))
        if (!valor.is_null()) cfg[clave.toStdString()] = std::move(valor);
    return cfg;
}

bool _opcion(const Json& cfg, const char* clave) {
    const auto o = std::find_if(OPCIONES.begin(), OPCIONES.end(),
                                [clave](const Opcion& x) { return std::strcmp(x.clave, clave) == 0; });
    if (o == OPCIONES.end()) _error(QStringLiteral("Opción de ticket desconocida: %1").arg(QString::fromUtf8(clave)));
    const auto it = cfg.is_object() ? cfg.find(clave) : cfg.end();
    return it == cfg.end() ? o->defecto : util::verdadero(*it);
}

QStringList _parrafo(const Json& s) {
    if (s.is_null()) return {};
    QStringList lineas;
    for (const QString& trozo : _texto_campo(s, "párrafo").split(u'\n')) {
        const QString linea = util::recortar(trozo);
        if (!linea.isEmpty()) lineas.append(linea);
    }
    return lineas;
}

// --- layout ------------------------------------------------------------------

namespace {

// Code points, so that widths count what the printer prints.
using Texto32 = std::u32string;

Texto32 quitar_blancos_finales(Texto32 s) {
    while (!s.empty() && util::es_blanco(s.back())) s.pop_back();
    return s;
}

LineaImpresa linea_cols(const Json& e, int cols) {
    const Json& v = _campo(e, "v");
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string())
        _error(QStringLiteral("Una línea de dos columnas necesita exactamente dos textos"));
    const QString der = _cadena(v[1]);
    const qsizetype largo_der = util::longitud(der);
    const QString izq = util::cortar(_cadena(v[0]), std::max<qsizetype>(1, cols - largo_der - 1));
    const qsizetype hueco = cols - util::longitud(izq) - largo_der;
    return {izq + QString(std::max<qsizetype>(0, hueco), u' ') + der, _negrita(e), 1, std::nullopt};
}

LineaImpresa linea_qr(const Json& e, int cols) {
    const Json& v = _campo(e, "v");
    if (!v.is_string()) _error(QStringLiteral("Los datos de un código QR deben ser un texto"));
    const int hueco = std::max(0, cols - 4);
    const int derecha = hueco / 2;
    return {QString(hueco - derecha, u' ') + QStringLiteral("[QR]") + QString(derecha, u' '), false, 1, _cadena(v)};
}

void lineas_texto(const Json& e, int cols, std::vector<LineaImpresa>& salida) {
    double size = 1;
    if (const auto it = e.find("size"); it != e.end()) {
        if (!it->is_number()) _error(QStringLiteral("El tamaño de un texto debe ser un número"));
        size = it->get<double>();
    }
    const bool grande = size >= 2;
    const int ancho = std::max(1, grande ? cols / 2 : cols);
    const auto it_align = e.find("align");
    const std::string align = it_align != e.end() && it_align->is_string() ? it_align->get<std::string>() : "left";
    const bool bold = _negrita(e);
    for (const QString& trozo : _partir(_texto_de(_campo(e, "v")), ancho)) {
        const Texto32 pieza = trozo.toStdU32String();
        const int hueco = ancho - static_cast<int>(pieza.size());
        const int margen = align == "center" ? hueco / 2 : align == "right" ? hueco : 0;
        const Texto32 linea = quitar_blancos_finales(Texto32(std::max(0, margen), U' ') + pieza);
        salida.push_back({util::de_puntos(linea), bold, grande ? 2 : 1, std::nullopt});
    }
}

}  // namespace

bool _negrita(const Json& e) {
    const auto it = e.find("bold");
    return it != e.end() && util::verdadero(*it);
}

int columnas(int ancho_mm) { return ancho_mm == 58 ? 32 : 48; }

std::vector<LineaImpresa> texto_plano(const Documento& doc, int cols) {
    const Json& elementos = _campo(doc, "lineas");
    if (!elementos.is_array()) _error(QStringLiteral("«lineas» debe ser una lista"));
    std::vector<LineaImpresa> salida;
    salida.reserve(elementos.size());
    for (const Json& e : elementos) {
        if (!e.is_object()) _error(QStringLiteral("Cada línea del documento debe ser un registro"));
        const Json& t = _campo(e, "t");
        const std::string tipo = t.is_string() ? t.get<std::string>() : std::string();
        if (tipo == "sep")
            salida.push_back({QString(std::max(0, cols), u'-'), false, 1, std::nullopt});
        else if (tipo == "cols")
            salida.push_back(linea_cols(e, cols));
        else if (tipo == "qr")
            salida.push_back(linea_qr(e, cols));
        else
            lineas_texto(e, cols, salida);
    }
    return salida;
}

QStringList _partir(const QString& texto, int ancho) {
    if (ancho < 1) _error(QStringLiteral("Ancho de línea no válido"));
    const std::size_t n = static_cast<std::size_t>(ancho);

    std::vector<Texto32> palabras;
    Texto32 palabra;
    for (const char32_t c : texto.toStdU32String()) {
        if (!util::es_blanco(c)) {
            palabra += c;
        } else if (!palabra.empty()) {
            palabras.push_back(std::move(palabra));
            palabra.clear();
        }
    }
    if (!palabra.empty()) palabras.push_back(std::move(palabra));
    if (palabras.empty()) palabras.emplace_back();

    QStringList lineas;
    Texto32 actual;
    for (Texto32& p : palabras) {
        while (p.size() > n) {
            if (!actual.empty()) {
                lineas.append(util::de_puntos(actual));
                actual.clear();
            }
            lineas.append(util::de_puntos(p.substr(0, n)));
            p.erase(0, n);
        }
        Texto32 candidata = actual.empty() ? p : actual + U' ' + p;
        if (candidata.size() > n) {
            lineas.append(util::de_puntos(actual));
            actual = std::move(p);
        } else {
            actual = std::move(candidata);
        }
    }
    lineas.append(util::de_puntos(actual));
    return lineas;
}

}  // namespace tpv::ticket
