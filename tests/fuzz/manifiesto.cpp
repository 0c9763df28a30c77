// Update manifests: the canonical form, the signature check and the reading of a notice,
// both as downloaded (unsigned noise) and signed with this program's own test key so that
// the members read after the check are reached too.
#include "comun.h"

#include "tpv/actualizar.h"
#include "tpv/github.h"
#include "tpv/util.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

using namespace tpv;
using Json = nlohmann::ordered_json;

namespace {

// A throwaway key pair: its private half signs the fuzzed data, its public half is the origin's.
const QByteArray& privada() {
    static const QByteArray k = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    return k;
}

QString publica() {
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(privada().constData()), 32);
    unsigned char bytes[32];
    size_t largo = sizeof bytes;
    if (!k || EVP_PKEY_get_raw_public_key(k, bytes, &largo) != 1) std::abort();
    EVP_PKEY_free(k);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 32).toBase64());
}

}  // namespace

// The origin the update services read: nothing is ever fetched here, only the key matters.
namespace tpv::github {
const Origen& _origen() {
    static const Origen o{QStringLiteral("http://127.0.0.1:9"), QString(), publica()};
    return o;
}
}  // namespace tpv::github

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    const QByteArray b = fuzz::bytes(datos, largo);

    // As downloaded: anything but a notice signed with the origin's key is refused with a TpvError.
    try {
        (void)actualizar::leer_manifiesto(b);
    } catch (const TpvError&) {
    }
    (void)actualizar::_de_base64(b);
    (void)actualizar::verificar_firma(b.mid(64), b.left(64));
    try {
        (void)actualizar::es_mayor(QString::fromUtf8(b), QStringLiteral("1.0"));
    } catch (const std::invalid_argument&) {
    }

    // As signed data: the canonical form is stable, the signature holds, and a malformed
    // member after the check is an error, never a crash.
    const Json d = Json::parse(b.constData(), b.constData() + b.size(), nullptr, false);
    if (d.is_discarded()) return 0;
    const QByteArray canonico = actualizar::canonico(d);
    TPV_FUZZ_EXIGIR(actualizar::canonico(Json::parse(canonico.toStdString())) == canonico);
    const QString firmado = actualizar::firmar_manifiesto(d, privada());
    const Json leido = Json::parse(firmado.toStdString());
    TPV_FUZZ_EXIGIR(actualizar::canonico(leido.at("datos")) == canonico);
    try {
        const auto info = actualizar::leer_manifiesto(firmado.toUtf8());
        if (info) TPV_FUZZ_EXIGIR(!info->version.isEmpty());
    } catch (const TpvError&) {
        std::abort();  // the signature of a well-formed notice must hold
    } catch (const std::exception&) {
    }
    return 0;
}
