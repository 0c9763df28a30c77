/*
 * Runs the number, text, tax ID, barcode, JSON and clock helpers against tables of input and
 * expected result. A typical test walks its table, calls a helper and streams the input on a
 * mismatch, so a failure names its row. Doubles are compared for exact equality: a helper must
 * return the very double nearest to the expected decimal. Refused input shows as a TpvError whose
 * Spanish sentence is compared in full, as an empty optional, or as std::invalid_argument. The
 * locale test reads the process locale and skips itself when that has no decimal comma.
 */
#include "tpv/util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QByteArray>

#include <clocale>
#include <limits>
#include <cmath>
#include <vector>

using namespace tpv;
using namespace tpv::util;

namespace {

// Input as UTF-8 bytes and the double it must read as. UnaGramaticaParaTodoNumeroTecleado declares
// its own Caso, which hides this one there.
struct Caso {
    const char* texto;
    double esperado;
};

struct CasoFallo {
    const char* texto;
};

TEST(Numeros, ImporteLeeElTextoEspanol) {
    // A comma turns points into thousands marks: "1.234,50" is 1234.5, and "1,234.5" loses its
    // point, reads as 1.2345 and rounds to 1.23. Without a comma the point is the decimal mark, so
    // "1.234" is 1.23. Rounding looks at the stored double: 0.125 and 0.375 are exact ties and go
    // to the even cent, 0.12 and 0.38, while 2.675 is stored just under its tie and gives 2.67,
    // and 12.345 just over and gives 12.35. The \x1c literal is split because the 4 would join the
    // hex escape.
    const Caso casos[] = {
        {"12,5", 12.5},       {"1.234,50", 1234.5}, {"3.5", 3.5},      {"1.234", 1.23},
        {"1,234.5", 1.23},    {"1.2.3,4", 123.4},   {"", 0.0},         {"   ", 0.0},
        {" 7 ", 7.0},         {"+5", 5.0},          {"1e3", 1000.0},   {"1e-2", 0.01},
        {",5", 0.5},          {".5", 0.5},          {"5,", 5.0},       {"-0", 0.0},
        {"0,125", 0.12},      {"0,375", 0.38},      {"2,675", 2.67},   {"1,005", 1.0},
        {"12,345", 12.35},    {"12.345", 12.35},    {"\x1c" "4\xe2\x80\x83", 4.0}, {"-0,00", 0.0},
    };
    for (const auto& c : casos) {
        const double r = importe(QString::fromUtf8(c.texto));
        EXPECT_EQ(r, c.esperado) << c.texto;
        // Negative zero equals zero, so the comparison above cannot tell them apart; "-0" and
        // "-0,00" need this look at the sign bit.
        EXPECT_FALSE(std::signbit(r)) << c.texto;
    }
    EXPECT_EQ(importe(std::monostate{}), 0.0);
    // A number that arrives as a double is rounded by the same rule as typed text, so 2.675 gives
    // 2.67 here too.
    EXPECT_EQ(importe(2.675), 2.67);
}

TEST(Numeros, ImporteRechazaLoQueNoEsUnImporte) {
    // Near misses of the accepted grammar. Several points are fine when a comma follows, as in
    // "1.2.3,4", but "1.5." has no comma and is refused. "1e309" is well formed yet beyond the
    // range of a double, and digits outside ASCII do not count as digits.
    const char* malos[] = {"-5", "abc", "1 000", "1,2,3", "0x10", "nan", "inf", "-inf",
                           "1e309", "1_000", "1__0", "_1", "1_", "--1", "e5", ".", "1.5.", "١٢", "infinity"};
    for (const char* t : malos) {
        try {
            importe(QString::fromUtf8(t));
            // Reached when the text was accepted. It records the failure without throwing, so the
            // remaining texts are still tried.
            ADD_FAILURE() << "aceptado: " << t;
        } catch (const TpvError& e) {
            EXPECT_STREQ(e.what(), "Importe no válido") << t;
        }
    }
    EXPECT_THROW(importe(-1.0), TpvError);
}

TEST(Numeros, CantidadRedondeaATresDecimales) {
    // Three decimals instead of two: 1234.5678 becomes 1234.568. 0.0005 is stored slightly above
    // the half and rounds up to 0.001, while 1e-4 rounds down to zero and is still accepted, so a
    // positive text can yield a quantity of 0.
    const Caso casos[] = {{"2", 2.0}, {"0,5", 0.5}, {"1.234,5678", 1234.568}, {"0,0005", 0.001},
                          {"1e-4", 0.0}, {"0", 0.0}};
    for (const auto& c : casos) EXPECT_EQ(cantidad(QString::fromUtf8(c.texto)), c.esperado) << c.texto;
    // Empty text is refused here, whereas importe reads it as 0; the monostate below follows the
    // same split.
    for (const char* t : {"", "-1", "x"}) {
        try {
            cantidad(QString::fromUtf8(t));
            ADD_FAILURE() << "aceptada: " << t;
        } catch (const TpvError& e) {
            EXPECT_STREQ(e.what(), "Cantidad no válida") << t;
        }
    }
    EXPECT_THROW(cantidad(std::monostate{}), TpvError);
}

// Every typed number is read by one grammar: an amount, a line quantity and a stock quantity differ
// only in their decimals, in what empty text means and in the sentence of a refusal.
TEST(Numeros, UnaGramaticaParaTodoNumeroTecleado) {
    // A negative value can mark a refusal because the readers refuse negatives, so it never
    // collides with a real expected result.
    constexpr double NO = -1;  // refused
    struct Caso {
        const char* texto;
        double importe;
        double cantidad;
        double stock;
    };
    std::vector<Caso> casos = {
        {"12,5", 12.5, 12.5, 12.5},
        {"1.234,5", 1234.5, 1234.5, 1234.5},
        {"1.234,5678", 1234.57, 1234.568, 1234.568},
        {"3.5", 3.5, 3.5, 3.5},
        {"0,125", 0.12, 0.125, 0.125},
        {" 7 ", 7.0, 7.0, 7.0},
        {"1e3", 1000.0, 1000.0, 1000.0},
        {"", 0.0, NO, 0.0},
        {"   ", 0.0, NO, 0.0},
    };
    // No number to any reader.
    for (const char* t :
         {"1_000", "inf", "-inf", "Infinity", "nan", "NaN", "1e309", "-2", "abc", "1 000", "1,2,3", "0x10"})
        casos.push_back({t, NO, NO, NO});
    // One reader under test: esperado is a pointer to the column of Caso that holds its results,
    // so a single table serves the three readers.
    struct Lector {
        const char* nombre;
        double (*leer)(const Entrada&);
        double Caso::*esperado;
        const char* frase;
    };
    // The captureless lambda converts to a plain function pointer and so fits the same field as
    // the two functions named directly. cantidad_stock keeps three decimals like cantidad, but
    // takes empty text as 0 and refuses with the sentence of importe.
    const Lector lectores[] = {
        {"importe", [](const Entrada& v) { return importe(v); }, &Caso::importe, "Importe no válido"},
        {"cantidad", cantidad, &Caso::cantidad, "Cantidad no válida"},
        {"cantidad_stock", cantidad_stock, &Caso::stock, "Importe no válido"},
    };
    for (const Lector& l : lectores) {
        for (const Caso& c : casos) {
            const QString texto = QString::fromUtf8(c.texto);
            // Picks this reader's column: for "0,125" it is 0.12 for importe and 0.125 for the
            // other two.
            if (c.*l.esperado == NO) {
                try {
                    l.leer(texto);
                    ADD_FAILURE() << l.nombre << " acepta «" << c.texto << "»";
                } catch (const TpvError& e) {
                    EXPECT_STREQ(e.what(), l.frase) << l.nombre << " «" << c.texto << "»";
                }
            } else {
                EXPECT_EQ(l.leer(texto), c.*l.esperado) << l.nombre << " «" << c.texto << "»";
            }
        }
    }
    // Numbers handed in as such follow the same rule.
    for (const double raro : {HUGE_VAL, -HUGE_VAL, std::nan(""), -1.0}) {
        // NaN and positive infinity are not less than zero, so a check for negatives alone would
        // let both through.
        EXPECT_THROW(importe(raro), TpvError) << raro;
        EXPECT_THROW(cantidad(raro), TpvError) << raro;
        EXPECT_THROW(cantidad_stock(raro), TpvError) << raro;
    }
}

TEST(Numeros, NumEsEscribeAlModoEspanol) {
    struct C {
        double x;
        int dec;
        const char* texto;
    };
    // The sign is settled after rounding: -0.004 becomes 0,00 without a minus, while -0.005 is
    // stored just past the half and becomes -0,01. The same effect sends 0.015 down to 0,01 and
    // 0.025 up to 0,03. With no decimals 0.5 and 2.5 are exact ties and go to the even 0 and 2.
    // The comma disappears together with the decimals.
    const C casos[] = {
        {1234.5, 2, "1.234,50"},  {1234567.891, 2, "1.234.567,89"}, {-1234.5, 2, "-1.234,50"},
        {5, 2, "5,00"},           {0, 2, "0,00"},                   {-0.0, 2, "0,00"},
        {-0.004, 2, "0,00"},      {-0.005, 2, "-0,01"},             {0.015, 2, "0,01"},
        {0.025, 2, "0,03"},       {2.675, 2, "2,67"},               {0.125, 2, "0,12"},
        {1234.5, 3, "1.234,500"}, {-0.0004, 3, "0,000"},            {1234567.891, 0, "1.234.568"},
        {-0.4, 0, "0"},           {0.5, 0, "0"},                    {1.5, 0, "2"},
        {2.5, 0, "2"},            {123, 2, "123,00"},               {100000, 2, "100.000,00"},
    };
    for (const auto& c : casos) EXPECT_EQ(num_es(c.x, c.dec), QString::fromUtf8(c.texto)) << c.x;
    EXPECT_EQ(eur(1234.5), QStringLiteral("1.234,50 €"));
    EXPECT_EQ(eur(-0.001), QStringLiteral("0,00 €"));
}

TEST(Numeros, CantEsSinDecimalesDeMas) {
    struct C {
        double x;
        const char* texto;
    };
    // Quantities carry six significant digits and no thousands points: 1234.567 shortens to
    // 1234,57 and 9999.999 rounds up to 10000. Large or tiny fractions switch to an exponent, but
    // a whole value such as 1e20 is written out in full.
    const C casos[] = {{2, "2"},           {0.5, "0,5"},          {1.25, "1,25"},     {1234.5, "1234,5"},
                       {1234.567, "1234,57"}, {9999.999, "10000"}, {1234567.5, "1,23457e+06"},
                       {0.0001, "0,0001"}, {0.00001, "1e-05"},    {-0.5, "-0,5"},     {-0.0, "0"},
                       {1e20, "100000000000000000000"}, {-1, "-1"}};
    for (const auto& c : casos) EXPECT_EQ(cant_es(c.x), QString::fromUtf8(c.texto)) << c.x;
    // Text is read as a number first and then written, which turns the point into a comma and
    // makes "dos" a refusal.
    EXPECT_EQ(cant_es(QStringLiteral("2.5")), QStringLiteral("2,5"));
    try {
        cant_es(QStringLiteral("dos"));
        ADD_FAILURE() << "aceptado: dos";
    } catch (const TpvError& e) {
        EXPECT_STREQ(e.what(), "Cantidad no válida");
    }
}

TEST(Numeros, RedondeoAlParMasCercanoDelValorExacto) {
    // 2.675 is stored as 2.67499999..., below the half, so it goes down; 0.125, 0.375 and 12.5 are
    // exact in binary and are true ties.
    EXPECT_EQ(redondear(2.675, 2), 2.67);
    EXPECT_EQ(redondear(0.125, 2), 0.12);
    EXPECT_EQ(redondear(0.375, 2), 0.38);
    EXPECT_EQ(redondear(12.5, 0), 12.0);
    EXPECT_EQ(redondear(1.0005, 3), 1.0);  // stored below the half
}

TEST(Numeros, ImportesEnTextoEspanol) {
    EXPECT_EQ(num_es(-0.004), QStringLiteral("0,00"));
    // The carry runs through all nine whole digits and adds a tenth, so grouping has to follow
    // rounding for the new leading 1 to get its own point.
    EXPECT_EQ(num_es(999999999.995), QStringLiteral("1.000.000.000,00"));
}

TEST(Numeros, DecimalesFueraDeRangoSeRechazan) {
    // Both ends of the range are tried, just outside and far outside. The limit itself is valid,
    // as the calls below show.
    for (const int decimales : {-1, -5, MAX_DECIMALES + 1, 100000}) {
        EXPECT_THROW(redondear(1.5, decimales), std::invalid_argument) << decimales;
        EXPECT_THROW(num_es(1.0, decimales), std::invalid_argument) << decimales;
    }
    // Everything in range is produced in full, past any fixed buffer.
    EXPECT_EQ(redondear(1.5, 600), 1.5);
    // The smallest positive double is about 4.94e-324: rounding to fewer than 324 decimals would
    // turn it into zero, so MAX_DECIMALES must reach at least that far.
    EXPECT_EQ(redondear(5e-324, MAX_DECIMALES), 5e-324);
    EXPECT_EQ(num_es(1.0, 1000), QStringLiteral("1,") + QString(1000, u'0'));
    // 1e308 has 309 whole digits, that is 103 groups of three with 102 points between them. Just
    // the leading digits are compared because the double nearest to 1e308 is not a 1 followed by
    // zeros alone.
    const QString grande = num_es(1e308, 300);
    EXPECT_TRUE(grande.startsWith(QStringLiteral("100.000.000"))) << grande.left(20).toStdString();
    EXPECT_TRUE(grande.endsWith(u',' + QString(300, u'0')));
    EXPECT_EQ(grande.size(), 309 + 102 + 1 + 300);  // digits, thousands points, comma, decimals
}

TEST(Texto, Utf8ConservaUnFeffInicial) {
    struct CasoUtf8 {
        const char* bytes;
        const char16_t* texto;
    };
    // EF BB BF is U+FEFF in UTF-8, which many decoders drop at the start as a byte order mark;
    // here it must survive, even doubled. The first literal is split because the A of Agua is a
    // hex digit.
    const CasoUtf8 casos[] = {
        {"\xEF\xBB\xBF" "Agua", u"\uFEFFAgua"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF", u"\uFEFF\uFEFF"},
        {"A\xEF\xBB\xBF", u"A\uFEFF"},
        {"Caf\xC3\xA9", u"Café"},
        {"", u""},
    };
    // QString::fromUtf16 would drop the mark too: QStringView keeps every unit.
    for (const auto& c : casos) EXPECT_EQ(de_utf8(c.bytes), QStringView(c.texto).toString()) << c.bytes;
    // Input is whole code points; U+1F600 does not fit one UTF-16 unit and has to come out as a
    // surrogate pair.
    EXPECT_EQ(de_puntos(U"\uFEFF\U0001F600x"), QStringView(u"\uFEFF\U0001F600x").toString());
}

TEST(Numeros, TextoMasCortoDeUnReal) {
    // Fixed form from 1e-4 up to below 1e16, exponent form outside, as JSON documents carry them.
    struct C {
        double x;
        const char* texto;
    };
    // The digits are the fewest that read back as the same double, so 0.1 + 0.2 needs seventeen.
    // Whole values keep their ".0", which marks them as reals, and negative zero keeps its sign,
    // unlike in num_es.
    const C casos[] = {
        {1.5, "1.5"},         {2.0, "2.0"},           {-0.0, "-0.0"},      {0.0, "0.0"},
        {100000.0, "100000.0"}, {1e6, "1000000.0"},   {0.0001, "0.0001"},  {0.00001, "1e-05"},
        {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {0.1 + 0.2, "0.30000000000000004"},
        {123456789012345680.0, "1.2345678901234568e+17"}, {-2.5e-7, "-2.5e-07"}, {1e300, "1e+300"},
    };
    for (const auto& c : casos) EXPECT_EQ(repr(c.x), c.texto) << c.texto;
    EXPECT_EQ(a_json(nlohmann::ordered_json::array({100000.0, 0.0001})), "[100000.0, 0.0001]");
}

TEST(Numeros, SumaCompensada) {
    SumaCompensada s;
    // Near 1e16 doubles are 2 apart, so a plain sum loses the 1.0 and ends at 0. The compensation
    // carries the lost part along and valor gives it back.
    for (double x : {1e16, 1.0, -1e16}) s.sumar(x);
    EXPECT_EQ(s.valor(), 1.0);
}

TEST(Numeros, EnteroEstricto) {
    EXPECT_EQ(leer_entero(QStringLiteral(" 42 ")), 42);
    EXPECT_EQ(leer_entero(QStringLiteral("-7")), -7);
    // The last text is well formed but does not fit in 64 bits; it must give an empty result, not
    // a wrapped or clamped number.
    for (const char* t : {"", "4.2", "4 2", "0x1", "+", "1e3", "99999999999999999999"})
        EXPECT_FALSE(leer_entero(QString::fromUtf8(t))) << t;
}

TEST(Numeros, EnteroDeUnValorTecleadoOGuardado) {
    // A double is cut towards zero, 2.9 to 2 and -2.9 to -2, but the text "2.5" is refused because
    // text must already be whole. 1e19 is beyond the 64-bit limit of about 9.22e18, while -9.2e18
    // still fits. NaN and infinity have no integer value and give nothing.
    const std::vector<std::pair<Entrada, std::optional<long long>>> casos = {
        {2.9, 2}, {-2.9, -2}, {0.0, 0}, {QStringLiteral(" 12 "), 12}, {QStringLiteral("-3"), -3},
        {std::monostate{}, std::nullopt}, {QString(), std::nullopt}, {QStringLiteral("2.5"), std::nullopt},
        {QStringLiteral("١٢"), std::nullopt}, {std::nan(""), std::nullopt}, {HUGE_VAL, std::nullopt},
        {1e19, std::nullopt}, {-9.2e18, -9200000000000000000LL},
    };
    for (const auto& [valor, esperado] : casos) EXPECT_EQ(entero(valor), esperado);
}

TEST(CodigosDeBarras, DigitoDeControl) {
    // Digits are weighted 3, 1, 3... from the right and the check digit fills the sum up to a
    // multiple of ten. For 1234567 that is 21 + 6 + 15 + 4 + 9 + 2 + 3 = 60, so the digit is 0. An
    // empty text sums to zero and gives "0".
    EXPECT_EQ(con_digito(QStringLiteral("841234500001")), QStringLiteral("8412345000010"));
    EXPECT_EQ(con_digito(QStringLiteral("12345678901")), QStringLiteral("123456789012"));
    EXPECT_EQ(con_digito(QStringLiteral("1234567")), QStringLiteral("12345670"));
    EXPECT_EQ(con_digito(QString()), QStringLiteral("0"));
    EXPECT_THROW(con_digito(QStringLiteral("12a")), std::invalid_argument);

    struct C {
        const char* codigo;
        bool valido;
    };
    // Codes of 13, 12 and 8 digits pass. A trailing blank or line feed is enough to fail, so a
    // code has to be trimmed before it gets here.
    const C casos[] = {{"8412345000010", true}, {"123456789012", true},   {"12345670", true},
                       {"8412345000013", false}, {"12345", false},        {"8412345000010 ", false},
                       {"8412345000010\n", false}, {"84123450000100", false}, {"", false}};
    for (const auto& c : casos) EXPECT_EQ(ean_valido(QString::fromUtf8(c.codigo)), c.valido) << c.codigo;
}

TEST(Nif, ValidosDeCadaClase) {
    // A DNI letter follows from the number modulo 23: 12345678 leaves 14, which is Z. For an NIE
    // the leading X, Y or Z counts as 0, 1 or 2. For a company, 1234567 gives 2 + 6 + 1 + 5 from
    // the doubled odd places plus 2 + 4 + 6, that is 26, and 4 is missing to 30: digit 4, or
    // letter D.
    const char* validos[] = {
        "12345678Z", "00000000T", "99999999R",  // DNI
        "X1234567L", "Y1234567X", "Z1234567R",  // NIE
        "K1234567L", "L1234567L", "M1234567L",  // seven digits alone
        "B12345674", "A11111119", "E99999997", "H12345674",                // companies: a digit
        "Q2826000H", "P2800000H", "S0000001H", "N0000000J", "W1234567D",  // public, foreign: a letter
        "J12345674", "J1234567D", "C12345674", "C1234567D", "V1234567D",   // either
    };
    for (const char* nif : validos) {
        EXPECT_TRUE(nif_valido(QString::fromLatin1(nif))) << nif;
        EXPECT_EQ(error_nif(QString::fromLatin1(nif)), std::nullopt) << nif;
    }
    // The example constant must itself pass the check.
    EXPECT_EQ(error_nif(QString::fromLatin1(NIF_EJEMPLO)), std::nullopt);
}

TEST(Nif, InvalidosConSuFrase) {
    // The sentence for a text that is not nine characters long; length is judged before form, and
    // form before the control character.
    const QString largo = QStringLiteral("Indica un NIF válido (9 caracteres, p. ej. B12345674)");
    const auto forma = [](const char* nif) {
        return QStringLiteral("El NIF ") + QString::fromLatin1(nif) +
               QStringLiteral(" no es válido: no tiene la forma de un NIF, NIE o CIF español (p. ej. B12345674)");
    };
    // que names what the control must be for that kind of NIF: "letra", "dígito", or "carácter"
    // where either is allowed.
    const auto control = [](const char* nif, const char* que) {
        return QStringLiteral("El NIF ") + QString::fromLatin1(nif) + QStringLiteral(" no es válido: su ") +
               QString::fromUtf8(que) +
               QStringLiteral(" de control no corresponde a los números; revisa que esté bien escrito");
    };
    struct C {
        const char* nif;
        QString error;
    };
    // Nine digits in a row count as a DNI with a wrong letter, not as a wrong form, so the user is
    // told about the control.
    const C casos[] = {
        {"", largo},
        {"B1234567", largo},
        {"B123456749", largo},
        {"I12345674", forma("I12345674")},  // no entity letter
        {"T12345678", forma("T12345678")},
        {"B12A45674", forma("B12A45674")},
        {"1234567ZZ", forma("1234567ZZ")},
        {"12345678A", control("12345678A", "letra")},
        {"123456789", control("123456789", "letra")},
        {"X1234567Z", control("X1234567Z", "letra")},
        {"Y1234567L", control("Y1234567L", "letra")},  // L is right for X, not for Y
        {"K1234567Z", control("K1234567Z", "letra")},
        {"B12345678", control("B12345678", "dígito")},  // the old example
        {"B1234567D", control("B1234567D", "dígito")},  // right letter, but companies end in the digit
        {"Q28260008", control("Q28260008", "letra")},   // right digit, but public bodies end in the letter
        {"Q2826000J", control("Q2826000J", "letra")},
        {"J12345675", control("J12345675", "carácter")},
        {"J1234567E", control("J1234567E", "carácter")},
    };
    for (const C& c : casos) {
        EXPECT_EQ(error_nif(QString::fromLatin1(c.nif)), std::optional(c.error)) << c.nif;
        EXPECT_FALSE(nif_valido(QString::fromLatin1(c.nif))) << c.nif;
    }
    // The check takes the tax ID as stored: lower case, blanks and hyphens are refused.
    for (const char* sin_limpiar : {"b12345674", " B1234567", "X-1234567"})
        EXPECT_FALSE(nif_valido(QString::fromLatin1(sin_limpiar))) << sin_limpiar;
}

TEST(Nif, LimpiezaComoSeGuarda) {
    // Upper-casing comes before the filter that keeps A-Z and digits; the other way round ß would
    // vanish instead of becoming SS. Cleaning does not validate: SS1234567 is no NIF.
    const std::pair<QString, QString> casos[] = {
        {"x-1234567 l", "X1234567L"},
        {"b.1234.5674", "B12345674"},
        {"ß1234567", "SS1234567"},    // full upper case: ß is two letters
        {"Ñ12345678z", "12345678Z"},  // Ñ is no A-Z: dropped
        {"\t12 345 678-z\n", "12345678Z"},
        {"", ""},
    };
    for (const auto& [entrada, limpio] : casos) EXPECT_EQ(limpiar_nif(entrada), limpio) << entrada.toStdString();
}

TEST(Texto, CortesYBlancosPorPuntoDeCodigo) {
    EXPECT_EQ(cortar(QStringLiteral("Peluquería"), 9), QStringLiteral("Peluquerí"));
    // The emoji takes two UTF-16 units, so the string has four units but three code points. A cut
    // by units could split the pair.
    const QString emoji = QString::fromUtf8("a\xF0\x9F\x98\x80" "b");  // a😀b
    EXPECT_EQ(longitud(emoji), 3);
    EXPECT_EQ(cortar(emoji, 2), QString::fromUtf8("a\xF0\x9F\x98\x80"));
    // Control separators, the no-break space and the ideographic space count as blanks too.
    EXPECT_EQ(recortar(QString::fromUtf8("\x1c\x1f \xC2\xA0" "Ana\xE3\x80\x80\t")), QStringLiteral("Ana"));
    EXPECT_EQ(recortar(QString::fromUtf8("\xE2\x80\x8B" "x")), QString::fromUtf8("\xE2\x80\x8B" "x"));  // ZWSP stays
}

TEST(Texto, NombreSeguroParaArchivosYNicks) {
    // A run of separators becomes one hyphen, and none is left at the ends. Text without any ASCII
    // form gives an empty name, which the caller has to be ready for.
    const std::pair<QString, QString> casos[] = {
        {"Café Ñandú", "Cafe-Nandu"},      // accents go, case stays
        {"ABC_1/../x", "ABC-1-x"},         // separators and dots never reach a file name
        {"  -12-  ", "12"},
        {"ﬁ Ｊｏｓé", "fi-Jose"},           // compatibility forms decompose to ASCII
        {"a€b", "ab"},                     // what has no ASCII form is left out, not a separator
        {"日本", ""},
        {"", ""},
    };
    for (const auto& [texto, seguro] : casos)
        EXPECT_EQ(util::nombre_seguro(texto), seguro) << texto.toStdString();
}

TEST(Json, VerdadYEscritura) {
    using J = nlohmann::ordered_json;
    // Zero, empty text and empty containers count as false, while the text "false" and an array
    // holding 0 are true because they are not empty.
    for (const J& falso : {J(nullptr), J(false), J(0), J(0.0), J(""), J::array(), J::object()})
        EXPECT_FALSE(verdadero(falso)) << falso.dump();
    for (const J& cierto : {J(true), J(1), J(0.5), J("false"), J::array({0}), J{{"a", 0}}})
        EXPECT_TRUE(verdadero(cierto)) << cierto.dump();

    // ordered_json keeps keys in the order they are added, so the text expected below depends on
    // the order of these assignments.
    J doc = J::object();
    doc["lineas"] = J::array({J{{"t", "Caña"}, {"x", 1.0}}});
    doc["cortar"] = true;
    doc["n"] = 2;
    EXPECT_EQ(a_json(doc), "{\"lineas\": [{\"t\": \"Caña\", \"x\": 1.0}], \"cortar\": true, \"n\": 2}");
}

// Strings and integers come out exactly as nlohmann writes them, and text that is not
// UTF-8 is refused the same way.
TEST(Json, CadenasComoLasEscribeNlohmann) {
    using J = nlohmann::ordered_json;
    // Both writers must agree on the text and on whether they refuse. When both throw, both
    // strings stay empty and the case counts as equal.
    auto igual = [](const std::string& s) {
        std::string suyo, nuestro;
        bool suyo_falla = false, nuestro_falla = false;
        try {
            suyo = J(s).dump(-1, ' ', false, J::error_handler_t::strict);
        } catch (const J::type_error&) {
            suyo_falla = true;
        }
        try {
            nuestro = a_json(J(s));
        } catch (const J::type_error&) {
            nuestro_falla = true;
        }
        return suyo_falla == nuestro_falla && suyo == nuestro;
    };
    // Every single byte; after a lead byte, the continuation bytes at the edges of each range.
    const int bordes[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    // A braced list of chars does not accept a plain int without a narrowing error, hence the
    // cast.
    auto c = [](int x) { return static_cast<char>(x); };
    std::vector<std::string> casos;
    for (int a = 0; a < 256; ++a) {
        casos.push_back({c(a)});
        for (const int b : bordes) {
            casos.push_back({c(a), c(b)});
            // Bytes below E0 cannot start a sequence of three or four, so the longer combinations
            // are built for the 32 highest lead bytes alone.
            if (a < 0xE0) continue;
            for (const int d : bordes) {
                casos.push_back({c(a), c(b), c(d)});
                for (const int e : {0x7F, 0x80, 0xBF}) casos.push_back({c(a), c(b), c(d), c(e)});
            }
        }
    }
    casos.push_back("Caña \"fría\" \\ 1\t2\n€ 𝄞 \x7F");
    // Counts the mismatches but reports the first five, so a general breakage does not print
    // thousands of lines.
    int distintos = 0;
    for (const std::string& s : casos)
        if (!igual(s) && ++distintos <= 5)
            ADD_FAILURE() << "distinto para " << QByteArray::fromStdString(s).toHex(' ').toStdString();

    // The two ends of the integer types: the lowest signed value and a value that fits just in the
    // unsigned type.
    for (const J& n : {J(std::numeric_limits<std::int64_t>::min()), J(std::numeric_limits<std::uint64_t>::max()),
                       J(0), J(-7)})
        EXPECT_EQ(a_json(n), n.dump());
    EXPECT_EQ(a_json(J{{"a\"b", nullptr}, {"ñ", J::array({false, "x"})}}), R"({"a\"b": null, "ñ": [false, "x"]})");
}

TEST(Locale, LosNumerosNoDependenDelLocaleDelProceso) {
    // test.sh runs this binary under es_ES.UTF-8, where printf writes a decimal comma.
    const char* actual = std::setlocale(LC_NUMERIC, nullptr);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    // snprintf follows LC_NUMERIC, which makes it a probe. Without a decimal comma the checks
    // below would prove nothing, so the test is skipped, not passed.
    if (std::string(buf) != "1,5") GTEST_SKIP() << "sin locale con coma decimal (" << actual << ")";
    EXPECT_EQ(importe(QStringLiteral("3.5")), 3.5);
    EXPECT_EQ(importe(3.25), 3.25);
    EXPECT_EQ(num_es(1234.5), QStringLiteral("1.234,50"));
    EXPECT_EQ(cant_es(0.5), QStringLiteral("0,5"));
    EXPECT_EQ(a_json(nlohmann::ordered_json(1.5)), "1.5");
}

TEST(Tiempo, FechaYHoraDeReloj) {
    struct CasoHora {
        const char* texto;
        bool segundos_opcionales;
        const char* leida;  // "" when refused
    };
    // Month, day and time parts may have one digit or two, but "010" and a five-digit year are
    // refused. Several blanks may stand between date and time, none at either end. Seconds that
    // are allowed to be missing read as 00.
    const std::vector<CasoHora> casos = {
        {"2025-03-01 10:00:30", false, "2025-03-01 10:00:30"},
        {"2025-3-1 9:5:7", false, "2025-03-01 09:05:07"},
        {"2025-03-01 \t 10:00:00", false, "2025-03-01 10:00:00"},
        {"2025-03-01 10:00", true, "2025-03-01 10:00:00"},
        {"2025-03-01 10:00", false, ""},
        {"2024-02-29 00:00:00", false, "2024-02-29 00:00:00"},
        {"2025-02-29 00:00:00", false, ""},
        {"2025-03-01T10:00:00", true, ""},
        {"2025-03-0110:00", true, ""},
        {" 2025-03-01 10:00", true, ""},
        {"2025-03-01 10:00 ", true, ""},
        {"2025-03-01 23:59:59", false, "2025-03-01 23:59:59"},
        {"2025-03-01 24:00:00", false, ""},
        {"2025-03-01 10:60", true, ""},
        {"2025-03-01 10:00:60", false, ""},
        {"2025-03-01 010:00", true, ""},
        {"02025-03-01 10:00", true, ""},
        {"2025-03-01 10:00:00:00", false, ""},
        {"2025-03-01 ١٠:00", true, ""},
    };
    for (const CasoHora& c : casos) {
        const auto t = leer_fecha_hora(QString::fromUtf8(c.texto), c.segundos_opcionales);
        // The result is compared in its padded form, so "2025-3-1 9:5:7" must come back as
        // 2025-03-01 09:05:07; a refusal becomes the empty text.
        EXPECT_EQ(t ? texto_hora(*t) : QString(), QString::fromUtf8(c.leida)) << c.texto;
    }
    // A naive time: a day with a clock change still has every wall-clock minute.
    const auto cambio = leer_fecha_hora(QStringLiteral("2025-03-30 01:30"), true);
    // The value is dereferenced next, so an empty result has to end the test here.
    ASSERT_TRUE(cambio);
    // In Spanish local time the clocks jump from 02:00 to 03:00 that night, and an hour after
    // 01:30 would read 03:30.
    EXPECT_EQ(texto_hora(cambio->addSecs(3600)), "2025-03-30 02:30:00");
}

}  // namespace
