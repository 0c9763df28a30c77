// ESC/POS byte streams: commands, code page 858, native QR, and text that must never act as a command.
#include "tpv/escpos.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QStandardPaths>

#include <string>
#include <vector>

using namespace tpv;
using namespace tpv::escpos;
using ticket::_codigo_qr;
using ticket::_cols;
using ticket::_texto;
using ticket::Documento;
using ticket::SEP;
using util::Json;

namespace {

// Bytes written as hexadecimal pairs; spaces are skipped.
QByteArray h(const char* hex) { return QByteArray::fromHex(QByteArray(hex)); }

QByteArray texto(const char* s) { return QByteArray(s); }

Documento doc(std::initializer_list<ticket::Elemento> elementos, bool cortar = false, bool cajon = false) {
    return {elementos, cortar, cajon};
}

constexpr auto centro = ticket::Alineacion::center;
constexpr auto izquierda = ticket::Alineacion::left;

const QByteArray INICIO = h("1B 40 1B 74 13");
const QByteArray AVANCE = h("1B 64 04");
const QByteArray CORTE = h("1D 56 42 00");
const QByteArray CAJON = h("1B 70 00 19 FA");

TEST(Escpos, CajonSoloYFinalesDelTrabajo) {
    EXPECT_EQ(documento(doc({}, false, true), 80), h("1B 40 1B 74 13 1B 64 04 1B 70 00 19 FA"));
    EXPECT_EQ(documento(doc({}), 58), h("1B 40 1B 74 13 1B 64 04"));
    EXPECT_EQ(documento(doc({}, true, true), 58), INICIO + AVANCE + CORTE + CAJON);
    EXPECT_EQ(documento(doc({}, true, false), 58), INICIO + AVANCE + CORTE);
    // Missing flags count as not set.
    EXPECT_EQ(documento(ticket::de_registro(Json::object({{"lineas", Json::array()}})), 58), INICIO + AVANCE);
}

TEST(Escpos, TituloCentradoNegritaDobleYSeparadorA58) {
    const QByteArray esperado = INICIO + h("1B 45 01 1D 21 11") + texto("     CUENTA") + h("0A 1D 21 00 1B 45 00") +
                                QByteArray(32, '-') + h("0A") + AVANCE + CORTE;
    EXPECT_EQ(documento(doc({_texto("CUENTA", centro, true, 2), SEP()}, true), 58), esperado);
}

TEST(Escpos, EstilosPorLinea) {
    // Bold two columns; a right text ending in " €" ends in 20 D5.
    EXPECT_EQ(documento(doc({_cols("Izquierda", "Derecha", true)}), 58),
              INICIO + h("1B 45 01") + texto("Izquierda") + QByteArray(16, ' ') + texto("Derecha") + h("0A 1B 45 00") +
                  AVANCE);
    EXPECT_TRUE(documento(doc({_cols("Total", "3,50 €")}), 58).contains(h("33 2C 35 30 20 D5 0A")));
    // A plain line is only its text and the line feed; size 3 prints as size 2.
    EXPECT_EQ(documento(doc({_texto("hola")}), 58), INICIO + texto("hola\n") + AVANCE);
    EXPECT_EQ(documento(doc({_texto("hola", izquierda, false, 3)}), 58),
              INICIO + h("1D 21 11") + texto("hola\n") + h("1D 21 00") + AVANCE);
    EXPECT_EQ(documento(doc({_texto("hola", izquierda, false, 3)}), 58),
              documento(doc({_texto("hola", izquierda, false, 2)}), 58));
}

TEST(Escpos, AnchoDistintoDe58EsComo80) {
    const Documento d = doc({_texto("Una línea centrada", centro), SEP(), _cols("A", "B"),
                             _codigo_qr("https://x")},
                            true, true);
    const QByteArray a80 = documento(d, 80);
    EXPECT_TRUE(a80.contains(QByteArray(48, '-') + '\n'));
    EXPECT_FALSE(documento(d, 58).contains(QByteArray(33, '-')));
    for (int ancho : {76, 0, 57, 59}) EXPECT_EQ(documento(d, ancho), a80) << ancho;
}

const QString URL_VERIFACTU = QStringLiteral(
    "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie=F2026S42&fecha=05-03-2026&importe=34.00");

TEST(Escpos, BloqueQrDeVerifactu) {
    ASSERT_EQ(URL_VERIFACTU.toUtf8().size(), 111);
    const Documento d = doc({_codigo_qr(URL_VERIFACTU)});
    const auto bloque = [](const char* modulo) {
        return h("1B 61 01") + h("1D 28 6B 04 00 31 41 32 00") + h("1D 28 6B 03 00 31 43") + h(modulo) +
               h("1D 28 6B 03 00 31 45 31") + h("1D 28 6B 72 00 31 50 30") + URL_VERIFACTU.toUtf8() +
               h("1D 28 6B 03 00 31 51 30") + h("1B 61 00");
    };
    EXPECT_EQ(documento(d, 58), INICIO + bloque("04") + AVANCE);
    EXPECT_EQ(documento(d, 80), INICIO + bloque("06") + AVANCE);
}

TEST(Escpos, LongitudDeLosDatosDelQr) {
    const auto almacen = [](const QString& datos) { return _qr(datos, 4).mid(25, 8); };
    EXPECT_EQ(almacen(QString(60, u'a')), h("1D 28 6B 3F 00 31 50 30"));
    EXPECT_EQ(almacen(QString(300, u'a')), h("1D 28 6B 2F 01 31 50 30"));
    EXPECT_EQ(almacen(QStringLiteral("ñ€")), h("1D 28 6B 08 00 31 50 30"));  // 5 bytes of UTF-8
    EXPECT_EQ(almacen(QString()), h("1D 28 6B 03 00 31 50 30"));
    EXPECT_EQ(almacen(QString(65532, u'a')), h("1D 28 6B FF FF 31 50 30"));
    EXPECT_THROW(_qr(QString(65533, u'a'), 4), std::invalid_argument);
    EXPECT_EQ(_qr("x", 255).mid(16, 1), h("FF"));
    // The whole symbol, down to the last byte of its print command.
    EXPECT_EQ(_qr("x", 4), h("1D 28 6B 04 00 31 41 32 00  1D 28 6B 03 00 31 43 04  1D 28 6B 03 00 31 45 31"
                             "1D 28 6B 04 00 31 50 30 78  1D 28 6B 03 00 31 51 30"));
    EXPECT_THROW(_qr("x", 256), std::invalid_argument);
    EXPECT_THROW(_qr("x", -1), std::invalid_argument);
}

TEST(Escpos, Cp858) {
    EXPECT_EQ(cp858(QStringLiteral("ñÑáéíóúüçºª¿¡·€\u00A0")), h("A4 A5 A0 82 A1 A2 A3 81 87 A7 A6 A8 AD FA D5 FF"));
    EXPECT_EQ(cp858(QStringLiteral("Año, señal, café, € y ¿qué tal?")),
              texto("A\xA4o, se\xA4" "al, caf\x82, \xD5 y \xA8qu\x82 tal?"));
    // One "?" per code point outside the page: typographic quotes, emoji, symbols, lone surrogates.
    EXPECT_EQ(cp858(QStringLiteral("l’agua “x” 😀✂→ı")), texto("l?agua ?x? ????"));
    EXPECT_EQ(cp858(QString(QChar(0xD800))), texto("?"));
    EXPECT_EQ(cp858(QString()), QByteArray());
}

// What the paper shows of a text: the same characters the bytes print, one per code point.
TEST(Escpos, EnPapel) {
    struct Caso {
        QString texto;
        QString papel;
    };
    const Caso casos[] = {
        {QStringLiteral("Café ☕ con leche 🥛"), QStringLiteral("Café ? con leche ?")},
        {QStringLiteral("Año · 3,50 € ¿sí? ¡ñ!"), QStringLiteral("Año · 3,50 € ¿sí? ¡ñ!")},
        {QStringLiteral("l’agua “x” ✂→"), QStringLiteral("l?agua ?x? ??")},
        {QStringLiteral("Caña") + QChar(0x1B) + u'p' + QChar(0x7F), QStringLiteral("Caña?p?")},
        {QString(QChar(0xD800)) + u'a', QStringLiteral("?a")},
        {QString(), QString()},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(en_papel(c.texto), c.papel) << c.texto.toStdString();
        // The line as sent: the same bytes as the characters shown would give.
        EXPECT_EQ(documento(doc({_texto(c.texto)}), 80), documento(doc({_texto(c.papel)}), 80)) << c.texto.toStdString();
    }
}

// The code page checked against the system's own converter for every character of the BMP.
TEST(Escpos, Cp858ComoIconv) {
    const QString iconv = QStandardPaths::findExecutable(QStringLiteral("iconv"));
    if (iconv.isEmpty()) GTEST_SKIP() << "iconv no está instalado";

    // One character per line; characters iconv cannot convert are dropped (-c), leaving an empty line.
    std::vector<QString> caracteres;
    QByteArray entrada;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (c == U'\n' || (c >= 0xD800 && c <= 0xDFFF)) continue;
        caracteres.push_back(QString(QChar(static_cast<char16_t>(c))));
        entrada += caracteres.back().toUtf8() + '\n';
    }
    QProcess p;
    p.start(iconv, {"-c", "-f", "UTF-8", "-t", "IBM858"});
    ASSERT_TRUE(p.waitForStarted());
    p.write(entrada);
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QList<QByteArray> salida = p.readAllStandardOutput().split('\n');
    ASSERT_EQ(salida.size(), static_cast<qsizetype>(caracteres.size()) + 1);

