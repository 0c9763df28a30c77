#include "base.h"
#include "verifactu_red.h"

#include "tpv/verifactu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace tpv;
using J = nlohmann::ordered_json;

namespace {

int modo_de(const QString& ruta) {
    struct stat st {};
    return ::stat(QFile::encodeName(ruta).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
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
    QString cert_p12() const { return QDir(verifactu::_carpeta_privada()).filePath(QStringLiteral("cert.p12")); }
    QByteArray guardado() const {
        QFile f(cert_p12());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    EXPECT_FALSE(QFileInfo::exists(QDir(verifactu::_carpeta_privada()).filePath(QStringLiteral("cert.tmp"))));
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

    // Without "cert.p12" there is no certificate.
    QFile::remove(cert_p12());
    EXPECT_FALSE(verifactu::datos_certificado());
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
        {cert.p12_sin_clave_privada, QStringLiteral("secreto"), QStringLiteral("El certificado no se puede leer")},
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

TEST_F(Certificado, ContrasenaIrrecuperableEnOtroEquipo) {
    verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    J vf_cert = db::ajuste(QStringLiteral("vf_cert"));
    // As if the database came from another machine: the protected text no longer opens here.
    QByteArray otro = QByteArray::fromBase64(QByteArray::fromStdString(vf_cert["clave"].get<std::string>()).mid(5));
    otro[15] = static_cast<char>(otro[15] ^ 1);
    vf_cert["clave"] = "gcm1:" + otro.toBase64().toStdString();
    db::ajustar(QStringLiteral("vf_cert"), vf_cert);
    EXPECT_EQ(error_de([] { verifactu::_clave_certificado(); }),
              QStringLiteral("La contraseña del certificado no se puede recuperar en este equipo: vuelve a importar "
                             "el certificado"));
    EXPECT_FALSE(verifactu::_desproteger(QStringLiteral("secreto")));
    EXPECT_EQ(verifactu::_desproteger(verifactu::_proteger(QStringLiteral("ñ€ secreto"))), QStringLiteral("ñ€ secreto"));
}

}  // namespace
