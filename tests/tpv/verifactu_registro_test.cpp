/*
 * Checks the VeriFactu records that charges leave in vf_registro, from the single text helpers up
 * to the document sent in a SOAP envelope. The tests without a fixture call the verifactu
 * functions on fixed values, while those on the Verifactu fixture charge tickets through ventas,
 * read the stored rows back and compare columns, XML and fingerprints with each other. Records
 * form a chain in which each one holds the fingerprint of the previous record of the same tax ID,
 * so the order of the charges inside a test matters. Schema checks write the XML to the test's
 * folder and run xmllint as a separate program on it.
 */
#include "ventas_fixture.h"

#include "tpv/verifactu.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdlib>
#include <ctime>

using namespace tpv;
using tpv::pruebas::ConVerifactu;
using J = nlohmann::ordered_json;

namespace {

// Runs xmllint on a text against a schema file; the empty text when it validates, else its report.
QString errores_de_esquema(const QString& xml, const QString& esquema, const QString& carpeta) {
    // The counter outlives the call, so every document gets its own file (doc1.xml, doc2.xml and
    // so on) and one check never overwrites the input of another in the same folder.
    static int n = 0;
    const QString ruta = carpeta + QStringLiteral("/doc%1.xml").arg(++n);
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("no se pudo escribir ") + ruta;
    f.write(xml.toUtf8());
    f.close();
    QProcess p;
    // xmllint has to be on the PATH. If it cannot start, the wait below returns false and the
    // caller gets that message instead of an empty text, so a machine without the tool fails the
    // test.
    p.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"), esquema, ruta});
    if (!p.waitForFinished(60000)) return QStringLiteral("xmllint no terminó");
    // The exit code means something only after a normal exit, so both are checked before the
    // document counts as valid.
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return {};
    return QString::fromUtf8(p.readAllStandardError());
}

// TPV_XSD must be a macro that expands to a string literal, because the compiler joins it to the
// slash here.
QString xsd(const char* nombre) { return QStringLiteral(TPV_XSD "/") + QString::fromLatin1(nombre); }

// A SOAP 1.1 envelope whose body must hold one valid batch document.
QString esquema_sobre(const QString& carpeta) {
    const QString ruta = carpeta + QStringLiteral("/sobre.xsd");
    QFile f(ruta);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral(
                    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                    "targetNamespace=\"%1\" elementFormDefault=\"qualified\">"
                    "<xs:import namespace=\"%2\" schemaLocation=\"file://%3\"/>"
                    "<xs:element name=\"Envelope\"><xs:complexType><xs:sequence>"
                    "<xs:element name=\"Header\" minOccurs=\"0\"><xs:complexType/></xs:element>"
                    "<xs:element name=\"Body\"><xs:complexType><xs:sequence>"
                    "<xs:any namespace=\"%2\" processContents=\"strict\"/>"
                    "</xs:sequence></xs:complexType></xs:element>"
                    "</xs:sequence></xs:complexType></xs:element></xs:schema>")
                    .arg(QString::fromLatin1(verifactu::SOAP), QString::fromLatin1(verifactu::LR),
                         QFileInfo(xsd("SuministroLR.xsd")).absoluteFilePath())
                    .toUtf8());
    return ruta;
}

// Returns the text of the first sf element with that name, still escaped as it stands in the XML.
// The pattern stops at any "<", so it finds only elements without children; when nothing matches
// the result is an empty text.
QString elemento(const QString& xml, const char* nombre) {
    const auto m = QRegularExpression(QStringLiteral("<sf:%1>([^<]*)</sf:%1>").arg(QLatin1String(nombre))).match(xml);
    return m.captured(1);
}

// The first print element of a document of the given type.
const J* elemento_de(const J& doc, const char* tipo) {
    // Lines that are not objects are skipped, since asking them for a key would throw. The pointer
    // leads into doc itself, so it may be followed only while doc lives; with a temporary it can
    // only be tested for null.
    for (const J& l : doc["lineas"])
        if (l.is_object() && l.value("t", "") == tipo) return &l;
    return nullptr;
}

// Fixture that charges tickets and reads back their records. cobrar returns the invoice id, which
// is the key registro uses to find the row, and registros returns the whole table in the order the
// rows were added.
class Verifactu : public ConVerifactu {
protected:
    // The fifth argument is false here; the QR test calls ventas::cobrar itself with true when it
    // wants a receipt in the print queue.
    static std::int64_t cobrar(std::initializer_list<std::pair<const char*, double>> lineas) {
        return ventas::cobrar(ticket(lineas), QStringLiteral("500"), QString(), std::nullopt, false, false)["idfactura"]
            .get<std::int64_t>();
    }
    // The result is dereferenced unchecked, so call this only for an invoice that has a record,
    // not for one charged with VeriFactu switched off.
    static db::Fila registro(std::int64_t idfactura) {
        return *db::uno("SELECT * FROM vf_registro WHERE idfactura = ?", {idfactura});
    }
    // The order by id is the order of the chain: the tests compare row i with row i - 1.
    static db::Filas registros() { return db::todos("SELECT * FROM vf_registro ORDER BY id"); }
    QString carpeta() const { return carpeta_.path(); }
};

