#include "actualizar_fixture.h"

#include "tpv/db.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <stdexcept>

namespace tpv {

namespace github {
// Linked in place of the program's origin: only the tests point updates elsewhere.
const Origen& _origen() { return pruebas::origen_prueba(); }
}  // namespace github

namespace pruebas {

github::Origen& origen_prueba() {
    // Until a test sets it: a closed loopback port, no key.
    static github::Origen* o = new github::Origen{QStringLiteral("https://127.0.0.1:9"), QString(), QString()};
    return *o;
}

ClavePrueba nueva_clave() {
    EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char privada[32], publica[32];
    size_t a = 32, b = 32;
    if (!k || EVP_PKEY_get_raw_private_key(k, privada, &a) != 1 || EVP_PKEY_get_raw_public_key(k, publica, &b) != 1) {
        throw std::runtime_error("clave de prueba");
    }
    EVP_PKEY_free(k);
    return {QByteArray(reinterpret_cast<const char*>(privada), 32),
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publica), 32).toBase64())};
}

void ConRepositorio::SetUp() {
    ConBaseDeDatos::SetUp();
    servidor = std::make_unique<ServidorHttps>([this](const PeticionVista& p) {
        std::lock_guard g(cerrojo_);
        const auto i = rutas_.find(p.ruta);
        return i != rutas_.end() ? i->second : RespuestaHttp{404, "Not Found", "{}", {}};
    });
    origen_prueba() = {servidor->base(), servidor->ca(), clave.publica};
    db::ajustar(QStringLiteral("descargas_repo"), REPO.toStdString());
    db::ajustar(QStringLiteral("descargas_token"), TOKEN.toStdString());
}

void ConRepositorio::TearDown() {
    servidor.reset();
    origen_prueba() = {QStringLiteral("https://127.0.0.1:9"), QString(), QString()};
    ConBaseDeDatos::TearDown();
}

void ConRepositorio::responder(const QByteArray& ruta, RespuestaHttp r) {
    std::lock_guard g(cerrojo_);
    rutas_[ruta] = std::move(r);
}

void ConRepositorio::publicar(const std::vector<std::pair<QString, QByteArray>>& assets) {
    nlohmann::json lista = nlohmann::json::array();
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const QByteArray n = QByteArray::number(static_cast<qulonglong>(i));
        lista.push_back({{"name", assets[i].first.toStdString()},
                         {"url", (servidor->base() + "/repos/" + REPO + "/releases/assets/" + n).toStdString()}});
        responder("/repos/" + REPO.toUtf8() + "/releases/assets/" + n,
                  {302, "Found", {}, {{"Location", (servidor->base("localhost") + "/almacen/" + n).toUtf8()}}});
        responder("/almacen/" + n, {200, "OK", assets[i].second, {}});
    }
    responder(ruta_ultima(), {200, "OK", QByteArray::fromStdString(nlohmann::json{{"assets", lista}}.dump()), {}});
}

QByteArray ConRepositorio::manifiesto(const nlohmann::ordered_json& datos) const {
    return actualizar::firmar_manifiesto(datos, clave.privada).toUtf8();
}

std::vector<PeticionVista> ConRepositorio::vistas_de(const QByteArray& prefijo) const {
    std::vector<PeticionVista> r;
    for (const PeticionVista& v : servidor->vistas()) {
        if (v.ruta.startsWith(prefijo)) r.push_back(v);
    }
    return r;
}

}  // namespace pruebas
}  // namespace tpv
