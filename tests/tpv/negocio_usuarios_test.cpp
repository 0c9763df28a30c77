// PIN rule, PIN hashes, sign-in with lock-out and the sign-in list.

#include "tpv/base.h"
#include "tpv/negocio.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <sqlite3.h>

namespace tpv::pruebas {
namespace {

using negocio::identificar;


// Covers signing in: which PINs are acceptable, how they are hashed and compared, how repeated
// failures lock a nick, and what the sign-in list shows. identificar() ties it together: it
// normalises the nick, looks at the recent failures, compares the PIN with the stored hash and
// returns an Operador with the roles. The lock-out depends on time, so those tests set the clock
// themselves. The three sentences below are compared in full, since the person at the till reads
// them as they are.
const QString PIN_MAL = "El PIN debe tener de 4 a 6 números";
const QString INCORRECTO = "Usuario o PIN incorrecto";
const QString BLOQUEADO = "Demasiados intentos fallidos: espera unos minutos";

// Inserts the row as given, without going through crear_empleado(), so a test can store a missing,
// empty or corrupt hash. pin_largo is left unset, which is how a sign-in gets the chance to fill
// it in.
void usuario(const QString& nick, const QString& nombre, const std::optional<QString>& pin_hash, int admin = 0,
             int encargado = 0, int activo = 1) {
    db::ejecutar("INSERT INTO usuarios (nick, nombre, admin, encargado, pin_hash, activo) VALUES (?, ?, ?, ?, ?, ?)",
                 {nick, nombre, admin, encargado, pin_hash, activo});
}

TEST(NegocioPin, ReglaDeCuatroASeisCifras) {
    const std::pair<QString, bool> casos[] = {
        {"0000", true},    {"123456", true},   {"١٢٣٤", true},    // Arabic-Indic digits
        {"１２３４", true}, {"𝟏𝟐𝟑𝟒𝟓", true},  // full-width; mathematical digits beyond U+FFFF count once each
        {"123", false},    {"1234567", false}, {"", false},       {" 1234", false}, {"12 34", false},
        {"12a4", false},   {"-1234", false},   {"1234\n", false}, {"²234", false},   {"½234", false},
    };
    // For an accepted PIN the expected sentence is empty, which is what frase_de gives when
    // nothing is refused.
    for (const auto& [pin, valido] : casos)
        EXPECT_EQ(frase_de([&] { negocio::_comprobar_pin(pin); }), valido ? QString() : PIN_MAL) << pin.toStdString();
}

// A known scrypt answer, for N=16384, r=8 and p=1, ties the code to those costs. Changing them
// would still pass a test that hashes and compares with the same code, but every PIN already
// stored would stop matching.
TEST(NegocioPin, VectorDelRfc7914) {
    const QString sal = "536f6469756d43686c6f72696465";  // "SodiumChloride"
    const QString clave = "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9"
                          "af9e61e85dc0d651e40dfcf017b45575887";
    EXPECT_TRUE(negocio::_pin_correcto(sal + "$" + clave, "pleaseletmein"));
    EXPECT_FALSE(negocio::_pin_correcto(sal + "$" + clave, "pleaseletmeim"));
    EXPECT_FALSE(negocio::_pin_correcto(sal + "$" + clave.toUpper(), "pleaseletmein"));  // only lower case matches
    EXPECT_FALSE(negocio::_pin_correcto(sal + "$" + clave + "0", "pleaseletmein"));
}

TEST(NegocioPin, CadaResumenLlevaSalNueva) {
    const QString a = negocio::_hash("1234");
    const QString b = negocio::_hash("1234");
    // The stored form is salt$key in lower-case hexadecimal: 32 digits for 16 bytes of salt and
    // 128 for a 64-byte key. _pin_correcto() takes the salt back from this text, so the same PIN
    // can give two different hashes and match both.
    static const QRegularExpression forma("^[0-9a-f]{32}\\$[0-9a-f]{128}$");
    EXPECT_TRUE(forma.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(forma.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
    EXPECT_NE(a.left(32), b.left(32));
    EXPECT_TRUE(negocio::_pin_correcto(a, "1234"));
    EXPECT_TRUE(negocio::_pin_correcto(b, "1234"));
    EXPECT_FALSE(negocio::_pin_correcto(a, "4321"));
}

// Without a hash, or without the "$", the answer is simply false. Once there is a separator the
// parts must be readable: a salt with an odd number of digits, a salt that is not hexadecimal or a
// key with non-ASCII text throws instead.
TEST(NegocioPin, GuardadosQueNoSonResumen) {
    EXPECT_FALSE(negocio::_pin_correcto(std::nullopt, "1234"));
    EXPECT_FALSE(negocio::_pin_correcto(QString(), "1234"));
    EXPECT_FALSE(negocio::_pin_correcto(QString("sin-separador"), "1234"));
    // Corrupt stored hashes are a fault of the data, not a wrong PIN.
    for (const QString& corrupto : {QString("abc$00"), QString("zz$00"), QString("00$é0")})
        EXPECT_THROW(negocio::_pin_correcto(corrupto, "1234"), std::runtime_error) << corrupto.toStdString();
}

class NegocioIdentificar : public ConBaseDeDatos {};

TEST_F(NegocioIdentificar, ElDuenoEntraConSuNickEnMayusculasYGuardaElLargo) {
    usuario("admin", "Marta", negocio::_hash("123456"), 1);
    // The nick is trimmed and lower-cased before the lookup, so "  ADMIN " finds "admin".
    const negocio::Operador op = identificar("  ADMIN ", "123456");
    EXPECT_EQ(op.usuario, "admin");
    EXPECT_EQ(op.nombre, "Marta");
    EXPECT_TRUE(op.admin);
    EXPECT_TRUE(op.dueno);
    EXPECT_FALSE(op.codagente);
    // The row was inserted without a length. A successful sign-in is a moment when the PIN is
    // known in clear, so it records the 6 digits then.
    EXPECT_EQ(db::uno("SELECT pin_largo FROM usuarios")->operator[](0).entero(), 6);
    // This SQLite counter covers all rows changed since the connection was opened, so an equal
    // value after the second sign-in proves that no row was written.
    const int cambios = sqlite3_total_changes(db::con());
    identificar("admin", "123456");
    EXPECT_EQ(sqlite3_total_changes(db::con()), cambios);  // the length is already right: no write
}

TEST_F(NegocioIdentificar, UnResumenCorruptoEsUnFalloDeLosDatosYNoCuenta) {
    usuario("emp-rota", "Rota", QString("zz$00"));
    // More attempts than the lock-out allows: none is counted, none is refused with a sentence.
    for (int i = 0; i <= negocio::INTENTOS_MAX; ++i) {
        // TpvError carries a sentence for the user, so catching it first makes the test fail; any
        // other runtime_error is the expected data fault. The loop makes one attempt more than the
        // limit: had the earlier ones counted, the last would end in the lock-out sentence.
        try {
            identificar("emp-rota", "1234");
            ADD_FAILURE() << "aceptado";
        } catch (const TpvError& e) {
            ADD_FAILURE() << e.what();
        } catch (const std::runtime_error&) {
        }
    }
}

TEST_F(NegocioIdentificar, CincoFallosBloqueanHastaQueElMasViejoSaleDeLaVentana) {
    usuario("emp-lola", "Lola", negocio::_hash("2468"));
    for (int i = 0; i < negocio::INTENTOS_MAX; ++i) {
        // One failure per second from 10:00:00, so each leaves the 900-second window at its own
        // moment. At 10:14:59 the first is 899 seconds old and all five count; at 10:15:00 it
        // drops out, four remain and the nick may try again.
        fijar_hora(QString("2025-03-01 10:00:0%1").arg(i));
        EXPECT_EQ(frase_de([] { identificar("emp-lola", "1111"); }), INCORRECTO);
    }
    fijar_hora("2025-03-01 10:14:59");
    EXPECT_EQ(frase_de([] { identificar("emp-lola", "2468"); }), BLOQUEADO);  // even the right PIN
    // Failures are kept under the normalised nick, so changing case or adding spaces does not
    // avoid the lock.
    EXPECT_EQ(frase_de([] { identificar(" EMP-LOLA", "2468"); }), BLOQUEADO);
    fijar_hora("2025-03-01 10:15:00");  // 900 s after the first failure
    EXPECT_EQ(identificar("emp-lola", "2468").usuario, "emp-lola");
    // Success forgot the four failures still in the window: one more does not lock.
    EXPECT_EQ(frase_de([] { identificar("emp-lola", "1111"); }), INCORRECTO);
    EXPECT_EQ(identificar("emp-lola", "2468").nombre, "Lola");
}

// A deactivated user, a user without a PIN and an unknown nick all get the same sentence as a
// wrong PIN, so the answer does not reveal which nicks exist. Unknown nicks are counted and locked
// as well.
TEST_F(NegocioIdentificar, TodoFalloDaLaMismaFraseYCuenta) {
    fijar_hora("2025-03-01 10:00:00");
    usuario("emp-baja", "Baja", negocio::_hash("1234"), 0, 0, 0);
    usuario("emp-sinpin", "Sin PIN", std::nullopt);
    EXPECT_EQ(frase_de([] { identificar("emp-baja", "1234"); }), INCORRECTO);  // deactivated, right PIN
    EXPECT_EQ(frase_de([] { identificar("emp-sinpin", ""); }), INCORRECTO);
    for (int i = 0; i < negocio::INTENTOS_MAX; ++i)
        EXPECT_EQ(frase_de([] { identificar("nadie", "1234"); }), INCORRECTO);
    EXPECT_EQ(frase_de([] { identificar("nadie", "1234"); }), BLOQUEADO);
    EXPECT_EQ(frase_de([] { identificar("otro", "1234"); }), INCORRECTO);  // other nicks are not affected
}

TEST_F(NegocioIdentificar, FallosViejosSeOlvidan) {
    fijar_hora("2025-03-01 09:00:00");
    // Four failures an hour old must no longer count. If they did, the first attempt at 10:00
    // would be the fifth and the second would already be locked; instead five recent ones are
    // answered normally and the sixth is locked.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(frase_de([] { identificar("viejo", "1234"); }), INCORRECTO);
    fijar_hora("2025-03-01 10:00:00");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(frase_de([] { identificar("viejo", "1234"); }), INCORRECTO);
    EXPECT_EQ(frase_de([] { identificar("viejo", "1234"); }), INCORRECTO);  // the fifth recent one
    EXPECT_EQ(frase_de([] { identificar("viejo", "1234"); }), BLOQUEADO);
}

TEST_F(NegocioIdentificar, OperadorYPapeles) {
    db::ejecutar("INSERT INTO agentes (codagente, nombre) VALUES ('1', 'Eva'), ('2', 'Leo')");
    usuario("admin", "Dueña", std::nullopt, 1);
    db::ejecutar("INSERT INTO usuarios (nick, nombre, encargado, codagente) VALUES ('emp-eva', 'Eva', 1, '1'), "
                 "('emp-leo', 'Leo', 0, '2')");
    // Builds the Operador straight from the stored row, without a PIN or a sign-in, so just the
    // mapping of columns to roles is tested.
    const auto op = [](const char* nick) {
        return negocio::_operador(*db::uno("SELECT * FROM usuarios WHERE nick = ?", {nick}));
    };
    const negocio::Operador dueno = op("admin"), encargada = op("emp-eva"), empleado = op("emp-leo");
    // admin is true for the owner and for an encargado, dueno for the owner alone. Code that must
    // be limited to the owner has to look at dueno, since es_admin() also accepts an encargado.
    EXPECT_TRUE(dueno.admin && dueno.dueno);
    EXPECT_TRUE(encargada.admin);
    EXPECT_FALSE(encargada.dueno);
    EXPECT_EQ(encargada.codagente, "1");
    EXPECT_FALSE(empleado.admin || empleado.dueno);
    EXPECT_TRUE(negocio::es_admin(encargada));
    EXPECT_FALSE(negocio::es_admin(empleado));
    EXPECT_FALSE(negocio::es_admin(std::nullopt));
    EXPECT_FALSE(negocio::es_admin(negocio::Operador{}));
}

TEST_F(NegocioIdentificar, ListaDeEntradaAdministradoresPrimeroYPorNombreEnMinusculas) {
    // For this list a hash just has to be non-empty to count as a PIN; "a$b" is never compared, so
    // no scrypt is run.
    usuario("n1", "ana", "a$b");
    usuario("n2", "Zoe", "a$b", 1);
    usuario("n3", "Álvaro", "a$b");
    usuario("n4", "Ana", std::nullopt);
    usuario("n5", "bea", "a$b", 0, 1);
    usuario("n6", "Aarón", "a$b", 0, 0, 0);  // deactivated: not listed
    usuario("n7", "zeta", "");
    db::ejecutar("UPDATE usuarios SET pin_largo = 4 WHERE nick = 'n1'");
    QStringList nombres;
    for (const auto& u : negocio::usuarios_tpv()) nombres << u.nombre;
    // An encargado and the owner form one first group: "bea" comes before "Zoe" although Zoe is
    // the owner. Names are compared in lower case, which puts "Zoe" after "bea" and the two Anas
    // together, and "Álvaro" ends up after "zeta" because its first letter lies outside ASCII.
    EXPECT_EQ(nombres, (QStringList{"bea", "Zoe", "ana", "Ana", "zeta", "Álvaro"}));
    const auto lista = negocio::usuarios_tpv();
    EXPECT_TRUE(lista[2].pin);
    EXPECT_EQ(lista[2].pin_largo, 4);
    EXPECT_FALSE(lista[3].pin);
    EXPECT_FALSE(lista[3].pin_largo);
    EXPECT_FALSE(lista[4].pin);  // an empty hash is no PIN
}

// An unknown nick comes back as itself, so a record still shows who acted. nombre_agente()
// differs: for an unknown code it returns empty text.
TEST_F(NegocioIdentificar, NombreDe) {
    usuario("emp-ida", "Ida", std::nullopt, 0, 0, 0);
    EXPECT_EQ(negocio::nombre_de(QString("emp-ida")), "Ida");  // deactivated users keep their name
    EXPECT_EQ(negocio::nombre_de(QString("nadie")), "nadie");
    EXPECT_EQ(negocio::nombre_de(QString()), "");
    EXPECT_EQ(negocio::nombre_de(std::nullopt), "");
}

}  // namespace
}  // namespace tpv::pruebas
