// The Linux backend against a private CUPS server of the test's own, the USB
// printer device files of a folder of its own, and stub tools for what a real
// server cannot do on demand.
#include "cups_privado.h"
#include "ventas_fixture.h"

#include "tpv/escpos.h"
#include "tpv/fallos.h"
#include "tpv/impresion.h"

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <thread>

using namespace tpv;
using namespace tpv::pruebas;
using impresion::ImpresoraSistema;

namespace {

// The real backend of this computer, which the private server answers.
class ImpresionCups : public ConVentas {
protected:
    // The base fixture goes first because cups_ already exists by then: a failed server start is
    // reported here with its error text, before the test body runs.
    void SetUp() override {
        ConVentas::SetUp();
        ASSERT_EQ(cups_.error(), QString()) << "No se pudo arrancar el servidor CUPS de pruebas";
        // An empty provider puts the computer's own backend in force. The cache is emptied as
        // well, so a list read earlier in the same process cannot stand in for this server's
        // queues.
        impresion::fijar_sistema({});
        impresion::_vaciar_cache();
    }
    void TearDown() override {
        impresion::_vaciar_cache();
        ConVentas::TearDown();
    }
    ServidorCups cups_;
};

TEST_F(ImpresionCups, UnTicketLlegaAlDispositivoByteAByte) {
    const QString salida = cups_.ruta(QStringLiteral("caja.bin"));
    // The setup helpers return text that must be empty, so a step that fails stops the test and
    // shows its message.
    ASSERT_EQ(cups_.cola_cruda(QStringLiteral("Caja"), salida), QString());
    ASSERT_EQ(cups_.predeterminada(QStringLiteral("Caja")), QString());

    abrir_caja();
    ventas::cobrar(ticket({{"CAFE", 2}, {"CORTE", 1}}), QStringLiteral("20"), QString(), std::nullopt, true, true);
    QByteArray esperado;
    // Expected bytes are rebuilt from the queued rows in id order, because the jobs are joined one
    // after another in a single device file. Width 80 is the fallback: "Caja" is a raw queue and
    // has no number in its name.
    for (const db::Fila& f : db::todos(QStringLiteral("SELECT documento FROM tpv_impresion ORDER BY id")))
        esperado += escpos::documento(ticket::de_registro(util::Json::parse(f[0].texto().toStdString())), 80);
    // Without this check, an empty queue would compare equal to an empty device and prove nothing.
    ASSERT_FALSE(esperado.isEmpty());

    // Printed from a thread of its own, as the printing thread does.
    int impresas = -1;
    // The join comes before impresas is read, so the thread's write through the reference is
    // finished by then. The initial -1 cannot be mistaken for a count of zero.
    std::thread([&impresas] { impresas = impresion::imprimir_pendientes(); }).join();
    // The rows are counted after printing, so this also requires printed jobs to stay in the
    // table.
    EXPECT_EQ(impresas, filas("tpv_impresion"));
    EXPECT_EQ(impresion::ultimo_error(), std::nullopt);
    // lp returns once its job is queued, which can be before the bytes reach the file, so the
    // reader is told how many to expect.
    EXPECT_EQ(pruebas::recibido(salida, esperado.size()), esperado);
}

TEST_F(ImpresionCups, ListaPredeterminadaYAnchosDeLasHerramientasReales) {
    // A raw queue without a number in its name gives no clue about its paper, so its width stays
    // 0, meaning unknown.
    ASSERT_EQ(cups_.cola_cruda(QStringLiteral("Barra"), cups_.ruta(QStringLiteral("barra.bin"))), QString());
    // Its chosen page size (58 mm) beats the 80 in its name.
    ASSERT_EQ(cups_.cola_con_ppd(QStringLiteral("Cocina80"), cups_.ruta(QStringLiteral("cocina.bin")), "X58MMY210MM"),
              QString());
    // "Rollo" carries no number, so its 80 can come from the chosen page size alone.
    ASSERT_EQ(cups_.cola_con_ppd(QStringLiteral("Rollo"), cups_.ruta(QStringLiteral("rollo.bin")), "X80MMY297MM"),
              QString());
    ASSERT_EQ(cups_.cola_con_ppd(QStringLiteral("Oficina58"), cups_.ruta(QStringLiteral("oficina.bin")), "A4"),
              QString());

    QStringList colas;
    // The expected order is taken from lpstat itself, so the test requires the backend to keep
    // that order without assuming which one it is.
    for (const QString& l : impresion::_cmd({QStringLiteral("lpstat"), QStringLiteral("-e")}).split('\n', Qt::SkipEmptyParts))
        colas << l.trimmed();
    ASSERT_EQ(colas.size(), 4);
    std::vector<ImpresoraSistema> esperado;
    const std::map<QString, int> anchos = {{QStringLiteral("Barra"), 0},
                                           {QStringLiteral("Cocina80"), 58},
                                           {QStringLiteral("Rollo"), 80},
                                           {QStringLiteral("Oficina58"), 58}};  // A4 tells nothing: the name
    // at() throws on a queue name missing from the table, so an unexpected queue fails the test
    // instead of quietly getting width 0.
    for (const QString& c : colas) esperado.push_back({c, anchos.at(c)});
    EXPECT_EQ(impresion::_linux_lista(), esperado);

    // Without a CUPS default the first listed queue is the default.
    EXPECT_EQ(impresion::_linux_predeterminada(), colas.front());
    ASSERT_EQ(cups_.predeterminada(QStringLiteral("Rollo")), QString());
    EXPECT_EQ(impresion::_linux_predeterminada(), QStringLiteral("Rollo"));
    EXPECT_EQ(impresion::predeterminada(), QStringLiteral("Rollo"));
    EXPECT_EQ(impresion::ancho_de(QStringLiteral("Cocina80")), 58);
    // The list reports 0 for this queue, but whoever asks for a printing width gets 80 in its
    // place.
    EXPECT_EQ(impresion::ancho_de(QStringLiteral("Barra")), 80);
}

TEST_F(ImpresionCups, UnaColaQueNoExisteFallaConElMensajeDeLp) {
    // A leading dash and a space in the name: it must reach lp as the single value of -d, not as
    // an option or as two words.
    const QString cola = QStringLiteral("-x Nadie");
    QString mensaje;
    try {
        // If nothing is thrown, mensaje stays empty and the comparisons further down fail.
        impresion::_linux_enviar(cola, "hola");
    } catch (const impresion::ErrorImpresora& e) {
        mensaje = QString::fromUtf8(e.what());
    }
    // lp's own complaint, in whatever language the environment asks for, after the advice.
    QProcess lp;
    lp.start(QStringLiteral("lp"), {QStringLiteral("-d"), cola, QStringLiteral("-o"), QStringLiteral("raw")});
    // lp reads its job from standard input when it gets no file, so closing the channel keeps it
    // from waiting for data.
    lp.closeWriteChannel();
    ASSERT_TRUE(lp.waitForFinished(30000));
    EXPECT_NE(lp.exitCode(), 0);
    const QString suyo = QString::fromUtf8(lp.readAllStandardError()).trimmed();
    // An empty complaint would lead to a general message without parentheses, and the checks below
    // would lose their meaning.
    ASSERT_NE(suyo, QString());
    EXPECT_EQ(mensaje, fallos::frase_impresion(suyo));
    EXPECT_TRUE(mensaje.endsWith(" (" + suyo + ")")) << mensaje.toStdString();
    // The exact kind of failure is required just for the English wording; for other languages the
    // two checks above are enough.
    if (suyo.contains(QLatin1String("does not exist"))) {  // in English
        EXPECT_EQ(mensaje, fallos::frase(fallos::Tipo::impresora_no_existe, suyo));
    }
}

// A queue that is installed but does not take jobs: the owner reads what to do, in Spanish.
TEST_F(ImpresionCups, UnaColaQueNoAceptaTrabajosLoDiceEnEspanol) {
    ASSERT_EQ(cups_.cola_parada(QStringLiteral("Parada"), cups_.ruta(QStringLiteral("parada.bin"))), QString());
    ASSERT_EQ(cups_.predeterminada(QStringLiteral("Parada")), QString());
    abrir_caja();
    ventas::cobrar(ticket({{"CAFE", 1}}), QStringLiteral("20"), QString(), std::nullopt, true, false);
    // A job that fails is not counted and its exception does not leave this call; the message is
    // kept for ultimo_error.
    EXPECT_EQ(impresion::imprimir_pendientes(), 0);
    const auto error = impresion::ultimo_error();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(QStringLiteral(
        "la impresora no acepta trabajos; enciéndela y actívala en las impresoras del sistema (")))
        << error->toStdString();
    // The text in parentheses comes from lp and may vary, so just the queue's name is looked for
    // in it.
    EXPECT_TRUE(error->contains(QStringLiteral("Parada"))) << error->toStdString();
}

