/*
 * Turns typed or stored input into checked numbers, texts and dates, and writes them back in
 * Spanish form for people or in fixed, locale-independent forms for storage. Amounts and
 * quantities pass through `texto_de`, `recortar`, `_numero` and `redondear`, so a number and its
 * typed text meet the same grammar and rounding. Refused amounts throw TpvError with a sentence, a
 * bad count of decimals throws std::invalid_argument, and the plain readers return none or an
 * invalid date. The JSON writer relies on `repr` so that floats read back exactly. The replaceable
 * clock behind `ahora` is shared state, guarded by a mutex.
 */
#include "tpv/util.h"

#include <nlohmann/json.hpp>

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <mutex>

namespace tpv {

QString TpvError::texto() const { return util::de_utf8(what()); }

namespace util {

namespace {

#ifdef _WIN32
// MinGW frees a thread's thread_local storage before running their destructors, and Qt's regex
// JIT keeps its stack in one: a background thread that matched a pattern would crash on its way
// out. Set before main, so the program and every test program run without it; the patterns here
// are small enough for the interpreter.
const bool sin_jit_de_patrones = (qputenv("QT_ENABLE_REGEXP_JIT", "0"), true);
#endif

// strtod in a C locale of our own, so it never sees the decimal comma of es_ES.
double strtod_c(const char* s) {
#ifdef _WIN32
    // Built once, on the first call, and kept for the rest of the process: creating a locale for
    // each number read would be wasteful.
    static const _locale_t loc = _create_locale(LC_ALL, "C");
    return _strtod_l(s, nullptr, loc);
#else
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(s, nullptr, loc);
#endif
}

void comprobar_decimales(int decimales) {
    if (decimales < 0 || decimales > MAX_DECIMALES)
        throw std::invalid_argument("Número de decimales no válido: " + std::to_string(decimales) +
                                    " (de 0 a " + std::to_string(MAX_DECIMALES) + ")");
}

// Writes the exact binary value rounded to `decimales`, with no exponent. The stack buffer serves
// ordinary values; to_chars reports an error instead of truncating, and only then is a heap string
// sized for the worst case.
std::string texto_fijo(double x, int decimales) {
    comprobar_decimales(decimales);
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimales);
    if (r.ec == std::errc()) return std::string(buf, r.ptr);
    // Sign, 309 integer digits, the point and the decimals always fit here.
    std::string largo(static_cast<std::size_t>(decimales) + 320, '\0');
    r = std::to_chars(largo.data(), largo.data() + largo.size(), x, std::chars_format::fixed, decimales);
    if (r.ec != std::errc()) throw std::invalid_argument("No se pudo escribir el número con " +
                                                         std::to_string(decimales) + " decimales");
    // The string was filled with zero bytes to its full size; without this cut they would stay in
    // the result.
    largo.resize(static_cast<std::size_t>(r.ptr - largo.data()));
    return largo;
}

// A number becomes its `repr` text so that one parser serves both kinds of entry. No value gives
// an empty text, which `importe` and `cantidad_stock` take as zero and `cantidad` refuses.
QString texto_de(const Entrada& v) {
    if (std::holds_alternative<std::monostate>(v)) return QString();
    if (const double* d = std::get_if<double>(&v)) return QString::fromStdString(repr(*d));
    return std::get<QString>(v);
}

}  // namespace

// Rounds by writing the decimal text and reading it back, so the result is the double nearest to
// that text, without the error of multiplying and dividing by a power of ten. The stored value
// decides: 2.675 is really a little under that, so two decimals give 2.67. Infinities and NaN come
// back unchanged.
double redondear(double x, int decimales) {
    comprobar_decimales(decimales);
    if (!std::isfinite(x)) return x;
    const std::string t = texto_fijo(x, decimales);
    double r = 0.0;
    const auto leido = std::from_chars(t.data(), t.data() + t.size(), r);
    if (leido.ec != std::errc() || leido.ptr != t.data() + t.size())
        throw std::invalid_argument("No se pudo redondear " + t);
    return r;
}

// Passing the previous result as `h` continues the hash over several pieces. The cast keeps bytes
// from 0x80 up from being sign-extended into the high bits, which would change the hash where char
// is signed; the product wraps modulo 2^64 by design of the algorithm.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

std::string repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // Shortest digits; the exponent form only below 1e-4 and from 1e16 on (plain to_chars
    // would pick whichever text is shorter and write 100000.0 as "1e+05").
    char buf[64];
    // The scientific form is written first just to learn the decimal exponent, which then decides
    // between the two forms.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string cientifica(buf, r.ptr);
    const auto e = cientifica.find('e');
    const char* exp = cientifica.data() + e + 1;
    // std::from_chars does not accept a leading plus sign, so "+05" would leave the exponent at 0.
    if (*exp == '+') ++exp;
    int exponente = 0;
    std::from_chars(exp, cientifica.data() + cientifica.size(), exponente);
    if (exponente < -4 || exponente >= 16) return cientifica;
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string fija(buf, r.ptr);
    if (fija.find('.') == std::string::npos) fija += ".0";
    return fija;
}

