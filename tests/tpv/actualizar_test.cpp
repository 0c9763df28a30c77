/*
 * Checks updating from the signed manifest to the swapped AppImage. The first tests call the
 * signature, canonical form, base64 and version functions directly, without a server. `Actualizar`
 * then publishes a manifest and an installer on the local repository. `comprobar` turns the
 * manifest into an `Info`, and `descargar` turns an `Info` into a file whose SHA-256 has been
 * compared. `InstalarVersion` hands such a file to `instalar`, which finds its target through the
 * APPIMAGE variable, so that fixture saves and restores it. Refusals meant for the user are
 * compared by their whole sentence, other errors by exception type.
 */
#include "actualizar_fixture.h"

#include "tpv/actualizar.h"
#include "tpv/db.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace tpv;
using tpv::pruebas::ConRepositorio;
using tpv::pruebas::frase_de;
using J = nlohmann::ordered_json;

namespace {

// The three refusals are kept apart: a manifest that cannot be parsed, one that parses but whose
// signature does not verify, and an installer whose SHA-256 differs from the signed one.
const QString ILEGIBLE = QStringLiteral("El aviso de actualización no se puede leer");
const QString SIN_FIRMA = QStringLiteral("El aviso de actualización no tiene la firma del fabricante: no se instala");
const QString NO_COINCIDE = QStringLiteral("La descarga no coincide con la versión firmada: no se instala");

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// --- signature ----------------------------------------------------------------------------

struct Vector {
    const char* secreta;
    const char* publica;
    const char* mensaje;
    const char* firma;
};
// The first three test vectors of Ed25519's definition (RFC 8032, section 7.1).
const Vector RFC8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
     "5141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb0"
     "0d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc0"
     "27beceea1ec40a"},
};

TEST(FirmaManifiesto, VectoresDeEd25519YUnByteCambiado) {
    // `verificar_firma` takes message and signature as raw bytes but the key as base64 text, so
    // the hex vectors are converted differently.
    for (const Vector& v : RFC8032) {
        const QString clave = QString::fromLatin1(hex(v.publica).toBase64());
        const QByteArray mensaje = hex(v.mensaje), firma = hex(v.firma);
        EXPECT_TRUE(actualizar::verificar_firma(mensaje, firma, clave)) << v.firma;

        QByteArray otra_firma = firma;
        // Flips the lowest bit of byte 10, so the length stays 64 and the refusal has to come from
        // the verification itself.
        otra_firma[10] = static_cast<char>(otra_firma[10] ^ 0x01);
        EXPECT_FALSE(actualizar::verificar_firma(mensaje, otra_firma, clave));
        EXPECT_FALSE(actualizar::verificar_firma(mensaje + "x", firma, clave));
        // An empty message has no byte 0 to flip.
        if (!mensaje.isEmpty()) {
            QByteArray otro = mensaje;
            otro[0] = static_cast<char>(otro[0] ^ 0x80);
            EXPECT_FALSE(actualizar::verificar_firma(otro, firma, clave));
        }
        // Wrong lengths and malformed keys are a plain "no", never an exception.
        EXPECT_FALSE(actualizar::verificar_firma(mensaje, firma.left(63), clave));
        // A signature is 64 bytes, so 63 above and 65 here sit on both sides of the right length.
        EXPECT_FALSE(actualizar::verificar_firma(mensaje, firma + '\0', clave));
        // The first 40 characters are still well-formed base64 but decode to 30 bytes instead of
        // 32, so the key's length is tested apart from its alphabet.
        EXPECT_FALSE(actualizar::verificar_firma(mensaje, firma, clave.left(40)));
        EXPECT_FALSE(actualizar::verificar_firma(mensaje, firma, QStringLiteral("no es base64!")));
        EXPECT_FALSE(actualizar::verificar_firma(mensaje, firma, QString()));
    }
}