TEST(VerifactuHuella, EjemploPublicadoPorLaAgencia) {
    // The seventh argument is the fingerprint of the previous record; empty means the first of a
    // chain. The expected value is fixed, so a change in the field order, the separators or the
    // letter case of the result shows up here.
    EXPECT_EQ(verifactu::huella_alta("89890001K", "12345678/G33", "01-01-2024", "F1", "12.35", "123.45", "",
                                     "2024-01-01T19:20:30+01:00"),
              QStringLiteral("3C464DAF61ACB827C65FDA19F352A4E3BDC2C640E9E9FC4CC058073F38F12F60"));
    // Values are trimmed before they are joined.
    EXPECT_EQ(verifactu::huella_alta(" 89890001K", "12345678/G33 ", "01-01-2024", "F1", "12.35", "123.45", " ",
                                     "2024-01-01T19:20:30+01:00"),
              QStringLiteral("3C464DAF61ACB827C65FDA19F352A4E3BDC2C640E9E9FC4CC058073F38F12F60"));
}

TEST(VerifactuHuella, ImportesYFechasDeLaAgencia) {
    struct Caso {
        double x;
        const char* texto;
    };
    // The odd cases come from binary doubles: 2.675 is stored slightly below that value and gives
    // 2.67, while 0.125 is stored exactly and the tie goes to the even digit, 0.12. -0.004 rounds
    // to zero and must lose its sign, so "-0.00" is never written.
    for (const Caso& c : {Caso{12.5, "12.50"}, {1234.567, "1234.57"}, {2.675, "2.67"}, {0.125, "0.12"},
                          {-3.1, "-3.10"}, {-0.004, "0.00"}, {-12.5, "-12.50"}, {1234567.891, "1234567.89"}, {0, "0.00"}})
        EXPECT_EQ(verifactu::importe_aeat(c.x), QString::fromLatin1(c.texto)) << c.x;

    // Only the date part counts and the time after it is ignored. The input must be year first and
    // a real day: an empty text, 30 February and a date already turned around all throw rather
    // than give a wrong date.
    EXPECT_EQ(verifactu::_fecha_es("2026-01-01 10:30:05"), QStringLiteral("01-01-2026"));
    EXPECT_EQ(verifactu::_fecha_es("2025-12-31"), QStringLiteral("31-12-2025"));
    for (const char* mala : {"", "2025-02-30", "31-12-2025"})
        EXPECT_THROW(verifactu::_fecha_es(QString::fromLatin1(mala)), verifactu::ErrorVerifactu) << mala;
}

TEST(VerifactuHuella, FechaHoraConElDesfaseDeEseInstante) {
    // Every instant carries 999 milliseconds, so the expected texts also prove that the fraction
    // is cut off and not rounded up to the next second.
    auto en = [](int a, int m, int d, int h, int min, int s) {
        return verifactu::fecha_hora_gen(QDateTime(QDate(a, m, d), QTime(h, min, s, 999)));
    };
    // The tests run under Europe/Madrid.
    EXPECT_EQ(en(2026, 1, 15, 10, 30, 5), QStringLiteral("2026-01-15T10:30:05+01:00"));
    // The offset belongs to the instant given, not to the day the test runs: two hours in July,
    // one in January.
    EXPECT_EQ(en(2026, 7, 15, 10, 30, 5), QStringLiteral("2026-07-15T10:30:05+02:00"));
    // On 29 March 2026 the clocks go from 02:00 straight to 03:00, so this is the last second of
    // winter time and the next case the first of summer time.
    EXPECT_EQ(en(2026, 3, 29, 1, 59, 59), QStringLiteral("2026-03-29T01:59:59+01:00"));
    EXPECT_EQ(en(2026, 3, 29, 3, 0, 0), QStringLiteral("2026-03-29T03:00:00+02:00"));
    // On 25 October 2026 the hour from 02:00 to 03:00 happens twice; 03:00 is the first time after
    // it that has only one meaning.
    EXPECT_EQ(en(2026, 10, 25, 3, 0, 0), QStringLiteral("2026-10-25T03:00:00+01:00"));

    // TZ belongs to the whole process, so it is put back at the end for the tests that follow.
    // tzset makes the C library read the variable again after each change. UTC must come out as
    // +00:00 and not as Z.
    const QByteArray antes = qgetenv("TZ");
    qputenv("TZ", "UTC");
    tzset();
    EXPECT_EQ(en(2026, 7, 15, 10, 30, 5), QStringLiteral("2026-07-15T10:30:05+00:00"));
    qputenv("TZ", antes);
    tzset();
}

