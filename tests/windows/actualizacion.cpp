// The installed program of the update route test: the point of sale started as main() starts
// it, driven through its widgets as the owner would: Configuración › Versión, "Buscar
// actualizaciones" and, when a version is offered, "Instalar". Started by the installer with
// "--relanzado" it is the new version: it waits for the old one to let go of the data folder,
// as main() does, and goes the same way, where it should find itself up to date.
//
// Its update origin comes from the test's environment (TPV_PRUEBA_API, TPV_PRUEBA_CA,
// TPV_PRUEBA_CLAVE): this origin is linked into this test program only, never into the point
// of sale. What each run sees goes, one line each, to the file TPV_PRUEBA_INFORME (and Qt
// Test's own log beside it); the test's script judges the lines against the release it served.
#include "base_config.h"
#include "repositorio_prueba.h"

#include "tpv/db.h"
#include "tpv/github.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/menu.h"
#include "tpv/ui/programa.h"
#include "tpv/ui/ventana.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace tpv;
using namespace tpv::ui;
using pruebas::boton_de;
using pruebas::panel;

namespace tpv::github {
const Origen& _origen() {
    static const Origen* o = new Origen{qEnvironmentVariable("TPV_PRUEBA_API"), qEnvironmentVariable("TPV_PRUEBA_CA"),
                                        qEnvironmentVariable("TPV_PRUEBA_CLAVE")};
    return *o;
}
}  // namespace tpv::github

namespace {

constexpr int ESPERA = 30000;  // ms for anything on screen to happen (Wine is slow to start)
const QString INFORME = qEnvironmentVariable("TPV_PRUEBA_INFORME");
const QString INSTALAR = QStringLiteral("Instalar la ");  // the offer's button, before its version

// One line of what this run saw, appended at once: the next version starts while this one ends.
void anotar(const QString& linea) {
    if (INFORME.isEmpty()) return;
    QFile f(INFORME);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(linea.toUtf8() + '\n');
}

// The main window's floating notice; emptied before each tap, so the tap's own is the one read.
comun::Alerta* alerta(VentanaPrincipal& v) { return v.findChild<comun::Alerta*>(); }

}  // namespace

class Actualizacion : public QObject {
    Q_OBJECT
public:
    Actualizacion(VentanaPrincipal& v, bool relanzado) : v(v), relanzado(relanzado) {}
    bool para_instalar = false;  // the window closed to let the installer in

private:
    VentanaPrincipal& v;
    const bool relanzado;
    ConfigVista* config = nullptr;
    QString ofrecida;  // the version offered, empty when none
    bool fallo_previo = false;

private slots:
    // A business already in use: the owner signed in on its start menu. The release repository
    // and its token are settings no screen edits; the test sets them as the maker's support would.
    void initTestCase() {
        anotar((relanzado ? QStringLiteral("arranque relanzado: ") : QStringLiteral("arranque: ")) +
               QCoreApplication::applicationFilePath());
        QVERIFY(QTest::qWaitForWindowExposed(&v, ESPERA));
        try {
            if (!negocio::instalado()) pruebas::instalar(QStringLiteral("bar"));
            db::ajustar(QStringLiteral("descargas_repo"), pruebas::REPO.toStdString());
            db::ajustar(QStringLiteral("descargas_token"), pruebas::TOKEN.toStdString());
            v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        } catch (const std::exception& e) {
            QFAIL(e.what());  // Qt Test would end the program on it
        }
        QVERIFY(v.operador && v.operador->dueno);
        v.ir(QStringLiteral("menu"));
    }
    void init() {
        if (fallo_previo) QSKIP("un paso anterior falló");
    }
    void cleanup() { fallo_previo = fallo_previo || QTest::currentTestFailed(); }