TEST(FirmaManifiesto, LaClaveDelProgramaEsUnaClaveEd25519) {
    // Strict decoding: a stray character in the built-in key makes the result false instead of
    // being skipped.
    const auto clave = QByteArray::fromBase64Encoding(actualizar::CLAVE_PUBLICA, QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(clave);
    EXPECT_EQ(clave.decoded.size(), 32);
    // 32 bytes take 11 groups of three, the last one padded, and 11 x 4 = 44 characters.
    EXPECT_EQ(QByteArray(actualizar::CLAVE_PUBLICA).size(), 44);
}

TEST(FirmaManifiesto, ElManifiestoSeFirmaSobreLaFormaCanonica) {
    const pruebas::ClavePrueba k = pruebas::nueva_clave();
    const J datos = {{"version", "1.2.3"}, {"notas", "Más rápido"}, {"sistemas", J::object()}};
    const J m = J::parse(actualizar::firmar_manifiesto(datos, k.privada).toStdString());
    ASSERT_EQ(m.size(), 2u);
    // `ordered_json` keeps the order of the text, so this also fixes that "datos" is written
    // before "firma".
    EXPECT_EQ(m.begin().key(), "datos");
    EXPECT_EQ(m["datos"], datos);
    const QByteArray firma = QByteArray::fromBase64(QByteArray::fromStdString(m["firma"].get<std::string>()));
    // 64 signature bytes make 22 base64 groups, 22 x 4 = 88 characters.
    EXPECT_EQ(m["firma"].get<std::string>().size(), 88u);
    // The signature covers `canonico(datos)`, not the text as printed. Here the canonical order is
    // notas, sistemas, version, while the printed manifest below keeps version first.
    EXPECT_TRUE(actualizar::verificar_firma(actualizar::canonico(datos), firma, k.publica));
    // Written one member a line, one space per level, non-ASCII as itself.
    EXPECT_TRUE(actualizar::firmar_manifiesto(datos, k.privada).startsWith(
        QStringLiteral("{\n \"datos\": {\n  \"version\": \"1.2.3\",\n  \"notas\": \"Más rápido\",")));
    // A private key of the wrong length throws instead of giving a manifest with a useless
    // signature.
    EXPECT_THROW(actualizar::firmar_manifiesto(datos, QByteArray(5, 'x')), std::invalid_argument);
}

TEST(FirmaManifiesto, FormaCanonica) {
    struct Caso {
        J datos;
        std::string esperado;
    };
    // Signer and verifier must reach the same bytes, so each case fixes them exactly: members
    // sorted at each level, no blanks between tokens, arrays in their own order. In the first, "a"
    // moves before "b" and, inside it, "c" before "d", while [3,1,...] stays unsorted. In strings,
    // quotes, backslashes and control characters below 0x20 are escaped, but "/", 0x7f and
    // non-ASCII text are written as they are.
    const Caso casos[] = {
        {J::parse(R"({"b": 1, "a": {"d": [3, 1, true, false, null], "c": "x"}})"),
         R"({"a":{"c":"x","d":[3,1,true,false,null]},"b":1})"},
        // Code point order: U+FF01 sorts before U+1F600 (UTF-16 order would say otherwise).
        {J::parse(R"({"😀": 1, "！": 2, "z": 3, "é": 4, "Z": 5})"), R"({"Z":5,"z":3,"é":4,"！":2,"😀":1})"},
        {J{{"t", "a\"b\\c/d\n\r\t\b\f\x01\x1f\x7f ñ €"}}, "{\"t\":\"a\\\"b\\\\c/d\\n\\r\\t\\b\\f\\u0001\\u001f\x7f ñ €\"}"},
        {J{{"n", -42}, {"m", 0}}, R"({"m":0,"n":-42})"},
    };
    for (const Caso& c : casos) EXPECT_EQ(actualizar::canonico(c.datos).toStdString(), c.esperado) << c.datos.dump();
}

TEST(FirmaManifiesto, Base64ComoLoLeeElManifiesto) {
    struct Caso {
        const char* texto;
        std::optional<QByteArray> esperado;
    };
    // Stray ASCII characters are skipped before the groups are counted, so "QU*JD" reads as
    // "QUJD". Wrong padding, an "=" in the middle or a non-ASCII character gives `nullopt`, which
    // the caller must tell apart from an empty result.
    const Caso casos[] = {
        {"QUJD", QByteArray("ABC")},
        {"QUI=", QByteArray("AB")},
        {"QQ==", QByteArray("A")},
        {"Q U\nI=", QByteArray("AB")},  // characters outside the alphabet are skipped
        {"QU*JD", QByteArray("ABC")},
        {"", QByteArray()},
        {"QUI", std::nullopt},      // missing "=" ending
        {"QQ=", std::nullopt},
        {"QUJDR", std::nullopt},    // one more than a multiple of four
        {"QU=JD", std::nullopt},    // "=" inside
        {"QUJDñ", std::nullopt},
    };
    for (const Caso& c : casos) EXPECT_EQ(actualizar::_de_base64(c.texto), c.esperado) << c.texto;
}

TEST(VersionMayor, Comparacion) {
    struct Caso {
        const char* a;
        const char* b;
        bool mayor;
    };
    // Pieces compare as numbers, not as text: 0.10.0 beats 0.9.9 because 10 > 9, and 0.02 equals
    // 0.2. When one version is the beginning of the other, the longer is greater, so 0.2.0 beats
    // 0.2. Equal versions are not greater, or the same version would be offered again.
    const Caso casos[] = {
        {"0.2.0", "0.2.0", false}, {"0.2.1", "0.2.0", true}, {"0.2.0", "0.2.1", false}, {"0.10.0", "0.9.9", true},
        {"1.0", "0.99.99", true},  {"0.2.0", "0.2", true},   {"0.2", "0.2.0", false},   {"0.2", "0.2.0.0", false},
        {"10", "9", true},         {"0.02", "0.2", false},
    };
    for (const Caso& c : casos) EXPECT_EQ(actualizar::es_mayor(c.a, c.b), c.mayor) << c.a << " > " << c.b;
    // A piece that is missing or not a number throws, whichever side it is on, and is not read as
    // zero.
    for (const char* mala : {"0.3.beta", "1..2", "", "1.2.", "v1"}) {
        EXPECT_THROW(actualizar::es_mayor(mala, "0.1"), std::invalid_argument) << mala;
        EXPECT_THROW(actualizar::es_mayor("0.1", mala), std::invalid_argument) << mala;
    }
}

// --- check, download and installation against the local repository --------------------------

class Actualizar : public ConRepositorio {
protected:
    // The body served as the installer. `datos` and `info` compute their SHA-256 from it, so a
    // test that serves other bytes gets a mismatch.
    QByteArray instalador = "instalador de la 9.0.0";

    // Lowercase hex; the tests that need uppercase convert it themselves.
    QString sha(const QByteArray& b) const {
        unsigned char r[32];
        unsigned int n = 0;
        EVP_Digest(b.constData(), static_cast<size_t>(b.size()), r, &n, EVP_sha256(), nullptr);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(r), 32).toHex());
    }
    // The entry is filed under the name `sistema()` gives on the machine running the test, since
    // `comprobar` looks for its own system. The "asset:" address names a file of the release and
    // not a web address.
    J datos(const char* version = "9.0.0") const {
        return J{{"version", version},
                 {"notas", "Cobros más rápidos"},
                 {"sistemas", {{actualizar::sistema().toStdString(),
                                {{"url", "asset:TamisetTPV.AppImage"}, {"sha256", sha(instalador).toStdString()}}}}}};
    }
    // The order matters: the repository serves the first asset as /almacen/0 and the second as
    // /almacen/1, and the tests that replace or look up one reply rely on those paths.
    void publicar_manifiesto(const QByteArray& texto) {
        publicar({{"version.json", texto}, {"TamisetTPV.AppImage", instalador}});
    }
    // What the check would return for `datos()`, apart from the notes, so the download tests need
    // no signed manifest.
    actualizar::Info info() const {
        return {"9.0.0", "", "asset:TamisetTPV.AppImage", sha(instalador)};
    }
    // Hidden and system entries are listed too, so a partial download under a dotted name would
    // not go unnoticed.
    static QStringList ficheros(const QString& carpeta) {
        return QDir(carpeta).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

TEST_F(Actualizar, UnaVersionNuevaFirmadaSeOfrece) {
    publicar_manifiesto(manifiesto(datos()));
    const std::optional<actualizar::Info> r = actualizar::comprobar();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "9.0.0");
    EXPECT_EQ(r->notas, "Cobros más rápidos");
    // The address comes back as signed, still in its "asset:" form; it is `descargar` that
    // resolves it against the release.
    EXPECT_EQ(r->url, "asset:TamisetTPV.AppImage");
    EXPECT_EQ(r->sha256, sha(instalador));
}