TEST_F(Verifactu, AjustesEIdentidad) {
    struct Caso {
        J guardado;
        const char* modo;
    };
    // Only the exact text "produccion" selects production. Another case, a trailing space, an
    // empty text, a number or no row at all give the test mode, so a damaged setting never sends
    // to the real service.
    for (const Caso& c : {Caso{nullptr, "pruebas"}, {"produccion", "produccion"}, {"Produccion", "pruebas"},
                          {"produccion ", "pruebas"}, {"", "pruebas"}, {1, "pruebas"}}) {
        // A null in the table stands for a missing row, which is different from a stored empty
        // text.
        if (c.guardado.is_null())
            db::ejecutar("DELETE FROM ajustes WHERE clave = 'vf_modo'");
        else
            db::ajustar(QStringLiteral("vf_modo"), c.guardado);
        EXPECT_EQ(verifactu::modo(), QString::fromLatin1(c.modo)) << c.guardado.dump();
    }
    EXPECT_EQ(verifactu::URL("produccion"), QString::fromLatin1(verifactu::URL_PRODUCCION));
    EXPECT_EQ(verifactu::URL("pruebas"), QString::fromLatin1(verifactu::URL_PRUEBAS));

    EXPECT_EQ(verifactu::fabricante(), std::pair(QStringLiteral("Programas Tamiset SL"), QStringLiteral("B99999997")));
    // Reading returns the stored text untouched, even when it is only spaces; the trimming happens
    // in guardar_fabricante.
    db::ajustar(QStringLiteral("vf_fabricante_nombre"), "   ");
    EXPECT_EQ(verifactu::fabricante().first, QStringLiteral("   "));
    db::ejecutar("DELETE FROM ajustes WHERE clave LIKE 'vf_fabricante%'");
    EXPECT_EQ(verifactu::fabricante(), std::pair(QString(), QString()));

    // Saved from the settings: the tax ID cleaned and checked, both or nothing written.
    verifactu::guardar_fabricante(QStringLiteral("  Programas Tamiset SL "), QStringLiteral(" b-99999997 "));
    // " b-99999997 " was trimmed, lost its hyphen and became upper case before it was stored.
    EXPECT_EQ(verifactu::fabricante(), std::pair(QStringLiteral("Programas Tamiset SL"), QStringLiteral("B99999997")));
    // The control digit comes from the seven digits before it. For 9999999 the doubled positions
    // give 4 x 9 = 36 and the others 3 x 9 = 27; the sum is 63, so the control digit is 7 and the
    // 9 given here is refused.
    EXPECT_EQ(pruebas::frase_de([] { verifactu::guardar_fabricante(QStringLiteral("Otro"), QStringLiteral("B99999999")); }),
              QStringLiteral("El NIF B99999999 no es válido: su dígito de control no corresponde a los números; revisa "
                             "que esté bien escrito"));
    // The refused call changed nothing: the name "Otro" was not stored either, although it was
    // acceptable on its own.
    EXPECT_EQ(verifactu::fabricante(), std::pair(QStringLiteral("Programas Tamiset SL"), QStringLiteral("B99999997")));
    // Leaving both fields blank is allowed and clears the manufacturer.
    verifactu::guardar_fabricante(QString(), QStringLiteral("  "));
    EXPECT_EQ(verifactu::fabricante(), std::pair(QString(), QString()));

    // VeriFactu is off both when the setting says so and when it does not exist, so it must be
    // switched on explicitly.
    db::ajustar(QStringLiteral("vf_activo"), false);
    EXPECT_FALSE(verifactu::activo());
    db::ejecutar("DELETE FROM ajustes WHERE clave = 'vf_activo'");
    EXPECT_FALSE(verifactu::activo());

    // An empty setting counts as no installation number. The first call makes one and stores it;
    // the second must return the same, because a number made anew on each call would not identify
    // the installation.
    db::ajustar(QStringLiteral("vf_instalacion"), "");
    const QString n = verifactu::instalacion();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^local-[0-9a-f]{12}$")).match(n).hasMatch()) << n.toStdString();
    EXPECT_EQ(verifactu::instalacion(), n);
    EXPECT_EQ(db::ajuste(QStringLiteral("vf_instalacion")), n.toStdString());
}