// --- tools that misbehave, and the words they get ----------------------------------------------

class HerramientasFalsas : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = qgetenv("PATH");
        // The folder goes in front so that the stubs win over the real tools. The old PATH stays
        // behind it because the scripts themselves need cat, sleep and touch.
        qputenv("PATH", dir_.path().toUtf8() + ":" + path_);
    }
    void TearDown() override { qputenv("PATH", path_); }

    // Writes an executable shell script, replacing an earlier one of the same name. It is closed
    // before use because buffered text could be missing, and Linux refuses to run a file still
    // open for writing.
    void herramienta(const char* nombre, const QByteArray& guion) {
        const QString ruta = dir_.filePath(QString::fromUtf8(nombre));
        QFile f(ruta);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + guion);
        f.close();
        QFile::setPermissions(ruta, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // True while a process exists and is not a zombie.
    static bool vivo(qint64 pid) {
        QFile estado(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!estado.open(QIODevice::ReadOnly)) return false;
        const QByteArray s = estado.readAll();
        // The command name sits in parentheses and may itself contain spaces or parentheses, so
        // the last one is searched. In "123 (sleep) S 1" it is at 10 and the state letter at 12.
        const qsizetype fin = s.lastIndexOf(')');
        return fin > 0 && s.mid(fin + 2, 1) != "Z";
    }

    QTemporaryDir dir_;
    QByteArray path_;
};