namespace {

// The float grammar; `como_python` adds the words inf/infinity/nan and single underscores between
// digits, which stored texts may hold but a person never types as a number.
std::optional<double> leer_flotante(const QString& texto, bool como_python) {
    // The text is checked by hand and copied into `limpio` without underscores, so strtod only
    // sees text already known to be a whole number. Blanks are not skipped: callers that allow
    // them trim first.
    const std::string s = texto.toStdString();
    size_t i = 0;
    const size_t n = s.size();
    std::string limpio;
    if (i < n && (s[i] == '+' || s[i] == '-')) limpio += s[i++];
    if (como_python) {
        std::string bajo;
        for (char c : s.substr(i)) bajo += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The sign, if there was one, is already in `limpio`, which holds nothing else at this
        // point.
        if (bajo == "inf" || bajo == "infinity")
            return limpio == "-" ? -HUGE_VAL : HUGE_VAL;
        if (bajo == "nan") return std::nan("");
    }
    auto digito = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
    // Digits, with single underscores between them when allowed.
    auto digitos = [&](bool& alguno) {
        while (i < n) {
            if (digito(i)) {
                limpio += s[i++];
                alguno = true;
            } else if (como_python && s[i] == '_' && i > 0 && digito(i - 1) && digito(i + 1)) {
                ++i;
            } else {
                break;
            }
        }
    };
    bool hay = false;
    digitos(hay);
    if (i < n && s[i] == '.') {
        limpio += s[i++];
        // An underscore may not follow the point directly.
        if (i < n && s[i] == '_') return std::nullopt;
        digitos(hay);
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and an empty text
    // do not.
    if (!hay) return std::nullopt;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        limpio += s[i++];
        if (i < n && (s[i] == '+' || s[i] == '-')) limpio += s[i++];
        if (i < n && s[i] == '_') return std::nullopt;
        bool exp = false;
        digitos(exp);
        if (!exp) return std::nullopt;
    }
    // Anything left over, such as a second point or a unit, refuses the whole text instead of
    // reading its beginning.
    if (i != n) return std::nullopt;
    return strtod_c(limpio.c_str());
}

}  // namespace

// Takes a point as the decimal mark, may return an infinity or NaN, and does not trim; the caller
// must deal with each of these.
std::optional<double> leer_real(const QString& texto) { return leer_flotante(texto, true); }