// A valid new version is published all the same, so the refusal can come from nothing but the
// missing token. An exception, rather than `nullopt`, keeps "not configured" apart from "nothing
// new".
TEST_F(Actualizar, SinTokenNoSeConsultaNadaNiSeDiceQueEstaAlDia) {
    db::ajustar(QStringLiteral("descargas_token"), "");
    publicar_manifiesto(manifiesto(datos()));
    EXPECT_EQ(frase_de([] { actualizar::comprobar(); }), "Las actualizaciones no están configuradas en este TPV");
    EXPECT_TRUE(servidor->vistas().empty());
}

TEST_F(Actualizar, UnaDireccionDadaSeLeeSinToken) {
    db::ajustar(QStringLiteral("descargas_token"), "");
    // Served at a path of its own, outside the release listing, to show that a given address is
    // read directly.
    responder("/manifiesto.json", {200, "OK", manifiesto(datos()), {}});
    const auto r = actualizar::comprobar(servidor->base() + "/manifiesto.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "9.0.0");
    const auto vistas = vistas_de("/manifiesto.json");
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_FALSE(vistas[0].tiene("Authorization"));
    EXPECT_FALSE(vistas[0].tiene("Accept"));
    EXPECT_EQ(vistas[0].cabecera("User-Agent"), "TamisetTPV");

    // An address without a scheme is reported like a failed connection. Just the opening is
    // compared, because the detail in parentheses is not fixed here.
    const QString sin_esquema = frase_de([] { actualizar::comprobar(QStringLiteral("ejemplo/version.json")); });
    EXPECT_TRUE(sin_esquema.startsWith(QStringLiteral("Sin conexión con el servidor de actualizaciones ("))) << sin_esquema.toStdString();
}

TEST_F(Actualizar, ManifiestoReescritoSigueValiendoYCualquierCambioEnDatosNo) {
    const J d = datos();
    const J m = J::parse(manifiesto(d).toStdString());
    // Same data, other layout: members reordered at every level and another indentation.
    J reordenado = J::object();
    reordenado["firma"] = m["firma"];
    // Members beside "datos" are not covered by the signature, and the check accepts the manifest
    // with them.
    reordenado["otro"] = "fuera de la firma";
    reordenado["datos"] = J::object();
    // Walks the members backwards: sistemas, notas, version. Sorting in the canonical form undoes
    // this, so the old signature still verifies.
    for (auto it = d.crbegin(); it != d.crend(); ++it) reordenado["datos"][it.key()] = it.value();
    for (const QByteArray& texto : {QByteArray::fromStdString(reordenado.dump(4)), QByteArray::fromStdString(m.dump())}) {
        publicar_manifiesto(texto);
        EXPECT_TRUE(actualizar::comprobar()) << texto.constData();
    }

    // Each change touches "datos" alone and leaves the signature as it was. Adding an unknown
    // member or removing the notes must fail as surely as changing the address, because the whole
    // object is signed.
    const auto cambios = std::vector<std::function<void(J&)>>{
        [](J& x) { x["notas"] = "Cobros más rápidos."; },
        [](J& x) { x.erase("notas"); },
        [](J& x) { x["extra"] = 1; },
        [](J& x) { x["version"] = "9.0.1"; },
        [](J& x) { x["sistemas"][actualizar::sistema().toStdString()]["url"] = "https://otro/instalador"; },
    };
    for (const auto& cambiar : cambios) {
        J otro = m;
        cambiar(otro["datos"]);
        publicar_manifiesto(QByteArray::fromStdString(otro.dump(1)));
        EXPECT_EQ(frase_de([] { actualizar::comprobar(); }), SIN_FIRMA) << otro["datos"].dump();
    }
}

// A missing member, a signature that is not a string or one that is not proper base64 makes the
// manifest unreadable. A signature that decodes but does not verify counts as unsigned.
TEST_F(Actualizar, ManifiestosIlegiblesOMalFirmados) {
    const J m = J::parse(manifiesto(datos()).toStdString());
    auto con_firma = [&](const J& firma) {
        J x = m;
        x["firma"] = firma;
        return QByteArray::fromStdString(x.dump());
    };
    // 63 bytes encode to 84 characters with no padding, so the base64 is correct and it is the
    // signature's length that fails.
    const QByteArray firma_63 = QByteArray(63, 'a').toBase64();
    // Signed correctly, but with a key pair other than the one whose public half the fixture set
    // in the origin.
    const QByteArray otra_clave = actualizar::firmar_manifiesto(datos(), pruebas::nueva_clave().privada).toUtf8();
    struct Caso {
        QByteArray texto;
        QString frase;
    };
    const Caso casos[] = {
        {"no es json", ILEGIBLE},
        {"[1, 2]", ILEGIBLE},
        {R"({"firma": "QUJD"})", ILEGIBLE},
        {QByteArray::fromStdString(J{{"datos", m["datos"]}}.dump()), ILEGIBLE},
        {con_firma(12), ILEGIBLE},
        {con_firma("QUJ"), ILEGIBLE},
        {con_firma(firma_63.toStdString()), SIN_FIRMA},
        {otra_clave, SIN_FIRMA},
    };
    for (const Caso& c : casos) {
        publicar_manifiesto(c.texto);
        EXPECT_EQ(frase_de([] { actualizar::comprobar(); }), c.frase) << c.texto.constData();
    }
    // A release listing that cannot be read is an unreadable notice too.
    responder(ruta_ultima(), {200, "OK", "<html>", {}});
    EXPECT_EQ(frase_de([] { actualizar::comprobar(); }), ILEGIBLE);
    responder(ruta_ultima(), {200, "OK", R"({"assets": []})", {}});
    // A listing that reads well but lacks the manifest has a sentence of its own.
    EXPECT_EQ(frase_de([] { actualizar::comprobar(); }), "La última versión publicada no tiene version.json");
}

// Each of these is properly signed, so the check gets past the signature and answers `nullopt`
// without throwing. An equal or older version, no "sistemas", no entry for this system and an
// empty entry all mean nothing to offer.
TEST_F(Actualizar, SinNadaNuevoParaEsteSistema) {
    const std::string este = actualizar::sistema().toStdString();
    J igual = datos("0.2.0");
    J sin_sistemas = datos();
    sin_sistemas.erase("sistemas");
    J otro_sistema = datos();
    otro_sistema["sistemas"] = {{"otro", otro_sistema["sistemas"][este]}};
    J vacio = datos();
    vacio["sistemas"][este] = J::object();
    J vieja_con_pieza_rara = datos("0.3.beta");
    vieja_con_pieza_rara["sistemas"].erase(este);  // no entry: the version is never read
    for (const J& d : {igual, J(datos("0.1.9")), sin_sistemas, otro_sistema, vacio, vieja_con_pieza_rara}) {
        publicar_manifiesto(manifiesto(d));
        EXPECT_EQ(actualizar::comprobar(), std::nullopt) << d.dump();
    }
}

// Here the signature is right and the contents are not. These errors leave as ordinary exceptions
// without a sentence for the user, which is the case that ends the background thread without
// calling back.
TEST_F(Actualizar, DatosFirmadosMalFormadosDanSuPropioError) {
    const std::string este = actualizar::sistema().toStdString();
    J sin_version = datos();
    sin_version.erase("version");
    J sin_sha = datos();
    sin_sha["sistemas"][este].erase("sha256");
    publicar_manifiesto(manifiesto(datos("0.3.beta")));
    EXPECT_THROW(actualizar::comprobar(), std::invalid_argument);
    for (const J& d : {sin_version, sin_sha}) {
        publicar_manifiesto(manifiesto(d));
        EXPECT_THROW(actualizar::comprobar(), nlohmann::json::exception) << d.dump();
    }
}

TEST_F(Actualizar, ElShaSeDevuelveTalCualYLasNotasPuedenFaltar) {
    J d = datos();
    d.erase("notas");
    // The check does not normalise the digest; `descargar` has to accept both cases, as the
    // download test shows.
    d["sistemas"][actualizar::sistema().toStdString()]["sha256"] = sha(instalador).toUpper().toStdString();
    publicar_manifiesto(manifiesto(d));
    const auto r = actualizar::comprobar();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->notas, "");
    EXPECT_EQ(r->sha256, sha(instalador).toUpper());
}

