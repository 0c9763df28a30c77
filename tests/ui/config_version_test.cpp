// Version section of the settings screen and the top bar's new-version notice, against the
// local release repository of the update tests (HTTPS on 127.0.0.1, a test signing key).
#include "base_config.h"

#include "actualizar_fixture.h"

#include "tpv/actualizar.h"
#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"
#include "tpv/version.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>

#include <chrono>
#include <thread>

using namespace tpv;
using namespace tpv::ui;
using pruebas::aviso;
using pruebas::boton_de;
using pruebas::panel;
using pruebas::textos;
using J = nlohmann::ordered_json;

namespace {

// Gives 64 hexadecimal digits in small letters for the 32 bytes of the digest. The length is
// passed explicitly because a digest may contain zero bytes, which would cut a C string short.
QString sha(const QByteArray& b) {
    unsigned char r[32];
    unsigned int n = 0;
    EVP_Digest(b.constData(), static_cast<size_t>(b.size()), r, &n, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(r), 32).toHex());
}

// The service tests' release repository, run outside GoogleTest: set up on construction, torn
// down on destruction. It brings its own data folder and database.
class Repositorio : public pruebas::ConRepositorio {
public:
    // GoogleTest would normally make these calls. Doing it here lets a Qt test hold the repository
    // as a local variable, declared before the window so that the window is destroyed first.
    Repositorio() { SetUp(); }
    ~Repositorio() override { TearDown(); }
    // Pure virtual in the GoogleTest base class; without a body the class could not be
    // instantiated.
    void TestBody() override {}
    using ConRepositorio::ruta;
    using ConRepositorio::vistas_de;

    // Publishes `version` with its installer for this system.
    void publicar_version(const char* version, const QByteArray& instalador) {
        // The digest is taken from the same bytes that are published below as the asset named in
        // the url, so the two agree. The entry is filed under the system running the test, where
        // the updater will look for it.
        const J datos = {{"version", version},
                         {"notas", "Cobros más rápidos"},
                         {"sistemas", {{actualizar::sistema().toStdString(),
                                        {{"url", "asset:TamisetTPV.AppImage"}, {"sha256", sha(instalador).toStdString()}}}}}};
        publicar({{"version.json", manifiesto(datos)}, {"TamisetTPV.AppImage", instalador}});
    }
};

// Answers the next questions in turn: notes each text and presses the named button.
void responder(QStringList* preguntas, QStringList botones) {
    // Ends the chain. With {"Actualizar", "Cancelar"} the first box gets "Actualizar" and leaves
    // {"Cancelar"} for the second; after that the list is empty and no further handler is set.
    if (botones.isEmpty()) return;
    pruebas::al_abrirse([=](QWidget* w) mutable {
        auto* caja = qobject_cast<QMessageBox*>(w);
        QVERIFY(caja);
        *preguntas << caja->text();
        // The handler works on its own copy of the list, hence `mutable`. `preguntas` is a
        // pointer, so the caller's list must live until the last question has been answered.
        const QString boton = botones.takeFirst();
        // The next handler goes in before the press, because the following question may open while
        // click() is still running.
        responder(preguntas, botones);
        boton_de(caja, boton)->click();
    });
}

}  // namespace

class ConfigVersionTest : public QObject {
    Q_OBJECT

    static ConfigVista* abrir(VentanaPrincipal& v) { return pruebas::abrir_config(v, QStringLiteral("version")); }
    // A data folder and database must exist already, from an Entorno or a Repositorio. Signing in
    // comes after the installation, as it looks up the user in that database.
    static void entrar(VentanaPrincipal& v) {
        pruebas::instalar(QStringLiteral("bar"));
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
    }

private slots:
    void initTestCase() {
        pruebas::cargar_tema();
        // The AppImage runtime sets this variable to the path of the running image. Left over from
        // outside, it would make the updater take that image for its own copy.
        qunsetenv("APPIMAGE");
    }