// Trims, then accepts an optional sign and ASCII digits alone. The magnitude is built as a
// positive number, so the lowest long long, whose magnitude does not fit, is refused too.
std::optional<long long> leer_entero(const QString& texto) {
    const QString t = recortar(texto);
    if (t.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negativo = false;
    if (t[0] == u'+' || t[0] == u'-') {
        negativo = t[0] == u'-';
        i = 1;
    }
    if (i >= t.size()) return std::nullopt;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (!es_digito_ascii(t[i])) return std::nullopt;
        const int d = t[i].unicode() - u'0';
        // Tested before multiplying, because signed overflow is undefined. With v =
        // 922337203685477580 a 7 still fits, giving the maximum; an 8 lowers the bound to
        // 922337203685477579 and is refused.
        if (v > (LLONG_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return negativo ? -v : v;
}

// Text must be a whole number, while a double loses its fraction towards zero: 2.9 gives 2 and
// -2.9 gives -2, but the text "2.9" gives none.
std::optional<long long> entero(const Entrada& v) {
    if (const QString* t = std::get_if<QString>(&v)) return leer_entero(*t);
    const double* d = std::get_if<double>(&v);
    // 2^63 is the first double a long long cannot hold.
    if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9223372036854775808.0) return std::nullopt;
    return static_cast<long long>(*d);
}

// Reads a finite number that is not negative, or throws `error`. An empty text is refused here, so
// callers that want it to mean zero must test for it first.
double _numero(const Entrada& v, const QString& error) {
    QString t = recortar(texto_de(v));
    // A comma marks Spanish notation, where points only group thousands: "1.234,50" becomes
    // "1234.50". Without a comma the point is the decimal mark, so "1.234" is a little over one.
    // Points must go before the comma turns into one.
    if (t.contains(u',')) {
        t.remove(u'.');
        t.replace(u',', u'.');
    }
    const auto valor = leer_flotante(t, false);
    if (!valor || !std::isfinite(*valor) || *valor < 0) throw TpvError(error);
    // Adding zero turns -0.0, which passes the test for negatives, into 0.0, so no minus sign
    // reaches later texts.
    return *valor + 0.0;
}

double importe(const Entrada& v) {
    if (recortar(texto_de(v)).isEmpty()) return 0.0;
    return redondear(_numero(v, QStringLiteral("Importe no válido")), 2);
}

// The limit is checked after rounding: against a maximum of 100, an entry of 100.004 becomes
// 100.00 and passes.
double importe(const Entrada& v, const Limite& limite) {
    const double x = importe(v);
    comprobar_limite(x, limite);
    return x;
}

// Unlike `importe` and `cantidad_stock`, an empty entry is an error here, not zero.
double cantidad(const Entrada& v) {
    return redondear(_numero(v, QStringLiteral("Cantidad no válida")), 3);
}

double cantidad_stock(const Entrada& v) {
    if (recortar(texto_de(v)).isEmpty()) return 0.0;
    return redondear(_numero(v, QStringLiteral("Importe no válido")), 3);
}

// Spanish notation with grouped thousands: 1234567.891 with two decimals gives "1.234.567,89".
QString num_es(double x, int decimales) {
    // Below a thousand million doubles lie closer than a millionth, so rounding to at most six
    // decimals and writing the rounded value gives the text of the value itself: written once.
    const bool directo = decimales <= 6 && std::fabs(x) < 1e9;
    const std::string t = texto_fijo(directo ? x : redondear(x, decimales) + 0.0, decimales);
    std::string_view v = t;
    bool negativo = !v.empty() && v[0] == '-';
    if (negativo) v.remove_prefix(1);
    const auto punto = v.find('.');
    const std::string_view entera = v.substr(0, punto);
    const std::string_view dec = punto == std::string_view::npos ? std::string_view() : v.substr(punto + 1);
    const auto solo_ceros = [](std::string_view s) { return s.find_first_not_of('0') == std::string_view::npos; };
    // A small negative can round to nothing: -0.004 with two decimals is written "-0.00" and must
    // read "0,00".
    if (negativo && solo_ceros(entera) && solo_ceros(dec)) negativo = false;
    // Built in bytes first: short amounts stay off the heap until the one QString.
    std::string res;
    res.reserve(entera.size() + entera.size() / 3 + dec.size() + 2);
    if (negativo) res += '-';
    for (std::size_t k = 0; k < entera.size(); ++k) {
        // A point goes in wherever the digits still to write are a multiple of three. For the
        // seven of 1234567 that is before positions 1 and 4; `k > 0` keeps one from opening the
        // number.
        if (k > 0 && (entera.size() - k) % 3 == 0) res += '.';
        res += entera[k];
    }
    if (decimales > 0) {
        res += ',';
        res += dec;
    }
    return QString::fromLatin1(res.data(), static_cast<qsizetype>(res.size()));
}

QString eur(double x) { return num_es(x, 2) + QStringLiteral(" €"); }

// Returns the sentence to show, or none when the value fits; the maximum itself is allowed.
// `comprobar_limite` throws this same sentence.
std::optional<QString> fuera_de_limite(double valor, const Limite& limite) {
    if (valor <= limite.maximo) return std::nullopt;
    return QString::fromUtf8(limite.que) + QStringLiteral(" no puede pasar de ") +
           num_es(limite.maximo, limite.decimales) + QString::fromUtf8(limite.unidad);
}

void comprobar_limite(double valor, const Limite& limite) {
    if (auto frase = fuera_de_limite(valor, limite)) throw TpvError(*frase);
}

QString cant_es(double x) {
    if (std::isfinite(x) && x == std::trunc(x)) {
        return QString::fromStdString(texto_fijo(x + 0.0, 0));
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == '.') c = ',';
    return QString::fromStdString(s);
}

// For quantities held as text with a decimal point: "2.50" gives "2,5", while "2,5" is refused.
QString cant_es(const QString& x) {
    const auto v = leer_real(recortar(x));
    if (!v) throw TpvError(QStringLiteral("Cantidad no válida"));
    return cant_es(*v);
}

// Neumaier's summation: what each addition rounds away is gathered in `compensacion_`. Adding 1 to
// 1e16 leaves the sum at 1e16, and (1e16 - 1e16) + 1 saves the lost 1. The larger operand must
// come first in the subtraction, hence the two branches; optimisations that reorder floating-point
// arithmetic would cancel the correction.
void SumaCompensada::sumar(double x) {
    const double t = suma_ + x;
    if (std::fabs(suma_) >= std::fabs(x))
        compensacion_ += (suma_ - t) + x;
    else
        compensacion_ += (x - t) + suma_;
    suma_ = t;
}

// Weights alternate 3, 1, 3... from the right, so the same loop serves codes of different lengths.
// For "1234567" the sum is 21+6+15+4+9+2+3 = 60; 10 - 0 would be 10, which the outer remainder
// turns into 0, giving "12345670".
QString con_digito(const QString& sin) {
    int suma = 0;
    int peso = 3;
    for (qsizetype k = sin.size() - 1; k >= 0; --k) {
        if (!es_digito_ascii(sin[k]))
            throw std::invalid_argument("Un código de barras solo lleva cifras: " + sin.toStdString());
        suma += (sin[k].unicode() - u'0') * peso;
        peso = peso == 3 ? 1 : 3;
    }
    return sin + QChar(u'0' + (10 - suma % 10) % 10);
}

bool ean_valido(const QString& codigo) {
    const qsizetype n = codigo.size();
    // The digit test must come before `con_digito`, which throws on any other character.
    if ((n != 8 && n != 12 && n != 13) || !solo_digitos_ascii(codigo)) return false;
    return con_digito(codigo.left(n - 1)) == codigo;
}

// Keeps only A to Z and digits, after upper-casing: "12.345.678-z" becomes "12345678Z".
// `error_nif` compares capitals and counts characters, so a NIF typed with separators or in lower
// case has to pass through here first.
QString limpiar_nif(const QString& nif) {
    QString limpio;
    for (const QChar c : nif.toUpper())
        if ((c >= u'A' && c <= u'Z') || es_digito_ascii(c)) limpio += c;
    return limpio;
}

// None means valid; otherwise the sentence tells a wrong length, a wrong shape and a wrong control
// character apart. The length test comes first because the code below indexes characters 0 and 8
// directly.
std::optional<QString> error_nif(const QString& nif) {
    const QString ejemplo = QString::fromLatin1(NIF_EJEMPLO);
    if (nif.size() != 9) return QStringLiteral("Indica un NIF válido (9 caracteres, p. ej. ") + ejemplo + u')';
    const auto forma = [&] {
        return QStringLiteral("El NIF %1 no es válido: no tiene la forma de un NIF, NIE o CIF español (p. ej. %2)")
            .arg(nif, ejemplo);
    };
    const auto control = [&](const char* que) {
        return QStringLiteral("El NIF %1 no es válido: su %2 de control no corresponde a los números; "
                              "revisa que esté bien escrito")
            .arg(nif, QString::fromUtf8(que));
    };
    const QChar primero = nif[0];
    const QChar ultimo = nif[8];
    const QString medio = nif.mid(1, 7);
    if (!solo_digitos_ascii(medio)) return forma();
    const int numeros = medio.toInt();

    // People: the letter of the number's remainder by 23. A NIE's X, Y or Z stands for
    // 0, 1 or 2 in front of its seven digits; K, L and M take the seven digits alone.
    static constexpr char LETRAS_DNI[] = "TRWAGMYFPDXBNJZSQVHLCKE";
    const auto persona = [&](int numero) {
        return ultimo == QLatin1Char(LETRAS_DNI[numero % 23]) ? std::nullopt : std::optional(control("letra"));
    };
    // A DNI has eight digits: the first one is put back in front of the seven in `numeros`. For
    // 12345678 the remainder by 23 is 14, whose letter is Z.
    if (es_digito_ascii(primero)) return persona((primero.unicode() - u'0') * 10'000'000 + numeros);
    if (const qsizetype i = QStringView(u"XYZ").indexOf(primero); i >= 0)
        return persona(static_cast<int>(i) * 10'000'000 + numeros);
    if (QStringView(u"KLM").contains(primero)) return persona(numeros);

    // Entities: digits in odd places doubled (both figures of the product added), those in
    // even places added as they are; the digit makes the sum a multiple of ten, and the
    // letter is the digit's place in "JABCDEFGHI". Companies (A, B), joint owners (E) and
    // owners' communities (H) always end in the digit; public bodies, churches, foreign
    // entities and branches (N, P, Q, R, S, W) in the letter; the rest in either.
    if (!QStringView(u"ABCDEFGHJNPQRSUVW").contains(primero)) return forma();
    // With the digits 1234567 the sum is 2+2+6+4+1+6+5 = 26, where 5 doubles to 10 and adds 1, and
    // 7 doubles to 14 and adds 5. The control is then the digit 4 or the letter D.
    int suma = 0;
    for (int i = 0; i < 7; ++i) {
        const int d = medio[i].unicode() - u'0';
        suma += i % 2 == 0 ? (2 * d) / 10 + (2 * d) % 10 : d;
    }
    const int digito = (10 - suma % 10) % 10;
    const QChar como_digito(u'0' + digito);
    const QChar como_letra = QLatin1Char("JABCDEFGHI"[digito]);
    if (QStringView(u"ABEH").contains(primero))
        return ultimo == como_digito ? std::nullopt : std::optional(control("dígito"));
    if (QStringView(u"NPQRSW").contains(primero))
        return ultimo == como_letra ? std::nullopt : std::optional(control("letra"));
    return ultimo == como_digito || ultimo == como_letra ? std::nullopt : std::optional(control("carácter"));
}

bool nif_valido(const QString& nif) { return !error_nif(nif); }

// QString::fromUtf8 drops a leading byte order mark. Text that starts with one goes through a
// decoder that keeps it as U+FEFF, so no character of the input is lost.
QString de_utf8(std::string_view bytes) {
    static constexpr std::string_view MARCA = "\xEF\xBB\xBF";
    const auto largo = static_cast<qsizetype>(bytes.size());
    if (bytes.substr(0, MARCA.size()) != MARCA) return QString::fromUtf8(bytes.data(), largo);
    QStringDecoder decodificador(QStringConverter::Utf8,
                                 QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decodificador(QByteArrayView(bytes.data(), largo));
}

// Code points above U+FFFF take two UTF-16 units, a high and a low surrogate, so the reserved size
// is only a starting guess.
QString de_puntos(std::u32string_view puntos) {
    QString r;
    r.reserve(static_cast<qsizetype>(puntos.size()));
    for (const char32_t c : puntos) {
        if (c > 0xFFFF) {
            r += QChar(QChar::highSurrogate(c));
            r += QChar(QChar::lowSurrogate(c));
        } else {
            r += QChar(static_cast<char16_t>(c));
        }
    }
    return r;
}

// A fixed table, independent of locale and of Qt's own idea of a space. It includes the no-break
// spaces U+00A0 and U+202F; the zero-width space U+200B is not a blank.
bool es_blanco(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F:
    case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString recortar(const QString& s) {
    // None of the blanks is a surrogate, so UTF-16 units can be tested one by one.
    qsizetype a = 0, b = s.size();
    while (a < b && es_blanco(s[a].unicode())) ++a;
    while (b > a && es_blanco(s[b - 1].unicode())) --b;
    return s.mid(a, b - a);
}

// Counts code points, not UTF-16 units: a letter followed by an emoji above U+FFFF has three units
// and length 2. An unpaired surrogate counts as one.
qsizetype longitud(const QString& s) {
    // Without surrogates every unit is a code point: checked in one loop the compiler vectorises.
    const char16_t* u = QStringView(s).utf16();
    unsigned sustitutos = 0;
    // The mask matches high and low surrogates alike, D800 to DFFF.
    for (qsizetype i = 0; i < s.size(); ++i) sustitutos |= (u[i] & 0xF800) == 0xD800;
    if (sustitutos == 0) return s.size();
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

// Keeps the first `n` code points, counted as in `longitud`, and never splits a surrogate pair. A
// shorter text comes back whole, and zero or less gives an empty one.
QString cortar(const QString& s, qsizetype n) {
    qsizetype i = 0, cuenta = 0;
    while (i < s.size() && cuenta < n) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        ++i;
        ++cuenta;
    }
    return s.left(i);
}

// Tabs and line breaks count as control characters too. A proper surrogate pair is skipped as a
// unit, so any surrogate that reaches the test below is unpaired and is reported.
bool tiene_control(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF) return true;
    }
    return false;
}

bool es_digito_ascii(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

bool solo_digitos_ascii(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (!es_digito_ascii(c)) return false;
    return true;
}

// Compatibility decomposition separates letters from their accents, so "Café con leche" gives
// "Cafe-con-leche". The result may be empty, for instance for a text with no Latin letters or
// digits.
QString nombre_seguro(const QString& s) {
    QString r;
    bool separar = false;
    for (const QChar c : s.normalized(QString::NormalizationForm_KD)) {
        const char16_t u = c.unicode();
        const bool vale = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        // What stays outside ASCII after the decomposition (accents, "ß", "€") is left out.
        if (u >= 0x80) continue;
        if (!vale) {
            // The hyphen is only noted here and written before the next valid character. Runs of
            // separators thus give one hyphen, and none appears at either end.
            separar = !r.isEmpty();
            continue;
        }
        if (separar) r += u'-';
        separar = false;
        r += c;
    }
    return r;
}

// Empty and zero values are false, all else is true; a string is judged by its length, so "0" and
// "false" are true.
bool verdadero(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

namespace {
// Well-formed UTF-8 as JSON accepts it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool utf8_valido(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* fin = p + s.size();
    while (p < fin) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        // Only the second byte has special bounds: after E0 or F0 a low one would be an overlong
        // form, after ED a high one would be a surrogate, and after F4 a high one would pass
        // U+10FFFF.
        unsigned char min = 0x80, max = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) min = 0xA0;
            if (c == 0xED) max = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) min = 0x90;
            if (c == 0xF4) max = 0x8F;
        } else {
            return false;
        }
        // The length is tested first, so a sequence cut off at the end of the text is never read
        // past.
        if (fin - p <= n || p[1] < min || p[1] > max) return false;
        for (int k = 2; k <= n; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += n + 1;
    }
    return true;
}

}  // namespace

