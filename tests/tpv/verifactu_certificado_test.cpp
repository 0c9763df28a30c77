#include "base.h"
#include "verifactu_red.h"

#include "tpv/copias.h"
#include "tpv/verifactu.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

using namespace tpv;
using J = nlohmann::ordered_json;

namespace {

int modo_de(const QString& ruta) {
    struct stat st {};
    return ::stat(QFile::encodeName(ruta).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The key older versions derived from the machine id and the user id: anyone who reads this machine
// computes it in a few lines. None where there is no machine id.
std::optional<QByteArray> clave_derivada() {
    const QByteArray id = leer(QStringLiteral("/etc/machine-id")).trimmed();
    if (id.isEmpty()) return std::nullopt;
    QByteArray sal = "Tamiset TPV vf_cert";
    QByteArray info = "uid " + QByteArray::number(static_cast<qulonglong>(::getuid()));
    QByteArray clave(32, '\0');
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(id.data()),
                                          static_cast<size_t>(id.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, sal.data(), static_cast<size_t>(sal.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(clave.data()), 32, params) == 1;
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    if (!ok) return std::nullopt;
    return clave;
}

// AES-256-GCM of a protected text's layout: nonce (12 bytes), ciphertext, tag (16 bytes).
QByteArray cifrar(const QByteArray& clave, const QByteArray& claro) {
    const QByteArray nonce(12, '\x5a');
    QByteArray salida(claro.size(), '\0');
    QByteArray etiqueta(16, '\0');
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(clave.constData()),
                       reinterpret_cast<const unsigned char*>(nonce.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(salida.data()), &n,
                      reinterpret_cast<const unsigned char*>(claro.constData()), static_cast<int>(claro.size()));
    EVP_EncryptFinal_ex(ctx, nullptr, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, etiqueta.data());
    EVP_CIPHER_CTX_free(ctx);
    return nonce + salida + etiqueta;
}

// Whether `datos` (nonce, ciphertext, tag) opens under `clave`.
bool abre(const QByteArray& clave, const QByteArray& datos) {
    if (datos.size() < 28) return false;
    QByteArray etiqueta = datos.right(16);
    const QByteArray cifrado = datos.mid(12, datos.size() - 28);
    QByteArray salida(cifrado.size() + 16, '\0');
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(clave.constData()),
                       reinterpret_cast<const unsigned char*>(datos.constData()));
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(salida.data()), &n,
                      reinterpret_cast<const unsigned char*>(cifrado.constData()), static_cast<int>(cifrado.size()));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, etiqueta.data());
    const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(salida.data()) + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

QString error_de(const std::function<void()>& accion) {
    try {
        accion();
    } catch (const verifactu::ErrorVerifactu& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

class Certificado : public pruebas::ConBaseDeDatos {
protected:
    void SetUp() override {
        ConBaseDeDatos::SetUp();
        ASSERT_TRUE(QDir().mkpath(ruta(QStringLiteral("pki"))));
        ASSERT_EQ(cert.crear(ruta(QStringLiteral("pki"))), QString());
        db::ejecutar("INSERT INTO empresa (id, nombre, cifnif) VALUES (1, 'Bar Pepe', 'b12345674')");
    }
    // The container the setting names.
    static QString cert_p12() { return verifactu::_ruta_certificado().value_or(QString()); }
    static QByteArray guardado() { return leer(cert_p12()); }
    static QString privado(const QString& nombre) { return QDir(verifactu::_carpeta_privada()).filePath(nombre); }
    static QStringList en_privado() {
        return QDir(verifactu::_carpeta_privada()).entryList(QDir::Files | QDir::Hidden);
    }
    static J vf_cert() { return db::ajuste(QStringLiteral("vf_cert")); }
    // After a killed import: the container the setting names opens (once one was imported), and
    // beside it and the key the folder holds at most what one interrupted import leaves, each file
    // a leftover an import makes. A kill during the very first import may also leave the key's own
    // temporary file, which the next read of the key removes.
    static void comprobar_tras_caida(bool importado) {
        if (importado) {
            ASSERT_TRUE(verifactu::datos_certificado());
            EXPECT_EQ(verifactu::abrir_certificado_guardado().nif, QStringLiteral("B12345674"));
        }
        static const QRegularExpression resto(QStringLiteral("^(cert-[0-9a-f]{16}\\.p12(\\.tmp)?|clave\\.tmp)$"));
        QStringList otros = en_privado();
        otros.removeAll(QFileInfo(cert_p12()).fileName());
        otros.removeAll(QStringLiteral("clave"));
        EXPECT_LE(otros.size(), 2) << otros.join(u' ').toStdString();
        for (const QString& o : otros) EXPECT_TRUE(resto.match(o).hasMatch()) << o.toStdString();
    }

    pruebas::Certificados cert;
};

TEST_F(Certificado, ImportaYGuardaEnPrivado) {
    EXPECT_FALSE(verifactu::datos_certificado());
    const auto c = verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    EXPECT_EQ(c.titular, QStringLiteral("BAR PEPE SL"));
    EXPECT_EQ(c.nif, QStringLiteral("B12345674"));
    EXPECT_GT(c.caduca, QDateTime::currentSecsSinceEpoch() + 86400L * 29);

    EXPECT_EQ(modo_de(verifactu::_carpeta_privada()), 0700);
    EXPECT_EQ(modo_de(cert_p12()), 0600);
    // The container under a name of its own, beside the key that protects its password; nothing else.
    const QString nombre = QFileInfo(cert_p12()).fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^cert-[0-9a-f]{16}\\.p12$")).match(nombre).hasMatch())
        << nombre.toStdString();
    EXPECT_EQ(en_privado(), (QStringList{nombre, QStringLiteral("clave")}));
    // A new container, not the imported bytes, that opens with the same password.
    EXPECT_NE(guardado(), cert.p12);
    const auto abierto = verifactu::leer_certificado(guardado(), QStringLiteral("secreto"));
    EXPECT_EQ(abierto.nif, QStringLiteral("B12345674"));
    EXPECT_EQ(abierto.cadena.size(), 1u);

    // The setting holds the data and the password only in protected form.
    const std::string vf_cert = util::a_json(db::ajuste(QStringLiteral("vf_cert")));
    EXPECT_EQ(vf_cert.find("secreto"), std::string::npos) << vf_cert;
    EXPECT_EQ(verifactu::_clave_certificado(), QStringLiteral("secreto"));
    const auto datos = verifactu::datos_certificado();
    ASSERT_TRUE(datos);
    EXPECT_EQ(datos->titular, c.titular);
    EXPECT_EQ(datos->caduca, c.caduca);

    // A second import takes a new name and removes the first container.
    verifactu::guardar_certificado(cert.p12_sin_clave, QString());
    EXPECT_NE(QFileInfo(cert_p12()).fileName(), nombre);
    EXPECT_EQ(en_privado(), (QStringList{QFileInfo(cert_p12()).fileName(), QStringLiteral("clave")}));
    EXPECT_EQ(verifactu::abrir_certificado_guardado().titular, QStringLiteral("BAR PEPE SL"));

    // Without the file the setting names there is no certificate.
    QFile::remove(cert_p12());
    EXPECT_FALSE(verifactu::datos_certificado());
}

TEST_F(Certificado, ElAjusteDiceQueArchivoSeUsa) {
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    const QByteArray contenedor = guardado();
    // A setting written before each container had a name of its own means "cert.p12".
    J antiguo = vf_cert();
    antiguo.erase("archivo");
    db::ajustar(QStringLiteral("vf_cert"), antiguo);
    EXPECT_EQ(cert_p12(), privado(QStringLiteral("cert.p12")));
    EXPECT_FALSE(verifactu::datos_certificado());
    QFile f(privado(QStringLiteral("cert.p12")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(contenedor) == contenedor.size());
    f.close();
    ASSERT_TRUE(verifactu::datos_certificado());
    EXPECT_EQ(verifactu::abrir_certificado_guardado().nif, QStringLiteral("B12345674"));

    // A name this program never writes is no certificate, wherever it points.
    for (const char* nombre :
         {"../cert.p12", "/etc/passwd", "cert-0123.p12", "clave", "", "cert-0123456789ABCDEF.p12"}) {
        SCOPED_TRACE(nombre);
        J raro = vf_cert();
        raro["archivo"] = nombre;
        db::ajustar(QStringLiteral("vf_cert"), raro);
        EXPECT_FALSE(verifactu::datos_certificado());
        EXPECT_FALSE(verifactu::_ruta_certificado());
        EXPECT_EQ(error_de([] { verifactu::abrir_certificado_guardado(); }),
                  QStringLiteral("Falta el certificado digital"));
    }

    // A setting of another type (a hand edit, a damaged copy) is no certificate either, never an exception.
    for (const J& otro : {J(nullptr), J("cert.p12"), J::array({"cert.p12"}), J(1), J::object()}) {
        SCOPED_TRACE(otro.dump());
        db::ajustar(QStringLiteral("vf_cert"), otro);
        EXPECT_FALSE(verifactu::datos_certificado());
        EXPECT_FALSE(verifactu::_ruta_certificado());
        EXPECT_EQ(error_de([] { verifactu::abrir_certificado_guardado(); }),
                  QStringLiteral("Falta el certificado digital"));
    }

    // The next import takes what earlier imports left behind, and nothing else.
    for (const char* resto : {"cert-0123456789abcdef.p12", "cert-0123456789abcdef.p12.tmp", "cert.tmp", "otro.txt"}) {
        QFile r(privado(QString::fromLatin1(resto)));
        ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    }
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    EXPECT_EQ(en_privado(),
              (QStringList{QFileInfo(cert_p12()).fileName(), QStringLiteral("clave"), QStringLiteral("otro.txt")}));
}

TEST_F(Certificado, LegadoYSinContrasena) {
    EXPECT_EQ(verifactu::guardar_certificado(cert.p12_legacy, QStringLiteral("secreto")).nif, QStringLiteral("B12345674"));
    EXPECT_EQ(verifactu::guardar_certificado(cert.p12_sin_clave, QString()).nif, QStringLiteral("B12345674"));
    EXPECT_EQ(verifactu::leer_certificado(guardado(), QString()).titular, QStringLiteral("BAR PEPE SL"));
    EXPECT_EQ(verifactu::_clave_certificado(), QString());
}

TEST_F(Certificado, RechazosSinCambiarNada) {
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    const QByteArray antes = guardado();
    const J vf_cert = db::ajuste(QStringLiteral("vf_cert"));
    const QString no_abre =
        QStringLiteral("No se puede abrir el certificado: revisa la contraseña (y que sea un .p12 o .pfx)");
    struct Caso {
        QByteArray p12;
        QString clave;
        QString error;
    };
    const Caso casos[] = {
        {cert.p12, QStringLiteral("otra"), no_abre},
        {QByteArray("esto no es un certificado"), QStringLiteral("secreto"), no_abre},
        {QByteArray(), QString(), no_abre},
        {cert.p12_sin_clave_privada, QStringLiteral("secreto"),
         QStringLiteral("El archivo no trae la clave privada del certificado: expórtalo de nuevo con su clave privada "
                        "(un .p12 o .pfx que la incluya)")},
        {cert.p12_otro_nif, QStringLiteral("secreto"),
         QStringLiteral("El certificado es del NIF A11111119 y tu negocio tiene el NIF b12345674")},
        {cert.p12_sin_nif, QStringLiteral("secreto"),
         QStringLiteral("El certificado es del NIF desconocido y tu negocio tiene el NIF b12345674")},
    };
    for (const Caso& c : casos) {
        const QString e = error_de([&] { verifactu::guardar_certificado(c.p12, c.clave); });
        EXPECT_EQ(e, c.error);
        EXPECT_FALSE(e.contains(QStringLiteral("secreto")));
    }
    // Expired one second ago: the message carries the local date of that instant.
    const QString caducado = error_de([&] { verifactu::guardar_certificado(pruebas::Certificados::caducado(1, "secreto"), QStringLiteral("secreto")); });
    EXPECT_EQ(caducado, QStringLiteral("El certificado está caducado (") +
                            QDateTime::currentDateTime().addSecs(-1).toString(QStringLiteral("dd-MM-yyyy")) + u')');
    EXPECT_EQ(guardado(), antes);
    EXPECT_EQ(db::ajuste(QStringLiteral("vf_cert")), vf_cert);
}

TEST_F(Certificado, NifDelNegocioQueNoValeSeDiceAntesDeComparar) {
    struct Caso {
        const char* cifnif;
        QString error;
    };
    const Caso casos[] = {
        {"", QStringLiteral("Tu negocio aún no tiene NIF: indícalo en Configuración → Datos del negocio antes de "
                            "subir el certificado")},
        // One figure off the certificate's own tax ID.
        {"B12345678", QStringLiteral("El NIF de tu negocio (B12345678) no es válido: corrígelo en Configuración → "
                                     "Datos del negocio antes de subir el certificado")},
    };
    for (const Caso& c : casos) {
        db::ejecutar("UPDATE empresa SET cifnif = ?", {QString::fromLatin1(c.cifnif)});
        EXPECT_EQ(error_de([&] { verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto")); }), c.error);
        EXPECT_FALSE(verifactu::datos_certificado());
        EXPECT_TRUE(db::ajuste(QStringLiteral("vf_cert")).is_null());
    }
}

TEST_F(Certificado, LaClaveDeLaContrasenaSoloEstaEnPrivado) {
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    const QString protegida = QString::fromStdString(vf_cert()["clave"].get<std::string>());
    ASSERT_TRUE(protegida.startsWith(QStringLiteral("gcm2:"))) << protegida.toStdString();
    const QByteArray datos = QByteArray::fromBase64(protegida.mid(5).toLatin1());

    // A random key, owner only, made once and kept.
    const QByteArray clave = leer(privado(QStringLiteral("clave")));
    EXPECT_EQ(clave.size(), 32);
    EXPECT_EQ(modo_de(privado(QStringLiteral("clave"))), 0600);
    EXPECT_EQ(modo_de(verifactu::_carpeta_privada()), 0700);
    EXPECT_TRUE(abre(clave, datos));
    EXPECT_EQ(verifactu::_desproteger(verifactu::_proteger(QStringLiteral("ñ€ secreto"))), QStringLiteral("ñ€ secreto"));
    EXPECT_EQ(leer(privado(QStringLiteral("clave"))), clave);

    // What anyone reading this machine derives from its id and the user id opens nothing.
    if (const auto derivada = clave_derivada()) {
        EXPECT_FALSE(abre(*derivada, datos));
    }

    // An altered protected text does not open.
    QByteArray otro = datos;
    otro[15] = static_cast<char>(otro[15] ^ 1);
    J alterado = vf_cert();
    alterado["clave"] = "gcm2:" + otro.toBase64().toStdString();
    db::ajustar(QStringLiteral("vf_cert"), alterado);
    const QString irrecuperable = QStringLiteral(
        "La contraseña del certificado no se puede recuperar en este equipo: vuelve a importar el certificado");
    EXPECT_EQ(error_de([] { verifactu::_clave_certificado(); }), irrecuperable);
    EXPECT_FALSE(verifactu::_desproteger(QStringLiteral("secreto")));
    alterado["clave"] = protegida.toStdString();
    db::ajustar(QStringLiteral("vf_cert"), alterado);

    // A backup copy holds the database alone: opened in another data folder of this same machine
    // and user, its password does not come back.
    const QString copia = copias::hacer_copia(ruta(QStringLiteral("usb")));
    EXPECT_EQ(QFileInfo(copia).dir().entryList(QDir::Files), QStringList{QFileInfo(copia).fileName()});
    db::cerrar();
    qputenv("TAMISET_TPV_DATOS", ruta(QStringLiteral("otro-equipo")).toUtf8());
    db::abrir(copia);
    EXPECT_EQ(QString::fromStdString(vf_cert()["clave"].get<std::string>()), protegida);
    EXPECT_EQ(error_de([] { verifactu::_clave_certificado(); }), irrecuperable);
    // Nor does the container, which stayed on the first computer: the same sentence says what to do.
    EXPECT_EQ(error_de([] { verifactu::abrir_certificado_guardado(); }), irrecuperable);
    // One stored without a password lacks only its file.
    J sin_clave = vf_cert();
    sin_clave["clave"] = "";
    db::ajustar(QStringLiteral("vf_cert"), sin_clave);
    EXPECT_EQ(error_de([] { verifactu::abrir_certificado_guardado(); }),
              "Falta el archivo del certificado en este equipo (" + QDir::toNativeSeparators(cert_p12()) +
                  "): vuelve a importar el certificado");
}

// The stored container is opened only as a regular file of the private folder: a link is never
// followed, and whatever else takes its name is named in a message that says to import it again.
TEST_F(Certificado, ElGuardadoSoloSeAbreComoArchivoPropio) {
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    const QString p12 = cert_p12();
    const QString enlace = "El certificado guardado («" + QDir::toNativeSeparators(p12) +
                           "») es un enlace a otro sitio, no un archivo del TPV: vuelve a importar el certificado";
    QFile otro(ruta(QStringLiteral("otro.p12")));
    ASSERT_TRUE(otro.open(QIODevice::WriteOnly) && otro.write(cert.p12_otro_nif) == cert.p12_otro_nif.size());
    otro.close();
    QFile texto(ruta(QStringLiteral("texto.txt")));
    ASSERT_TRUE(texto.open(QIODevice::WriteOnly) && texto.write("hola") == 4);
    texto.close();
    const QByteArray c = QFile::encodeName(p12);
    const auto enlazar = [&c](const QString& destino) {
        ASSERT_EQ(::symlink(QFile::encodeName(destino).constData(), c.constData()), 0);
    };
    struct Caso {
        const char* que;
        std::function<void()> poner;
        QString error;
    };
    const Caso casos[] = {
        // Another business's container with the same password would open and sign as it.
        {"enlace a otro contenedor", [&] { enlazar(otro.fileName()); }, enlace},
        {"enlace a otra cosa", [&] { enlazar(texto.fileName()); }, enlace},
        {"carpeta", [&] { ASSERT_EQ(::mkdir(c.constData(), 0700), 0); },
         "El certificado guardado («" + QDir::toNativeSeparators(p12) +
             "») es una carpeta, no un archivo del TPV: vuelve a importar el certificado"},
        // A pipe would hold the reading up for ever.
        {"tubería", [&] { ASSERT_EQ(::mkfifo(c.constData(), 0600), 0); },
         "El certificado guardado («" + QDir::toNativeSeparators(p12) +
             "») es algo que no es un archivo, no un archivo del TPV: vuelve a importar el certificado"},
        {"dañado", [&] {
             QFile f(p12);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("no es un certificado") > 0);
         },
         QStringLiteral("El certificado guardado está dañado: vuelve a importar el certificado")},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.que);
        ASSERT_TRUE(::unlink(c.constData()) == 0 || ::rmdir(c.constData()) == 0);
        k.poner();
        EXPECT_EQ(error_de([] { verifactu::abrir_certificado_guardado(); }), k.error);
        // The settings show a certificate only while its own file is there.
        EXPECT_EQ(verifactu::datos_certificado().has_value(), QString::fromUtf8(k.que) == u"dañado");
    }
    // Importing again mends it.
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    EXPECT_EQ(verifactu::abrir_certificado_guardado().nif, QStringLiteral("B12345674"));
    EXPECT_TRUE(verifactu::datos_certificado());
}

// A key file made a folder: reading says so, and the next import makes a new key.
TEST_F(Certificado, LaClaveHechaCarpetaSeDiceYSeRehace) {
    for (const bool con_algo_dentro : {false, true}) {
        SCOPED_TRACE(con_algo_dentro);
        verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
        const QString clave = privado(QStringLiteral("clave"));
        ASSERT_TRUE(QFile::remove(clave));
        ASSERT_TRUE(QDir().mkpath(clave));
        if (con_algo_dentro) {
            QFile dentro(clave + QStringLiteral("/nota.txt"));
            ASSERT_TRUE(dentro.open(QIODevice::WriteOnly) && dentro.write("mío") > 0);
        }
        EXPECT_EQ(error_de([] { verifactu::_clave_certificado(); }),
                  "La contraseña del certificado no se puede recuperar en este equipo (la clave que la protege, «" +
                      QDir::toNativeSeparators(clave) + "», es una carpeta): vuelve a importar el certificado");

        verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
        EXPECT_EQ(verifactu::_clave_certificado(), QStringLiteral("secreto"));
        EXPECT_EQ(verifactu::abrir_certificado_guardado().nif, QStringLiteral("B12345674"));
        EXPECT_EQ(leer(clave).size(), 32);
        EXPECT_EQ(modo_de(clave), 0600);
        // What was inside the folder is kept aside, not deleted.
        if (con_algo_dentro) {
            EXPECT_EQ(leer(clave + QStringLiteral(".apartada/nota.txt")), QByteArray("mío"));
        }
    }
}

TEST_F(Certificado, LaFormaAntiguaSeLeeUnaVezYSeGuardaConLaClaveNueva) {
    const auto derivada = clave_derivada();
    if (!derivada) GTEST_SKIP() << "sin /etc/machine-id";
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    // As an earlier version left it: the password under the derived key, no key file.
    J antiguo = vf_cert();
    antiguo["clave"] = "gcm1:" + cifrar(*derivada, "secreto").toBase64().toStdString();
    db::ajustar(QStringLiteral("vf_cert"), antiguo);
    ASSERT_TRUE(QFile::remove(privado(QStringLiteral("clave"))));

    EXPECT_EQ(verifactu::_clave_certificado(), QStringLiteral("secreto"));
    const J nuevo = vf_cert();
    const QString protegida = QString::fromStdString(nuevo["clave"].get<std::string>());
    ASSERT_TRUE(protegida.startsWith(QStringLiteral("gcm2:"))) << protegida.toStdString();
    const QByteArray datos = QByteArray::fromBase64(protegida.mid(5).toLatin1());
    EXPECT_FALSE(abre(*derivada, datos));
    EXPECT_TRUE(abre(leer(privado(QStringLiteral("clave"))), datos));
    EXPECT_EQ(modo_de(privado(QStringLiteral("clave"))), 0600);
    // Everything else in the setting stays; the sender opens the container with it.
    for (const char* k : {"archivo", "titular", "nif", "caduca"}) EXPECT_EQ(nuevo[k], antiguo[k]) << k;
    EXPECT_EQ(verifactu::abrir_certificado_guardado().nif, QStringLiteral("B12345674"));
    EXPECT_EQ(verifactu::_clave_certificado(), QStringLiteral("secreto"));
    EXPECT_EQ(vf_cert(), nuevo);
}

// A child process imports without end, alternating a container with a password and one without:
// a setting paired with the other import's file does not open it. It is killed at random instants,
// and after every kill the setting must name a file that opens with the password it carries.
TEST_F(Certificado, UnaImportacionInterrumpidaDejaArchivoYAjusteDeAcuerdo) {
    using Reloj = std::chrono::steady_clock;
    std::mt19937 azar(std::random_device{}());
    const auto fin = Reloj::now() + std::chrono::seconds(6);
    int caidas = 0;
    int importaciones = 0;
    double paso_us = 100000;  // running mean of one import
    db::cerrar();  // each process opens its own connection
    while (caidas < 40 && Reloj::now() < fin) {
        int tubo[2];
        ASSERT_EQ(::pipe(tubo), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(tubo[0]);
            try {
                db::abrir();
                for (int i = 0;; ++i) {
                    if (i % 2 == 0)
                        verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
                    else
                        verifactu::guardar_certificado(cert.p12_sin_clave, QString());
                    if (::write(tubo[1], "i", 1) != 1) break;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "importación: %s\n", e.what());
            }
            ::_exit(2);
        }
        ::close(tubo[1]);
        // After none or one whole import, at a random point of the later part of the next, where
        // the container is written and the setting switched (the first part opens and re-encodes).
        for (int n = std::uniform_int_distribution<int>(0, 1)(azar); n > 0; --n) {
            const auto desde = Reloj::now();
            pollfd p{tubo[0], POLLIN, 0};
            char letra = 0;
            if (::poll(&p, 1, 10000) <= 0 || ::read(tubo[0], &letra, 1) != 1) break;
            ++importaciones;
            paso_us = 0.8 * paso_us + 0.2 * std::chrono::duration<double, std::micro>(Reloj::now() - desde).count();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int>(static_cast<int>(0.5 * paso_us),
                                               static_cast<int>(1.3 * paso_us))(azar)));
        ::kill(pid, SIGKILL);
        int estado = 0;
        ::waitpid(pid, &estado, 0);
        for (char letra; ::read(tubo[0], &letra, 1) == 1;) ++importaciones;
        ::close(tubo[0]);
        ASSERT_TRUE(WIFSIGNALED(estado)) << "el hijo terminó solo: " << estado;
        ++caidas;

        db::abrir();
        SCOPED_TRACE(caidas);
        comprobar_tras_caida(importaciones > 0);
        db::cerrar();
    }
    db::abrir();
    std::printf("caídas: %d, importaciones: %d\n", caidas, importaciones);
    EXPECT_GE(caidas, 5);
    EXPECT_GT(importaciones, 0);
}

// Imports killed one after another, none of them whole, each at a step after which it has left
// something: the setting and the file it names still agree, and the folder holds no more than one
// import's leftovers (its temporary file and its container, or the container it replaced).
TEST_F(Certificado, ImportacionesInterrumpidasSeguidasDejanLosRestosDeUnaSola) {
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    const char* const pasos[] = {"temporal", "enlazado", "creado", "ajustado"};
    // Every step after every step, the ones that switch the setting among them.
    std::vector<const char*> orden;
    for (const char* antes : pasos)
        for (const char* despues : pasos) orden.insert(orden.end(), {antes, despues});
    db::cerrar();  // each process opens its own connection
    int vez = 0;
    for (const char* donde : orden) {
        SCOPED_TRACE(std::to_string(vez) + ": " + donde);
        db::abrir();
        const QString antes = cert_p12();
        db::cerrar();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            verifactu::_fijar_paso_importacion([donde](std::string_view paso) {
                if (paso == donde) ::raise(SIGKILL);
            });
            try {
                db::abrir();
                if (vez % 2 == 0)
                    verifactu::guardar_certificado(cert.p12_sin_clave, QString());
                else
                    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "importación: %s\n", e.what());
            }
            ::_exit(2);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(pid, &estado, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) << "el hijo terminó solo: " << estado;
        ++vez;

        db::abrir();
        // Only the switch of the setting puts the new container in force.
        if (std::string_view(donde) == "ajustado")
            EXPECT_NE(cert_p12(), antes);
        else
            EXPECT_EQ(cert_p12(), antes);
        comprobar_tras_caida(true);
        db::cerrar();
    }
    db::abrir();
    // One whole import afterwards leaves its container alone.
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    EXPECT_EQ(en_privado(), (QStringList{QFileInfo(cert_p12()).fileName(), QStringLiteral("clave")}));
}

}  // namespace
