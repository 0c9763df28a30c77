/*
 * Plays a release repository from a table of canned replies keyed by exact path. publicar fills
 * the table through responder, and the server's handler looks each request up there under the same
 * mutex, because it runs on the server's own thread. The server keeps the record of requests,
 * which vistas_de filters by prefix.
 */
#include "repositorio_prueba.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <stdexcept>

namespace tpv::pruebas {

ClavePrueba nueva_clave() {
    EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char privada[32], publica[32];
    size_t a = 32, b = 32;
    // Sizes go in as buffer capacity; a raw Ed25519 key, private or public, is exactly 32 bytes.
    if (!k || EVP_PKEY_get_raw_private_key(k, privada, &a) != 1 || EVP_PKEY_get_raw_public_key(k, publica, &b) != 1) {
        throw std::runtime_error("clave de prueba");
    }
    EVP_PKEY_free(k);
    return {QByteArray(reinterpret_cast<const char*>(privada), 32),
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publica), 32).toBase64())};
}

RepositorioPrueba::RepositorioPrueba()
    : servidor_(std::make_unique<ServidorHttps>([this](const PeticionVista& p) {
          std::lock_guard g(cerrojo_);
          const auto i = rutas_.find(p.ruta);
          return i != rutas_.end() ? i->second : RespuestaHttp{404, "Not Found", "{}", {}};
      })) {}

void RepositorioPrueba::responder(const QByteArray& ruta, RespuestaHttp r) {
    std::lock_guard g(cerrojo_);
    rutas_[ruta] = std::move(r);
}

void RepositorioPrueba::publicar(const std::vector<std::pair<QString, QByteArray>>& assets) {
    nlohmann::json lista = nlohmann::json::array();
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const QByteArray n = QByteArray::number(static_cast<qulonglong>(i));
        lista.push_back({{"name", assets[i].first.toStdString()},
                         {"url", (servidor_->base() + "/repos/" + REPO + "/releases/assets/" + n).toStdString()}});
        // Asset 0 answers 302 and points to /almacen/0 on "localhost", so a client has to make a
        // second request to another host name for the bytes.
        responder("/repos/" + REPO.toUtf8() + "/releases/assets/" + n,
                  {302, "Found", {}, {{"Location", (servidor_->base("localhost") + "/almacen/" + n).toUtf8()}}});
        responder("/almacen/" + n, {200, "OK", assets[i].second, {}});
    }
    // The listing goes in last: whoever reads it finds its assets' routes already there.
    responder(ruta_ultima(), {200, "OK", QByteArray::fromStdString(nlohmann::json{{"assets", lista}}.dump()), {}});
}

std::vector<PeticionVista> RepositorioPrueba::vistas_de(const QByteArray& prefijo) const {
    std::vector<PeticionVista> r;
    for (const PeticionVista& v : servidor_->vistas()) {
        if (v.ruta.startsWith(prefijo)) r.push_back(v);
    }
    return r;
}

}  // namespace tpv::pruebas