TEST_F(HerramientasFalsas, LasPalabrasLleganTalCualSinShellYEnLocaleC) {
    herramienta("lpoptions", "for a in \"$@\"; do echo \"[$a]\"; done\necho \"$LANG $LC_ALL\"\necho error >&2\n");
    // With a shell in between, the semicolon would run touch and create "hecho", $(id) would be
    // replaced by its output and the asterisk by file names.
    const QString cola = QStringLiteral("Caja; touch %1/hecho $(id) *").arg(dir_.path());
    // The stub prints one bracketed line per argument, so a split or altered word would show. Its
    // line on standard error must not appear in the result.
    EXPECT_EQ(impresion::_cmd({QStringLiteral("lpoptions"), QStringLiteral("-p"), cola, QStringLiteral("-l")}),
              QStringLiteral("[-p]\n[%1]\n[-l]\nC C\n").arg(cola));
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("hecho"))));
    // A program that cannot be started gives empty text rather than an exception.
    EXPECT_EQ(impresion::_cmd({QStringLiteral("programa-que-no-existe")}), QString());
}

TEST_F(HerramientasFalsas, UnaHerramientaColgadaSeMataSinDejarProcesos) {
    const QString pids = dir_.filePath(QStringLiteral("pids"));
    // The stub notes its own process id and that of a background child, then waits. Killing the
    // stub alone would leave the child running.
    herramienta("lpstat", QStringLiteral("echo $$ > %1\nsleep 60 &\necho $! >> %1\necho parcial\nwait\n").arg(pids).toUtf8());
    // A loaded machine may stop the tool before it has started its child: then again, with more time.
    QList<QByteArray> lista;
    // The limit doubles from 700 ms up to 22400 ms, six tries at most, and stops as soon as both
    // ids were written.
    for (int limite = 700; lista.size() < 2 && limite < 30000; limite *= 2) {
        QFile::remove(pids);
        // The stub had already printed "parcial": output cut short by the time limit is dropped,
        // not returned as if complete.
        EXPECT_EQ(impresion::_cmd({QStringLiteral("lpstat"), QStringLiteral("-e")}, std::chrono::milliseconds(limite)),
                  QString());
        QFile f(pids);
        lista = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().split('\n') : QList<QByteArray>{};
    }
    ASSERT_GE(lista.size(), 2);
    for (const QByteArray& p : lista) {
        if (p.trimmed().isEmpty()) continue;
        const qint64 pid = p.trimmed().toLongLong();
        // A killed process may take a moment to disappear from /proc, so its end is polled for
        // instead of checked once.
        QDeadlineTimer plazo(60000);
        while (vivo(pid) && !plazo.hasExpired()) QThread::msleep(20);
        EXPECT_FALSE(vivo(pid)) << pid;
        // A survivor is ended here so that a failing test does not leave it behind.
        if (vivo(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

TEST_F(HerramientasFalsas, LpQueFallaDaSuErrorOSuSalida) {
    struct Caso {
        const char* guion;
        QString mensaje;
    };
    const QString apagada = QStringLiteral("la impresora no imprimió; comprueba que está encendida, conectada y con papel");
    // Each script first drains standard input so that the sender can finish writing. Standard
    // error wins over standard output, which is used when the former has no bytes at all. The
    // chosen text is trimmed, and if nothing remains the plain message is given.
    const Caso casos[] = {
        {"cat > /dev/null\necho '  lp: sin papel  ' >&2\nexit 1\n", apagada + " (lp: sin papel)"},
        {"cat > /dev/null\necho 'solo salida'\nexit 2\n", apagada + " (solo salida)"},
        {"cat > /dev/null\nexit 1\n", "No se pudo imprimir"},
        {"cat > /dev/null\necho 'salida'\necho >&2\nexit 1\n", "No se pudo imprimir"},  // a line feed on stderr counts
        {"cat > /dev/null\nprintf 'mal \\377' >&2\nexit 1\n", apagada + " (mal \uFFFD)"},
        {"cat > /dev/null\necho '/usr/bin/lp: Destination \"Caja\" is not accepting jobs.' >&2\nexit 1\n",
         "la impresora no acepta trabajos; enciéndela y actívala en las impresoras del sistema (/usr/bin/lp: "
         "Destination \"Caja\" is not accepting jobs.)"},
        {"cat > /dev/null\necho 'lp: Unable to connect to server: Connection refused' >&2\nexit 1\n",
         "el servicio de impresión del sistema (CUPS) no responde; reinicia el ordenador (lp: Unable to connect to "
         "server: Connection refused)"},
    };
    for (const Caso& c : casos) {
        herramienta("lp", c.guion);
        QString mensaje;
        try {
            impresion::_linux_enviar(QStringLiteral("Caja"), "datos");
        } catch (const impresion::ErrorImpresora& e) {
            mensaje = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(mensaje, c.mensaje) << c.guion;
    }
    // Status 0: printed; the queue name is the word after "-d" and the bytes arrive on standard input.
    const QString recibido = dir_.filePath(QStringLiteral("recibido"));
    herramienta("lp", QStringLiteral("echo \"$@\" > %1.args\ncat > %1\n").arg(recibido).toUtf8());
    // The length 7 is explicit because the data holds a zero byte, where a plain C string would
    // end.
    impresion::_linux_enviar(QStringLiteral("-o Caja"), QByteArray("\x1b@\x00hola", 7));
    QFile f(recibido), a(recibido + QStringLiteral(".args"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly) && a.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\x1b@\x00hola", 7));
    EXPECT_EQ(a.readAll(), QByteArray("-d -o Caja -o raw\n"));
}

// --- USB printer device files ------------------------------------------------------------------

class DispositivosUsb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid() && QDir().mkpath(usb()));
        impresion::fijar_carpeta_usb(usb());
        // No CUPS answers here: the device files are the printers.
        servidor_ = qgetenv("CUPS_SERVER");
        qputenv("CUPS_SERVER", dir_.filePath(QStringLiteral("nadie.sock")).toUtf8());
    }
    void TearDown() override {
        impresion::fijar_carpeta_usb(QString());
        qputenv("CUPS_SERVER", servidor_);
        // qgetenv gives an empty value for a variable that was not set, so in that case it is
        // removed instead of staying defined as empty.
        if (servidor_.isEmpty()) qunsetenv("CUPS_SERVER");
    }
    QString usb() const { return dir_.filePath(QStringLiteral("usb")); }
    // Makes an ordinary file that plays the device and returns its path; opening it for writing
    // empties any earlier content.
    QString dispositivo(const char* nombre, const QByteArray& contenido = {}) const {
        const QString ruta = usb() + QLatin1Char('/') + QString::fromUtf8(nombre);
        QFile f(ruta);
        if (f.open(QIODevice::WriteOnly)) f.write(contenido);
        return ruta;
    }
    static QByteArray contenido(const QString& ruta) {
        QFile f(ruta);
        // The marker text tells a missing file from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no existe)");
    }
    // Returns the message of a refused send, or an empty string when the bytes were accepted.
    static QString fallo(const QString& nombre, const QByteArray& datos) {
        try {
            impresion::_linux_enviar(nombre, datos);
        } catch (const impresion::ErrorImpresora& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    QTemporaryDir dir_;
    QByteArray servidor_;
};

TEST_F(DispositivosUsb, SinColasSeListanLosDispositivosEnOrdenDeTexto) {
    EXPECT_TRUE(impresion::_linux_lista().empty());
    EXPECT_EQ(impresion::_linux_predeterminada(), QString());
    // Created out of order and with a name that is not lp plus a number, so both the sorting and
    // the filter are exercised.
    for (const char* d : {"lp1", "lp0", "lp10", "hiddev0"}) dispositivo(d);
    const std::vector<ImpresoraSistema> esperado = {
        {usb() + QStringLiteral("/lp0"), 0}, {usb() + QStringLiteral("/lp1"), 0}, {usb() + QStringLiteral("/lp10"), 0}};
    EXPECT_EQ(impresion::_linux_lista(), esperado);
    EXPECT_EQ(impresion::_linux_predeterminada(), usb() + QStringLiteral("/lp0"));
}

TEST_F(DispositivosUsb, LosBytesSeEscribenSinCrearNiVaciarNada) {
    const QString lp0 = dispositivo("lp0", "XXXXXXXX");
    impresion::_linux_enviar(lp0, QByteArray("\x1b@\x00", 3));
    // Three bytes replace the first three of eight. Emptying the file first would leave 3 bytes,
    // and appending would leave 11.
    EXPECT_EQ(contenido(lp0), QByteArray("\x1b@\x00XXXXX", 8));

    // A device that is not there fails with the system's words and is not created.
    const QString lp7 = usb() + QStringLiteral("/lp7");
    EXPECT_NE(fallo(lp7, "x"), QString());
    EXPECT_FALSE(QFile::exists(lp7));

    // Only <folder>/lp<number> is a device; anything else is refused untouched.
    const QString fuera = dir_.filePath(QStringLiteral("fuera"));
    QFile(fuera).open(QIODevice::WriteOnly);
    // The first two lead to "fuera" once their dots are resolved, and the second even begins like
    // a valid device. The line feed case matters because $ in a regular expression can match just
    // before a final one.
    for (const QString& nombre : {usb() + QStringLiteral("/../fuera"), usb() + QStringLiteral("/lp0/../../fuera"),
                                  usb() + QStringLiteral("/lpx"), usb() + QStringLiteral("/lp0\n"),
                                  usb() + QStringLiteral("/hiddev0"), usb() + QStringLiteral("/lp")}) {
        EXPECT_EQ(fallo(nombre, "x"), QStringLiteral("No se puede abrir la impresora «%1»").arg(nombre));
    }
    EXPECT_EQ(contenido(fuera), QByteArray());
    // Still the bytes of the first send, so the refused names that begin with lp0 did not reach it
    // either.
    EXPECT_EQ(contenido(lp0), QByteArray("\x1b@\x00XXXXX", 8));
}

}  // namespace