TEST_F(Verifactu, CadenaDeCobrosYRectificativaVerificableYValida) {
    const std::int64_t a = cobrar({{"CANA", 2}, {"CORTE", 1}});
    const std::int64_t b = cobrar({{"CAFE", 1}});
    const J varias = ventas::cobrar_varias({ticket({{"MENU", 1}}), ticket({{"TOST", 1}})}, QStringLiteral("20"),
                                           QString(), false, false);
    // ventas::rectificar takes the id of the payment, not of the invoice, so it is looked up
    // first. With no value as its second argument the whole ticket is refunded, as the total
    // checked below shows.
    const std::int64_t idcobro = (*db::uno("SELECT id FROM tpv_cobro WHERE idfactura = ?", {a}))[0].entero();
    ventas::rectificar(idcobro, std::nullopt, QStringLiteral("Devuelto"), admin());

    const db::Filas rs = registros();
    // Two single charges, two tickets charged together and one refund make five records. This is
    // an ASSERT because the code below indexes up to rs[4].
    ASSERT_EQ(rs.size(), 5u);
    EXPECT_EQ(rs[0]["idfactura"].entero(), a);
    EXPECT_EQ(rs[1]["idfactura"].entero(), b);
    for (std::size_t i = 0; i < rs.size(); ++i) {
        const db::Fila& r = rs[i];
        SCOPED_TRACE(r["numserie"].texto().toStdString());
        const QString xml = r["xml"].texto();
        EXPECT_EQ(r["nif"].texto(), QStringLiteral("B12345674"));
        EXPECT_EQ(r["estado"].texto(), QStringLiteral("pendiente"));
        EXPECT_EQ(r["intentos"].entero(), 0);
        // All the records share one instant, so nothing but the id tells their order.
        EXPECT_EQ(r["fecha_hora_gen"].texto(), QStringLiteral("2025-03-01T10:00:00+01:00"));
        EXPECT_EQ(r["fecha_expedicion"].texto(), QStringLiteral("2025-03-01"));
        // Each record chains to the one before it, and its fingerprint follows from what is stored.
        const QString previa = i == 0 ? QString() : rs[i - 1]["huella"].texto();
        // The first record stores a null here, which is read as an empty text to compare it with
        // the empty previa.
        EXPECT_EQ(r["huella_anterior"].texto_o_nulo().value_or(QString()), previa);
        // The fingerprint is computed again from the row. Only the tax total is read from the XML;
        // the date is turned to day first and the amount written with two decimals, since the hash
        // is taken over those texts and not over the column values.
        EXPECT_EQ(r["huella"].texto(),
                  verifactu::huella_alta(r["nif"].texto(), r["numserie"].texto(),
                                         verifactu::_fecha_es(r["fecha_expedicion"].texto()), r["tipo"].texto(),
                                         elemento(xml, "CuotaTotal"), verifactu::importe_aeat(r["importe_total"].real()),
                                         previa, r["fecha_hora_gen"].texto()));
        EXPECT_EQ(elemento(xml, "ImporteTotal"), verifactu::importe_aeat(r["importe_total"].real()));
        EXPECT_FALSE(xml.contains(u'\n'));
        // A stored record declares its own namespace, so it can be validated alone as here; lote
        // removes that declaration when it nests the record.
        EXPECT_TRUE(xml.startsWith(QStringLiteral("<sf:RegistroAlta xmlns:sf=\"") + QString::fromLatin1(verifactu::SF) +
                                   QStringLiteral("\"><sf:IDVersion>1.0</sf:IDVersion><sf:IDFactura>")));
        EXPECT_EQ(errores_de_esquema(xml, xsd("SuministroInformacion.xsd"), carpeta()), QString());
        // The first record says that it starts the chain and has no previous fingerprint. Every
        // later one, the refund included, names its predecessor by tax ID, number, date and
        // fingerprint.
        if (i == 0) {
            EXPECT_TRUE(xml.contains(QStringLiteral("<sf:Encadenamiento><sf:PrimerRegistro>S</sf:PrimerRegistro>")));
            EXPECT_TRUE(r["huella_anterior"].nulo());
        } else {
            EXPECT_TRUE(xml.contains(QStringLiteral("<sf:RegistroAnterior><sf:IDEmisorFactura>B12345674</sf:IDEmisorFactura>"
                                                    "<sf:NumSerieFactura>") +
                                     rs[i - 1]["numserie"].texto() +
                                     QStringLiteral("</sf:NumSerieFactura><sf:FechaExpedicionFactura>01-03-2025"
                                                    "</sf:FechaExpedicionFactura><sf:Huella>") +
                                     previa + QStringLiteral("</sf:Huella></sf:RegistroAnterior>")));
        }
    }
    // Two rates, the lower first; the tickets charged together follow each other in the chain.
    const QString xa = rs[0]["xml"].texto();
    EXPECT_LT(xa.indexOf(QStringLiteral("<sf:TipoImpositivo>10.00<")), xa.indexOf(QStringLiteral("<sf:TipoImpositivo>21.00<")));
    EXPECT_EQ(rs[2]["numserie"].texto(), QString::fromStdString(varias["codigos"][0].get<std::string>()));
    EXPECT_EQ(rs[3]["numserie"].texto(), QString::fromStdString(varias["codigos"][1].get<std::string>()));

    // The refund: type R5, negative amounts, naming the rectified invoice.
    const db::Fila& rect = rs[4];
    EXPECT_EQ(rect["tipo"].texto(), QStringLiteral("R5"));
    EXPECT_LT(rect["importe_total"].real(), 0);
    // The refunded ticket had two CANA at 1.50 and one CORTE at 12.10, so 3.00 + 12.10 = 15.10
    // comes back with a minus sign.
    EXPECT_EQ(elemento(rect["xml"].texto(), "ImporteTotal"), QStringLiteral("-15.10"));
    EXPECT_TRUE(rect["xml"].texto().contains(
        QStringLiteral("<sf:TipoFactura>R5</sf:TipoFactura><sf:TipoRectificativa>I</sf:TipoRectificativa>"
                       "<sf:FacturasRectificadas><sf:IDFacturaRectificada><sf:IDEmisorFactura>B12345674"
                       "</sf:IDEmisorFactura><sf:NumSerieFactura>") +
        rs[0]["numserie"].texto() +
        QStringLiteral("</sf:NumSerieFactura><sf:FechaExpedicionFactura>01-03-2025</sf:FechaExpedicionFactura>"
                       "</sf:IDFacturaRectificada></sf:FacturasRectificadas><sf:DescripcionOperacion>")));
    // An ordinary sale must not carry the refund elements.
    EXPECT_FALSE(rs[0]["xml"].texto().contains(QStringLiteral("TipoRectificativa")));

    // The whole batch and its envelope are what the agency's schemas accept.
    QStringList xmls;
    for (const auto& r : rs) xmls << r["xml"].texto();
    // The name holds "&", "<" and ">" on purpose: unescaped they would make the batch malformed
    // and xmllint would refuse it.
    const QString doc = verifactu::lote(QStringLiteral("B12345674"), QStringLiteral("Bar Pepe & Cía <Centro>"), xmls);
    EXPECT_EQ(errores_de_esquema(doc, xsd("SuministroLR.xsd"), carpeta()), QString());
    EXPECT_EQ(errores_de_esquema(verifactu::sobre(doc), esquema_sobre(carpeta()), carpeta()), QString());
}

