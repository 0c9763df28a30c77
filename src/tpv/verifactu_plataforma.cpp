// The protected form of the certificate's password: on Linux AES-256-GCM under
// a key derived from the machine id and the user id, on Windows the user's
// data protection interface. Either way it only opens for this user here.
#include "tpv/verifactu.h"
#include "tpv/util.h"

#ifdef _WIN32
#include <windows.h>
#include <dpapi.h>
#else
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <QFile>

#include <unistd.h>
#endif

namespace tpv::verifactu {

#ifdef _WIN32

namespace {
const QByteArray PREFIJO = "dpapi:";
}

QString _proteger(const QString& secreto) {
    QByteArray claro = secreto.toUtf8();
    DATA_BLOB entrada{static_cast<DWORD>(claro.size()), reinterpret_cast<BYTE*>(claro.data())};
    DATA_BLOB salida{};
    if (!CryptProtectData(&entrada, L"Tamiset TPV", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &salida))
        throw ErrorVerifactu(QStringLiteral("No se puede proteger la contraseña del certificado en este equipo"));
    const QByteArray r(reinterpret_cast<const char*>(salida.pbData), static_cast<qsizetype>(salida.cbData));
    LocalFree(salida.pbData);
    return QString::fromLatin1(PREFIJO + r.toBase64());
}

std::optional<QString> _desproteger(const QString& protegido) {
    const QByteArray texto = protegido.toLatin1();
    if (!texto.startsWith(PREFIJO)) return std::nullopt;
    QByteArray datos = QByteArray::fromBase64(texto.mid(PREFIJO.size()));
    DATA_BLOB entrada{static_cast<DWORD>(datos.size()), reinterpret_cast<BYTE*>(datos.data())};
    DATA_BLOB salida{};
    if (!CryptUnprotectData(&entrada, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &salida))
        return std::nullopt;
    const QString r = util::de_utf8(std::string_view(reinterpret_cast<const char*>(salida.pbData), salida.cbData));
    SecureZeroMemory(salida.pbData, salida.cbData);
    LocalFree(salida.pbData);
    return r;
}

#else

namespace {

const QByteArray PREFIJO = "gcm1:";
constexpr int NONCE = 12;
constexpr int ETIQUETA = 16;

QByteArray id_maquina() {
    for (const char* ruta : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(ruta));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray id = f.readAll().trimmed();
            if (!id.isEmpty()) return id;
        }
    }
    throw ErrorVerifactu(QStringLiteral("No se puede proteger la contraseña del certificado en este equipo"));
}

// HKDF-SHA256 over the machine id, bound to the user id.
QByteArray clave_maquina() {
    QByteArray id = id_maquina();
    QByteArray sal = "Tamiset TPV vf_cert";
    QByteArray info = "uid " + QByteArray::number(static_cast<qulonglong>(::getuid()));
    QByteArray clave(32, '\0');
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, id.data(), static_cast<size_t>(id.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, sal.data(), static_cast<size_t>(sal.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = ctx && EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(clave.data()), 32, params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok) throw ErrorVerifactu(QStringLiteral("No se puede proteger la contraseña del certificado en este equipo"));
    return clave;
}

// AES-256-GCM in one direction or the other; false when the tag does not verify.
bool gcm(bool cifrar, const QByteArray& clave, const QByteArray& nonce, const QByteArray& entrada, QByteArray& salida,
         QByteArray& etiqueta) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    salida.resize(entrada.size());
    int n = 0;
    int fin = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(clave.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    auto* out = reinterpret_cast<unsigned char*>(salida.data());
    const auto* in = reinterpret_cast<const unsigned char*>(entrada.constData());
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv, cifrar ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(entrada.size())) == 1;
    if (ok && !cifrar)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, ETIQUETA, etiqueta.data()) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out + n, &fin) == 1;
    if (ok && cifrar) {
        etiqueta.resize(ETIQUETA);
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, ETIQUETA, etiqueta.data()) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace

QString _proteger(const QString& secreto) {
    QByteArray nonce(NONCE, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), NONCE) != 1)
        throw ErrorVerifactu(QStringLiteral("No se puede proteger la contraseña del certificado en este equipo"));
    QByteArray cifrado;
    QByteArray etiqueta;
    if (!gcm(true, clave_maquina(), nonce, secreto.toUtf8(), cifrado, etiqueta))
        throw ErrorVerifactu(QStringLiteral("No se puede proteger la contraseña del certificado en este equipo"));
    return QString::fromLatin1(PREFIJO + (nonce + cifrado + etiqueta).toBase64());
}

std::optional<QString> _desproteger(const QString& protegido) {
    const QByteArray texto = protegido.toLatin1();
    if (!texto.startsWith(PREFIJO)) return std::nullopt;
    const QByteArray datos = QByteArray::fromBase64(texto.mid(PREFIJO.size()));
    if (datos.size() < NONCE + ETIQUETA) return std::nullopt;
    QByteArray etiqueta = datos.right(ETIQUETA);
    QByteArray claro;
    if (!gcm(false, clave_maquina(), datos.left(NONCE), datos.mid(NONCE, datos.size() - NONCE - ETIQUETA), claro,
             etiqueta))
        return std::nullopt;
    return util::de_utf8(std::string_view(claro.constData(), static_cast<std::size_t>(claro.size())));
}

#endif

}  // namespace tpv::verifactu