// The same text nlohmann's dump writes for a string, without building a serializer for each one.
void escribir_cadena_json(const std::string& s, std::string& out) {
    // Its own error for text that is not UTF-8.
    if (!utf8_valido(s)) Json(s).dump(-1, ' ', false, Json::error_handler_t::strict);
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static constexpr char HEX[] = "0123456789abcdef";
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

namespace {

template <class Entero>
void escribir_entero(Entero x, std::string& out) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, r.ptr);
}

// Appends the value and, by recursion, what it contains. Separators are ", " and ": ", unlike
// nlohmann's compact dump, so text compared or hashed against this output must be written the same
// way.
void escribir_json(const Json& v, std::string& out) {
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool primero = true;
        for (const auto& [clave, valor] : v.get_ref<const Json::object_t&>()) {
            if (!primero) out += ", ";
            primero = false;
            escribir_cadena_json(clave, out);
            out += ": ";
            escribir_json(valor, out);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool primero = true;
        for (const auto& e : v) {
            if (!primero) out += ", ";
            primero = false;
            escribir_json(e, out);
        }
        out += ']';
        break;
    }
    case Json::value_t::string: escribir_cadena_json(v.get_ref<const std::string&>(), out); break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::number_integer: escribir_entero(v.get<Json::number_integer_t>(), out); break;
    case Json::value_t::number_unsigned: escribir_entero(v.get<Json::number_unsigned_t>(), out); break;
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        // JSON has no form for these, and nlohmann's dump would silently write null.
        if (!std::isfinite(d)) throw std::invalid_argument("Un número infinito o indefinido no se puede guardar");
        out += repr(d);
        break;
    }
    default:
        out += v.dump(-1, ' ', false, Json::error_handler_t::strict);
    }
}
}  // namespace