TEST_F(Verifactu, ElNifSeGuardaEnMayusculasYLaCadenaEsPorNif) {
    db::ejecutar("UPDATE empresa SET cifnif = 'b12345674'");
    const std::int64_t a = cobrar({{"CANA", 1}});
    // The lower case tax ID of the business is stored in upper case, so a change of case alone
    // does not split the chain.
    EXPECT_EQ(registro(a)["nif"].texto(), QStringLiteral("B12345674"));
    // A previous record that was rejected is still the previous record.
    db::ejecutar("UPDATE vf_registro SET estado = 'rechazado'");
    const std::int64_t b = cobrar({{"CANA", 1}});
    EXPECT_EQ(registro(b)["huella_anterior"].texto(), registro(a)["huella"].texto());
    // A new tax ID starts a chain of its own.
    db::ejecutar("UPDATE empresa SET cifnif = 'A87654323'");
    const std::int64_t c = cobrar({{"CANA", 1}});
    EXPECT_TRUE(registro(c)["huella_anterior"].nulo());
    EXPECT_TRUE(registro(c)["xml"].texto().contains(QStringLiteral("<sf:PrimerRegistro>S</sf:PrimerRegistro>")));
}

TEST_F(Verifactu, RegistroImposibleNoCobraNiGastaNumero) {
    struct Caso {
        const char* sql;
        const char* error;
    };
    // Each case breaks one thing. Values in ajustes are JSON, hence the inner quotes. "B9999999"
    // is one character short, and "B99999999" and "B12345678" have the wrong control digit (7 and
    // 4 would be right). The leading space shows that the business tax ID is not trimmed here, and
    // char(7) is a control character that XML does not allow.
    const Caso casos[] = {
        {"DELETE FROM ajustes WHERE clave = 'vf_fabricante_nombre'", "faltan los datos del fabricante del sistema"},
        {"UPDATE ajustes SET valor = '\"B9999999\"' WHERE clave = 'vf_fabricante_nif'",
         "el NIF del fabricante del sistema no es válido"},
        {"UPDATE ajustes SET valor = '\"B99999999\"' WHERE clave = 'vf_fabricante_nif'",
         "el NIF del fabricante del sistema no es válido"},
        {"DELETE FROM ajustes WHERE clave = 'vf_fabricante_nif'", "faltan los datos del fabricante del sistema"},
        {"UPDATE empresa SET cifnif = ' B12345674'", "el NIF del negocio no es válido"},
        {"UPDATE empresa SET cifnif = 'B1234567Ñ'", "el NIF del negocio no es válido"},
        {"UPDATE empresa SET cifnif = 'B12345678'", "el NIF del negocio no es válido"},
        {"UPDATE empresa SET nombre = 'Bar' || char(7) || 'Pepe'", "el nombre del negocio tiene caracteres no válidos"},
    };
    // Puts valid data back before every case, so each error can only come from that case's own
    // statement. The manufacturer's tax ID is in lower case and the last charge still succeeds
    // with it.
    auto restaurar = [] {
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "b99999997");
        db::ejecutar("UPDATE empresa SET nombre = 'Bar Pepe', cifnif = 'B12345674'");
    };
    // The same ticket is used for all the failed charges and for the good one at the end, so a
    // failure must leave it ready to be charged.
    const std::int64_t id = ticket({{"CANA", 1}});
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.sql);
        restaurar();
        db::ejecutar(QString::fromUtf8(c.sql));
        EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar(id, QStringLiteral("5"), QString()); }),
                  QStringLiteral("VeriFactu: ") + QString::fromUtf8(c.error) + QStringLiteral(". No se ha cobrado."));
        // Counts cannot be negative, so a sum of zero means that all four tables are empty: no
        // invoice, record, payment or print job survives the failed charge.
        EXPECT_EQ(filas("facturas") + filas("vf_registro") + filas("tpv_cobro") + filas("tpv_impresion"), 0);
        // The installation number that a first record needs must not stay behind either.
        EXPECT_TRUE(db::ajuste(QStringLiteral("vf_instalacion")).is_null());
    }
    restaurar();
    const J r = ventas::cobrar(id, QStringLiteral("5"), QString());
    // The invoice gets number 1 after eight failed attempts, so none of them used up a number and
    // the series has no gap.
    EXPECT_EQ(r["codigo"], "F2025S1");
    EXPECT_EQ(filas("vf_registro"), 1);
}

