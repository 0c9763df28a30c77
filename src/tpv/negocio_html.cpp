// HTML 5 character references, decoded the way a browser reads text.

#include "tpv/negocio.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace tpv::negocio {
namespace {

struct Entidad {
    std::string_view nombre;
    std::u32string_view valor;
};

constexpr Entidad ENTIDADES[] = {
#include "tpv/entidades_html.inc"
};

constexpr bool ordenadas() {
    for (std::size_t i = 1; i < std::size(ENTIDADES); ++i)
        if (!(ENTIDADES[i - 1].nombre < ENTIDADES[i].nombre)) return false;
    return true;
}
static_assert(ordenadas(), "entidades_html.inc must be sorted by name");

// The longest name of the table ("CounterClockwiseContourIntegral;").
constexpr std::size_t NOMBRE_MAX = 32;

// Code points 0x80..0x9F are read as Windows-1252; its five holes stay as they are.
constexpr char32_t WINDOWS_1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char32_t SUSTITUTO = 0xFFFD;

const std::u32string_view* buscar(std::u32string_view nombre) {
    if (nombre.size() > NOMBRE_MAX) return nullptr;
    char ascii[NOMBRE_MAX];
    for (std::size_t i = 0; i < nombre.size(); ++i) {
        if (nombre[i] >= 0x80) return nullptr;  // every name is ASCII
        ascii[i] = static_cast<char>(nombre[i]);
    }
    const std::string_view clave(ascii, nombre.size());
    const auto it = std::lower_bound(std::begin(ENTIDADES), std::end(ENTIDADES), clave,
                                     [](const Entidad& e, std::string_view k) { return e.nombre < k; });
    return it != std::end(ENTIDADES) && it->nombre == clave ? &it->valor : nullptr;
}

// Controls and non-characters that a numeric reference may not produce.
bool prohibido(char32_t n) {
    return (n >= 0x01 && n <= 0x08) || n == 0x0B || (n >= 0x0E && n <= 0x1F) || (n >= 0x7F && n <= 0x9F) ||
           (n >= 0xFDD0 && n <= 0xFDEF) || (n & 0xFFFE) == 0xFFFE;
}

void anadir_numerica(std::u32string& salida, char32_t n) {
    if (n == 0) salida += SUSTITUTO;
    else if (n == 0x0D) salida += U'\r';
    else if (n >= 0x80 && n <= 0x9F) salida += WINDOWS_1252[n - 0x80];
    else if ((n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF) salida += SUSTITUTO;
    else if (!prohibido(n)) salida += n;
}

int valor_digito(char32_t c, int base) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (base == 16 && c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
    if (base == 16 && c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
    return -1;
}

bool en_nombre(char32_t c) {
    return c != U'\t' && c != U'\n' && c != U'\f' && c != U' ' && c != U'<' && c != U'&' && c != U'#' && c != U';';
}

// Decodes the reference that starts at s[i] == '&'; returns the index after it,
// or i when there is none there.
std::size_t referencia(const std::u32string& s, std::size_t i, std::u32string& salida) {
    const std::size_t n = s.size();
    std::size_t k = i + 1;
    if (k < n && s[k] == U'#') {
        ++k;
        int base = 10;
        if (k + 1 < n && (s[k] == U'x' || s[k] == U'X') && valor_digito(s[k + 1], 16) >= 0) {
            base = 16;
            ++k;
        } else if (k >= n || valor_digito(s[k], 10) < 0) {
            return i;
        }
        // Any number past the last code point reads as U+FFFD; stop growing there.
        char32_t valor = 0;
        for (int d; k < n && (d = valor_digito(s[k], base)) >= 0; ++k)
            valor = std::min<char32_t>(valor * base + d, 0x110000);
        if (k < n && s[k] == U';') ++k;
        anadir_numerica(salida, valor);
        return k;
    }
    while (k < n && k - (i + 1) < NOMBRE_MAX && en_nombre(s[k])) ++k;
    if (k == i + 1) return i;
    if (k < n && s[k] == U';') ++k;
    const std::u32string_view nombre(s.data() + i + 1, k - (i + 1));
    if (const auto* v = buscar(nombre)) {
        salida += *v;
        return k;
    }
    // Legacy names are recognised without ";" too: the longest one that starts the text wins.
    for (std::size_t largo = nombre.size() - 1; largo >= 2; --largo) {
        if (const auto* v = buscar(nombre.substr(0, largo))) {
            salida += *v;
            salida += nombre.substr(largo);
            return k;
        }
    }
    salida += U'&';
    salida += nombre;
    return k;
}

}  // namespace

QString _referencias_html(const QString& s) {
    if (!s.contains(u'&')) return s;
    const QList<uint> ucs4 = s.toUcs4();
    const std::u32string texto(ucs4.begin(), ucs4.end());
    std::u32string salida;
    salida.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size();) {
        if (texto[i] == U'&') {
            const std::size_t fin = referencia(texto, i, salida);
            if (fin != i) {
                i = fin;
                continue;
            }
        }
        salida += texto[i++];
    }
    return util::de_puntos(salida);
}

}  // namespace tpv::negocio