std::string a_json(const Json& v) {
    std::string out;
    escribir_json(v, out);
    return out;
}

namespace {
std::mutex reloj_mutex;
// Allocated once and never destroyed, so the clock can still be asked while static objects are
// being torn down at exit.
std::function<QDateTime()>& reloj() {
    static auto* r = new std::function<QDateTime()>();
    return *r;
}
}  // namespace

QDateTime ahora() {
    std::function<QDateTime()> r;
    {
        std::lock_guard g(reloj_mutex);
        // Copied under the lock but called after releasing it, so a clock function that itself
        // calls `ahora` or `fijar_reloj` does not deadlock.
        r = reloj();
    }
    return r ? r() : QDateTime::currentDateTime();
}

// An empty function brings back the system clock.
void fijar_reloj(std::function<QDateTime()> r) {
    std::lock_guard g(reloj_mutex);
    reloj() = std::move(r);
}

QString texto_hora(const QDateTime& t) { return QLocale::c().toString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
QString texto_fecha(const QDateTime& t) { return QLocale::c().toString(t, QStringLiteral("yyyy-MM-dd")); }
QString texto_con_huso(const QDateTime& t) {
    // The sign is written apart and the arithmetic done on the absolute value, so both parts stay
    // positive: -12600 seconds are 210 minutes, written "-03:30".
    const int offset = t.offsetFromUtc();
    const int minutos = std::abs(offset) / 60;
    return QLocale::c().toString(t, QStringLiteral("yyyy-MM-dd")) + u'T' +
           QLocale::c().toString(t, QStringLiteral("HH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2").arg(minutos / 60, 2, 10, QChar(u'0')).arg(minutos % 60, 2, 10, QChar(u'0'));
}
// Month and day may have one digit, but the whole text must match. A wrong shape and an impossible
// day such as 30 February both give an invalid QDate, which callers must test for.
QDate leer_fecha(const QString& texto) {
    static const QRegularExpression forma(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})")));
    const auto m = forma.match(texto);
    return m.hasMatch() ? QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()) : QDate();
}

