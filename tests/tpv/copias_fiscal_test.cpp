// A restore never takes fiscal state back, a copy is checked whole before it replaces anything,
// and what an interrupted restore leaves behind goes.
#include "copias_fixture.h"

#include "cadena_verifactu.h"

#include "tpv/verifactu.h"

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <set>
#include <thread>

namespace tpv::pruebas {
namespace {

using namespace std::chrono_literals;

// Adds to the base fixture a way to read the fiscal state as one text and a way to play the
// agency's answer. A test takes the text before and after a restore and expects both to be equal.
class Fiscal : public RestaurarConVerifactu {
protected:
    // What a restore must leave as it found it: the records' sending state, the shifts and their
    // closings, the audit log (but for each restore's own entry) and the VeriFactu settings.
    static std::string estado_fiscal() {
        // Rows are joined in a fixed order, so a changed, added or lost row makes the texts
        // differ. In the settings query the underscore is escaped because LIKE takes a bare one
        // for any character.
        std::string r;
        for (const char* sql :
             {"SELECT id, estado, codigo_error, descripcion_error, csv, intentos, enviado_en FROM vf_registro ORDER BY id",
              "SELECT id, apertura, cierre, efectivo_contado, cerrado_por FROM tpv_caja ORDER BY id",
              "SELECT id, fecha, nick, nombre, accion, detalle, importe FROM tpv_registro WHERE accion <> 'restaurar' "
              "ORDER BY id",
              "SELECT clave, valor FROM ajustes WHERE clave LIKE 'vf\\_%' ESCAPE '\\' ORDER BY clave"})
            for (const db::Fila& f : db::todos(QString::fromUtf8(sql))) r += f.json().dump() + "\n";
        return r;
    }

