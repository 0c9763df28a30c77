/*
 * Downloads published files through the release client from a local HTTPS server that plays both
 * the release API and the file storage. Each test scripts the server's answers with publicar or
 * responder, calls the client, and then checks the bytes it returns, the sentence of its failure
 * or the requests the server recorded. The access token lives in the settings table, so the
 * database and the server together form the state a test starts from. Answers must be in place
 * before the call, since the client asks for the release listing first and for the file after it.
 */
#include "actualizar_fixture.h"

#include "tpv/db.h"
#include "tpv/github.h"

using namespace tpv;
using tpv::pruebas::ConRepositorio;
using tpv::pruebas::RespuestaHttp;
using tpv::pruebas::TOKEN;

namespace {

// Left open at the parenthesis on purpose: each test either adds the cause and the closing
// parenthesis or compares only the beginning.
const QString SIN_CONEXION = QStringLiteral("Sin conexión con el servidor de actualizaciones (");

class RepositorioVersiones : public ConRepositorio {};

TEST_F(RepositorioVersiones, ConfiguradoSoloConUnTokenYSinPreguntarAlServidor) {
    struct Caso {
        std::optional<const char*> token;
        bool esperado;
    };
    // No setting and an empty one both mean unconfigured. Any other text counts, even "x", because
    // the form of the token is not checked.
    for (const Caso& c : {Caso{std::nullopt, false}, Caso{"", false}, Caso{"x", true}, Caso{"ghp_algo", true}}) {
        db::ejecutar("DELETE FROM ajustes WHERE clave = 'descargas_token'");
        if (c.token) db::ajustar(QStringLiteral("descargas_token"), std::string(*c.token));
        EXPECT_EQ(github::configurado(), c.esperado) << c.token.value_or("(sin ajuste)");
    }
    EXPECT_TRUE(servidor->vistas().empty());
}

TEST_F(RepositorioVersiones, AssetSigueLaRedireccionSinLlevarElTokenAOtroHost) {
    publicar({{"version.json", "manifiesto"}, {"TamisetTPV.AppImage", "binario"}});

    EXPECT_EQ(github::asset(QStringLiteral("TamisetTPV.AppImage")), QByteArray("binario"));

    // The listing comes first: it is where the client finds the address of the file it was asked
    // for.
    const auto listado = vistas_de(ruta_ultima());
    ASSERT_EQ(listado.size(), 1u);
    EXPECT_EQ(listado[0].cabecera("Authorization"), "Bearer " + TOKEN);
    EXPECT_EQ(listado[0].cabecera("Accept"), "application/vnd.github+json");
    EXPECT_EQ(listado[0].cabecera("User-Agent"), "TamisetTPV");
    EXPECT_EQ(listado[0].cabecera("X-GitHub-Api-Version"), "2022-11-28");

    const auto pedido = vistas_de("/repos/" + pruebas::REPO.toUtf8() + "/releases/assets/1");
    ASSERT_EQ(pedido.size(), 1u);
    EXPECT_TRUE(pedido[0].cabecera("Host").startsWith("127.0.0.1:"));
    EXPECT_EQ(pedido[0].cabecera("Authorization"), "Bearer " + TOKEN);
    EXPECT_EQ(pedido[0].cabecera("Accept"), "application/octet-stream");

    // The storage host is another name: it gets the file request without the credentials.
    const auto almacen = vistas_de("/almacen/1");
    ASSERT_EQ(almacen.size(), 1u);
    EXPECT_TRUE(almacen[0].cabecera("Host").startsWith("localhost:"));
    EXPECT_FALSE(almacen[0].tiene("Authorization"));
    EXPECT_EQ(almacen[0].cabecera("Accept"), "application/octet-stream");
}

TEST_F(RepositorioVersiones, EligeElPrimerAssetConElNombreExacto) {
    publicar({{"version.json", "primero"}, {"version.json", "segundo"}});
    // With two files of the same name, the first in the listing wins.
    EXPECT_EQ(github::asset(QStringLiteral("version.json")), QByteArray("primero"));
    EXPECT_EQ(pruebas::frase_de([] { github::asset(QStringLiteral("Version.json")); }),
              "La última versión publicada no tiene Version.json");
}

TEST_F(RepositorioVersiones, UnaVersionSinAssetsNoTieneElFichero) {
    // A listing without the key and one with an empty array read alike; a null in its place is a
    // different case, covered in the next test.
    for (const QByteArray& cuerpo : {QByteArray("{}"), QByteArray(R"({"assets": []})")}) {
        responder(ruta_ultima(), {200, "OK", cuerpo, {}});
        EXPECT_EQ(pruebas::frase_de([] { github::asset(QStringLiteral("version.json")); }),
                  "La última versión publicada no tiene version.json")
            << cuerpo.constData();
    }
}

TEST_F(RepositorioVersiones, UnListadoIlegibleDaElErrorDelLectorJson) {
    // In order: no JSON at all, an array where an object belongs, an entry without a name, a
    // matching entry without its address, and a null list. The reader's exception must come
    // through as it is, not as a refusal with a sentence.
    for (const QByteArray& cuerpo : {QByteArray("<html>"), QByteArray("[]"), QByteArray(R"({"assets": [{"url": "x"}]})"),
                                     QByteArray(R"({"assets": [{"name": "version.json"}]})"),
                                     QByteArray(R"({"assets": null})")}) {
        responder(ruta_ultima(), {200, "OK", cuerpo, {}});
        EXPECT_THROW(github::asset(QStringLiteral("version.json")), nlohmann::json::exception) << cuerpo.constData();
    }
}

TEST_F(RepositorioVersiones, UnRechazoDelServidorNuncaMuestraElToken) {
    // Even a server that echoes the token in its reason phrase does not get it into the message.
    struct Caso {
        QByteArray motivo;
        QString esperado;
    };
    for (const Caso& c : {Caso{"Unauthorized", SIN_CONEXION + "HTTP 401 Unauthorized)"},
                          Caso{"Bad credentials " + TOKEN, SIN_CONEXION + "HTTP 401 Bad credentials …)"}}) {
        // The expected sentence takes the status and the reason phrase, with an ellipsis where the
        // token stood; the JSON body leaves no trace in it.
        responder(ruta_ultima(), {401, c.motivo, R"({"message": "Bad credentials"})", {}});
        EXPECT_EQ(pruebas::frase_de([] { github::asset(QStringLiteral("version.json")); }), c.esperado);
    }
}

TEST_F(RepositorioVersiones, FallosDeRedComoMensajeDeConexion) {
    // A server the client does not trust, and a port nobody listens on.
    pruebas::origen_prueba().ca.clear();
    const QString no_confiable = pruebas::frase_de([] { github::_pedir(pruebas::origen_prueba().api + "/x"); });
    EXPECT_TRUE(no_confiable.startsWith(SIN_CONEXION)) << no_confiable.toStdString();
    const QString cerrado = pruebas::frase_de([] { github::_pedir(QStringLiteral("https://127.0.0.1:9/x")); });
    EXPECT_TRUE(cerrado.startsWith(SIN_CONEXION + "no se pudo conectar con el servidor; comprueba la conexión a "
                                                  "internet y vuelve a intentarlo más tarde ("))
        << cerrado.toStdString();
    // Two parentheses close the sentence: the inner one ends the network library's own words, the
    // outer one the opening of SIN_CONEXION.
    EXPECT_TRUE(cerrado.endsWith(QStringLiteral("))"))) << cerrado.toStdString();
    for (const QString& f : {no_confiable, cerrado}) EXPECT_FALSE(f.contains(QString::fromUtf8(TOKEN)));
}

TEST_F(RepositorioVersiones, UnaRedireccionSinFinSeCorta) {
    responder("/bucle", {302, "Found", {}, {{"Location", "/bucle"}}});
    const QString frase = pruebas::frase_de([this] { github::_pedir(servidor->base() + "/bucle"); });
    EXPECT_TRUE(frase.startsWith(SIN_CONEXION)) << frase.toStdString();
    // Six requests are the first one plus five redirects.
    EXPECT_LE(vistas_de("/bucle").size(), 6u);
}

}  // namespace
