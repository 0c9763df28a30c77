// The data folder's lock: one program per folder, so that two copies never drain one print
// queue or send one VeriFactu record twice. The POSIX half of the platform layer is here too.
#include "tpv/db.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tpv::db {

QString ruta_cerrojo() { return QDir(carpeta_datos()).filePath(QStringLiteral("tpv.cerrojo")); }

CerrojoCarpeta::CerrojoCarpeta(std::chrono::milliseconds espera) {
    const QString ruta = ruta_cerrojo();
    const auto limite = std::chrono::steady_clock::now() + espera;
    for (;;) {
        manejador_ = _bloquear(ruta);
        if (manejador_ != LIBRE || std::chrono::steady_clock::now() >= limite) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

CerrojoCarpeta::~CerrojoCarpeta() {
    if (manejador_ != LIBRE) _soltar(manejador_);
}

void llamar_al_abierto() {
    try {
        QFile f(ruta_cerrojo());
        // Read and write without truncating: the holder's id stays as it wrote it.
        if (!f.open(QIODevice::ReadWrite)) return;
        bool numero = false;
        const qint64 pid = f.readLine(32).trimmed().toLongLong(&numero);
        if (numero && pid > 0) _ceder_primer_plano(pid);
        f.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    } catch (...) {
        // Only a courtesy: the sentence has been said already.
    }
}

#ifndef _WIN32

std::intptr_t _bloquear(const QString& ruta) {
    const QByteArray nombre = QFile::encodeName(ruta);
    // Close-on-exec: printing tools and other children never inherit the lock.
    const int fd = ::open(nombre.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), nombre.toStdString());
    // flock, not fcntl: a fcntl lock would go with the first descriptor of the file the process closes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EWOULDBLOCK || e == EINTR) {
            ::close(fd);
            return CerrojoCarpeta::LIBRE;
        }
        std::fprintf(stderr, "Tamiset TPV: la carpeta de datos no admite cerrojos (%s); se arranca sin él\n",
                     std::generic_category().message(e).c_str());
        return fd;
    }
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    // Only for a second start's call: the lock is held whatever happens here.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
    return fd;
}

void _soltar(std::intptr_t manejador) { ::close(static_cast<int>(manejador)); }

void _ceder_primer_plano(std::int64_t) {}

#endif

}  // namespace tpv::db