    void sin_acceso_al_repositorio_dice_que_no_esta_configurado() {
        // The environment is a local variable and not a member set in init(), because the tests
        // with a Repositorio get theirs from it.
        pruebas::Entorno entorno;
        VentanaPrincipal v;
        entrar(v);
        ConfigVista* c = abrir(v);
        QVERIFY(textos(panel(c)).contains(QStringLiteral("Versión instalada: ") + QString::fromUtf8(VERSION)));
        QVERIFY(textos(panel(c)).contains(QStringLiteral("Las actualizaciones no están configuradas en este TPV")));
        boton_de(panel(c), QStringLiteral("Buscar actualizaciones"))->click();
        QCOMPARE(aviso(v), QStringLiteral("Las actualizaciones no están configuradas en este TPV"));
        // A failed search leaves no offer behind, so the section goes on showing the search
        // button.
        QVERIFY(!c->_info_act);
        QVERIFY(boton_de(panel(c), QStringLiteral("Buscar actualizaciones")));
    }

    void sin_version_nueva_se_dice_y_con_ella_se_ofrece() {
        Repositorio repo;
        VentanaPrincipal v;
        entrar(v);
        // Publishing the very version that is running must not count as an update.
        repo.publicar_version(VERSION, "mismo");
        ConfigVista* c = abrir(v);
        QVERIFY(!textos(panel(c)).contains(QStringLiteral("Las actualizaciones no están configuradas en este TPV")));
        boton_de(panel(c), QStringLiteral("Buscar actualizaciones"))->click();
        QCOMPARE(aviso(v), QStringLiteral("Tienes la última versión"));
        QVERIFY(boton_de(panel(c), QStringLiteral("Buscar actualizaciones")));

        // Published after the first search: the second press has to ask the repository again and
        // not rely on the earlier answer.
        repo.publicar_version("9.0.0", "instalador");
        boton_de(panel(c), QStringLiteral("Buscar actualizaciones"))->click();
        QVERIFY(textos(panel(c)).contains(QStringLiteral("Hay una versión nueva: 9.0.0 · Cobros más rápidos")));
        QPushButton* instalar = boton_de(panel(c), QStringLiteral("Instalar la 9.0.0"));
        QVERIFY(instalar);
        QCOMPARE(instalar->property("clase").toString(), QStringLiteral("primario"));
        // The offer takes the place of the search button; the two are not shown together.
        QVERIFY(!boton_de(panel(c), QStringLiteral("Buscar actualizaciones")));
    }