    // What the agency's answer to a sending pass writes on each pending record.
    static void enviados(const char* csv) {
        // The id is appended to the CSV so that every record gets a different one. Records no
        // longer pending are left alone, so a later call does not touch earlier answers.
        db::ejecutar(QStringLiteral("UPDATE vf_registro SET estado = 'enviado', csv = ? || id, intentos = intentos + 1, "
                                    "enviado_en = '2025-03-01 10:30:00' WHERE estado = 'pendiente'"),
                     {QString::fromUtf8(csv)});
    }
};

TEST_F(Fiscal, UnaRestauracionNoDevuelveAtrasLoFiscal) {
    // Steps run in the order of the members, with the copy made between the first two and the
    // restore before the last.
    struct Caso {
        const char* que;
        std::function<void()> antes_de_la_copia;
        std::function<void()> despues;       // in the live data, after the copy was made
        std::function<void()> comprobar;     // after the restore, beyond the fiscal state kept
    };
    // The cases share one database and run in this order, so each starts from the records, shifts
    // and settings left by those before it.
    const Caso casos[] = {
        {"records the agency accepted or rejected",
         [] { cobrar(3); },
         [] {
             // Everything is accepted first and the last record is then turned into a rejected
             // one, so the live data has both outcomes while the copy still has the three new
             // records pending.
             enviados("CSV-");
             db::ejecutar(QStringLiteral("UPDATE vf_registro SET estado = 'rechazado', csv = NULL, codigo_error = '1100', "
                                         "descripcion_error = 'Valor no permitido' WHERE id = (SELECT MAX(id) FROM vf_registro)"));
         },
         [] {
             // Taking the copy's state back would leave records pending, and they would go to the
             // agency a second time.
             EXPECT_EQ(contar("SELECT COUNT(*) FROM vf_registro WHERE estado = 'pendiente'"), 0) << "sent again";
         }},
        {"a Z closing",
         [] { cobrar(2); },
         [] {
             // The copy has this shift open, and does not have the next one at all. The restore
             // has to keep the closing of the first and bring over the second.
             ventas::cerrar_caja(QStringLiteral("150"), admin());
             // And a shift opened and closed again without a sale.
             abrir_caja();
             ventas::cerrar_caja(QStringLiteral("100"), admin());
         },
         [] {
             EXPECT_FALSE(ventas::caja_abierta()) << "the shift is open again";
             EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_registro WHERE accion = 'cierre-z'"), 2);
             EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_caja WHERE cierre IS NULL"), 0);
             // The next charge goes into a shift of its own.
             const std::int64_t nueva = abrir_caja();
             cobrar(1);
             EXPECT_EQ(contar("SELECT idcaja FROM tpv_cobro ORDER BY id DESC LIMIT 1"), nueva);
         }},
        {"audit entries the copy lacks",
         [] {},
         [] {
             negocio::anotar(QStringLiteral("cierre-x"), QStringLiteral("Imprime el cierre X"), 12.5, admin());
             negocio::anotar(QStringLiteral("precio"), QStringLiteral("Café: 1,20 → 1,30"), std::nullopt, empleado());
         },
         [] {
             EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_registro WHERE accion IN ('cierre-x', 'precio')"), 2);
         }},
        {"VeriFactu switched on after the copy",
         [] {
             // The copy is made with VeriFactu off and without the mode and maker keys. That
             // covers settings that have to be added to the restored data as well as one that has
             // to be changed.
             db::ajustar(QStringLiteral("vf_activo"), false);
             db::ejecutar(QStringLiteral("DELETE FROM ajustes WHERE clave IN ('vf_modo', 'vf_fabricante_nombre')"));
             cobrar(1);
         },
         [] {
             db::ajustar(QStringLiteral("vf_activo"), true);
             db::ajustar(QStringLiteral("vf_modo"), "produccion");
             db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
             db::ajustar(QStringLiteral("vf_cert"), util::Json::object({{"archivo", "cert-1.p12"}, {"titular", "Pepe"}}));
         },
         [] {
             EXPECT_TRUE(verifactu::activo());
             EXPECT_EQ(verifactu::modo(), "produccion");
             // Counted after the restore, so that the one record more can come from the next
             // charge alone.
             const auto registros = filas("vf_registro");
             cobrar(1);
             EXPECT_EQ(filas("vf_registro"), registros + 1) << "the next invoice has its record";
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        c.antes_de_la_copia();
        const QString copia = copia_valida(QStringLiteral("misma-manana.sqlite3"));
        c.despues();
        // Taken after the live changes and just before the restore: this is the state that has to
        // survive.
        const std::string vivo = estado_fiscal();
        copias::restaurar(copia);
        EXPECT_EQ(estado_fiscal(), vivo);
        c.comprobar();
        EXPECT_TRUE(fallos_cadena().empty());
        // The next case makes its copy under the same name.
        QFile::remove(copia);
    }
}

TEST_F(Fiscal, EnUnOrdenadorNuevoValeLoQueDiceLaCopia) {
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("anterior.sqlite3"));
    // The sending happens after the copy was made, so the copy still has both records pending.
    enviados("CSV-");
    // A new computer: what the copy says is all there is.
    nuevo_ordenador();
    // With no live records to compare, the two are pending again: the copy is the only account of
    // them left.
    copias::restaurar(copia);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM vf_registro WHERE estado = 'pendiente'"), 2);
    EXPECT_TRUE(verifactu::activo()) << "as the copy had it";
}

// The live VeriFactu settings go on with the live chain only: elsewhere (a new computer set up
// in test mode before the old one's copy is restored) the copy's own stand, and production is
// never switched over to the test service.
TEST_F(Fiscal, LosAjustesDeVerifactuVanConSuCadena) {
    // The copy's settings are written first, then the live ones, each with its own installation
    // name. "instalacion" therefore tells which side's settings stand after the restore,
    // separately from the mode.
    struct Caso {
        const char* que;
        bool cadena_viva;  // the live data goes on with the copy's records
        const char* copia_modo;
        const char* vivo_modo;
        bool vivo_activo;
        const char* modo;         // after the restore
        const char* instalacion;  // after the restore
    };
    // On another chain the copy's settings win even where the live side has VeriFactu off. The
    // third case is the exception for the mode alone: production stays, though the installation is
    // the copy's. On the same chain the live settings win in both directions, even when that means
    // going from production to test.
    const Caso casos[] = {
        {"a new computer in test mode, a production copy", false, "produccion", "pruebas", true, "produccion", "copia"},
        {"a new computer with VeriFactu off, a production copy", false, "produccion", "pruebas", false, "produccion",
         "copia"},
        {"a new computer in production, a test copy", false, "pruebas", "produccion", true, "produccion", "copia"},
        {"the same chain, switched to production since", true, "pruebas", "produccion", true, "produccion", "viva"},
        {"the same chain, switched to test since", true, "produccion", "pruebas", true, "pruebas", "viva"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        db::ajustar(QStringLiteral("vf_modo"), c.copia_modo);
        db::ajustar(QStringLiteral("vf_instalacion"), "copia");
        cobrar(2);
        const QString copia = copia_valida(QStringLiteral("produccion.sqlite3"));
        // This has to come after the copy and before the live settings, which belong to the new
        // computer.
        if (!c.cadena_viva) nuevo_ordenador();
        db::ajustar(QStringLiteral("vf_activo"), c.vivo_activo);
        db::ajustar(QStringLiteral("vf_modo"), c.vivo_modo);
        db::ajustar(QStringLiteral("vf_instalacion"), "viva");
        // Read from the copy itself, because pending records add up from case to case where the
        // chain goes on.
        const long long pendientes = leer_copia(copia, "SELECT COUNT(*) FROM vf_registro WHERE estado = 'pendiente'").toLongLong();
        copias::restaurar(copia);
        EXPECT_TRUE(verifactu::activo());
        EXPECT_EQ(verifactu::modo(), c.modo);
        EXPECT_EQ(verifactu::instalacion(), c.instalacion);
        EXPECT_EQ(verifactu::fabricante().first, "Programas Tamiset SL") << "what the live data lacks is the copy's";
        EXPECT_EQ(contar("SELECT COUNT(*) FROM vf_registro WHERE estado = 'pendiente'"), pendientes);
        EXPECT_TRUE(fallos_cadena().empty());
        QFile::remove(copia);
    }
}

// The clock confirmation is the floor of the next invoice's date: only the live data's counts.
TEST_F(Fiscal, LaConfirmacionDelRelojNuncaVieneDeLaCopia) {
    struct Caso {
        const char* que;
        bool nuevo_ordenador;
        const char* viva;  // the live data's own confirmation; none when null
    };
    const Caso casos[] = {
        {"the same computer", false, nullptr},
        {"the same computer with a confirmation of its own", false,
         R"({"idfactura": 1, "idcaja": 1, "cierre": null, "desde": "2025-03-01T10:00:00+01:00", "nick": "ana"})"},
        {"a new computer", true, nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        // A case without a live confirmation ends with the clock in 2001. It has to be moved
        // forward again, or the charge below would be refused as earlier than the last invoice.
        fijar_hora(QStringLiteral("2026-01-10 10:00:00"));
        cobrar(1);
        const QString copia = copia_valida(QStringLiteral("reloj.sqlite3"));
        // Planted: a confirmation dated 2000 after the last invoice and till.
        escribir_en(copia, "INSERT INTO ajustes (clave, valor) VALUES ('reloj_confirmado', json_object("
                           "'idfactura', (SELECT MAX(idfactura) FROM facturas), 'idcaja', (SELECT MAX(id) FROM tpv_caja), "
                           "'cierre', NULL, 'desde', '2000-01-01T10:00:00+01:00', 'nick', 'ana')) "
                           "ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor");
        if (c.nuevo_ordenador) nuevo_ordenador();
        // Leaves the live data without a confirmation, so that the case alone decides whether
        // there is one.
        db::ejecutar(QStringLiteral("DELETE FROM ajustes WHERE clave = 'reloj_confirmado'"));
        if (c.viva) db::ajustar(QStringLiteral("reloj_confirmado"), util::Json::parse(c.viva));
        // Compared as text, which also covers having none before and after.
        const QString antes = db::leer(db::clave::reloj_confirmado).dump().c_str();
        copias::restaurar(copia);
        EXPECT_EQ(QString::fromStdString(db::leer(db::clave::reloj_confirmado).dump()), antes);
        if (!c.viva) {
            // A cashier's clock of 2001 is refused, not taken for the date of the next invoice.
            fijar_hora(QStringLiteral("2001-03-01 10:00:00"));
            const long long facturas = filas("facturas");
            EXPECT_TRUE(frase_de([] { cobrar(1); }).contains(QStringLiteral("es anterior a la última factura")));
            EXPECT_EQ(filas("facturas"), facturas);
        }
        QFile::remove(copia);
    }
}

// Alters one thing at a time in a sound copy and expects the exact sentence of refusal, first
// against the live data and then on a new computer. The second round shows which changes the copy
// gives away by itself and which are found only by comparing.
TEST_F(Fiscal, UnaCopiaAlteradaSeRechaza) {
    cobrar(3);
    // The first three records are sent with the CSVs they get here. The fourth charge and its
    // refund come later and stay pending, so the copy holds records in both states.
    enviados("CSV-");
    cobrar(1);
    ventas::rectificar(contar("SELECT MAX(id) FROM tpv_cobro"), std::nullopt, QStringLiteral("error"), admin());
    const QString completa = copia_valida(QStringLiteral("completa.sqlite3"));
    const QString no_fiable = QStringLiteral("Esta copia no es fiable: ");
    const QString registro = no_fiable + QStringLiteral("el registro VeriFactu de ");
    const QString factura = QStringLiteral(" no coincide con la de tus datos actuales (");
    const QString no_suman = QStringLiteral(" no suman lo que dice la factura");
    const QString caja = no_fiable + QStringLiteral("la caja abierta el 01/03/2025 10:00 no coincide con la de tus datos actuales");
    struct Caso {
        const char* que;
        const char* sql;
        QString con_datos_vivos;
        QString sin_datos_vivos;  // on a new computer, with nothing live to compare; empty: restored
    };
    // The order case uses id 10 as a spare place to swap records 2 and 3, so F2025S3 is the first
    // one found out of its chain. An empty last sentence marks a change that leaves the copy
    // consistent in itself. For instance, a new description and quantity keep the line's amount,
    // so the invoice still adds up, whereas an amount one cent off does not.
    const Caso casos[] = {
        {"the link to the record before",
         "UPDATE vf_registro SET huella_anterior = replace(huella_anterior, substr(huella_anterior, 1, 1), '0') "
         "WHERE numserie = 'F2025S2'",
         registro + "F2025S2 no se encadena con el registro anterior",
         registro + "F2025S2 no se encadena con el registro anterior"},
        {"its tax ID",
         "UPDATE vf_registro SET nif = 'A58818501' WHERE numserie = 'F2025S1'",
         registro + "F2025S1 tiene una huella que no sale de sus datos",
         registro + "F2025S1 tiene una huella que no sale de sus datos"},
        {"its order",
         "UPDATE vf_registro SET id = 10 WHERE id = 2; UPDATE vf_registro SET id = 2 WHERE id = 3; "
         "UPDATE vf_registro SET id = 3 WHERE id = 10",
         registro + "F2025S3 no se encadena con el registro anterior",
         registro + "F2025S3 no se encadena con el registro anterior"},
        {"the total in its XML",
         "UPDATE vf_registro SET xml = replace(xml, '<sf:ImporteTotal>', '<sf:ImporteTotal>1') WHERE numserie = 'F2025S2'",
         registro + "F2025S2 tiene un XML que no dice lo mismo que el registro",
         registro + "F2025S2 tiene un XML que no dice lo mismo que el registro"},
        {"the VAT breakdown in its XML",
         "UPDATE vf_registro SET xml = replace(xml, '<sf:CuotaRepercutida>', '<sf:CuotaRepercutida>1') "
         "WHERE numserie = 'F2025S3'",
         registro + "F2025S3 tiene un XML que no dice lo mismo que el registro",
         registro + "F2025S3 tiene un XML que no dice lo mismo que el registro"},
        {"the VAT rate in a pending record's XML, which is what is sent",
         "UPDATE vf_registro SET xml = replace(xml, '<sf:TipoImpositivo>10.00<', '<sf:TipoImpositivo>21.00<') "
         "WHERE numserie = 'F2025S4'",
         registro + "F2025S4 tiene un XML que no dice lo mismo que su factura",
         registro + "F2025S4 tiene un XML que no dice lo mismo que su factura"},
        {"the business name in its XML",
         "UPDATE vf_registro SET xml = replace(xml, 'Bar Pepe', 'Bar Paco') WHERE numserie = 'F2025S2'",
         registro + "F2025S2 no es el mismo que el de tus datos actuales",
         registro + "F2025S2 tiene en su XML otro nombre del negocio"},
        {"the business name in its last record's XML",
         "UPDATE vf_registro SET xml = replace(xml, 'Bar Pepe', 'Bar Paco') WHERE id = (SELECT MAX(id) FROM vf_registro)",
         registro + "F2025R1 no es el mismo que el de tus datos actuales",
         registro + "F2025R1 tiene en su XML otro nombre del negocio"},
        {"its amount", "UPDATE vf_registro SET importe_total = importe_total + 1 WHERE numserie = 'F2025S2'",
         registro + "F2025S2 no corresponde a su factura", registro + "F2025S2 no corresponde a su factura"},
        {"its generation time",
         "UPDATE vf_registro SET fecha_hora_gen = '2025-03-01T09:00:00+01:00' WHERE numserie = 'F2025S2'",
         registro + "F2025S2 tiene una huella que no sale de sus datos",
         registro + "F2025S2 tiene una huella que no sale de sus datos"},
        {"marked sent with a made-up CSV",
         "UPDATE vf_registro SET estado = 'enviado', csv = 'A-INVENTADO' WHERE numserie = 'F2025S4'",
         registro + "F2025S4 figura como enviado a Hacienda con un CSV que tus datos actuales no tienen", QString()},
        {"another CSV than the agency gave",
         "UPDATE vf_registro SET csv = 'OTRO' WHERE numserie = 'F2025S1'",
         registro + "F2025S1 figura como enviado a Hacienda con un CSV que tus datos actuales no tienen", QString()},
        {"invoice lines",
         "UPDATE lineas_factura SET descripcion = 'ALTERADA', cantidad = 9 WHERE idfactura = 1",
         no_fiable + "la factura F2025S1" + factura + "sus líneas o su IVA)", QString()},
        {"a line's stored amount, which a refund gives back",
         "UPDATE lineas_factura SET importe = 100 WHERE idfactura = 1",
         no_fiable + "la factura F2025S1" + factura + "sus líneas o su IVA)",
         no_fiable + "las líneas de la factura F2025S1" + no_suman},
        {"a line's amount a cent off its invoice",
         "UPDATE lineas_factura SET importe = importe + 0.01 WHERE idfactura = 3",
         no_fiable + "la factura F2025S3" + factura + "sus líneas o su IVA)",
         no_fiable + "las líneas de la factura F2025S3" + no_suman},
        {"invoice VAT", "UPDATE lineas_factura SET iva = 21 WHERE idfactura = 2",
         no_fiable + "la factura F2025S2" + factura + "sus líneas o su IVA)",
         no_fiable + "las líneas de la factura F2025S2" + no_suman},
        {"its charge", "UPDATE tpv_cobro SET efectivo = 0, tarjeta = 1.2 WHERE idfactura = 3",
         no_fiable + "la factura F2025S3" + factura + "sus cobros)", QString()},
        {"its customer", "UPDATE facturas SET nombrecliente = 'Otro' WHERE numero = 4",
         no_fiable + "la factura F2025S4" + factura + "sus datos)", QString()},
        {"the till's float", "UPDATE tpv_caja SET inicial = 500", caja, QString()},
        {"the till's opener", "UPDATE tpv_caja SET nick = 'luis'", caja, QString()},
    };
    // Each case gets a fresh altered copy, so changes do not add up. The earlier one is removed
    // first because QFile::copy does not overwrite. The check on copying is an EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    auto alterada = [&](const Caso& c) {
        const QString r = ruta(QStringLiteral("alterada.sqlite3"));
        QFile::remove(r);
        EXPECT_TRUE(QFile::copy(completa, r));
        escribir_en(r, c.sql);
        return r;
    };
    // If the unaltered copy were refused, the refusals below would prove nothing about the
    // changes.
    ASSERT_EQ(copias::validar(completa).facturas, 5) << "the copy as it was made is sound, its refund too";
    // Taken once for all the cases: a refused restore must leave no trace, so the comparison after
    // the loop covers them together.
    const QByteArray antes = foto();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QString copia = alterada(c);
        // Checking and restoring must agree, so a copy refused by one is not let in by the other.
        EXPECT_EQ(frase_de([&] { copias::validar(copia); }), c.con_datos_vivos);
        EXPECT_EQ(frase_de([&] { copias::restaurar(copia); }), c.con_datos_vivos);
    }
    EXPECT_EQ(foto(), antes) << "a refused restore changed the live database";
    EXPECT_FALSE(QFileInfo::exists(seguridad())) << "a refused restore made a safety copy";
    EXPECT_TRUE(restos().isEmpty());

    // With nothing live, a copy still has to stand on its own.
    nuevo_ordenador();
    // These are only validated. Restoring one of the accepted copies would bring in live data, and
    // the cases after it would be compared with that.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        EXPECT_EQ(frase_de([&] { copias::validar(alterada(c)); }), c.sin_datos_vivos);
    }
}

// What an earlier release wrote, or an upgrade filled in since, is sound: lines without their
// amount whose invoice was made from the net figures, and a rename of the business between records.
TEST_F(Fiscal, LoQueEscribioOtraVersionSeAcepta) {
    cobrar(2);
    // The rename falls between records, so the copy has two with the old name in their XML and two
    // with the new one, both of them right.
    db::ejecutar(QStringLiteral("UPDATE empresa SET nombre = 'Bar Pepe e Hijos'"));
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("antigua.sqlite3"));
    // From here on the copy is judged by itself. The changes written into it below would otherwise
    // be refused for differing from the live data.
    nuevo_ordenador();
    EXPECT_EQ(frase_de([&] { copias::validar(copia); }), QString()) << "renamed after two records";