    void ir_a_version() {
        Tile* tile = nullptr;
        for (auto* t : v.vista(QStringLiteral("menu"))->findChildren<Tile*>())
            if (t->titulo == QStringLiteral("Configuración") && t->isVisible()) tile = t;
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(v.actual, std::optional<QString>(QStringLiteral("config")), ESPERA);
        config = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
        const auto items = config->nav->findItems(QStringLiteral("Versión"), Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        config->nav->scrollToItem(items[0]);
        QTest::mouseClick(config->nav->viewport(), Qt::LeftButton, {}, config->nav->visualItemRect(items[0]).center());
        QTRY_COMPARE_WITH_TIMEOUT(config->seccion, QStringLiteral("version"), ESPERA);
        for (const QString& t : pruebas::textos(panel(config)))
            if (t.startsWith(QStringLiteral("Versión instalada: "))) anotar(t);
    }

    // The start-up's own check may have found the version already; otherwise the owner asks.
    void buscar() {
        if (QPushButton* b = boton_de(panel(config), QStringLiteral("Buscar actualizaciones"))) {
            alerta(v)->clear();
            QTest::mouseClick(b, Qt::LeftButton);
        }
        for (auto* b : panel(config)->findChildren<QPushButton*>())
            if (b->text().startsWith(INSTALAR)) ofrecida = b->text().mid(INSTALAR.size());
        anotar(ofrecida.isEmpty() ? QStringLiteral("aviso: ") + alerta(v)->text() : QStringLiteral("oferta: ") + ofrecida);
    }

    // Yes to the question; the download is checked, the installer started and the window closes.
    void instalar() {
        if (ofrecida.isEmpty()) QSKIP("no se ofreció ninguna versión");
        alerta(v)->clear();
        pruebas::al_abrirse([](QWidget* w) {
            auto* caja = qobject_cast<QMessageBox*>(w);
            if (!caja) {
                w->close();
                return;
            }
            anotar(QStringLiteral("pregunta: ") + caja->text());
            if (QPushButton* si = boton_de(caja, QStringLiteral("Actualizar"))) si->click();
        });
        QTest::mouseClick(boton_de(panel(config), INSTALAR + ofrecida), Qt::LeftButton);
        para_instalar = !v.isVisible();
        anotar(para_instalar ? QStringLiteral("cerrado para instalar") : QStringLiteral("aviso: ") + alerta(v)->text());
    }

    void cleanupTestCase() {
        if (v.isVisible()) v.close();
    }
};

int main(int argc, char** argv) {
    // As main() does: one program per data folder; a relaunched one waits for the old one.
    const bool relanzado = std::any_of(argv, argv + argc, [](const char* a) { return std::strcmp(a, "--relanzado") == 0; });
    const db::CerrojoCarpeta cerrojo(relanzado ? std::chrono::seconds(30) : std::chrono::seconds(0));
    if (!cerrojo.tomado()) {
        anotar(QString::fromUtf8(db::YA_ABIERTO));
        return 1;
    }
    int argc_programa = 1;
    char* argv_programa[] = {argv[0], nullptr};
    Programa programa(argc_programa, argv_programa);
    Actualizacion ruta(programa.ventana(), relanzado);
    QStringList opciones{QString::fromLocal8Bit(argv[0]), QStringLiteral("-o"), QStringLiteral("-,txt")};
    if (!INFORME.isEmpty())
        opciones << QStringLiteral("-o")
                 << INFORME + (relanzado ? QStringLiteral(".relanzado") : QStringLiteral(".antes")) + QStringLiteral(".txt,txt");
    int fallos = 1;
    // The steps run inside the program's own event loop; closing the window ends both.
    QTimer::singleShot(0, [&] {
        fallos = QTest::qExec(&ruta, opciones);
        anotar(QStringLiteral("fin: %1 fallos").arg(fallos));
        QCoreApplication::quit();
    });
    const int codigo = programa.ejecutar();
    if (ruta.para_instalar) {
        // A program slow to end, still holding its files and the data folder: the installer
        // must wait for it, and so must the new version.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        anotar(QStringLiteral("salida"));
    }
    return fallos != 0 ? fallos : codigo;
}

#include "actualizacion.moc"