// A record of made-up values, to look at the text itself.
verifactu::Alta alta_de_prueba() {
    verifactu::Alta a;
    a.nif = QStringLiteral("B12345674");
    a.nombre = QStringLiteral("Bar Pepe");
    a.numserie = QStringLiteral("F2026S42");
    a.fecha = QStringLiteral("01-01-2026");
    a.tipo = QStringLiteral("F2");
    // The amounts agree with each other at 21 %: 28.10 plus 5.90 of tax makes 34.00.
    a.cuota = QStringLiteral("5.90");
    a.importe = QStringLiteral("34.00");
    a.fabricante = {QStringLiteral("Programas Tamiset SL"), QStringLiteral("B99999997")};
    a.version = QStringLiteral("0.1");
    a.instalacion = QStringLiteral("local-0123456789ab");
    a.fecha_hora = QStringLiteral("2026-01-01T10:30:05+01:00");
    // It has the length of a real fingerprint but is not computed from the fields above.
    a.huella = QString(64, u'A');
    return a;
}

TEST(VerifactuXml, TextosEscapadosCortadosYLimpios) {
    verifactu::Alta a = alta_de_prueba();
    a.nombre = QStringLiteral("Pepe & \"Hijos\" <Bar>");
    // U+0001 and U+FFFF are not allowed in XML even when escaped, so they are dropped from the
    // text; the tab is allowed and stays.
    a.fabricante.first = QStringLiteral("Prog\u0001ramas\uFFFF Tamiset\tSL");
    const QString x = verifactu::xml_alta(a);
    EXPECT_TRUE(x.contains(QStringLiteral("<sf:NombreRazonEmisor>Pepe &amp; \"Hijos\" &lt;Bar&gt;</sf:NombreRazonEmisor>")));
    EXPECT_TRUE(x.contains(QStringLiteral("<sf:NombreRazon>Programas Tamiset\tSL</sf:NombreRazon>")));
    EXPECT_TRUE(x.contains(QStringLiteral("<sf:NombreSistemaInformatico>Tamiset TPV</sf:NombreSistemaInformatico>")));
    // The made-up record has no tax lines, and the element is then written empty instead of being
    // left out.
    EXPECT_TRUE(x.contains(QStringLiteral("<sf:Desglose></sf:Desglose>")));
    // A record goes inside a batch, and an XML declaration may stand only at the very start of a
    // document.
    EXPECT_FALSE(x.contains(QStringLiteral("<?xml")));

    // Cuts count characters before escaping; unpaired surrogates go, paired ones stay.
    a.nombre = QString(119, u'é') + QStringLiteral("&xyz");
    a.instalacion = QString(130, u'7');
    // The name has 119 letters plus "&xyz", 123 characters, and is cut to 120, so the last one
    // kept is "&", written as "&amp;". Cutting after escaping would split that entity and break
    // the XML.
    EXPECT_TRUE(verifactu::xml_alta(a).contains(QStringLiteral("<sf:NombreRazonEmisor>") + QString(119, u'é') +
                                                QStringLiteral("&amp;</sf:NombreRazonEmisor>")));
    // The installation number has a shorter limit: 130 digits go in and 100 come out.
    EXPECT_TRUE(verifactu::xml_alta(a).contains(QStringLiteral("<sf:NumeroInstalacion>") + QString(100, u'7') + u'<'));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8D\xBA");
    // The emoji takes two UTF-16 units, a high and a low surrogate. The loose high one before it
    // and the loose low one after it have no partner and must go without damaging the pair between
    // them.
    EXPECT_EQ(verifactu::_escapar(QString(QChar(0xD800)) + emoji + QChar(0xDC00)), emoji);
    // This function only reports whether a text is allowed and changes nothing: tab, line feed and
    // carriage return pass, other control characters such as U+001F do not.
    EXPECT_FALSE(verifactu::_texto_xml_valido(QStringLiteral("a\u001Fb")));
    EXPECT_TRUE(verifactu::_texto_xml_valido(QStringLiteral("a\r\n\tb ñ") + emoji));

    // The second argument is inner XML and goes in as it is. The third is plain text, which is
    // escaped and replaces the second when both are given.
    EXPECT_EQ(verifactu::_el("A"), QStringLiteral("<sf:A></sf:A>"));
    EXPECT_EQ(verifactu::_el("A", "<sf:B></sf:B>"), QStringLiteral("<sf:A><sf:B></sf:B></sf:A>"));
    EXPECT_EQ(verifactu::_el("A", "ignorado", QStringLiteral("1 < 2")), QStringLiteral("<sf:A>1 &lt; 2</sf:A>"));
}