    // Invoice 1 as the release before wrote it: a net line of 1,00455 at 10 % gave a base of 1,00
    // and a tax of 0,10, where its amount (1,11) would give 1,01 and 0,10. Its record goes, as the
    // release before wrote none for it here.
    escribir_en(copia, "UPDATE lineas_factura SET cantidad = 1, pvpunitario = 1.00455, pvptotal = 1.00455, "
                       "importe = NULL WHERE idfactura = 1; "
                       "UPDATE facturas SET neto = 1.0, totaliva = 0.1, total = 1.1 WHERE idfactura = 1; "
                       "DELETE FROM vf_registro");
    struct Caso {
        const char* que;
        const char* sql;
        QString frase;
    };
    // The net line of 1.00455 with 10 % added is 1.105005, which rounds to 1.11. That amount is
    // accepted though the invoice total says 1.10, but 1.12 comes from neither figure. The cases
    // write to the same copy one after another, each replacing the amount left by the one before.
    const Caso casos[] = {
        {"no line amount", "", QString()},
        {"filled in with what its net figures give", "UPDATE lineas_factura SET importe = 1.11 WHERE idfactura = 1",
         QString()},
        {"filled in with another amount", "UPDATE lineas_factura SET importe = 1.12 WHERE idfactura = 1",
         QStringLiteral("Esta copia no es fiable: las líneas de la factura F2025S1 no suman lo que dice la factura")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        escribir_en(copia, c.sql);
        EXPECT_EQ(frase_de([&] { copias::validar(copia); }), c.frase);
    }
}

// A copy validated is restored without a second check only while the live data stays as it was.
TEST_F(Fiscal, UnaVentaTrasValidarObligaAComprobarDeNuevo) {
    cobrar(1);
    // The same brought copy is used for the check and for the restore, which is what allows the
    // second check to be skipped.
    const copias::Traida traida = copias::traer(copia_valida(QStringLiteral("validada.sqlite3")));
    EXPECT_EQ(copias::validar(traida).facturas, 1);
    // This sale is not in the copy. Relying on the check already made would lose the invoice, so
    // the restore has to look again and refuse.
    cobrar(1);
    EXPECT_TRUE(frase_de([&] { copias::restaurar(traida); }).startsWith(QStringLiteral("Esta copia es anterior a 1 factura")));
    EXPECT_EQ(filas("facturas"), 2);
}

// --- leftovers ----------------------------------------------------------------------------------

TEST_F(Restaurar, LasCopiasDeSeguridadSeQuedanEnSuLimite) {
    // Ages are counted from this date, which makes the March copies recent.
    fijar_hora(QStringLiteral("2025-03-20 12:00:00"));
    ASSERT_TRUE(QDir().mkpath(seguridad()));
    // In the list below the three of March and the seven from 09:08 to 09:02 of 1 February make up
    // the ten newest. The three earlier ones of that day go, as a newer one of the day is kept. Of
    // the two of 20 January the one ending in "-2" counts as newer and stays. Names without a date
    // in this form are not touched.
    auto nombre = [](const char* instante) { return QStringLiteral("antes-de-restaurar-%1.sqlite3").arg(instante); };
    // Newest first: the last days, the ten newest, the newest of each older day.
    const std::vector<std::pair<QString, bool>> hay = {
        {nombre("2025-03-15-100000"), true},   {nombre("2025-03-14-090000"), true},
        {nombre("2025-03-14-080000"), true},   {nombre("2025-02-01-090800"), true},
        {nombre("2025-02-01-090700"), true},   {nombre("2025-02-01-090600"), true},
        {nombre("2025-02-01-090500"), true},   {nombre("2025-02-01-090400"), true},
        {nombre("2025-02-01-090300"), true},   {nombre("2025-02-01-090200"), true},
        {nombre("2025-02-01-090100"), false},  {nombre("2025-02-01-090000-2"), false},
        {nombre("2025-02-01-090000"), false},  {nombre("2025-01-20-100000-2"), true},
        {nombre("2025-01-20-100000"), false},  {nombre("2025-01-15-100000"), true},
        {QStringLiteral("antes-de-restaurar-mia.sqlite3"), true}, {QStringLiteral("notas.txt"), true},
    };
    for (const auto& [n, queda] : hay) {
        // The files are empty and made at nearly the same moment, so age has to come from the
        // name.
        QFile f(seguridad() + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    copias::limpiar_restos();
    for (const auto& [n, queda] : hay) EXPECT_EQ(QFileInfo::exists(seguridad() + "/" + n), queda) << n.toStdString();
}

#ifndef _WIN32  // a process killed half-way
TEST_F(Restaurar, UnaRestauracionMatadaNoDejaRestos) {
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("grande.sqlite3"));
    // Megabytes, so that the restore takes long enough to be caught at each step.
    escribir_en(copia, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                       "INSERT INTO ajustes (clave, valor) SELECT 'relleno' || i, hex(randomblob(2000)) FROM n");
    const QString datos = ruta(QStringLiteral("datos"));
    // The moments the restore is killed at, each seen from outside.
    const std::vector<std::pair<const char*, std::function<bool()>>> momentos = {
        {"its work folder made", [&] { return !restos().isEmpty(); }},
        {"the safety copy begun", [&] { return !QDir(seguridad()).entryList(QDir::Files).isEmpty(); }},
        {"the copy readied",
         [&] {
             // The size has to be above zero: the file may exist before anything has been written
             // to it.
             for (const QString& o : restos())
                 if (QFileInfo(datos + "/" + o + "/restaurada.sqlite3").size() > 0) return true;
             return false;
         }},
    };
    for (const auto& [que, visto] : momentos) {
        SCOPED_TRACE(que);
        // A safety copy left by the round before would make the second moment seem reached at
        // once, and would spoil the count of at most one at the end.
        QDir(seguridad()).removeRecursively();
        // An open SQLite connection must not be carried across a fork, so the parent closes its
        // own and the child opens another.
        db::cerrar();
        const pid_t hijo = fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            try {
                db::abrir();
                copias::restaurar(copia);
            } catch (...) {
                // _exit ends the child at once, without running the exit handlers and clean-up it
                // inherited from the test program.
                _exit(1);
            }
            _exit(0);
        }
        int estado = 0;
        bool acabado = false;
        // Polls until the moment is seen or a minute has passed. The child may also finish before
        // that, which waitpid with WNOHANG reports without blocking.
        for (const auto limite = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < limite && !visto();) {
            if (waitpid(hijo, &estado, WNOHANG) == hijo) {
                acabado = true;
                break;
            }
            std::this_thread::yield();
        }
        // A child that has finished was already collected in the loop, so its id must not be
        // signalled or waited for again.
        if (!acabado) {
            kill(hijo, SIGKILL);
            // Waits until the process is really gone before its database is opened here.
            ASSERT_EQ(waitpid(hijo, &estado, 0), hijo);
        }

        // Whatever the moment: the next start finds the data whole and takes the leftovers away.
        db::abrir();
        copias::limpiar_restos();
        EXPECT_TRUE(restos().isEmpty());
        EXPECT_EQ((*db::uno(QStringLiteral("PRAGMA integrity_check")))[0].texto(), "ok");
        // Copy and live data have the same two sales, so the number is right whether or not the
        // restore had taken effect when it was cut short.
        EXPECT_EQ(filas("facturas"), 2);
        EXPECT_LE(QDir(seguridad()).entryList(QDir::Files).size(), 1);
    }
    // And the restore goes through afterwards, leaving nothing behind.
    copias::restaurar(copia);
    // The filler rows exist only in the copy, so finding all 2000 shows that it was restored in
    // full.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM ajustes WHERE clave LIKE 'relleno%'"), 2000);
    EXPECT_TRUE(restos().isEmpty());
}
#endif

TEST_F(Restaurar, LaSiguienteRestauracionQuitaLosRestosAjenosYNoLosSuyos) {
    cobrar(1);
    const QString copia = copia_valida(QStringLiteral("copia.sqlite3"));
    // What a killed restore left: its work folder with a database in it.
    const QString resto = ruta(QStringLiteral("datos/obra-AbC123"));
    ASSERT_TRUE(QDir().mkpath(resto));
    escribir_en(resto + "/restaurada.sqlite3", "CREATE TABLE t (x)");
    // Bringing a copy in is already enough to clear the folder of the killed restore, while the
    // folder it makes for itself has to stay.
    const copias::Traida traida = copias::traer(copia);
    EXPECT_FALSE(QFileInfo::exists(resto));
    ASSERT_EQ(restos().size(), 1) << "the copy brought keeps its own folder";
    copias::restaurar(traida);
    // "traida" is still in scope, so the file it points to must outlive the restore.
    EXPECT_TRUE(QFileInfo::exists(traida.local)) << "a copy still held lost its folder";
}

}  // namespace
}  // namespace tpv::pruebas
