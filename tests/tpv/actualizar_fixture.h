#pragma once
// Fixture of the update tests: a local HTTPS release repository, a test key pair in place of
// the maker's, and the update origin of the test program pointed at them.

#include "base.h"
#include "repositorio_prueba.h"

#include "tpv/actualizar.h"
#include "tpv/github.h"

#include <memory>

namespace tpv::pruebas {

// The update origin the test program links in place of the program's own.
github::Origen& origen_prueba();

class ConRepositorio : public ConBaseDeDatos {
protected:
    void SetUp() override;
    void TearDown() override;

    void responder(const QByteArray& ruta, RespuestaHttp r) { repositorio->responder(ruta, std::move(r)); }
    void publicar(const std::vector<std::pair<QString, QByteArray>>& assets) { repositorio->publicar(assets); }
    static QByteArray ruta_ultima() { return RepositorioPrueba::ruta_ultima(); }
    std::vector<PeticionVista> vistas_de(const QByteArray& prefijo) const { return repositorio->vistas_de(prefijo); }
    // "version.json" for `datos`, signed with the test key.
    QByteArray manifiesto(const nlohmann::ordered_json& datos) const;

    ClavePrueba clave = nueva_clave();
    std::unique_ptr<RepositorioPrueba> repositorio;
    ServidorHttps* servidor = nullptr;  // the repository's
};

}  // namespace tpv::pruebas
