#include "actualizar_fixture.h"

#include "tpv/db.h"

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

void ConRepositorio::SetUp() {
    ConBaseDeDatos::SetUp();
    repositorio = std::make_unique<RepositorioPrueba>();
    servidor = &repositorio->servidor();
    origen_prueba() = {servidor->base(), servidor->ca(), clave.publica};
    db::ajustar(QStringLiteral("descargas_repo"), REPO.toStdString());
    db::ajustar(QStringLiteral("descargas_token"), TOKEN.toStdString());
}

void ConRepositorio::TearDown() {
    servidor = nullptr;
    repositorio.reset();
    origen_prueba() = {QStringLiteral("https://127.0.0.1:9"), QString(), QString()};
    ConBaseDeDatos::TearDown();
}

QByteArray ConRepositorio::manifiesto(const nlohmann::ordered_json& datos) const {
    return actualizar::firmar_manifiesto(datos, clave.privada).toUtf8();
}

}  // namespace pruebas
}  // namespace tpv