    void instalar_pregunta_por_los_tickets_abiertos_y_cambia_el_appimage() {
        Repositorio repo;
        VentanaPrincipal v;
        entrar(v);
        // The window has to be visible from the start, or the check that the update closes it
        // would hold without any update.
        v.show();
        // The installer is a small shell script that creates this file, so the file's existence
        // proves that the new version was really started.
        const QByteArray marca = repo.ruta(QStringLiteral("arrancado")).toUtf8();
        const QByteArray instalador = "#!/bin/sh\ntouch '" + marca + "'\n";
        repo.publicar_version("9.0.0", instalador);
        const QString tmp = repo.ruta(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        qputenv("TMPDIR", tmp.toUtf8());  // where the download lands
        // An open ticket with a line on it brings up the first of the two questions.
        const std::int64_t cuenta = ventas::abrir_cuenta();
        ventas::anadir_linea(cuenta, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt);

        ConfigVista* c = abrir(v);
        boton_de(panel(c), QStringLiteral("Buscar actualizaciones"))->click();
        QStringList preguntas;
        // Agreeing to the first question and cancelling the second must stop the update before
        // anything is downloaded.
        responder(&preguntas, {QStringLiteral("Actualizar"), QStringLiteral("Cancelar")});
        boton_de(panel(c), QStringLiteral("Instalar la 9.0.0"))->click();
        QCOMPARE(preguntas, QStringList({QStringLiteral("Hay tickets abiertos: se guardan y seguirán ahí al volver. "
                                                        "¿Actualizar ahora?"),
                                         QStringLiteral("Se instalará la versión 9.0.0 y el TPV se volverá a abrir "
                                                        "solo. ¿Seguir?")}));
        QVERIFY(repo.vistas_de("/almacen/1").empty());  // the installer was not downloaded

        // Outside an AppImage the download is checked and then refused; the offer stays.
        responder(&preguntas, {QStringLiteral("Actualizar"), QStringLiteral("Actualizar")});
        boton_de(panel(c), QStringLiteral("Instalar la 9.0.0"))->click();
        // Agreeing to both questions goes as far as the download, but with APPIMAGE unset there is
        // no file to replace. The window stays open and the offer can be tried again.
        QCOMPARE(aviso(v), QStringLiteral("Esta copia no es un AppImage: actualízala a mano"));
        QVERIFY(v.isVisible());
        QVERIFY(boton_de(panel(c), QStringLiteral("Instalar la 9.0.0")));

        // Inside one, the AppImage is replaced by the download, started, and the window closes.
        const QString appimage = repo.ruta(QStringLiteral("TamisetTPV.AppImage"));
        QFile viejo(appimage);
        QVERIFY(viejo.open(QIODevice::WriteOnly));
        viejo.write("version vieja");
        // Closed so that the old content is on disk before the updater replaces the file.
        viejo.close();
        qputenv("APPIMAGE", appimage.toUtf8());
        responder(&preguntas, {QStringLiteral("Actualizar"), QStringLiteral("Actualizar")});
        boton_de(panel(c), QStringLiteral("Instalar la 9.0.0"))->click();
        // Needed just for the click above; later tests must again run as if outside an AppImage.
        qunsetenv("APPIMAGE");
        QVERIFY(!v.isVisible());
        QFile nuevo(appimage);
        QVERIFY(nuevo.open(QIODevice::ReadOnly));
        // The file at the old path now holds exactly the published bytes.
        QCOMPARE(nuevo.readAll(), instalador);
        // The new version runs as a separate process, so its mark may take a while: it is polled
        // for up to 60000 ms, one minute.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromUtf8(marca)), 60000);
        // The folder it names belongs to `repo` and goes with it at the end of this test.
        qunsetenv("TMPDIR");
    }

    void la_version_que_encuentra_el_arranque_se_ofrece_desde_el_aviso() {
        pruebas::Entorno entorno;
        pruebas::instalar(QStringLiteral("bar"));
        VentanaPrincipal v;
        // The result of a search is handed straight to the window, so no repository is needed. The
        // notes are empty, and the url and digest are placeholders, since nothing is downloaded
        // here.
        v._version_nueva(mapa_info({QStringLiteral("9.1.0"), QString(), QStringLiteral("asset:x"), QStringLiteral("00")}));
        QCOMPARE(v.aviso_version->text(), QStringLiteral("Versión 9.1.0 disponible"));

        // Nobody signed in: the notice asks for an administrator first; cancelling opens nothing.
        pruebas::al_abrirse([](QWidget* w) { w->close(); });
        QTest::mouseClick(v.aviso_version, Qt::LeftButton);
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));

        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        // With an administrator signed in no dialog is expected, so no handler is set: the click
        // goes straight to the version section.
        QTest::mouseClick(v.aviso_version, Qt::LeftButton);
        auto* c = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("config")));
        QCOMPARE(c->seccion, QStringLiteral("version"));
        QVERIFY(textos(panel(c)).contains(QStringLiteral("Hay una versión nueva: 9.1.0")));  // no " · " without notes
        // The offer travels from the notice to the section, which shows the install button without
        // a search having been pressed.
        QVERIFY(boton_de(panel(c), QStringLiteral("Instalar la 9.1.0")));
    }
};

QTEST_MAIN(ConfigVersionTest)
#include "config_version_test.moc"
