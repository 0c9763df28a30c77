// libcrypto loaded on first use, seen from a process linked as the program is: this test
// program links OpenSSL itself for its TLS servers, so the check runs in a child.
#include "servidor_https.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace tpv::pruebas;

TEST(CriptoDiferido, SeCargaAlPrimerUsoYLibcurlUsaLaMisma) {
    ServidorHttps servidor([](const PeticionVista&) { return RespuestaHttp{200, "OK", "hola", {}}; });
    QProcess hijo;
    hijo.start(QStringLiteral(TPV_PRUEBA_CRIPTO), {servidor.base() + QStringLiteral("/saludo"), servidor.ca()});
    ASSERT_TRUE(hijo.waitForFinished(60000));
    EXPECT_EQ(hijo.exitCode(), 0) << hijo.readAllStandardError().toStdString();
    ASSERT_EQ(servidor.vistas().size(), 1u);
    EXPECT_EQ(servidor.vistas()[0].ruta, "/saludo");
}
