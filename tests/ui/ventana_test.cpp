// The real program's window: first run, sign-in, start menu, the top-bar tick and the drive watch.
#include "base_ui.h"

#include "tpv/negocio.h"
#include "tpv/ui/bienvenida.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/menu.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QStackedWidget>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <csignal>
#endif

using namespace tpv;
using namespace tpv::ui;

namespace {

// The window with the services of other modules replaced by what each test sets.
class VentanaDePrueba : public VentanaPrincipal {
public:
    std::vector<Unidad> unidades;
    QStringList copias;
    std::optional<QString> vf, copia;
    bool atrasadas = false;

protected:
    bool _hay_pendientes_antiguas(int) override { return atrasadas; }
    std::optional<QString> _aviso_verifactu() override { return vf; }
    std::optional<QString> _aviso_copia() override { return copia; }
    LecturaUnidades _lector_unidades() override {
        return [u = unidades](std::stop_token) { return std::optional(u); };
    }
    std::function<QString()> _copia_en(const QString& carpeta) override {
        copias << carpeta;
        return [carpeta] {
            return carpeta + QStringLiteral("/TamisetTPV-copias/TamisetTPV-copia-2025-03-01-1000.sqlite3");
        };
    }
};

bool todas_hechas(const VentanaPrincipal& v) {
    return std::all_of(v.vistas.begin(), v.vistas.end(), [](const auto& p) { return p.second != nullptr; });
}

// What the window does after its first frame has landed: the first drive list and every screen.
bool arranque_hecho(const VentanaPrincipal& v) {
    return v.pendrives && !v.leyendo_unidades() && todas_hechas(v);
}

QString aviso(VentanaPrincipal& v) { return v.findChild<comun::Alerta*>()->text(); }

QStringList titulos_del_menu(VentanaPrincipal& v) {
    QStringList t;
    for (auto* tile : v.vista(QStringLiteral("menu"))->findChildren<Tile*>()) t << tile->titulo;
    return t;
}

Tile* tile(VentanaPrincipal& v, const QString& titulo) {
    for (auto* t : v.vista(QStringLiteral("menu"))->findChildren<Tile*>())
        if (t->titulo == titulo) return t;
    return nullptr;
}

// Answers the next sign-in dialog: chooses `nick` (when given) and types the PINs in turn.
void firmar(const QString& nick, const QStringList& pines, QStringList* avisos = nullptr) {
    pruebas::al_abrirse([=](QWidget* w) {
        auto* d = qobject_cast<DialogoIdentificar*>(w);
        QVERIFY(d);
        if (!nick.isEmpty()) d->bots.value(nick)->click();
        for (const QString& pin : pines) {
            for (const QChar c : pin) QTest::keyClick(d, c.toLatin1());
            if (!d->_largo()) QTest::keyClick(d, Qt::Key_Return);
            if (avisos) *avisos << aviso(*static_cast<VentanaPrincipal*>(comun::ventana()));
        }
        if (d->isVisible()) d->reject();
    });
}

void instalar(const char* tipo) {
    pruebas::instalar(QString::fromUtf8(tipo));
}

#ifndef _WIN32
// A stand-in "lsblk" first on PATH for as long as it lives; `cuerpo` is its shell script.
class LsblkFalso {
public:
    explicit LsblkFalso(const QByteArray& cuerpo) : path_(qgetenv("PATH")) {
        QFile f(ruta(QStringLiteral("lsblk")));
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\ncd '" + carpeta_.path().toUtf8() + "'\n" + cuerpo);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", carpeta_.path().toUtf8() + ':' + path_);
    }
    ~LsblkFalso() { qputenv("PATH", path_); }
    QString ruta(const QString& nombre) const { return carpeta_.filePath(nombre); }
    // The pid a run wrote to "pid" (written whole by a rename), 0 while none has.
    pid_t pid() const {
        QFile f(ruta(QStringLiteral("pid")));
        return f.open(QIODevice::ReadOnly) ? static_cast<pid_t>(f.readAll().trimmed().toLong()) : 0;
    }

private:
    QTemporaryDir carpeta_;
    QByteArray path_;
};