TEST(VerifactuXml, LoteYSobre) {
    const QString decl = QStringLiteral(" xmlns:sf=\"") + QString::fromLatin1(verifactu::SF) + u'"';
    // The three records carry the namespace declaration once, twice and not at all. The batch
    // removes only the first one it finds in each, so the second record keeps one and the third
    // passes unchanged.
    const QStringList xmls = {QStringLiteral("<sf:RegistroAlta") + decl + QStringLiteral("><sf:X>1</sf:X></sf:RegistroAlta>"),
                              QStringLiteral("<sf:RegistroAlta") + decl + decl + QStringLiteral(">2</sf:RegistroAlta>"),
                              QStringLiteral("<sf:RegistroAlta>3</sf:RegistroAlta>")};
    const QString nombre = QString(125, u'ñ') + QStringLiteral("&<");
    const QString l = verifactu::lote(QStringLiteral("B12345674"), QStringLiteral("A & B <C> \"D\""), xmls);
    // The sf prefix is declared once on the root element, which is why the records inside can lose
    // their own declaration and still be valid.
    EXPECT_EQ(l, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sfLR:RegFactuSistemaFacturacion xmlns:sfLR=\"") +
                     QString::fromLatin1(verifactu::LR) + QStringLiteral("\"") + decl +
                     QStringLiteral("><sfLR:Cabecera><sf:ObligadoEmision><sf:NombreRazon>A &amp; B &lt;C&gt; \"D\""
                                    "</sf:NombreRazon><sf:NIF>B12345674</sf:NIF></sf:ObligadoEmision></sfLR:Cabecera>"
                                    "<sfLR:RegistroFactura><sf:RegistroAlta><sf:X>1</sf:X></sf:RegistroAlta></sfLR:RegistroFactura>"
                                    "<sfLR:RegistroFactura><sf:RegistroAlta") +
                     decl +
                     QStringLiteral(">2</sf:RegistroAlta></sfLR:RegistroFactura>"
                                    "<sfLR:RegistroFactura><sf:RegistroAlta>3</sf:RegistroAlta></sfLR:RegistroFactura>"
                                    "</sfLR:RegFactuSistemaFacturacion>\n"));
    // The business name has the same limit of 120 characters: of the 125 letters 120 remain, and
    // the "&<" after them is gone.
    EXPECT_TRUE(verifactu::lote("B12345674", nombre, {}).contains(
        QStringLiteral("<sf:NombreRazon>") + QString(120, u'ñ') + QStringLiteral("</sf:NombreRazon>")));
    // An empty list gives a batch with its header and no record elements.
    EXPECT_FALSE(verifactu::lote("B12345674", "X", {}).contains(QStringLiteral("RegistroFactura")));

    // The envelope drops the XML declaration of the batch and its final newline, and writes its
    // own, since a second declaration inside Body would be malformed.
    const QString s = verifactu::sobre(l);
    EXPECT_TRUE(s.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope xmlns:soapenv=\"") +
                             QString::fromLatin1(verifactu::SOAP) +
                             QStringLiteral("\"><soapenv:Header/><soapenv:Body><sfLR:RegFactuSistemaFacturacion ")));
    EXPECT_TRUE(s.endsWith(QStringLiteral("</sfLR:RegFactuSistemaFacturacion></soapenv:Body></soapenv:Envelope>\n")));
    EXPECT_EQ(s.count(QStringLiteral("<?xml")), 1);
}

