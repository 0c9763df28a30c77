// The data folder's lock: one holder per folder, let go when its holder ends however it ends,
// waited for when asked, and the call of a start that found the folder in use.
#include "base.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTimer>

#include <chrono>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tpv;

namespace {

class Cerrojo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(carpeta_.isValid());
        usar(QStringLiteral("datos"));
    }
    void TearDown() override { qunsetenv("TAMISET_TPV_DATOS"); }
    void usar(const QString& nombre) { qputenv("TAMISET_TPV_DATOS", carpeta_.filePath(nombre).toUtf8()); }
    static QByteArray contenido() {
        QFile f(db::ruta_cerrojo());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir carpeta_;
};

TEST_F(Cerrojo, UnoPorCarpetaHastaQueSuDuenoLoSuelta) {
    {
        const db::CerrojoCarpeta primero;
        ASSERT_TRUE(primero.tomado());
        EXPECT_EQ(contenido(), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        // Another opening of the same file is refused, even within one process.
        EXPECT_FALSE(db::CerrojoCarpeta().tomado());
        // A folder of its own is free.
        usar(QStringLiteral("otra"));
        EXPECT_TRUE(db::CerrojoCarpeta().tomado());
        usar(QStringLiteral("datos"));
        EXPECT_FALSE(db::CerrojoCarpeta().tomado());
    }
    // The file stays behind; only its lock went.
    EXPECT_TRUE(QFile::exists(db::ruta_cerrojo()));
    EXPECT_TRUE(db::CerrojoCarpeta().tomado());
}

TEST_F(Cerrojo, LaLlamadaTocaElFicheroQueVigilaElDueno) {
    const db::CerrojoCarpeta dueno;
    ASSERT_TRUE(dueno.tomado());
    const QByteArray antes = contenido();
    QFileSystemWatcher vigia({db::ruta_cerrojo()});
    QEventLoop bucle;
    bool llamado = false;
    QObject::connect(&vigia, &QFileSystemWatcher::fileChanged, &bucle, [&] {
        llamado = true;
        bucle.quit();
    });
    QTimer::singleShot(10000, &bucle, &QEventLoop::quit);
    QTimer::singleShot(0, [] { db::llamar_al_abierto(); });
    bucle.exec();
    EXPECT_TRUE(llamado);
    EXPECT_EQ(contenido(), antes);  // the holder's id is left as it wrote it
}

#ifndef _WIN32

// A child process holding the folder's lock until it is killed or, with `intentos`, until others
// have tried the lock that many times (each try opens the file and closes it again).
struct Hijo {
    pid_t pid = -1;

    explicit Hijo(int intentos = 0) {
        int tubo[2];
        if (pipe(tubo) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(tubo[0]);
            const db::CerrojoCarpeta cerrojo;
            const int vigia = inotify_init1(IN_CLOEXEC);
            const bool listo = cerrojo.tomado() && vigia >= 0 &&
                               inotify_add_watch(vigia, QFile::encodeName(db::ruta_cerrojo()).constData(),
                                                 IN_CLOSE_WRITE) >= 0;
            (void)!write(tubo[1], listo ? "s" : "n", 1);
            if (intentos == 0)
                for (;;) pause();
            for (int vistos = 0; vistos < intentos;) {
                alignas(inotify_event) char sucesos[4096];
                const ssize_t n = read(vigia, sucesos, sizeof sucesos);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) _exit(3);
                for (ssize_t i = 0; i < n;) {
                    const auto* s = reinterpret_cast<const inotify_event*>(sucesos + i);
                    if (s->mask & IN_CLOSE_WRITE) ++vistos;
                    i += static_cast<ssize_t>(sizeof(inotify_event) + s->len);
                }
            }
            _exit(0);
        }
        close(tubo[1]);
        char c = 0;
        if (read(tubo[0], &c, 1) != 1 || c != 's') pid = -1;
        close(tubo[0]);
    }
    int esperar() const {
        int estado = 0;
        waitpid(pid, &estado, 0);
        return estado;
    }
};

TEST_F(Cerrojo, ElDeUnProcesoMatadoSeTomaSinPreguntar) {
    const Hijo hijo;
    ASSERT_GT(hijo.pid, 0);
    EXPECT_FALSE(db::CerrojoCarpeta().tomado());
    ASSERT_EQ(kill(hijo.pid, SIGKILL), 0);
    const int estado = hijo.esperar();
    ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL);
    // Its file is still there, naming a process that no longer exists.
    EXPECT_EQ(contenido(), QByteArray::number(hijo.pid) + '\n');
    const db::CerrojoCarpeta siguiente;
    EXPECT_TRUE(siguiente.tomado());
    EXPECT_EQ(contenido(), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
}

TEST_F(Cerrojo, SeEsperaAlQueLoSueltaSoloSiSePide) {
    // The holder lets go after a second try: a start that tried again would get the folder.
    const Hijo hijo(2);
    ASSERT_GT(hijo.pid, 0);
    EXPECT_FALSE(db::CerrojoCarpeta().tomado());
    // Its first try is refused; it takes the folder at a later one.
    const db::CerrojoCarpeta relanzado(std::chrono::seconds(60));
    EXPECT_TRUE(relanzado.tomado());
    const int estado = hijo.esperar();
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
}

TEST_F(Cerrojo, UnaEsperaQueSeAcabaDejaLaCarpetaAlOtro) {
    const Hijo hijo;
    ASSERT_GT(hijo.pid, 0);
    QElapsedTimer reloj;
    reloj.start();
    EXPECT_FALSE(db::CerrojoCarpeta(std::chrono::milliseconds(400)).tomado());
    EXPECT_GE(reloj.elapsed(), 400);
    kill(hijo.pid, SIGKILL);
    hijo.esperar();
}

#endif

}  // namespace