bool vivo(pid_t pid) { return ::kill(pid, 0) == 0; }
// Killed and reaped: no such process any more, not even a zombie.
bool desaparecido(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

constexpr QByteArrayView COLGARSE = "echo $$ > pid.tmp\nmv pid.tmp pid\nexec sleep 600\n";
#endif

}  // namespace

class VentanaTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    void init() { entorno = std::make_unique<pruebas::Entorno>(); }
    void cleanup() { entorno.reset(); }

    // Without a window manager to maximise it, the window still lies on the screen's usable part.
    void la_ventana_abre_en_lo_que_deja_la_pantalla() {
        VentanaPrincipal v;
        const QRect libre = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(v.pos(), libre.topLeft());
        QCOMPARE(v.size(), libre.size().expandedTo(v.minimumSize()));
    }

    void primera_vez_peluqueria_hasta_el_menu() {
        VentanaPrincipal v;
        v.show();
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("bienvenida")));
        QVERIFY(v.btn_menu->isHidden());
        QVERIFY(v.btn_op->isHidden());
        QCOMPARE(v.windowTitle(), QStringLiteral("TPV · Tamiset"));

        auto* b = static_cast<BienvenidaVista*>(v.vista(QStringLiteral("bienvenida")));
        pruebas::boton_de(b, QStringLiteral("Empezar"))->click();
        QCOMPARE(aviso(v), QStringLiteral("Elige el tipo de negocio"));
        pruebas::boton_de(b, QStringLiteral("Bar"))->click();
        pruebas::boton_de(b, QStringLiteral("Peluquería"))->click();
        QCOMPARE(b->botones_tipo.value("peluqueria")->property("clase").toString(), QStringLiteral("sel"));
        QVERIFY(!b->botones_tipo.value("bar")->property("clase").isValid());
        QCOMPARE(b->nif->placeholderText(), QStringLiteral("B12345674"));  // an example that passes the check
        QTest::keyClicks(b->nif, QStringLiteral("b-1234567.8"));
        QTest::keyClicks(b->dir_, QStringLiteral("Calle Mayor 1"));
        QTest::keyClicks(b->admin, QStringLiteral("<b>Ana</b>"));
        QTest::keyClicks(b->pin, QStringLiteral("1234567"));  // one digit too many
        QCOMPARE(b->pin->text(), QStringLiteral("123456"));  // at most six
        QTest::keyClicks(b->pin2, QStringLiteral("12345"));
        pruebas::boton_de(b, QStringLiteral("Empezar"))->click();
        QCOMPARE(aviso(v), QStringLiteral("Los dos PIN no coinciden"));
        QTest::keyClicks(b->pin2, QStringLiteral("6"));
        pruebas::boton_de(b, QStringLiteral("Empezar"))->click();
        QCOMPARE(aviso(v), QStringLiteral("Indica el nombre fiscal del negocio"));
        QVERIFY(!negocio::instalado());
        QTest::keyClicks(b->nombre, QStringLiteral("Pelu Ana"));
        pruebas::boton_de(b, QStringLiteral("Empezar"))->click();
        QCOMPARE(aviso(v), QStringLiteral("El NIF B12345678 no es válido: su dígito de control no corresponde a los "
                                          "números; revisa que esté bien escrito"));
        QVERIFY(!negocio::instalado());
        b->nif->clear();
        QTest::keyClicks(b->nif, QStringLiteral("b-1234567.4"));
        pruebas::boton_de(b, QStringLiteral("Empezar"))->click();

        QVERIFY(negocio::instalado());
        QCOMPARE(negocio::tipo(), QStringLiteral("peluqueria"));
        QVERIFY(!negocio::productos().empty());
        QCOMPARE(aviso(v), QStringLiteral("Listo: tu TPV tiene artículos de ejemplo. Cámbialos en Artículos."));
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));
        QVERIFY(v.operador && v.operador->usuario == u"admin" && v.operador->dueno);
        QCOMPARE(v.btn_op->text(), QStringLiteral("<b>Ana</b> · Cambiar usuario"));
        QVERIFY(v.btn_menu->isVisible());
        QCOMPARE(titulos_del_menu(v), (QStringList{"TPV", "Agenda", "Aplazados", "Tickets", "Cierre X", "Cierre Z",
                                                   "Artículos", "Categorías", "Empleados", "Cierres", "Configuración",
                                                   "Diseño ticket", "VeriFactu", "Registro", "Copias", "Salir"}));

        // Off and on again with the owner's PIN, by the top bar's own button and then by a tile,
        // whose action runs after the sign-in.
        v.cambiar_usuario();
        QVERIFY(!v.btn_op->isHidden());
        QCOMPARE(v.btn_op->text(), QStringLiteral("Identificarse"));
        firmar({}, {"123456"});
        v.btn_op->click();
        QVERIFY(v.operador && v.operador->usuario == u"admin");
        QCOMPARE(v.btn_op->text(), QStringLiteral("<b>Ana</b> · Cambiar usuario"));
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));
        v.cambiar_usuario();
        firmar({}, {"123456"});
        tile(v, QStringLiteral("Tickets"))->click();
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("ventas")));
        QVERIFY(v.operador && v.operador->admin);
        QVERIFY(v.btn_op->isVisible());
    }

    void menu_de_bar_y_de_empleado() {
        instalar("bar");
        negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("5678"));
        VentanaPrincipal v;
        QCOMPARE(titulos_del_menu(v),
                 (QStringList{"TPV", "Aplazados", "Tickets", "Cierre X", "Cierre Z", "Artículos", "Familias",
                              "Configurar mesas", "Empleados", "Cierres", "Configuración", "Diseño ticket",
                              "VeriFactu", "Registro", "Copias", "Salir"}));
        QCOMPARE(tile(v, "TPV")->ayuda->text(), QStringLiteral("Mesas, barra y cobro"));
        firmar(QStringLiteral("emp-luis"), {"5678"});
        tile(v, QStringLiteral("TPV"))->click();
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("sala")));
        v.ir(QStringLiteral("menu"));
        QCOMPARE(titulos_del_menu(v), (QStringList{"TPV", "Aplazados", "Tickets", "Salir"}));

        // A management notice with an employee signed in asks for an administrator first.
        firmar({}, {"1234"});
        tile(v, QStringLiteral("TPV"))->click();  // no dialog: the employee may sell
        QCOMPARE(v.operador->usuario, QStringLiteral("emp-luis"));
        v.ir(QStringLiteral("menu"));
        v.con_operador(true, [&] { v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("copias")}); });
        QCOMPARE(v.operador->usuario, QStringLiteral("admin"));
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("config")));
        auto* config = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
        QCOMPARE(config->seccion, QStringLiteral("copias"));
    }

    void texto_del_reloj_data() {
        QTest::addColumn<QDateTime>("t");
        QTest::addColumn<QString>("texto");
        QTest::newRow("lunes") << QDateTime(QDate(2025, 2, 3), QTime(9, 5)) << "Lun, 3 feb, 09:05";
        QTest::newRow("septiembre") << QDateTime(QDate(2025, 9, 17), QTime(18, 30, 59)) << "Mié, 17 sept, 18:30";
        QTest::newRow("medianoche") << QDateTime(QDate(2025, 11, 29), QTime(0, 0)) << "Sáb, 29 nov, 00:00";
    }
    void texto_del_reloj() {
        QFETCH(QDateTime, t);
        QFETCH(QString, texto);
        QCOMPARE(texto_reloj(t), texto);
    }

    void el_tic_pone_reloj_y_avisos() {
        const QDateTime fija(QDate(2025, 2, 3), QTime(9, 5));
        util::fijar_reloj([fija] { return fija; });
        VentanaDePrueba v;
        QCOMPARE(v.reloj->text(), QStringLiteral("Lun, 3 feb, 09:05"));
        QVERIFY(v.empresa->text().isEmpty());  // not installed: only the clock
        instalar("comercio");
        v.atrasadas = true;
        v.copia = QStringLiteral("Hace 9 días que no haces copia de seguridad");
        v.vf = QStringLiteral("VeriFactu: 1 factura rechazada por Hacienda. Mira Configuración → VeriFactu.");
        v.resize(1920, 1000);  // room for every notice
        v.tic();
        QCOMPARE(v.empresa->text(), QStringLiteral("Casa Pepe S.L."));
        QVERIFY(!v.aviso_imp->isHidden());
        QCOMPARE(v.aviso_copia->text(), *v.copia);
        QCOMPARE(v.aviso_vf->text(), QStringLiteral("VeriFactu: 1 factura rechazada por Hacienda."));
        QCOMPARE(v.aviso_vf->toolTip(), *v.vf);
        QVERIFY(v.aviso_mas->isHidden());
        v._version_nueva(QVariantMap{{"version", "0.3.0"}});
        QCOMPARE(v.aviso_version->text(), QStringLiteral("Versión 0.3.0 disponible"));
        QVERIFY(!v.aviso_version->isHidden());
        // Narrower, the most urgent stays whole and the rest become a count.
        v.resize(1366, 768);
        v.tic();
        QVERIFY(!v.aviso_vf->isHidden());
        QVERIFY(v.aviso_imp->isHidden() && v.aviso_copia->isHidden() && v.aviso_version->isHidden());
        QCOMPARE(v.aviso_mas->text(), QStringLiteral("+3"));
        QVERIFY(v.aviso_mas->toolTip().contains(*v.copia));

        v.atrasadas = false;
        v.copia.reset();
        v.vf = QString(70, u'x');
        v._version_nueva(QVariant());
        QVERIFY(v.aviso_imp->isHidden());
        QVERIFY(v.aviso_copia->isHidden() && v.aviso_copia->text().isEmpty());
        QVERIFY(v.aviso_version->isHidden());
        QCOMPARE(v.aviso_vf->text(), *v.vf);  // 70 characters stay whole
    }

    // A clock behind the last invoice is told at start-up, as a notice and in the top bar,
    // before anyone tries to charge; put right, the top bar clears at the next tick.
    void el_reloj_atrasado_avisa_al_arrancar() {
        instalar("bar");
        const QDateTime hoy(QDate(2026, 12, 18), QTime(13, 37));
        util::fijar_reloj([hoy] { return hoy; });
        const auto op = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ventas::abrir_caja(0.0, op);
        const std::int64_t cuenta = ventas::abrir_cuenta();
        ventas::anadir_linea(cuenta, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt);
        ventas::cobrar(cuenta, 50.0, 0.0, std::nullopt, false, false, op);

        const QDateTime atrasado(QDate(2000, 1, 1), QTime(9, 0));
        util::fijar_reloj([atrasado] { return atrasado; });
        const QString frase = QStringLiteral("La fecha del ordenador (01/01/2000 09:00) es anterior a la última "
                                             "factura (18/12/2026 13:37): corrige la fecha y la hora antes de cobrar");
        VentanaPrincipal v;
        v.resize(1024, 680);
        v.show();
        QTRY_COMPARE(aviso(v), frase);
        QVERIFY(v.findChild<comun::Alerta*>()->isVisible());
        QVERIFY(!v.aviso_reloj->isHidden());  // the most urgent notice of the bar
        QCOMPARE(v.aviso_reloj->toolTip(), frase);

        util::fijar_reloj([hoy] { return hoy.addSecs(60); });
        v.tic();
        QVERIFY(v.aviso_reloj->isHidden());
    }

    // Whatever the width, what the top bar shows fits whole: the notices that fit (one at least)
    // and "+N" for the rest, the operator button with "Cambiar usuario" only when there is room.
    void la_barra_cabe_entera_data() {
        QTest::addColumn<int>("ancho");
        QTest::newRow("1024") << 1024;
        QTest::newRow("1366") << 1366;
        QTest::newRow("1920") << 1920;
    }
    void la_barra_cabe_entera() {
        QFETCH(int, ancho);
        instalar("comercio");
        VentanaDePrueba v;
        v.atrasadas = 1;
        v.copia = QStringLiteral("Hace 9 días que no haces copia de seguridad");
        v.vf = QStringLiteral("VeriFactu: 1 factura rechazada por Hacienda.");
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        v.resize(ancho, 680);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        // Measured once the start-up work has landed, not while a screen or the drive list is on its way.
        QTRY_VERIFY_WITH_TIMEOUT(arranque_hecho(v), 10000);
        v.pintar_operador();
        v.tic();
        auto* barra = v.findChild<QWidget*>(QStringLiteral("barra"));
        barra->layout()->activate();
        QStringList vistos;
        for (auto* w : barra->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w->isHidden()) continue;
            QVERIFY2(barra->rect().contains(w->geometry()), qPrintable(w->objectName()));
            if (w != v.empresa)
                QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(w->objectName() + " " + w->property("text").toString()));
        }
        int avisos = 0;
        for (QLabel* a : {v.aviso_imp, v.aviso_vf, v.aviso_copia}) avisos += a->isHidden() ? 0 : 1;
        QVERIFY(avisos >= 1);
        QVERIFY(!v.aviso_vf->isHidden());  // the most urgent first
        if (avisos < 3) QCOMPARE(v.aviso_mas->text(), QStringLiteral("+%1").arg(3 - avisos));
        QCOMPARE(v.aviso_mas->isHidden(), avisos == 3);
        QVERIFY(v.btn_op->text() == u"Ana" || v.btn_op->text() == u"Ana · Cambiar usuario");
        if (ancho == 1920) QCOMPARE(avisos, 3);
        if (avisos == 1) {
            // A tap on the count brings the next notice into view in the same place.
            QTest::mouseClick(v.aviso_mas, Qt::LeftButton);
            QVERIFY(v.aviso_vf->isHidden() && !v.aviso_imp->isHidden());
        }
    }

    void pendrive_nuevo_pide_administrador_para_la_copia() {
        instalar("bar");
        VentanaDePrueba v;
        QStringList preguntas;
        v.preguntar_copia = [&](const QString& nombre) {
            preguntas << nombre;
            return true;
        };
        v._unidades = {QStringLiteral("/media/vieja")};  // connected at start
        v.unidades = {{QStringLiteral("Vieja (D:)"), QStringLiteral("/media/vieja")}};
        // The test hands the watch its lists itself: the window's own reads are over first.
        v.t_pendrive->stop();
        QTRY_VERIFY(v.pendrives && !v.leyendo_unidades());
        v._al_leer_unidades(v.unidades);
        QVERIFY(preguntas.isEmpty());

        // On the sale screen the new drive waits.
        v.ir(QStringLiteral("tpv"));
        v.unidades.push_back({QStringLiteral("Pendrive (E:)"), QStringLiteral("/media/e")});
        v._al_leer_unidades(v.unidades);
        QVERIFY(preguntas.isEmpty());
        QCOMPARE(v._pendrives_nuevos.size(), std::size_t{1});

        // Back on the menu it is offered; the copy waits for an administrator's PIN.
        v.ir(QStringLiteral("menu"));
        firmar({}, {"1234"});
        v._al_leer_unidades(v.unidades);
        QCOMPARE(preguntas, QStringList{"Pendrive (E:)"});
        QCOMPARE(v.copias, QStringList{"/media/e"});
        QCOMPARE(aviso(v), QStringLiteral("Copia hecha en Pendrive (E:): TamisetTPV-copia-2025-03-01-1000.sqlite3"));

        // Another drive, the sign-in cancelled by an employee-only operator: no copy, not asked again.
        v.cambiar_usuario();
        v.unidades.push_back({QStringLiteral("Otro (F:)"), QStringLiteral("/media/f")});
        pruebas::al_abrirse([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        v._al_leer_unidades(v.unidades);
        QCOMPARE(v.copias.size(), 1);
        v._al_leer_unidades(v.unidades);
        QCOMPARE(preguntas.size(), 2);
        QVERIFY(!v.operador);
    }

    // The drive list and the other screens wait for the window's first frame; a window never
    // painted gets them all the same.
    void lo_que_espera_llega_tras_el_primer_cuadro() {
        instalar("bar");
        const Unidad pendrive{QStringLiteral("Pendrive (E:)"), QStringLiteral("/media/e")};
        for (const bool mostrada : {true, false}) {
            VentanaDePrueba v;
            v.unidades = {pendrive};
            QCoreApplication::processEvents();
            QVERIFY(v._unidades.isEmpty());
            QVERIFY(!todas_hechas(v));
            if (mostrada) {
                v.show();
                QVERIFY(QTest::qWaitForWindowExposed(&v));
            }
            QTRY_VERIFY(v._unidades.contains(pendrive.ruta));
            QTRY_VERIFY(todas_hechas(v));
        }
    }

    // A drive that hangs lsblk never holds the window: while the read hangs, the window's timers
    // fire, a tap is answered and the watch's own tick returns; no second read starts meanwhile,
    // and closing the window kills and reaps the hung one.
    void un_lsblk_colgado_no_para_la_ventana() {
#ifdef _WIN32
        QSKIP("Windows lists its drives itself, not through lsblk");
#else
        instalar("bar");
        const LsblkFalso lsblk("echo x >> veces\n" + COLGARSE.toByteArray());
        pid_t colgado = 0;
        {
            VentanaPrincipal v;
            v.espera_unidades = std::chrono::hours(1);  // only closing the window ends the read
            v.show();
            QVERIFY(QTest::qWaitForWindowExposed(&v));
            QTRY_VERIFY_WITH_TIMEOUT((colgado = lsblk.pid()) > 0, 60000);
            QVERIFY(v.leyendo_unidades());

            int disparos = 0;
            QTimer temporizador;
            QObject::connect(&temporizador, &QTimer::timeout, [&] { ++disparos; });
            temporizador.start(10);
            QTRY_VERIFY(disparos >= 3);
            v.ir(QStringLiteral("ventas"));
            pruebas::tocar_luego(v.btn_menu);
            QTRY_COMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));
            v._vigilar_pendrives();
            QVERIFY(vivo(colgado));  // all of it while the read hangs
            QVERIFY(v.leyendo_unidades());
            QVERIFY(!v.pendrives);
        }
        QVERIFY(desaparecido(colgado));
        QFile veces(lsblk.ruta(QStringLiteral("veces")));
        QVERIFY(veces.open(QIODevice::ReadOnly));
        QCOMPARE(veces.readAll(), QByteArray("x\n"));
#endif
    }

    // A read that hangs past its time is abandoned (killed and reaped) and the watch goes on:
    // the next read lists the drive.
    void la_vigilancia_sigue_tras_un_lsblk_colgado() {
#ifdef _WIN32
        QSKIP("Windows lists its drives itself, not through lsblk");
#else
        instalar("bar");
        const LsblkFalso lsblk(
            "if [ ! -e una ]; then touch una; " + COLGARSE.toByteArray().replace('\n', "; ") +
            "fi\necho '{\"blockdevices\": [{\"rm\": true, \"children\": [{\"mountpoint\": \"/media/u/USB\", "
            "\"size\": 8000000000, \"label\": \"USB\"}]}]}'\n");
        VentanaPrincipal v;
        v.espera_unidades = std::chrono::milliseconds(300);
        const std::vector<Unidad> esperadas{{QStringLiteral("USB"), QStringLiteral("/media/u/USB")}};
        QTRY_VERIFY_WITH_TIMEOUT(v.pendrives == esperadas, 60000);
        // Whatever run hung, if it got as far as writing its pid, is gone.
        if (const pid_t colgado = lsblk.pid()) QVERIFY(desaparecido(colgado));
        QVERIFY(v._pendrives_nuevos.empty());  // connected at start: not offered
#endif
    }

    // Last: the lock-out is kept in memory for the rest of the program.
    void pin_erroneo_cinco_veces_bloquea() {
        instalar("bar");
        negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("5678"));
        VentanaPrincipal v;
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));
        QVERIFY(!v.operador);
        QStringList avisos;
        firmar(QStringLiteral("emp-luis"), {"1111", "2222", "3333", "4444", "5555", "5678"}, &avisos);
        v.con_operador(false, [] {});
        QVERIFY(!v.operador);
        QCOMPARE(avisos.mid(0, 5), QStringList(5, QStringLiteral("Usuario o PIN incorrecto")));
        QCOMPARE(avisos.at(5), QStringLiteral("Demasiados intentos fallidos: espera unos minutos"));
        // Another user can still sign in.
        firmar(QStringLiteral("admin"), {"1234"});
        bool hecho = false;
        v.con_operador(false, [&] { hecho = true; });
        QVERIFY(hecho);
        QCOMPARE(v.operador->usuario, QStringLiteral("admin"));
    }
};

QTEST_MAIN(VentanaTest)
#include "ventana_test.moc"