TEST(VerifactuQr, UrlConSusParametrosCodificados) {
    // The amount always has two decimals, so 34 becomes 34.00.
    EXPECT_EQ(verifactu::qr_url("B12345674", "F2026S42", "01-01-2026", 34, "pruebas"),
              QStringLiteral("https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?"
                             "nif=B12345674&numserie=F2026S42&fecha=01-01-2026&importe=34.00"));
    // Values are percent-encoded as UTF-8, so "ñ" turns into the two bytes %C3%B1. "+" has to
    // become %2B, because many servers read a bare plus as a space. The characters "~._-" stay as
    // they are.
    EXPECT_EQ(verifactu::qr_url("B12345674", "A 1/ñ+~._-", "01-01-2026", -12.5, "produccion"),
              QStringLiteral("https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?"
                             "nif=B12345674&numserie=A%201%2F%C3%B1%2B~._-&fecha=01-01-2026&importe=-12.50"));
    // A mode that is not exactly "produccion" gives the test site, the same rule that modo()
    // follows.
    EXPECT_TRUE(verifactu::qr_url("B1", "X", "01-01-2026", 1, "Produccion").startsWith(QStringLiteral("https://prewww2.aeat.es/")));
}

TEST_F(Verifactu, ElTicketLlevaElQrDeSuRegistro) {
    const std::int64_t con = cobrar({{"CORTE", 1}});
    const J doc = ticket::a_registro(ventas::doc_ticket(con));
    const J* qr = elemento_de(doc, "qr");
    // An ASSERT, because the pointer is followed in the next check.
    ASSERT_TRUE(qr);
    EXPECT_EQ((*qr)["v"], "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?"
                          "nif=B12345674&numserie=F2025S1&fecha=01-03-2025&importe=12.10");
    // The print queue got the same receipt at the charge.
    ventas::cobrar(ticket({{"CANA", 1}}), QStringLiteral("5"), QString(), std::nullopt, true, false);
    // The newest row of the queue belongs to the charge just made, the second invoice, hence the
    // S2 below.
    const J cola = J::parse((*db::uno("SELECT documento FROM tpv_impresion ORDER BY id DESC LIMIT 1"))[0].texto().toStdString());
    ASSERT_TRUE(elemento_de(cola, "qr"));
    EXPECT_TRUE((*elemento_de(cola, "qr"))["v"].get<std::string>().ends_with("numserie=F2025S2&fecha=01-03-2025&importe=1.50"));

    // The mode of the moment decides the site; switching VeriFactu off keeps the QR of old records.
    db::ajustar(QStringLiteral("vf_modo"), "produccion");
    db::ajustar(QStringLiteral("vf_activo"), false);
    // The address is built when it is asked for, so an invoice charged in test mode now points to
    // the production site.
    EXPECT_TRUE(verifactu::url_qr(con)->startsWith(QStringLiteral("https://www2.agenciatributaria.gob.es/")));
    // Charged with VeriFactu off, this invoice has no record, so it gets neither an address nor a
    // QR element on its receipt.
    const std::int64_t sin = cobrar({{"CANA", 1}});
    EXPECT_FALSE(verifactu::url_qr(sin));
    EXPECT_FALSE(elemento_de(ticket::a_registro(ventas::doc_ticket(sin)), "qr"));
}

}  // namespace
