// Backups section of the settings screen: a copy into a folder, its restore with the question,
// and the audit log afterwards, on real services and real files.
#include "base_config.h"

#include "tpv/copias.h"
#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QTableWidget>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tpv;
using namespace tpv::ui;
using pruebas::abrir_config;
using pruebas::aviso;
using pruebas::boton_de;
using pruebas::panel;

namespace {

long long cuantas_facturas() { return (*db::uno(QStringLiteral("SELECT COUNT(*) FROM facturas")))[0].entero(); }

// One charged ticket of the first product; returns its line.
std::int64_t vender(const negocio::Op& op) {
    const std::int64_t id = ventas::abrir_cuenta();
    const std::int64_t linea = ventas::anadir_linea(id, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt);
    ventas::cobrar(id, QStringLiteral("20"), QStringLiteral("0"), std::nullopt, false, false, op);
    return linea;
}

// Chooses `ruta` in the next file dialog (a folder or a file, as the dialog asks).
void elegir_en_dialogo(const QString& ruta) {
    pruebas::al_abrirse([ruta](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        QVERIFY(d);
        if (d->fileMode() == QFileDialog::Directory) {
            d->setDirectory(ruta);
        } else {
            d->selectFile(ruta);
        }
        static_cast<QDialog*>(d)->accept();  // QFileDialog's own, which checks the choice
    });
}

// Answers a question that may come after the next file dialog: notes its text and presses `boton`.
// Stays armed only while `*armado` is true, so it never answers a later dialog.
void responder_pregunta(const std::shared_ptr<bool>& armado, QString* texto, const QString& boton, int intentos = 300) {
    QTimer::singleShot(10, [=] {
        if (!*armado) return;
        auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caja) {
            if (intentos > 0) responder_pregunta(armado, texto, boton, intentos - 1);
            return;
        }
        *texto = caja->text();
        *armado = false;
        boton_de(caja, boton)->click();
    });
}

// Drives come from lsblk on Linux; Windows lists its own, which windows_test.cpp meets under Wine.
#ifdef _WIN32
#define SOLO_CON_LSBLK() QSKIP("Windows lists its drives itself, not through lsblk")
#else
#define SOLO_CON_LSBLK() (void)0
#endif

// Puts a stand-in "lsblk" first on PATH that reports one removable drive mounted at `punto`.
void pendrive_en(const QString& carpeta, const QString& punto) {
    QVERIFY(QDir().mkpath(carpeta) && QDir().mkpath(punto));
    QFile f(QDir(carpeta).filePath(QStringLiteral("lsblk")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho '{\"blockdevices\": [{\"rm\": true, \"children\": [{\"mountpoint\": \"" +
            punto.toUtf8() + "\", \"size\": 8000000000, \"label\": \"KINGSTON\"}]}]}'\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", carpeta.toUtf8() + ':' + qgetenv("PATH"));
}

// The work folders a validation or restore left in the data folder.
QStringList restos() { return QDir(db::carpeta_datos()).entryList({QStringLiteral("obra-*")}, QDir::AllEntries); }

// The window with each copy onto a drive held until the test lets it go, as a slow or hung drive
// holds it; its drive watch sees the drives the test lists.
class VentanaConPendriveLento : public VentanaPrincipal {
public:
    struct Freno {
        std::mutex m;
        std::condition_variable cambio;
        bool dentro = false;       // a copy is being held
        bool suelto = false;
        bool agotado = false;      // nobody let it go in time
        bool en_la_ventana = false;  // it ran on the window's thread
    };
    std::shared_ptr<Freno> freno = std::make_shared<Freno>();
    std::vector<Unidad> unidades;

    bool retenida() {
        std::lock_guard l(freno->m);
        return freno->dentro && !freno->suelto;
    }
    void soltar() {
        std::lock_guard l(freno->m);
        freno->suelto = true;
        freno->cambio.notify_all();
    }

protected:
    LecturaUnidades _lector_unidades() override {
        return [u = unidades](std::stop_token) { return std::optional(u); };
    }
    std::function<QString()> _copia_en(const QString& carpeta) override {
        return [f = freno, carpeta, ventana = std::this_thread::get_id()] {
            {
                std::unique_lock l(f->m);
                f->en_la_ventana = std::this_thread::get_id() == ventana;
                f->dentro = true;
                // A copy on the window's thread would hold it here: it gives up instead of hanging the test.
                f->agotado = !f->cambio.wait_for(l, std::chrono::seconds(20), [&] { return f->suelto; });
            }
            return copias::hacer_copia(carpeta);
        };
    }
};

// Counts the paint events of a widget.
class Pintadas : public QObject {
public:
    explicit Pintadas(QWidget* w) { w->installEventFilter(this); }
    int veces = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++veces;
        return false;
    }
};

}  // namespace

class ConfigCopiasTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;

    // Presses "Elegir fichero de copia…", chooses `ruta` and answers the question with `boton`;
    // the question's text, empty when none was asked.
    QString restaurar(ConfigVista* c, const QString& ruta, const QString& boton) {
        auto armado = std::make_shared<bool>(true);
        QString pregunta;
        elegir_en_dialogo(ruta);
        responder_pregunta(armado, &pregunta, boton);
        boton_de(panel(c), QStringLiteral("Elegir fichero de copia…"))->click();
        *armado = false;
        return pregunta;
    }

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        pruebas::instalar(QStringLiteral("comercio"));
    }
    void cleanup() { entorno.reset(); }

    void copia_en_carpeta_y_restauracion_con_las_dos_cuentas_de_facturas() {
        VentanaPrincipal v;
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ventas::abrir_caja(QStringLiteral("100"), *v.operador);
        const std::int64_t id = ventas::abrir_cuenta();
        const std::int64_t linea =
            ventas::anadir_linea(id, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt);
        ventas::cambiar_precio(linea, QStringLiteral("2,50"), v.operador);
        ventas::cobrar(id, QStringLiteral("20"), QStringLiteral("0"), std::nullopt, false, false, v.operador);

        ConfigVista* c = abrir_config(v, QStringLiteral("copias"));
        auto* estado = panel(c)->findChild<QLabel*>(QStringLiteral("estadoCopia"));
        QCOMPARE(estado->text(), QStringLiteral("Nunca se ha hecho copia de seguridad"));
        QVERIFY(estado->styleSheet().contains(tema::ERR));

        // A copy into a folder chosen in the dialog.
        const QString destino = entorno->ruta(QStringLiteral("pendrive"));
        QVERIFY(QDir().mkpath(destino));
        elegir_en_dialogo(destino);
        boton_de(panel(c), QStringLiteral("Copiar en otra carpeta…"))->click();
        const std::vector<copias::Resumen> hechas = copias::copias_en(destino);
        QCOMPARE(hechas.size(), std::size_t(1));
        QCOMPARE(aviso(v), QStringLiteral("Copia hecha: ") + QFileInfo(hechas[0].ruta).fileName());
        estado = panel(c)->findChild<QLabel*>(QStringLiteral("estadoCopia"));
        QVERIFY(estado->text().startsWith(QStringLiteral("Última copia: ")));
        QVERIFY(estado->text().endsWith(QStringLiteral(" (hace 0 días)")));
        QVERIFY(estado->styleSheet().contains(tema::OK));

        // One more sale after the copy: the copy would take its invoice away, and is refused before any question.
        vender(v.operador);
        QCOMPARE(cuantas_facturas(), 2LL);
        QString pregunta = restaurar(c, hechas[0].ruta, QStringLiteral("Restaurar"));
        QCOMPARE(pregunta, QString());
        QVERIFY(aviso(v).startsWith(QStringLiteral("Esta copia es anterior a 1 factura de tus datos actuales (F")));
        QVERIFY(aviso(v).endsWith(QStringLiteral("S2): restaurarla la perdería")));
        QCOMPARE(cuantas_facturas(), 2LL);
        QVERIFY(v.operador.has_value());

        // A copy holding both invoices. Cancelling the question changes nothing.
        const QString otra = entorno->ruta(QStringLiteral("otra"));
        c->_copiar_en(otra);
        const QString nueva = copias::copias_en(otra).at(0).ruta;
        const QString telefono = (*db::uno(QStringLiteral("SELECT telefono FROM empresa")))[0].texto();
        db::ejecutar(QStringLiteral("UPDATE empresa SET telefono = '600000000'"));
        pregunta = restaurar(c, nueva, QStringLiteral("Cancelar"));
        QVERIFY(pregunta.contains(QStringLiteral(" · NIF B12345674 · 2 facturas")));
        QCOMPARE(cuantas_facturas(), 2LL);
        QVERIFY(v.operador.has_value());

        pregunta = restaurar(c, nueva, QStringLiteral("Restaurar"));
        QVERIFY(pregunta.startsWith(QStringLiteral("¿Restaurar la copia del ")));
        QCOMPARE(cuantas_facturas(), 2LL);
        QCOMPARE((*db::uno(QStringLiteral("SELECT telefono FROM empresa")))[0].texto(), telefono);
        QVERIFY(aviso(v).startsWith(QStringLiteral("Copia restaurada. Lo que había está guardado en antes-de-restaurar-")));
        QVERIFY(aviso(v).endsWith(
            QStringLiteral("\nLos tickets y comandas que la copia tenía por imprimir no se imprimirán.")));
        const QString previa = aviso(v).section(u'\n', 0, 0).section(u' ', -1);
        QVERIFY(QFile::exists(QDir(db::carpeta_datos()).filePath(QStringLiteral("copias-automaticas/") + previa)));
        QVERIFY(!v.operador.has_value());
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));
        // Nobody is signed in, and the top bar says so at once with the way to sign in.
        QVERIFY(!v.btn_op->isHidden());
        QCOMPARE(v.btn_op->text(), QStringLiteral("Identificarse"));

        // The restored audit log holds the price change of before the copy and the restore itself.
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        c = abrir_config(v, QStringLiteral("registro"));
        auto* tabla = panel(c)->findChild<QTableWidget*>();
        QStringList que;
        for (int r = 0; r < tabla->rowCount(); ++r) que << tabla->item(r, 2)->text();
        QCOMPARE(que.value(0), QStringLiteral("Restaura una copia de seguridad"));
        QCOMPARE(tabla->item(0, 1)->text(), QStringLiteral("Ana"));
        QVERIFY(tabla->item(0, 3)->text().contains(previa));
        QVERIFY(que.contains(QStringLiteral("Cambia un precio")));
    }

    void copia_con_tantas_facturas_no_avisa_y_un_fichero_que_no_es_copia_no_pregunta() {
        VentanaPrincipal v;
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("copias"));
        const QString destino = entorno->ruta(QStringLiteral("otra"));
        c->_copiar_en(destino);  // the folder is made when missing
        const std::vector<copias::Resumen> hechas = copias::copias_en(destino);
        QCOMPARE(hechas.size(), std::size_t(1));

        QString pregunta = restaurar(c, hechas[0].ruta, QStringLiteral("Cancelar"));
        QVERIFY(pregunta.contains(QStringLiteral(" · 0 facturas\n\nLos datos actuales se sustituyen")));
        QVERIFY(!pregunta.contains(QStringLiteral("Atención")));

        // A copy of another business says so on its first line; the same business written otherwise does not.
        db::ejecutar(QStringLiteral("UPDATE empresa SET cifnif = 'A58818501'"));
        pregunta = restaurar(c, hechas[0].ruta, QStringLiteral("Cancelar"));
        QCOMPARE(pregunta.section(u'\n', 0, 0),
                 QStringLiteral("Atención: esta copia es de otro negocio (NIF B12345674; el de este TPV es A58818501)."));
        QVERIFY(pregunta.section(u'\n', 2, 2).startsWith(QStringLiteral("¿Restaurar la copia del ")));
        db::ejecutar(QStringLiteral("UPDATE empresa SET cifnif = 'b-12345674'"));
        QVERIFY(restaurar(c, hechas[0].ruta, QStringLiteral("Cancelar")).startsWith(QStringLiteral("¿Restaurar")));
        db::ejecutar(QStringLiteral("UPDATE empresa SET cifnif = 'B12345674'"));

        const QString falsa = entorno->ruta(QStringLiteral("falsa.sqlite3"));
        QFile f(falsa);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("esto no es una base de datos");
        f.close();
        pregunta = restaurar(c, falsa, QStringLiteral("Restaurar"));
        QCOMPARE(pregunta, QString());
        QCOMPARE(aviso(v), QStringLiteral("falsa.sqlite3 no es una copia de seguridad del TPV (o está dañada)"));
        QVERIFY(v.operador.has_value());
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("config")));
    }

    void pendrive_conectado_copia_y_lista_sus_copias() {
        SOLO_CON_LSBLK();
        const QByteArray path = qgetenv("PATH");
        // Drives count only where desktops mount them: a path under /media that leads to the test's folder.
        const QString punto = QStringLiteral("/media/..") + entorno->ruta(QStringLiteral("KINGSTON"));
        pendrive_en(entorno->ruta(QStringLiteral("bin")), punto);
        // A pipe named like a copy: opened, it would wait for a writer for ever.
        const QString carpeta = QDir(punto).filePath(QString::fromUtf8(copias::CARPETA));
        QVERIFY(QDir().mkpath(carpeta));
#ifndef _WIN32
        QCOMPARE(mkfifo(QFile::encodeName(carpeta + QStringLiteral("/tuberia.sqlite3")).constData(), 0600), 0);
#endif
        VentanaPrincipal v;  // the drive is there from the start: the window offers no copy of its own
        QTRY_VERIFY(v.pendrives);  // the drive watch's first list, read off the window's thread
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("copias"));
        const auto hay = [&](const QString& texto) { return pruebas::textos(panel(c)).contains(texto); };
        // The drive is read off the window's thread: the row says so until its count arrives.
        QVERIFY(hay(QStringLiteral("KINGSTON · buscando copias…")) || hay(QStringLiteral("KINGSTON · 0 copias")));
        QTRY_VERIFY(hay(QStringLiteral("KINGSTON · 0 copias")));
        QVERIFY(!boton_de(panel(c), QStringLiteral("Restaurar…")));

        boton_de(panel(c), QStringLiteral("Hacer copia aquí"))->click();
        QTRY_VERIFY(hay(QStringLiteral("KINGSTON · 1 copias")));
        QTRY_VERIFY(boton_de(panel(c), QStringLiteral("Restaurar…")));

        // The drive's list: one row per copy with its invoices; "Cancelar" restores nothing.
        QStringList filas;
        pruebas::al_abrirse([&](QWidget* w) {
            QCOMPARE(w->windowTitle(), QStringLiteral("Restaurar desde el pendrive"));
            for (auto* l : w->findChildren<QLabel*>()) filas << l->text();
            boton_de(w, QStringLiteral("Cancelar"))->click();
        });
        boton_de(panel(c), QStringLiteral("Restaurar…"))->click();
        QCOMPARE(filas.size(), 2);  // the title and the copy
        QVERIFY(filas[1].endsWith(QStringLiteral(" · Casa Pepe S.L. · 0 facturas")));
        QVERIFY(v.operador.has_value());
        qputenv("PATH", path);
    }

    void copia_en_un_pendrive_que_tarda_con_la_ventana_viva() {
        SOLO_CON_LSBLK();
        const QByteArray path = qgetenv("PATH");
        const QString punto = QStringLiteral("/media/..") + entorno->ruta(QStringLiteral("KINGSTON"));
        pendrive_en(entorno->ruta(QStringLiteral("bin")), punto);
        VentanaConPendriveLento v;
        v.t_pendrive->stop();  // the test hands the watch its lists itself, after the first
        v.unidades = {{QStringLiteral("KINGSTON"), punto}};
        v._unidades = {punto};
        QStringList ofrecidos;
        v.preguntar_copia = [&](const QString& nombre) {
            ofrecidos << nombre;
            return false;
        };
        v.show();
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("copias"));
        const auto hay = [&](const QString& texto) { return pruebas::textos(panel(c)).contains(texto); };
        QTRY_VERIFY(hay(QStringLiteral("KINGSTON · 0 copias")));

        // While the drive holds the copy, a timer of the window's thread keeps firing: it runs the
        // top bar's tick (which reads the database), has the clock repainted and plugs in a second
        // drive, which is not offered meanwhile. The notice shows after a moment and stays on Escape.
        Pintadas pintadas(v.reloj);
        int tics = 0, pintadas_antes = 0;
        bool aviso_visto = false, cerrado_con_escape = false;
        QTimer reloj;
        reloj.setInterval(10);
        QObject::connect(&reloj, &QTimer::timeout, [&] {
            if (!v.retenida()) return;
            if (++tics == 1) {
                pintadas_antes = pintadas.veces;
                v.unidades.push_back({QStringLiteral("OTRO"), QStringLiteral("/media/otro")});
                v._al_leer_unidades(v.unidades);
            }
            v.tic();
            v.reloj->update();
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->windowTitle() == QStringLiteral("Haciendo la copia de seguridad…")) {
                aviso_visto = true;
                QTest::keyClick(modal, Qt::Key_Escape);
                cerrado_con_escape = cerrado_con_escape || !modal->isVisible();
            }
            if (aviso_visto && tics >= 40) v.soltar();
        });
        reloj.start();
        boton_de(panel(c), QStringLiteral("Hacer copia aquí"))->click();
        reloj.stop();

        QVERIFY(!v.freno->en_la_ventana);
        QVERIFY(!v.freno->agotado);
        QVERIFY(tics >= 40);
        QVERIFY(pintadas.veces > pintadas_antes);
        QVERIFY(aviso_visto);
        QVERIFY(!cerrado_con_escape);
        QVERIFY(ofrecidos.isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
        const std::vector<copias::Resumen> hechas = copias::copias_en(punto);
        QCOMPARE(hechas.size(), std::size_t(1));
        QCOMPARE(aviso(v), QStringLiteral("Copia hecha: ") + QFileInfo(hechas[0].ruta).fileName());
        QTRY_VERIFY(hay(QStringLiteral("KINGSTON · 1 copias")));
        // The drive plugged in during the copy is offered once it is over.
        v._al_leer_unidades(v.unidades);
        QCOMPARE(ofrecidos, QStringList{QStringLiteral("OTRO")});
        qputenv("PATH", path);
    }

    void restaurar_desde_el_pendrive_y_lo_que_se_rechaza() {
        SOLO_CON_LSBLK();
        const QByteArray path = qgetenv("PATH");
        const QString punto = QStringLiteral("/media/..") + entorno->ruta(QStringLiteral("KINGSTON"));
        pendrive_en(entorno->ruta(QStringLiteral("bin")), punto);
        VentanaPrincipal v;
        QTRY_VERIFY(v.pendrives);
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("copias"));
        boton_de(panel(c), QStringLiteral("Hacer copia aquí"))->click();
        QTRY_VERIFY(boton_de(panel(c), QStringLiteral("Restaurar…")));
        const QString copia = copias::copias_en(punto).at(0).ruta;
        const QString telefono = (*db::uno(QStringLiteral("SELECT telefono FROM empresa")))[0].texto();
        db::ejecutar(QStringLiteral("UPDATE empresa SET telefono = '600000000'"));

        // Chosen from the drive's list: read off the window's thread, asked, restored.
        auto armado = std::make_shared<bool>(true);
        QString pregunta;
        pruebas::al_abrirse([](QWidget* w) { boton_de(w, QStringLiteral("Restaurar"))->click(); });
        responder_pregunta(armado, &pregunta, QStringLiteral("Restaurar"));
        boton_de(panel(c), QStringLiteral("Restaurar…"))->click();
        *armado = false;
        QVERIFY(pregunta.startsWith(QStringLiteral("¿Restaurar la copia del ")));
        QVERIFY(aviso(v).startsWith(QStringLiteral("Copia restaurada. ")));
        QCOMPARE((*db::uno(QStringLiteral("SELECT telefono FROM empresa")))[0].texto(), telefono);
        // The log names the file chosen on the drive, not the one read into the data folder.
        const auto nota = db::uno(QStringLiteral("SELECT detalle FROM tpv_registro WHERE accion = 'restaurar'"));
        QVERIFY(nota);
        QVERIFY((*nota)[0].texto().startsWith(QFileInfo(copia).fileName() +
                                              QStringLiteral(" · lo que había: antes-de-restaurar-")));
        QVERIFY(restos().isEmpty());

        // Refused as before, by the chosen file's name: a copy that lacks a sale made since, and a
        // link named like a copy.
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        c = abrir_config(v, QStringLiteral("copias"));
        ventas::abrir_caja(QStringLiteral("100"), *v.operador);
        vender(v.operador);
        const QString enlace = QFileInfo(copia).path() + QStringLiteral("/enlace.sqlite3");
        QVERIFY(QFile::link(copia, enlace));
        struct Caso {
            QString archivo;
            QString aviso;
        };
        const Caso casos[] = {
            {copia, QStringLiteral("Esta copia es anterior a 1 factura de tus datos actuales (")},
            {enlace, QStringLiteral("enlace.sqlite3 no es una copia de seguridad del TPV (o está dañada): es un enlace a "
                                    "otro fichero, no una copia")},
        };
        for (const Caso& caso : casos) {
            QCOMPARE(restaurar(c, caso.archivo, QStringLiteral("Restaurar")), QString());
            QVERIFY2(aviso(v).startsWith(caso.aviso), qPrintable(aviso(v)));
            QCOMPARE(cuantas_facturas(), 1LL);
            QVERIFY(v.operador.has_value());
            QVERIFY(restos().isEmpty());
        }
        qputenv("PATH", path);
    }

    void restaurar_una_copia_grande_con_la_ventana_viva() {
        SOLO_CON_LSBLK();
        const QByteArray path = qgetenv("PATH");
        const QString punto = QStringLiteral("/media/..") + entorno->ruta(QStringLiteral("KINGSTON"));
        pendrive_en(entorno->ruta(QStringLiteral("bin")), punto);
        VentanaPrincipal v;
        v.show();
        QTRY_VERIFY(v.pendrives);
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ventas::abrir_caja(QStringLiteral("100"), *v.operador);
        vender(v.operador);
        // 20 000 invoices, each a copy of the first with its line and charge, written at once.
        constexpr int FACTURAS = 20000;
        db::tx([&] {
            const char* serie = "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < ?) ";
            for (const char* sql :
                 {"INSERT INTO facturas (idfactura, codigo, codserie, numero, ejercicio, fecha, hora, emitida, codcliente, "
                  "nombrecliente, cifnif, neto, totaliva, total, codpago, codagente, nick) SELECT i, 'F' || ejercicio || "
                  "codserie || i, codserie, i, ejercicio, fecha, hora, emitida, codcliente, nombrecliente, cifnif, neto, "
                  "totaliva, total, codpago, codagente, nick FROM facturas, n WHERE idfactura = 1",
                  "INSERT INTO lineas_factura (idfactura, referencia, descripcion, cantidad, pvpunitario, pvptotal, "
                  "codimpuesto, iva, importe) SELECT i, referencia, descripcion, cantidad, pvpunitario, pvptotal, "
                  "codimpuesto, iva, importe FROM lineas_factura, n WHERE idfactura = 1",
                  "INSERT INTO tpv_cobro (idcuenta, idcaja, idfactura, efectivo, entregado, tarjeta, bizum, creado) "
                  "SELECT idcuenta, idcaja, i, efectivo, entregado, tarjeta, bizum, creado FROM tpv_cobro, n "
                  "WHERE idfactura = 1"})
                db::ejecutar(QString::fromUtf8(serie) + QString::fromUtf8(sql), {FACTURAS});
            db::ejecutar(QStringLiteral("UPDATE secuencias SET numero = ?"), {FACTURAS});
        });
        QCOMPARE(cuantas_facturas(), static_cast<long long>(FACTURAS));
        copias::hacer_copia(punto);
        ConfigVista* c = abrir_config(v, QStringLiteral("copias"));
        QTRY_VERIFY(boton_de(panel(c), QStringLiteral("Restaurar…")));

        // Meanwhile a timer of the window's thread keeps firing and the window repaints; whatever is
        // modal is the wait notice (so a tap reaches no sale), which stays on Escape.
        const QStringList avisos = {QStringLiteral("Leyendo la copia…"), QStringLiteral("Comprobando la copia…"),
                                    QStringLiteral("Restaurando la copia…")};
        Pintadas pintadas(v.reloj);
        int tics = 0;
        QStringList vistos;
        bool otro_modal = false, cerrado_con_escape = false;
        QTimer reloj;
        reloj.setInterval(10);
        QObject::connect(&reloj, &QTimer::timeout, [&] {
            if (!comun::esperando()) return;
            ++tics;
            v.tic();
            v.reloj->update();
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            if (!avisos.contains(modal->windowTitle())) {
                otro_modal = otro_modal || !qobject_cast<QMessageBox*>(modal);
                return;
            }
            if (!vistos.contains(modal->windowTitle())) vistos << modal->windowTitle();
            QTest::keyClick(modal, Qt::Key_Escape);
            cerrado_con_escape = cerrado_con_escape || !modal->isVisible();
        });
        reloj.start();
        auto armado = std::make_shared<bool>(true);
        QString pregunta;
        pruebas::al_abrirse([](QWidget* w) { boton_de(w, QStringLiteral("Restaurar"))->click(); },
                            QStringLiteral("Restaurar desde el pendrive"));
        responder_pregunta(armado, &pregunta, QStringLiteral("Restaurar"), 60000);
        const int pintadas_antes = pintadas.veces;
        boton_de(panel(c), QStringLiteral("Restaurar…"))->click();
        *armado = false;
        reloj.stop();

        QVERIFY2(pregunta.contains(QStringLiteral(" · 20000 facturas")), qPrintable(pregunta));
        QVERIFY2(aviso(v).startsWith(QStringLiteral("Copia restaurada. ")), qPrintable(aviso(v)));
        QCOMPARE(cuantas_facturas(), static_cast<long long>(FACTURAS));
        // The window's timers and paints went on while it waited (a notice shows only for a wait
        // past a moment, which an idle machine may not reach).
        QVERIFY(tics > 0);
        QVERIFY(pintadas.veces > pintadas_antes);
        QVERIFY(!otro_modal);
        QVERIFY(!cerrado_con_escape);
        QVERIFY(restos().isEmpty());
        // The restored data takes the next sale at once.
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        vender(v.operador);
        QCOMPARE(cuantas_facturas(), static_cast<long long>(FACTURAS) + 1);
        qputenv("PATH", path);
    }

    void sin_administrador_no_se_copia() {
        VentanaPrincipal v;
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("copias"));
        const QString luis = negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("5555"));
        v.operador = negocio::identificar(luis, QStringLiteral("5555"));
        bool pedido = false;
        pruebas::al_abrirse([&](QWidget* w) {
            auto* d = qobject_cast<DialogoIdentificar*>(w);
            pedido = d && d->solo_admin;
            w->close();
        });
        c->_copiar_en(entorno->ruta(QStringLiteral("copia")));
        QVERIFY(pedido);
        QVERIFY(copias::copias_en(entorno->ruta(QStringLiteral("copia"))).empty());
        QVERIFY(!copias::dias_sin_copia());
    }
};

QTEST_MAIN(ConfigCopiasTest)
#include "config_copias_test.moc"