    int distintos = 0, convertibles = 0;
    for (std::size_t i = 0; i < caracteres.size(); ++i) {
        const QByteArray esperado = salida[static_cast<qsizetype>(i)].isEmpty() ? QByteArray("?") : salida[static_cast<qsizetype>(i)];
        if (!salida[static_cast<qsizetype>(i)].isEmpty()) ++convertibles;
        const QByteArray obtenido = cp858(caracteres[i]);
        if (obtenido != esperado && ++distintos <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(caracteres[i][0].unicode()) << ": " << obtenido.toHex().toStdString()
                          << " en vez de " << esperado.toHex().toStdString();
    }
    EXPECT_EQ(distintos, 0);
    EXPECT_EQ(convertibles, 127 + 128);  // ASCII without the line feed, and the upper half
}

// --- text never acts as a printer command ---------------------------------------------

TEST(EscposSeguridad, ControlesDelTextoSalenComoInterrogacion) {
    const QString nombre = QStringLiteral("Caña") + QChar(0x1B) + u'p' + QChar(0x00) + QChar(0x19);
    const QByteArray limpio = texto("Ca\xA4" "a?p??");

    // As a product in two columns and as a text line.
    const QByteArray columnas = documento(doc({_cols(nombre, "2,50")}), 58);
    EXPECT_EQ(columnas, INICIO + limpio + QByteArray(32 - 8 - 4, ' ') + texto("2,50\n") + AVANCE);
    const QByteArray linea = documento(doc({_texto(nombre)}), 58);
    EXPECT_EQ(linea, INICIO + limpio + '\n' + AVANCE);
    for (const QByteArray& b : {columnas, linea}) EXPECT_FALSE(b.contains(texto("\x1Bp")));

    // In a pre-bill row and an order note: the documents ask for no drawer, and none opens.
    Json filas = Json::array({Json::array({1, nombre.toStdString(), 2.5})});
    const QByteArray precuenta = documento(ticket::precuenta("Mesa 1", "Bar", filas, 2.5), 80);
    const QByteArray comanda = documento(ticket::comanda("barra", "Mesa 1", Json::array({Json::array({1, "Caña"})}), nombre), 80);
    for (const QByteArray& b : {precuenta, comanda}) {
        EXPECT_FALSE(b.contains(texto("\x1Bp"))) << b.toHex(' ').toStdString();
        EXPECT_TRUE(b.contains(limpio)) << b.toHex(' ').toStdString();
    }
}

TEST(EscposSeguridad, TodosLosControlesYDel) {
    QString todos;
    for (char16_t c = 0; c < 0x20; ++c) todos += QChar(c);
    todos += QChar(0x7F);
    // Two columns keep every character, blanks included: each control is one "?", and no extra line feed.
    const QByteArray b = documento(doc({_cols(todos, "")}), 80);
    EXPECT_EQ(b, INICIO + QByteArray(33, '?') + QByteArray(48 - 33, ' ') + '\n' + AVANCE);
    // The document's own commands still reach the printer.
    EXPECT_TRUE(documento(doc({_cols(todos, "")}, true, true), 80).endsWith(AVANCE + CORTE + CAJON));
}

TEST(Escpos, QrDemasiadoLargoFalla) {
    EXPECT_THROW(documento(doc({_codigo_qr(QString(65533, u'a'))}), 58), std::invalid_argument);
}

TEST(Escpos, TrabajosMayoresQueSuPrimeraReserva) {
    // One element that wraps into 63 lines, and a QR at its limit in three-byte characters.
    const QString parrafo = QStringLiteral("palabra ").repeated(250).trimmed();
    QByteArray esperado = INICIO;
    for (int i = 0; i < 62; ++i) esperado += texto("palabra palabra palabra palabra\n");
    esperado += texto("palabra palabra\n") + AVANCE;
    EXPECT_EQ(documento(doc({_texto(parrafo)}), 58), esperado);

    const QString datos(65532 / 3, QChar(0x20AC));
    EXPECT_EQ(documento(doc({_codigo_qr(datos), _texto("fin")}), 80),
              INICIO + h("1B 61 01") + _qr(datos, 6) + h("1B 61 00") + texto("fin\n") + AVANCE);
}

}  // namespace