// Splits at the first run of blanks, so a "T" between date and time is refused, as are blanks
// before the date or after the time. Missing seconds are read as 0 when `segundos_opcionales`
// allows it.
std::optional<QDateTime> leer_fecha_hora(const QString& texto, bool segundos_opcionales) {
    qsizetype i = 0;
    while (i < texto.size() && !es_blanco(texto[i].unicode())) ++i;
    const QDate fecha = leer_fecha(texto.left(i));
    qsizetype j = i;
    while (j < texto.size() && es_blanco(texto[j].unicode())) ++j;
    if (!fecha.isValid() || j == i) return std::nullopt;
    static const QRegularExpression forma(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2}))?")));
    const auto m = forma.match(texto.mid(j));
    if (!m.hasMatch() || (!segundos_opcionales && !m.hasCaptured(3))) return std::nullopt;
    const QTime hora(m.captured(1).toInt(), m.captured(2).toInt(), m.hasCaptured(3) ? m.captured(3).toInt() : 0);
    if (!hora.isValid()) return std::nullopt;
    // Labelled UTC to keep the figures exactly as written: in local time, an hour skipped by a
    // daylight-saving change would not exist. The label does not mean that the text was in UTC.
    return QDateTime(fecha, hora, Qt::UTC);
}

QString ahora_texto() { return texto_hora(ahora()); }
QString hoy_texto() { return texto_fecha(ahora()); }

}  // namespace util
}  // namespace tpv
