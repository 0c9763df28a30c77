#include "tpv/escpos.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace tpv::escpos {

namespace {

// Code page 858: the characters of bytes 0x80 to 0xFF (code page 850 with "€" at 0xD5).
constexpr std::array<char16_t, 128> CP858_ALTO{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x20AC, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// The same table turned round, sorted by character for a binary search.
using Inversa = std::array<std::pair<char16_t, unsigned char>, 128>;
const Inversa& inversa() {
    static const Inversa tabla = [] {
        Inversa t{};
        for (std::size_t i = 0; i < CP858_ALTO.size(); ++i)
            t[i] = {CP858_ALTO[i], static_cast<unsigned char>(0x80 + i)};
        std::sort(t.begin(), t.end());
        return t;
    }();
    return tabla;
}

char byte_cp858(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c > 0xFFFF) return '?';
    const Inversa& t = inversa();
    const auto it = std::lower_bound(t.begin(), t.end(), std::pair<char16_t, unsigned char>{static_cast<char16_t>(c), 0});
    return it != t.end() && it->first == c ? static_cast<char>(it->second) : '?';
}

// Text of a printed line never reaches the printer as a command: C0 controls and DEL
// become "?", so a name holding ESC p cannot pulse the drawer.
QByteArray linea_segura(const QString& t) {
    QByteArray b = cp858(t);
    for (char& c : b)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return b;
}

QByteArray bytes(std::initializer_list<int> valores) {
    QByteArray b;
    b.reserve(static_cast<qsizetype>(valores.size()));
    for (int v : valores) b.append(static_cast<char>(v));
    return b;
}

}  // namespace

QByteArray cp858(const QString& texto) {
    QByteArray salida;
    salida.reserve(texto.size());
    for (const char32_t c : texto.toStdU32String()) salida.append(byte_cp858(c));
    return salida;
}

QByteArray _qr(const QString& datos, int modulo) {
    const QByteArray d = datos.toUtf8();
    const qsizetype largo = d.size() + 3;
    if (largo > 0xFFFF) throw std::invalid_argument("Los datos del código QR superan 65.532 bytes");
    if (modulo < 0 || modulo > 0xFF) throw std::invalid_argument("Tamaño de módulo QR no válido");
    QByteArray q;
    q.reserve(d.size() + 40);
    q += bytes({GS, '(', 'k', 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});           // model 2
    q += bytes({GS, '(', 'k', 0x03, 0x00, 0x31, 0x43, modulo});              // module size
    q += bytes({GS, '(', 'k', 0x03, 0x00, 0x31, 0x45, 0x31});                // error correction M
    q += bytes({GS, '(', 'k', static_cast<int>(largo % 256), static_cast<int>(largo / 256), 0x31, 0x50, 0x30});
    q += d;                                                                   // store
    q += bytes({GS, '(', 'k', 0x03, 0x00, 0x31, 0x51, 0x30});                // print
    return q;
}

QByteArray documento(const ticket::Documento& doc, int ancho) {
    const auto lineas = ticket::texto_plano(doc, ticket::columnas(ancho));
    QByteArray b = bytes({ESC, '@', ESC, 't', 19});
    for (const ticket::LineaImpresa& l : lineas) {
        if (l.url) {
            b += bytes({ESC, 'a', 1});
            b += _qr(*l.url, ancho == 58 ? 4 : 6);
            b += bytes({ESC, 'a', 0});
            continue;
        }
        const bool grande = l.size >= 2;
        if (l.bold) b += bytes({ESC, 'E', 1});
        if (grande) b += bytes({GS, '!', 0x11});
        b += linea_segura(l.t);
        b += '\n';
        if (grande) b += bytes({GS, '!', 0x00});
        if (l.bold) b += bytes({ESC, 'E', 0});
    }
    b += bytes({ESC, 'd', 4});
    const auto marcado = [&doc](const char* clave) {
        const auto it = doc.find(clave);
        return it != doc.end() && util::verdadero(*it);
    };
    if (marcado("cortar")) b += bytes({GS, 'V', 66, 0});
    if (marcado("cajon")) b += bytes({ESC, 'p', 0, 25, 250});
    return b;
}

}  // namespace tpv::escpos
