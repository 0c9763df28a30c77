#include "tpv/escpos.h"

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

// The same table turned round: Latin-1 characters by direct index (0 where the page lacks
// them), the rest sorted by character for a binary search.
struct Inversa {
    std::array<unsigned char, 256> latin1{};
    std::array<std::pair<char16_t, unsigned char>, 128> resto{};
    std::size_t n_resto = 0;
};
const Inversa& inversa() {
    static const Inversa tabla = [] {
        Inversa t;
        for (std::size_t i = 0; i < CP858_ALTO.size(); ++i) {
            const auto byte = static_cast<unsigned char>(0x80 + i);
            if (CP858_ALTO[i] < 0x100)
                t.latin1[CP858_ALTO[i]] = byte;
            else
                t.resto[t.n_resto++] = {CP858_ALTO[i], byte};
        }
        std::sort(t.resto.begin(), t.resto.begin() + static_cast<std::ptrdiff_t>(t.n_resto));
        return t;
    }();
    return tabla;
}

char byte_cp858(char16_t c) {
    if (c < 0x80) return static_cast<char>(c);
    const Inversa& t = inversa();
    if (c < 0x100) return t.latin1[c] ? static_cast<char>(t.latin1[c]) : '?';
    const auto fin = t.resto.begin() + static_cast<std::ptrdiff_t>(t.n_resto);
    const auto it = std::lower_bound(t.resto.begin(), fin, std::pair<char16_t, unsigned char>{c, 0});
    return it != fin && it->first == c ? static_cast<char>(it->second) : '?';
}

// Writes `texto` in code page 858 at `p`, one byte per code point ("?" when it has none), and
// returns the end. With `seguro`, C0 controls and DEL become "?" too, so that the text of a
// printed line never reaches the printer as a command (a name holding ESC p cannot pulse the drawer).
char* escribir_cp858(char* p, QStringView texto, bool seguro) {
    const qsizetype n = texto.size();
    // Most lines are plain ASCII: checked and narrowed whole, in loops the compiler vectorises.
    const char16_t* s = texto.utf16();
    unsigned fuera = 0;
    if (seguro)
        for (qsizetype i = 0; i < n; ++i) fuera |= static_cast<char16_t>(s[i] - 0x20) >= 0x5F;
    else
        for (qsizetype i = 0; i < n; ++i) fuera |= s[i] >= 0x80;
    if (fuera == 0) return std::transform(s, s + n, p, [](char16_t c) { return static_cast<char>(c); });
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = texto[i].unicode();
        if (c < 0x80) {
            *p++ = seguro && (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
        } else if (QChar::isSurrogate(c)) {
            // A pair is one code point beyond the table; a lone half is no character at all.
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(texto[i + 1].unicode())) ++i;
            *p++ = '?';
        } else {
            *p++ = byte_cp858(c);
        }
    }
    return p;
}

char* escribir(char* p, std::initializer_list<char> orden) {
    return std::copy(orden.begin(), orden.end(), p);
}

}  // namespace

QByteArray cp858(const QString& texto) {
    QByteArray salida(texto.size(), Qt::Uninitialized);
    salida.truncate(escribir_cp858(salida.data(), texto, false) - salida.data());
    return salida;
}

QString en_papel(QStringView texto) {
    QByteArray bytes(texto.size(), Qt::Uninitialized);
    bytes.truncate(escribir_cp858(bytes.data(), texto, true) - bytes.data());
    QString r(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        r[i] = QChar(b < 0x80 ? char16_t(b) : CP858_ALTO[b - 0x80]);
    }
    return r;
}

namespace {

// Bytes of the five commands of one QR symbol besides its data.
constexpr qsizetype ORDENES_QR = 41;

// Writes the five commands of one QR symbol at `p` (room for `d.size()` + ORDENES_QR bytes) and returns the end.
char* escribir_qr(char* p, const QByteArray& d, int modulo) {
    const qsizetype largo = d.size() + 3;
    if (largo > 0xFFFF) throw std::invalid_argument("Los datos del código QR superan 65.532 bytes");
    if (modulo < 0 || modulo > 0xFF) throw std::invalid_argument("Tamaño de módulo QR no válido");
    const auto byte = [](qsizetype v) { return static_cast<char>(v); };
    p = escribir(p, {GS, '(', 'k', 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});     // model 2
    p = escribir(p, {GS, '(', 'k', 0x03, 0x00, 0x31, 0x43, byte(modulo)});  // module size
    p = escribir(p, {GS, '(', 'k', 0x03, 0x00, 0x31, 0x45, 0x31});          // error correction M
    p = escribir(p, {GS, '(', 'k', byte(largo % 256), byte(largo / 256), 0x31, 0x50, 0x30});
    p = std::copy(d.cbegin(), d.cend(), p);                                  // store
    return escribir(p, {GS, '(', 'k', 0x03, 0x00, 0x31, 0x51, 0x30});       // print
}

}  // namespace

QByteArray _qr(const QString& datos, int modulo) {
    const QByteArray d = datos.toUtf8();
    QByteArray q(d.size() + ORDENES_QR, Qt::Uninitialized);
    q.truncate(escribir_qr(q.data(), d, modulo) - q.data());
    return q;
}

QByteArray documento(const ticket::Documento& doc, int ancho) {
    const int cols = ticket::columnas(ancho);
    // Written through a pointer into a buffer kept big enough for the worst case of each line
    // (one byte per UTF-16 unit, three per unit of a QR's UTF-8), then cut to size.
    QByteArray b(static_cast<qsizetype>(doc.lineas.size()) * (cols + 16) + 64, Qt::Uninitialized);
    qsizetype usado = 0;
    const auto sitio = [&](qsizetype bytes) {
        if (usado + bytes > b.size()) b.resize(std::max(2 * b.size(), usado + bytes));
        return b.data() + usado;
    };
    char* p = escribir(sitio(5), {ESC, '@', ESC, 't', 19});
    usado = p - b.data();
    ticket::maquetar(doc, cols, [&](const ticket::PiezasLinea& l) {
        if (l.qr) {
            const QByteArray datos = l.qr->toUtf8();
            p = escribir(sitio(datos.size() + ORDENES_QR + 6), {ESC, 'a', 1});
            p = escribir_qr(p, datos, ancho == 58 ? 4 : 6);
            p = escribir(p, {ESC, 'a', 0});
        } else {
            const bool grande = l.size >= 2;
            p = sitio(l.izq.size() + l.espacios + l.der.size() + 13);
            if (l.bold) p = escribir(p, {ESC, 'E', 1});
            if (grande) p = escribir(p, {GS, '!', 0x11});
            p = escribir_cp858(p, l.izq, true);
            p = std::fill_n(p, l.espacios, ' ');
            p = escribir_cp858(p, l.der, true);
            *p++ = '\n';
            if (grande) p = escribir(p, {GS, '!', 0x00});
            if (l.bold) p = escribir(p, {ESC, 'E', 0});
        }
        usado = p - b.data();
    });
    p = escribir(sitio(16), {ESC, 'd', 4});
    if (doc.cortar) p = escribir(p, {GS, 'V', 66, 0});
    if (doc.cajon) p = escribir(p, {ESC, 'p', 0, 25, static_cast<char>(250)});
    b.truncate(p - b.data());
    return b;
}

}  // namespace tpv::escpos
