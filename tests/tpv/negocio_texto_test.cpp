// Typed text cleaning and the business record.

#include "tpv/base.h"
#include "tpv/negocio.h"

#include <gtest/gtest.h>

namespace tpv::pruebas {
namespace {

using negocio::_texto;

// Covers two things: how typed text is cleaned, and how the business record is stored and checked.
// Cleaning decodes HTML references once, trims the ends and then cuts to a maximum length, and the
// saving of the business record relies on it. Saving then validates name, NIF and address in that
// order and writes only if everything passes. The later tests therefore compare the stored row
// before and after each refusal.
struct CasoTexto {
    std::optional<QString> entrada;
    qsizetype maximo;
    QString esperado;
};

// The order decode, trim, cut shows in the results. "&#32;x" loses its space because decoding
// comes before trimming, and "abc def" cut to 4 keeps "abc " because nothing is trimmed after the
// cut. Lengths count code points, so "a😀b" cut to 2 keeps the whole emoji, though QString holds it
// as two units.
TEST(NegocioTexto, DecodificaRecortaYCorta) {
    const CasoTexto casos[] = {
        {std::nullopt, 100, ""},
        {"", 100, ""},
        {" \t\u001c ", 100, ""},
        {"  Ana &amp; Luis  ", 100, "Ana & Luis"},
        {"&amp;amp;", 100, "&amp;"},             // decoded once only
        {"&#32;x", 10, "x"},                      // the decoded space is trimmed too
        {"abc def", 4, "abc "},                   // cut after trimming keeps the inner space
        {"Peluquería", 9, "Peluquerí"},           // characters, not bytes
        {"a😀b", 2, "a😀"},                       // a character beyond U+FFFF is one
        {"\u001fCafé\u00a0", 100, "Café"},        // scanner separators and no-break space
    };
    for (const auto& c : casos)
        EXPECT_EQ(_texto(c.entrada, c.maximo), c.esperado) << c.entrada.value_or("(ausente)").toStdString();
}

// Calls the decoder directly, so nothing is trimmed and "&#13;" can be seen to give a carriage
// return. Numbers that are no valid character end in two ways: zero, surrogates and values past
// U+10FFFF become U+FFFD, while noncharacters such as U+FFFE vanish. The twenty-digit case does
// not fit in 64 bits, so the parser must not let its running value wrap round into a valid
// character.
TEST(NegocioTexto, ReferenciasHtml5) {
    const std::pair<QString, QString> casos[] = {
        // named, with and without ";"; legacy names match their longest prefix
        {"&notin;", "∉"},
        {"&notit;", "¬it;"},
        {"&not", "¬"},
        {"&ampx", "&x"},
        {"&lt3", "<3"},
        {"&copy2024", "©2024"},
        {"&eacuteé", "éé"},
        {"&AMP;", "&"},
        {"&NotEqualTilde;", "≂̸"},  // two code points
        {"&fjlig;", "fj"},
        {"&CounterClockwiseContourIntegral;", "∳"},
        // not references: left as they are
        {"&unknown;", "&unknown;"},
        {"&a", "&a"},
        {"&;", "&;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#xg", "&#xg"},
        {"&&amp;", "&&"},
        {"&Ñamp;", "&Ñamp;"},
        // numeric, decimal and hexadecimal, ";" optional
        {"&#xE1;&#225;&#XE1;", "ááá"},
        {"&#65&#66;", "AB"},
        {"&#x41x", "Ax"},
        // the standard's replacements: Windows-1252 for 0x80..0x9F, U+FFFD, dropped controls
        {"&#128;", "€"},
        {"&#x9F;", "Ÿ"},
        {"&#x81;", "\u0081"},
        {"&#13;", "\r"},
        {"&#0;", "\uFFFD"},
        {"&#xD800;", "\uFFFD"},
        {"&#x110000;", "\uFFFD"},
        {"&#99999999999999999999;", "\uFFFD"},
        {"&#1;a", "a"},
        {"&#xFFFE;&#x10FFFF;&#xFDD0;", ""},
        {"&#x1F600;", "😀"},
    };
    for (const auto& [entrada, esperado] : casos)
        EXPECT_EQ(negocio::_referencias_html(entrada), esperado) << entrada.toStdString();
}

class NegocioDatos : public ConBaseDeDatos {};

// A record that passes every check, for tests that then spoil one field. In the NIF the final 4 is
// the control digit of 1234567: the even places add 2+4+6=12, the odd ones doubled and reduced to
// one digit add 2+6+1+5=14, and 26 needs 4 to reach the next ten.
negocio::DatosNegocio validos() {
    return {.nombre = "Peluquería Ana", .cifnif = "B12345674", .direccion = "Calle Mayor 1"};
}

// With no row stored the result still has its seven keys, so callers can read any of them without
// checking first. There is no "id" among them; that column appears once a real row exists.
TEST_F(NegocioDatos, SinFilaDevuelveSieteClavesVacias) {
    const db::Fila d = negocio::datos_negocio();
    EXPECT_EQ(d.columnas(), (std::vector<QString>{"nombre", "nombrecorto", "cifnif", "direccion", "codpostal",
                                                  "ciudad", "telefono"}));
    for (const auto& v : d.valores()) EXPECT_EQ(v, db::Valor(QString()));
    EXPECT_FALSE(negocio::datos_negocio_completos());
}

TEST_F(NegocioDatos, GuardaLimpioYConservaElNombreCorto) {
    db::ejecutar("INSERT INTO empresa (id, nombre, nombrecorto) VALUES (1, 'Ana', 'Ana')");
    // Saving updates row 1 in place. nombrecorto is not part of the cleaning or the write, so it
    // keeps "Ana" while nombre changes. The postcode is cut to 10 characters, which turns
    // "28001-extra" into "28001-extr", and the phone left out here reads back as empty text.
    negocio::guardar_datos_negocio({.nombre = "  Ana &amp; Luis ", .cifnif = "x-1234567 l", .direccion = " C/ Sol, 2 ",
                                    .codpostal = "28001-extra", .ciudad = "Madrid"});
    const db::Fila d = negocio::datos_negocio();
    EXPECT_EQ(d["id"].entero(), 1);
    EXPECT_EQ(d["nombre"].texto(), "Ana & Luis");
    EXPECT_EQ(d["nombrecorto"].texto(), "Ana");
    EXPECT_EQ(d["cifnif"].texto(), "X1234567L");
    EXPECT_EQ(d["direccion"].texto(), "C/ Sol, 2");
    EXPECT_EQ(d["codpostal"].texto(), "28001-extr");
    EXPECT_EQ(d["ciudad"].texto(), "Madrid");
    EXPECT_EQ(d["telefono"].texto(), "");
    EXPECT_TRUE(negocio::datos_negocio_completos());
}

// The NIF is upper-cased, stripped of everything outside A-Z and 0-9, measured and then checked.
// Upper-casing first matters: "ß" becomes "SS" and makes ten characters. The letter depends on the
// number modulo 23: 12345678 leaves 14, which is Z, so 12345678A is refused; X1234567 counts as
// 01234567 and leaves 19, which is L.
TEST_F(NegocioDatos, NifLimpioYComprobado) {
    const QString largo = "Indica un NIF válido (9 caracteres, p. ej. B12345674)";
    struct Caso {
        QString entrada;
        QString guardado;  // empty: refused with `error`
        QString error{};
    };
    const Caso casos[] = {
        {"x-1234567 l", "X1234567L"},
        {"b.1234.5674", "B12345674"},
        {"Ñ12345678z", "12345678Z"},  // Ñ is no A-Z: dropped
        {"X123456Z", {}, largo},
        {"b1234567ß", {}, largo},  // ten once ß is upper-cased
        {"12345678-a", {},
         "El NIF 12345678A no es válido: su letra de control no corresponde a los números; revisa que esté bien escrito"},
    };
    for (const Caso& c : casos) {
        negocio::DatosNegocio d = validos();
        // The name changes in each case too. It passes its own check, so if a refused NIF let any
        // part of the record be written, the new name would show up in the comparison with the
        // earlier row.
        d.nombre = "Otra " + c.entrada;
        d.cifnif = c.entrada;
        if (!c.guardado.isEmpty()) {
            negocio::guardar_datos_negocio(d);
            EXPECT_EQ(negocio::datos_negocio()["cifnif"].texto(), c.guardado) << c.entrada.toStdString();
            continue;
        }
        // Earlier cases in the table have already saved a valid record, so this row is not empty
        // and a refusal has something to preserve.
        const db::Fila antes = negocio::datos_negocio();
        try {
            negocio::guardar_datos_negocio(d);
            ADD_FAILURE() << c.entrada.toStdString();
        } catch (const TpvError& e) {
            EXPECT_EQ(e.texto(), c.error);
        }
        EXPECT_EQ(negocio::datos_negocio().valores(), antes.valores()) << c.entrada.toStdString();
    }
}

TEST_F(NegocioDatos, ElPrimerFalloSeDiceYNadaSeEscribe) {
    const QString nombre = "Indica el nombre fiscal del negocio";
    const QString nif = "Indica un NIF válido (9 caracteres, p. ej. B12345674)";
    const QString direccion = "Indica la dirección del negocio";
    // Several records have more than one fault, and the sentence must be that of the first: name,
    // then NIF, then address. " &#32; " counts as a missing name because it is nothing but blanks
    // once decoded.
    const std::pair<negocio::DatosNegocio, QString> casos[] = {
        {{}, nombre},
        {{.nombre = " &#32; ", .cifnif = "mal", .direccion = ""}, nombre},
        {{.nombre = "Ana", .cifnif = "mal", .direccion = ""}, nif},
        {{.nombre = "Ana", .direccion = "Calle"}, nif},
        {{.nombre = "Ana", .cifnif = "B12345674", .direccion = "   "}, direccion},
        {{.nombre = "Ana", .cifnif = "B12345674"}, direccion},
    };
    for (const auto& [datos, frase] : casos) {
        try {
            negocio::guardar_datos_negocio(datos);
            ADD_FAILURE() << frase.toStdString();
        } catch (const TpvError& e) {
            EXPECT_EQ(e.texto(), frase);
        }
    }
    // No case was accepted, so not even an empty row may have been created.
    EXPECT_FALSE(db::uno("SELECT 1 FROM empresa"));
}

// Every business field goes into the invoice records or onto the receipt: a control character in
// any of them is refused when saved, naming the field, and what was stored stays.
TEST_F(NegocioDatos, UnCaracterDeControlSeRechazaAlGuardar) {
    const QString frase = " tiene caracteres invisibles que no se pueden guardar (de control, como tabuladores o "
                          "saltos de línea): escríbelo de nuevo sin copiarlo y pegarlo";
    using Campo = std::optional<QString> negocio::DatosNegocio::*;
    // The pointer to member lets one table spoil a different field in each case, and `que` is the
    // start of the sentence that must name that field.
    struct Caso {
        Campo campo;
        QString texto;
        QString que;
    };
    // A lone surrogate and the noncharacter U+FFFE are refused with the same sentence as control
    // characters. The surrogate is built with QChar because a string literal cannot contain one as
    // an escape.
    const Caso casos[] = {
        {&negocio::DatosNegocio::nombre, QStringLiteral("Bar\u0007 Pepe"), "El nombre fiscal"},
        {&negocio::DatosNegocio::nombre, QStringLiteral("Bar\tPepe"), "El nombre fiscal"},
        {&negocio::DatosNegocio::nombre, QStringLiteral("Bar&#9;Pepe"), "El nombre fiscal"},  // decoded first
        {&negocio::DatosNegocio::nombre, QStringLiteral("Bar\u0085Pepe"), "El nombre fiscal"},
        {&negocio::DatosNegocio::nombre, QStringLiteral("Bar\u007fPepe"), "El nombre fiscal"},
        {&negocio::DatosNegocio::nombre, QStringLiteral("Bar") + QChar(0xD800) + QStringLiteral("Pepe"),
         "El nombre fiscal"},
        {&negocio::DatosNegocio::nombre, QStringLiteral("Bar\uFFFEPepe"), "El nombre fiscal"},
        {&negocio::DatosNegocio::direccion, QStringLiteral("Calle\nMayor 1"), "La dirección"},
        {&negocio::DatosNegocio::codpostal, QStringLiteral("28\u001b01"), "El código postal"},
        {&negocio::DatosNegocio::ciudad, QStringLiteral("Ma\rdrid"), "La ciudad"},
        {&negocio::DatosNegocio::telefono, QStringLiteral("91") + QChar(0) + QStringLiteral("555"), "El teléfono"},
    };
    negocio::guardar_datos_negocio(validos());
    const db::Fila antes = negocio::datos_negocio();
    for (const Caso& c : casos) {
        // Each case starts again from a valid record, so the spoiled field is the only possible
        // reason for the refusal.
        negocio::DatosNegocio d = validos();
        d.*c.campo = c.texto;
        EXPECT_EQ(frase_de([&] { negocio::guardar_datos_negocio(d); }), c.que + frase) << c.texto.toStdString();
        EXPECT_EQ(negocio::datos_negocio().valores(), antes.valores()) << c.texto.toStdString();
    }
    // Blanks around are trimmed, not refused; accents, symbols and characters past U+FFFF are text.
    negocio::DatosNegocio d = validos();
    // The same tab that is refused between two words is accepted here, because trimming the ends
    // happens before the search for control characters. The trailing line break of the phone goes
    // the same way.
    d.nombre = QStringLiteral("\t Café & Té «Ñ» 😀 \u001c");
    d.telefono = QStringLiteral("91 555 12 12\n");
    negocio::guardar_datos_negocio(d);
    EXPECT_EQ(negocio::datos_negocio()["nombre"].texto(), QStringLiteral("Café & Té «Ñ» 😀"));
    EXPECT_EQ(negocio::datos_negocio()["telefono"].texto(), QStringLiteral("91 555 12 12"));
}

TEST_F(NegocioDatos, CompletosPideNifYDireccionNoBlancos) {
    // Written by SQL to get past the checks made on saving. The completeness test must trim for
    // itself: a NIF or an address made of spaces counts as missing.
    db::ejecutar("INSERT INTO empresa (id, nombre, cifnif, direccion) VALUES (1, 'Ana', '   ', 'Calle')");
    EXPECT_FALSE(negocio::datos_negocio_completos());
    db::ejecutar("UPDATE empresa SET cifnif = 'B12345674', direccion = ' '");
    EXPECT_FALSE(negocio::datos_negocio_completos());
    db::ejecutar("UPDATE empresa SET direccion = 'Calle'");
    EXPECT_TRUE(negocio::datos_negocio_completos());
}

// With no "tipo" setting the business is a peluqueria, which belongs to neither group. The setting
// is read again on each call, so a change takes effect at once, and the two groups exclude each
// other here.
TEST_F(NegocioDatos, TipoPorDefectoYGrupos) {
    EXPECT_EQ(negocio::tipo(), "peluqueria");
    EXPECT_FALSE(negocio::es_hosteleria());
    EXPECT_FALSE(negocio::es_comercio());
    db::ajustar("tipo", "restaurante");
    EXPECT_TRUE(negocio::es_hosteleria());
    db::ajustar("tipo", "comercio");
    EXPECT_TRUE(negocio::es_comercio());
    EXPECT_FALSE(negocio::es_hosteleria());
}

// Each table has its own code style: "TPV" plus a number for families, a bare number for
// professionals. With 1 and 3 in use the answer is 4, neither the gap at 2 nor the row count plus
// one.
TEST_F(NegocioDatos, SiguienteCodigoSaltaLosOcupados) {
    EXPECT_EQ(negocio::_siguiente(negocio::TablaCodigo::Familias), "TPV1");
    EXPECT_EQ(negocio::_siguiente(negocio::TablaCodigo::Agentes), "1");
    db::ejecutar("INSERT INTO agentes (codagente, nombre) VALUES ('1', 'A'), ('3', 'B')");
    EXPECT_EQ(negocio::_siguiente(negocio::TablaCodigo::Agentes), "4");
}

}  // namespace
}  // namespace tpv::pruebas
