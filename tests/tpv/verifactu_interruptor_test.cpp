// Switching VeriFactu on and off and choosing its environment: the requirements, the refusals
// that write nothing, and the audit entries naming the operator. Also bringing the sender forward.
#include "ventas_fixture.h"

#include "tpv/verifactu.h"

#include <algorithm>
#include <functional>

using namespace tpv;
using tpv::pruebas::frase_de;

namespace {

class Interruptor : public pruebas::ConVentas {
protected:
    // The base fixture runs first, since the settings below are laid over the database it
    // prepares. A test that wants a requirement missing starts from this complete state and takes
    // something away.
    void SetUp() override {
        ConVentas::SetUp();
        // Every requirement met: the business record of the fixture, the simulator standing in
        // for the certificate, the producer.
        db::ajustar(QStringLiteral("vf_sim"), "https://127.0.0.1:9/sim");
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        // The last digit is the control digit: for 9999999 the doubled odd places give 36 and the
        // even ones 27, and 63 needs 7 to reach 70. A made-up NIF without the right digit would
        // leave the producer requirement unmet.
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
    }
    // The audit log, oldest first, one "nick · nombre · accion · detalle" a line.
    static QStringList entradas() {
        // The order by id makes back() the newest entry. A NULL nick or name comes out as empty
        // text here, so a test that cares about the difference has to query the column itself.
        QStringList r;
        for (const db::Fila& e : db::todos("SELECT nick, nombre, accion, detalle FROM tpv_registro ORDER BY id"))
            r << QStringList{e[0].texto(), e[1].texto(), e[2].texto(), e[3].texto()}.join(QStringLiteral(" · "));
        return r;
    }
    // Looks for the row and not its value, so a setting stored as false still counts as written.
    static bool guardado(const char* clave) {
        return db::uno("SELECT 1 FROM ajustes WHERE clave = ?", {QString::fromLatin1(clave)}).has_value();
    }
};

// These three sentences are compared whole with the refusal, so a change of wording, even of a
// full stop, has to be made here too.
const QString FALTA_NEGOCIO = QStringLiteral("Falta: Datos del negocio (NIF, nombre y dirección). Ponlos en "
                                             "Configuración → Datos del negocio.");
const QString FALTA_CERTIFICADO = QStringLiteral("Falta: Certificado digital del negocio. Súbelo aquí abajo (.p12 o "
                                                 ".pfx de la FNMT o de tu gestoría).");
const QString FALTA_FABRICANTE =
    QStringLiteral("Falta: Sistema dado de alta por el fabricante. Indica abajo los datos del fabricante.");

TEST_F(Interruptor, CadaRequisitoQueFaltaRechazaSinEscribirNada) {
    // One broken requirement: quitar damages the complete state, frase is the refusal expected,
    // and que labels the failure messages, as all the cases share the same assertions.
    struct Caso {
        const char* que;
        std::function<void()> quitar;
        QString frase;
    };
    // The bad NIFs differ from good ones only in the control digit: 1234567 needs a 4, so
    // B12345678 is refused where B12345674 passes, and B99999999 fails where B99999997 passes. The
    // address of two blanks shows that blank text counts as missing.
    const Caso casos[] = {
        {"sin dirección", [] { db::ejecutar("UPDATE empresa SET direccion = '  '"); }, FALTA_NEGOCIO},
        {"NIF con la letra de control mal", [] { db::ejecutar("UPDATE empresa SET cifnif = 'B12345678'"); },
         FALTA_NEGOCIO},
        {"sin negocio", [] { db::ejecutar("DELETE FROM empresa"); }, FALTA_NEGOCIO},
        {"sin certificado ni simulador", [] { db::ejecutar("DELETE FROM ajustes WHERE clave = 'vf_sim'"); },
         FALTA_CERTIFICADO},
        // The simulator stands in for the agency's test environment only.
        {"simulador en producción", [] { db::ajustar(QStringLiteral("vf_modo"), "produccion"); }, FALTA_CERTIFICADO},
        {"sin fabricante", [] { db::ejecutar("DELETE FROM ajustes WHERE clave LIKE 'vf_fabricante%'"); },
         FALTA_FABRICANTE},
        {"NIF del fabricante que no vale", [] { db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999999"); },
         FALTA_FABRICANTE},
        // The first one missing is named, whatever else is missing.
        {"todo falta",
         [] {
             db::ejecutar("DELETE FROM empresa");
             db::ejecutar("DELETE FROM ajustes WHERE clave LIKE 'vf_%'");
         },
         FALTA_NEGOCIO},
    };
    for (const Caso& c : casos) {
        // Everything a case may have damaged is put back before the next one. The mode matters
        // most: if production stayed set, the simulator would no longer count and the producer
        // cases would be refused for the certificate instead.
        db::ejecutar("DELETE FROM ajustes WHERE clave = 'vf_modo'");
        db::ejecutar("DELETE FROM empresa");
        db::ejecutar("INSERT INTO empresa (id, nombre, cifnif, direccion) VALUES (1, 'Bar Pepe', 'B12345674', "
                     "'Calle Mayor 1')");
        db::ajustar(QStringLiteral("vf_sim"), "https://127.0.0.1:9/sim");
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
        c.quitar();
        EXPECT_EQ(frase_de([] { verifactu::activar(admin()); }), c.frase) << c.que;
        EXPECT_FALSE(verifactu::activo()) << c.que;
        // The setting must be absent, not merely false, which activo() alone could not tell apart.
        EXPECT_FALSE(guardado("vf_activo")) << c.que;
        // The log is not emptied between cases, so an entry written by one refusal would also fail
        // the cases after it.
        EXPECT_TRUE(entradas().empty()) << c.que;
        // Adds one for each unmet requirement. The bound is "at least one" because the last case
        // breaks several at once.
        int sin_cumplir = 0;
        for (const verifactu::Requisito& q : verifactu::requisitos()) sin_cumplir += !q.ok;
        EXPECT_GE(sin_cumplir, 1) << c.que;
    }
}

TEST_F(Interruptor, EncenderYApagarDejanSuEntradaConElOperador) {
    for (const verifactu::Requisito& q : verifactu::requisitos()) EXPECT_TRUE(q.ok) << q.texto.toStdString();
    verifactu::activar(admin());
    EXPECT_TRUE(verifactu::activo());
    verifactu::activar(admin());  // already on: no second entry
    verifactu::desactivar(empleado());
    EXPECT_FALSE(verifactu::activo());
    // Already off, so this adds nothing either: four calls leave the two entries compared below.
    verifactu::desactivar(empleado());

    EXPECT_EQ(entradas(), QStringList({"ana · Ana · verifactu-activar · Modo pruebas",
                                       "luis · Luis · verifactu-desactivar · Sin envíos a Hacienda"}));

    // The log view names both actions.
    const auto& acciones = negocio::ACCIONES();
    // Codes are looked up as the first member of each pair. The mode code is checked here too,
    // although this test never writes an entry with it.
    for (const char* codigo : {"verifactu-activar", "verifactu-desactivar", "verifactu-modo"})
        EXPECT_TRUE(std::any_of(acciones.begin(), acciones.end(), [&](const auto& a) { return a.first == codigo; }))
            << codigo;

    // Once on, losing a requirement does not switch it off; switching off needs no requirement.
    verifactu::activar(std::nullopt);
    // Removing the business would make activar refuse, as the test above shows, yet it must not
    // affect a switch that is already on.
    db::ejecutar("DELETE FROM empresa");
    EXPECT_TRUE(verifactu::activo());
    verifactu::desactivar(std::nullopt);
    EXPECT_FALSE(verifactu::activo());
    EXPECT_EQ(entradas().back(), QStringLiteral(" ·  · verifactu-desactivar · Sin envíos a Hacienda"));
    // The joined text above reads the same for NULL and for an empty string. With no operator the
    // nick has to be NULL.
    EXPECT_TRUE(db::uno("SELECT nick FROM tpv_registro ORDER BY id DESC")->operator[](0).nulo());
}

TEST_F(Interruptor, ElModoSeGuardaYSuCambioQuedaAnotado) {
    // Nothing has been stored yet, and the first entry still says "De pruebas": the test
    // environment is the default. The change is accepted with VeriFactu off and only the simulator
    // configured, although activating in production would then be refused.
    verifactu::cambiar_modo(QStringLiteral("produccion"), admin());
    EXPECT_EQ(verifactu::modo(), QStringLiteral("produccion"));
    verifactu::cambiar_modo(QStringLiteral("produccion"), admin());  // no change, no entry
    verifactu::cambiar_modo(QStringLiteral("pruebas"), empleado());
    EXPECT_EQ(verifactu::modo(), QStringLiteral("pruebas"));
    // Checks the stored setting itself besides what modo() reports.
    EXPECT_EQ(db::ajuste(QStringLiteral("vf_modo")), "pruebas");

    const QStringList anotadas = {"ana · Ana · verifactu-modo · De pruebas a producción",
                                  "luis · Luis · verifactu-modo · De producción a pruebas"};
    EXPECT_EQ(entradas(), anotadas);

    // The value must match exactly: a capital letter, a trailing blank, empty text and an unknown
    // word are all refused with the same sentence.
    for (const char* otro : {"Produccion", "produccion ", "", "real"})
        EXPECT_EQ(frase_de([&] { verifactu::cambiar_modo(QString::fromUtf8(otro), admin()); }),
                  QStringLiteral("Elige el modo: pruebas o producción"))
            << otro;
    EXPECT_EQ(db::ajuste(QStringLiteral("vf_modo")), "pruebas");
    // The refusals above left both the mode and the log as they were.
    EXPECT_EQ(entradas(), anotadas);
}

TEST_F(Interruptor, AdelantarElEnvioGuardaElRestoDeSuEstado) {
    verifactu::adelantar_envio();
    // With no earlier state, one is created that holds just the next sending time, set to 0.
    EXPECT_EQ(db::ajuste(QStringLiteral("vf_envio")), util::Json({{"proximo_envio", 0}}));
    db::ajustar(QStringLiteral("vf_envio"),
                util::Json{{"ultimo_error", "Sin conexión"}, {"ultimo_envio", 1000}, {"proximo_envio", 99999999999.0}});
    // Only proximo_envio goes from 99999999999 to 0. The last error and the last sending time must
    // survive, so the state cannot simply be overwritten.
    verifactu::adelantar_envio();
    EXPECT_EQ(db::ajuste(QStringLiteral("vf_envio")),
              util::Json({{"ultimo_error", "Sin conexión"}, {"ultimo_envio", 1000}, {"proximo_envio", 0}}));
    // A state of another shape is no state.
    db::ajustar(QStringLiteral("vf_envio"), "roto");
    // The stored value is a string and not an object, so there are no keys to keep and it is
    // replaced entirely.
    verifactu::adelantar_envio();
    EXPECT_EQ(db::ajuste(QStringLiteral("vf_envio")), util::Json({{"proximo_envio", 0}}));
}

}  // namespace