// The background check reports on its own thread "actualizar".
TEST_F(Actualizar, ComprobacionEnSegundoPlano) {
    // Filled by the updater's thread and polled by the test, hence the mutex around the list.
    struct Resultado {
        std::mutex m;
        std::vector<std::pair<std::optional<actualizar::Info>, std::string>> llamadas;
    };
    // Polls up to 300 times, 50 ms apart, about 15 seconds. It returns quietly when time runs out,
    // so the caller must check the number of calls itself.
    auto esperar = [](Resultado& r, std::size_t n) {
        for (int i = 0; i < 300; ++i) {
            {
                // The inner block releases the lock before sleeping; otherwise the callback would
                // be kept waiting to record its result.
                std::lock_guard g(r.m);
                if (r.llamadas.size() >= n) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    // The callback keeps a reference to `r`, so the `Resultado` must outlive the thread that calls
    // it.
    auto anotar = [](Resultado& r) {
        return [&r](std::optional<actualizar::Info> info) {
            // Linux thread names take at most 16 bytes, the ending zero included.
            char nombre[16] = {};
            pthread_getname_np(pthread_self(), nombre, sizeof nombre);
            std::lock_guard g(r.m);
            r.llamadas.emplace_back(std::move(info), nombre);
        };
    };

    Resultado nueva, fallo;
    publicar_manifiesto(manifiesto(datos()));
    actualizar::en_segundo_plano(anotar(nueva));
    esperar(nueva, 1);
    ASSERT_EQ(nueva.llamadas.size(), 1u);
    ASSERT_TRUE(nueva.llamadas[0].first);
    EXPECT_EQ(nueva.llamadas[0].first->version, "9.0.0");
    EXPECT_EQ(nueva.llamadas[0].second, "actualizar");

    publicar_manifiesto("no es json");  // a refusal reaches the callback as nothing
    actualizar::en_segundo_plano(anotar(fallo));
    esperar(fallo, 1);
    ASSERT_EQ(fallo.llamadas.size(), 1u);
    EXPECT_FALSE(fallo.llamadas[0].first);
}

TEST_F(Actualizar, UnErrorQueNoEsDelUsuarioTerminaElHiloSinLlamar) {
    publicar_manifiesto(manifiesto(datos("0.3.beta")));
    std::atomic<bool> llamado{false};
    actualizar::en_segundo_plano([&](std::optional<actualizar::Info>) { llamado = true; });
    // The manifest's own request is the thread's last step before ending.
    auto hilo_vivo = [] {
        // Linux keeps a folder per live thread here, and its "comm" file holds the thread's name
        // followed by a newline, hence the trim.
        QDir tareas(QStringLiteral("/proc/self/task"));
        for (const QString& t : tareas.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tareas.filePath(t + "/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "actualizar") return true;
        }
        return false;
    };
    // Waits for both signs: the manifest requested and no thread of that name left. Looking at the
    // thread alone could end the loop before it had started. The limit is again about 15 seconds.
    for (int i = 0; i < 300 && (vistas_de("/almacen/0").empty() || hilo_vivo()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Proves the check got as far as the manifest; without it, a thread that never ran would also
    // leave `llamado` false.
    ASSERT_FALSE(vistas_de("/almacen/0").empty());
    EXPECT_FALSE(hilo_vivo());
    EXPECT_FALSE(llamado);
}

TEST_F(Actualizar, DescargaComprobadaEnUnFicheroNuevoYPrivado) {
    // `descargar` works from the `Info` it is given and does not verify the manifest again, so an
    // unsigned one is enough to fill the listing.
    publicar_manifiesto("{}");
    const QString carpeta = ruta("descargas");
    ASSERT_TRUE(QDir().mkpath(carpeta));
    actualizar::Info en_mayusculas = info();
    en_mayusculas.sha256 = en_mayusculas.sha256.toUpper();

    const QString a = actualizar::descargar(info(), carpeta);
    const QString b = actualizar::descargar(en_mayusculas, carpeta);
    // Two downloads of the same version into the same folder get names of their own, so neither
    // overwrites the other.
    EXPECT_NE(a, b);
    for (const QString& r : {a, b}) {
        const QFileInfo f(r);
        EXPECT_EQ(f.absolutePath(), QDir(carpeta).absolutePath());
        EXPECT_TRUE(f.fileName().startsWith(QStringLiteral("TamisetTPV-9.0.0-"))) << f.fileName().toStdString();
        EXPECT_FALSE(f.fileName().endsWith(QStringLiteral(".exe")));
        // In Qt's flags each hex digit of the mask is one class: owner, current user, group,
        // others. Reading and writing for the first two and nothing for the rest is mode 0600.
        EXPECT_EQ(f.permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QFile fichero(r);
        ASSERT_TRUE(fichero.open(QIODevice::ReadOnly));
        EXPECT_EQ(fichero.readAll(), instalador);
    }
    // Without a folder the system's temporary folder is used.
    const QString t = actualizar::descargar(info());
    EXPECT_EQ(QFileInfo(t).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // This one lies outside the test's own folder, so it is removed by hand.
    QFile::remove(t);
}

TEST_F(Actualizar, UnaDescargaQueNoCoincideNoEscribeNada) {
    publicar_manifiesto("{}");
    responder("/directo", {200, "OK", instalador + "!", {}});
    const QString carpeta = ruta("descargas");
    ASSERT_TRUE(QDir().mkpath(carpeta));
    actualizar::Info con_blanco = info();
    // The digest is compared without trimming, so one trailing blank is enough to refuse the right
    // file.
    con_blanco.sha256 += ' ';
    actualizar::Info cambiado = info();
    // Points at a body with an extra "!" while keeping the digest of the real installer.
    cambiado.url = servidor->base() + "/directo";
    for (const actualizar::Info& i : {con_blanco, cambiado}) {
        EXPECT_EQ(frase_de([&] { actualizar::descargar(i, carpeta); }), NO_COINCIDE) << i.url.toStdString();
    }
    EXPECT_TRUE(ficheros(carpeta).isEmpty()) << ficheros(carpeta).join(QLatin1Char(',')).toStdString();

    actualizar::Info sin_nombre = info();
    sin_nombre.url = "asset:";
    // The sentence ends with the asset's name; nothing follows "asset:" here, so it stops after
    // the blank.
    EXPECT_EQ(frase_de([&] { actualizar::descargar(sin_nombre, carpeta); }), "La última versión publicada no tiene ");
    EXPECT_TRUE(ficheros(carpeta).isEmpty());
}

// A server that trickles, stalls or sends without end ends the check and the download with a
// Spanish sentence, and the download leaves nothing behind.
TEST_F(Actualizar, UnServidorQueGoteaOQueNoAcabaSeCorta) {
    publicar_manifiesto(manifiesto(datos()));
    const QString carpeta = ruta("descargas");
    ASSERT_TRUE(QDir().mkpath(carpeta));
    const QString grande = QStringLiteral("La respuesta del servidor de actualizaciones es demasiado grande (más de 64 KB)");
    struct Caso {
        const char* que;
        pruebas::RespuestaHttp respuesta;
        // Limits a case does not name keep their default values.
        http::Limites limites;
        QString frase;
    };
    // Each case sets the limit it is about low enough to be the one that fires. The trickle would
    // need 200 seconds for its 1000 bytes but has 2, well before the 30 allowed for a stall. The
    // third body is 65537 bytes, one over the 64 KB limit.
    const Caso casos[] = {
        // Five bytes a second never look stalled: the whole request's time ends it.
        {"goteo", {200, "OK", QByteArray(1000, 'x'), {}, 200}, {.total = 2, .conexion = 10, .parada = 30},
         QStringLiteral("Sin conexión con el servidor de actualizaciones (la respuesta no llegó entera en 2 segundos)")},
        {"sin fin", {200, "OK", QByteArray(4096, 'x'), {}, 0, true}, {.respuesta = 64 * 1024}, grande},
        {"más de lo que cabe", {200, "OK", QByteArray(64 * 1024 + 1, 'x'), {}}, {.respuesta = 64 * 1024}, grande},
        // Last: the server sleeps on after the client has gone.
        {"parada", {200, "OK", "x", {}, 3000}, {.total = 60, .conexion = 10, .parada = 1},
         QStringLiteral("Sin conexión con el servidor de actualizaciones (la conexión se quedó parada 1 segundo)")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        // Replaces the reply behind the path while the release listing stays readable, so the
        // limit is hit on the manifest itself and not on the listing.
        responder("/almacen/0", c.respuesta);  // the manifest
        EXPECT_EQ(frase_de([&] { actualizar::comprobar(std::nullopt, c.limites); }), c.frase);
        responder("/almacen/1", c.respuesta);  // the installer
        EXPECT_EQ(frase_de([&] { actualizar::descargar(info(), carpeta, c.limites); }), c.frase);
        EXPECT_TRUE(ficheros(carpeta).isEmpty()) << ficheros(carpeta).join(QLatin1Char(',')).toStdString();
    }
}

// --- installation ---------------------------------------------------------------------------

class InstalarVersion : public Actualizar {
protected:
    void SetUp() override {
        Actualizar::SetUp();
        antes_ = qgetenv("APPIMAGE");
        // `qgetenv` gives an empty array both for an unset variable and for an empty one; this
        // flag lets `TearDown` restore the right one of the two.
        habia_ = qEnvironmentVariableIsSet("APPIMAGE");
    }
    void TearDown() override {
        if (habia_) qputenv("APPIMAGE", antes_);
        else qunsetenv("APPIMAGE");
        Actualizar::TearDown();
    }
    // A failed ASSERT leaves this helper but not the test that called it. The file is flushed and
    // closed when `f` goes out of scope.
    static void escribir(const QString& r, const QByteArray& b) {
        QFile f(r);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    }
    // A file that cannot be opened reads as empty, so a missing file shows up as a failed
    // comparison.
    static QByteArray leer(const QString& r) {
        QFile f(r);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QByteArray antes_;
    bool habia_ = false;
};

TEST_F(InstalarVersion, SinAppImageNoSeTocaNada) {
    const QString descarga = ruta("TamisetTPV-9.0.0-abc");
    escribir(descarga, "nuevo");
    // The cast gives both elements the type `const char*`, without which the list has no common
    // type. Null stands for an unset variable, and an empty one must be refused in the same way.
    for (const char* valor : {static_cast<const char*>(nullptr), ""}) {
        if (valor) qputenv("APPIMAGE", valor);
        else qunsetenv("APPIMAGE");
        EXPECT_EQ(frase_de([&] { actualizar::instalar(descarga); }), "Esta copia no es un AppImage: actualízala a mano");
        // The refusal leaves the download in place for the user to install by hand.
        EXPECT_EQ(leer(descarga), "nuevo");
    }
}

TEST_F(InstalarVersion, CambiaElAppImageYLoArrancaEnSuPropiaSesion) {
    // The "new version" is a harmless script that reports its session, group and open descriptors.
    // One output redirection for the whole shell: a pipeline or a per-command redirection leaves
    // the shell holding extra descriptors while ls reads its list.
    const QString informe = ruta("informe");
    // Fields 1, 5 and 6 of the stat file are process, group and session, so a good report reads
    // like "4242 4242 4242 0 1 2". `exec` keeps the process number, and $$ makes `ls` list the
    // shell's descriptors instead of its own. The report is renamed into place at the end and the
    // arguments are written before it, so once it exists both can be read whole.
    const QString script = QStringLiteral(
                               "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > \"%1.argumentos\"\n"
                               "exec /bin/sh -c 'exec > \"%1.tmp\"; cut -d\" \" -f1,5,6 /proc/$$/stat; "
                               "ls /proc/$$/fd; mv \"%1.tmp\" \"%1\"'\n")
                               .arg(informe);
    const QString appimage = ruta("TamisetTPV.AppImage");
    escribir(appimage, "version vieja");
    QFile::setPermissions(appimage, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A stale swap file from an earlier attempt is emptied and written again.
    escribir(appimage + ".nuevo", "a medias de un intento anterior, más largo que el script nuevo" + QByteArray(500, 'x'));
    const QString descarga = ruta("TamisetTPV-9.0.0-xyz");
    escribir(descarga, script.toUtf8());
    // A descriptor the point of sale holds open that the new process must not inherit.
    const int abierto = ::open(QFile::encodeName(appimage).constData(), O_RDONLY);
    // A number below 3 would be hidden among the standard descriptors expected at the end.
    ASSERT_GE(abierto, 3);

    qputenv("APPIMAGE", QFile::encodeName(appimage));
    actualizar::instalar(descarga);
    ::close(abierto);

    EXPECT_EQ(leer(appimage), script.toUtf8());
    // Mode 0755, although the old file had 0700: the installed copy can be run by group and others
    // too.
    EXPECT_EQ(QFileInfo(appimage).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Neither the swap file nor the download remains after a successful installation.
    EXPECT_FALSE(QFile::exists(appimage + ".nuevo"));
    EXPECT_FALSE(QFile::exists(descarga));

    // `instalar` does not wait for the program it starts, so the report may arrive after it has
    // returned.
    pruebas::esperar_a([&] { return QFile::exists(informe); });
    const QList<QByteArray> partes = leer(informe).simplified().split(' ');
    // Stops here on a short report, since the next line indexes the first three parts.
    ASSERT_GE(partes.size(), 3) << leer(informe).constData();
    const QByteArray pid = partes[0], grupo = partes[1], sesion = partes[2];
    EXPECT_EQ(grupo, pid);
    EXPECT_EQ(sesion, pid);  // leader of a session of its own
    EXPECT_NE(sesion.toLongLong(), static_cast<long long>(::getsid(0)));
    // Just the standard descriptors: the one opened above on the old AppImage did not pass to the
    // new process.
    EXPECT_EQ(partes.mid(3), (QList<QByteArray>{"0", "1", "2"}));
    // Told to wait for this program to let go of the data folder.
    EXPECT_EQ(leer(informe + QStringLiteral(".argumentos")), "--relanzado\n");
}

}  // namespace
