#pragma once
// A private CUPS server for the printing tests: its own configuration, spool,
// cache, state and logs under a temporary folder, listening only on a socket
// there, run in the foreground as a child of the test and stopped with it.
// Its queues print through a tiny backend of its own that appends each job's
// bytes to the file named in the queue's device URI. The server is Linux's; the
// files its queues fill are read from Windows programs under Wine too.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <optional>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace tpv::pruebas {

// The bytes a queue's backend wrote into `salida`, waiting (bounded) until `bytes` have arrived.
inline QByteArray recibido(const QString& salida, qsizetype bytes) {
    QDeadlineTimer plazo(60000);
    QByteArray datos;
    do {
        QFile f(salida);
        if (f.open(QIODevice::ReadOnly)) datos = f.readAll();
        if (datos.size() >= bytes) break;
        QThread::msleep(50);
    } while (!plazo.hasExpired());
    return datos;
}

#ifndef _WIN32
class ServidorCups {
public:
    ServidorCups() { error_ = arrancar(); }
    ~ServidorCups() {
        parar();
        for (auto& [nombre, valor] : entorno_) {
            if (valor)
                qputenv(nombre.constData(), *valor);
            else
                qunsetenv(nombre.constData());
        }
    }
    ServidorCups(const ServidorCups&) = delete;
    ServidorCups& operator=(const ServidorCups&) = delete;

    // Why the server could not start; empty when it runs.
    const QString& error() const { return error_; }
    QString ruta(const QString& nombre) const { return dir_.filePath(nombre); }

    // A raw queue (no PPD) printing into the file `salida`; "" or the tool's complaint.
    QString cola_cruda(const QString& nombre, const QString& salida) {
        return admin({QStringLiteral("-p"), nombre, QStringLiteral("-E"), QStringLiteral("-v"), uri(salida),
                      QStringLiteral("-m"), QStringLiteral("raw")});
    }
    // A queue made from a PPD whose PageSize choices carry the roll widths; `defecto` is the chosen one.
    QString cola_con_ppd(const QString& nombre, const QString& salida, const char* defecto) {
        const QString ppd = ruta(nombre + QStringLiteral(".ppd"));
        QFile f(ppd);
        if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("no se pudo escribir el PPD");
        f.write(QByteArray(PPD).replace("@DEFECTO@", defecto));
        f.close();
        return admin({QStringLiteral("-p"), nombre, QStringLiteral("-E"), QStringLiteral("-v"), uri(salida),
                      QStringLiteral("-P"), ppd});
    }
    QString predeterminada(const QString& nombre) { return admin({QStringLiteral("-d"), nombre}); }
    // A raw queue installed but left stopped and refusing jobs, as lpadmin leaves one without -E.
    QString cola_parada(const QString& nombre, const QString& salida) {
        return admin({QStringLiteral("-p"), nombre, QStringLiteral("-v"), uri(salida), QStringLiteral("-m"),
                      QStringLiteral("raw")});
    }

private:
    static constexpr const char* PPD = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "ROLLO.PPD"
*Manufacturer: "Pruebas"
*Product: "(Rollo)"
*ModelName: "Rollo de pruebas"
*ShortNickName: "Rollo de pruebas"
*NickName: "Rollo de pruebas"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: @DEFECTO@
*PageSize X58MMY210MM/58 x 210 mm: "<</PageSize[164 595]>>setpagedevice"
*PageSize X80MMY297MM/80 x 297 mm: "<</PageSize[227 842]>>setpagedevice"
*PageSize w164h3276/58 x 1156 mm: "<</PageSize[164 3276]>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: @DEFECTO@
*ImageableArea X58MMY210MM/58 x 210 mm: "0 0 164 595"
*ImageableArea X80MMY297MM/80 x 297 mm: "0 0 227 842"
*ImageableArea w164h3276/58 x 1156 mm: "0 0 164 3276"
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: @DEFECTO@
*PaperDimension X58MMY210MM/58 x 210 mm: "164 595"
*PaperDimension X80MMY297MM/80 x 297 mm: "227 842"
*PaperDimension w164h3276/58 x 1156 mm: "164 3276"
*PaperDimension A4/A4: "595 842"
)PPD";

    // Appends the job (its file, else standard input) to the file after "copia:".
    static constexpr const char* BACKEND = R"SH(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct copia "Unknown" "Copia de pruebas"'; exit 0; fi
destino="${DEVICE_URI#copia:}"
if [ $# -ge 6 ]; then cat "$6" >> "$destino"; else cat >> "$destino"; fi
)SH";

    static QString uri(const QString& salida) { return QStringLiteral("copia:") + salida; }

    static QString buscar(const QString& programa) {
        return QStandardPaths::findExecutable(programa, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                         QStringLiteral("/usr/local/sbin"), QStringLiteral("/sbin")});
    }

    static bool escribir(const QString& ruta, const QByteArray& texto) {
        QFile f(ruta);
        return f.open(QIODevice::WriteOnly) && f.write(texto) == texto.size();
    }

    void fijar_entorno(const char* nombre, const std::optional<QByteArray>& valor) {
        entorno_.emplace_back(nombre, qEnvironmentVariableIsSet(nombre) ? std::optional(qgetenv(nombre)) : std::nullopt);
        if (valor)
            qputenv(nombre, *valor);
        else
            qunsetenv(nombre);
    }

    // Runs lpadmin against this server; "" or what went wrong.
    QString admin(const QStringList& argumentos) {
        const QString lpadmin = buscar(QStringLiteral("lpadmin"));
        if (lpadmin.isEmpty()) return QStringLiteral("lpadmin no está instalado (paquete cups-client)");
        QProcess p;
        p.start(lpadmin, argumentos);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished(-1);
            return QStringLiteral("lpadmin no terminó");
        }
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return {};
        return QStringLiteral("lpadmin %1: %2").arg(argumentos.join(' '), QString::fromUtf8(p.readAllStandardError()));
    }

    QString arrancar() {
        if (!dir_.isValid()) return QStringLiteral("no hay carpeta temporal");
        const QString cupsd = buscar(QStringLiteral("cupsd"));
        if (cupsd.isEmpty()) return QStringLiteral("cupsd no está instalado (paquete cups-daemon)");
        QString sistema;
        for (const char* c : {"/usr/lib/cups", "/usr/libexec/cups"})
            if (QFile::exists(QString::fromUtf8(c) + QStringLiteral("/daemon/cups-exec"))) sistema = QString::fromUtf8(c);
        if (sistema.isEmpty()) return QStringLiteral("no se encuentra la carpeta de programas de CUPS");

        for (const char* d : {"conf", "spool", "cache", "state", "log", "tmp", "bin/backend"})
            if (!QDir().mkpath(ruta(QString::fromUtf8(d)))) return QStringLiteral("no se pudo crear %1").arg(d);
        // The server's own ServerBin: the system's helpers beside a backend of ours.
        for (const char* d : {"daemon", "notifier"})
            if (!QFile::link(sistema + QLatin1Char('/') + QString::fromUtf8(d), ruta(QStringLiteral("bin/%1").arg(d))))
                return QStringLiteral("no se pudo enlazar %1").arg(d);
        const QString backend = ruta(QStringLiteral("bin/backend/copia"));
        if (!escribir(backend, BACKEND) ||
            !QFile::setPermissions(backend, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return QStringLiteral("no se pudo escribir el backend");

        socket_ = ruta(QStringLiteral("cups.sock"));
        const QByteArray conf = QStringLiteral(
                                    "Listen %1\nBrowsing No\nWebInterface No\nLogLevel warn\nDefaultAuthType None\n"
                                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                                    .arg(socket_)
                                    .toUtf8();
        QString archivos = QStringLiteral(
                               "ServerRoot %1/conf\nServerBin %1/bin\nRequestRoot %1/spool\nCacheDir %1/cache\n"
                               "StateDir %1/state\nTempDir %1/tmp\nAccessLog %1/log/access_log\n"
                               "ErrorLog %1/log/error_log\nPageLog %1/log/page_log\n")
                               .arg(dir_.path());
        if (!escribir(ruta(QStringLiteral("conf/cupsd.conf")), conf) ||
            !escribir(ruta(QStringLiteral("conf/cups-files.conf")), archivos.toUtf8()))
            return QStringLiteral("no se pudo escribir la configuración");

        // The tools talk to this server only, and read its PPDs from its own folder.
        fijar_entorno("CUPS_SERVER", socket_.toUtf8());
        fijar_entorno("CUPS_SERVERROOT", ruta(QStringLiteral("conf")).toUtf8());
        fijar_entorno("HOME", dir_.path().toUtf8());
        fijar_entorno("LPDEST", std::nullopt);
        fijar_entorno("PRINTER", std::nullopt);

        proceso_.setProcessChannelMode(QProcess::MergedChannels);
        // The server ends with the test process even when that one dies.
        proceso_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        proceso_.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), ruta(QStringLiteral("conf/cupsd.conf")),
                               QStringLiteral("-s"), ruta(QStringLiteral("conf/cups-files.conf"))});
        if (!proceso_.waitForStarted(10000)) return QStringLiteral("cupsd no arrancó: ") + proceso_.errorString();

        const QString lpstat = buscar(QStringLiteral("lpstat"));
        if (lpstat.isEmpty()) return QStringLiteral("lpstat no está instalado (paquete cups-client)");
        QProcessEnvironment en_c = QProcessEnvironment::systemEnvironment();  // the answer read in English
        en_c.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        en_c.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        QDeadlineTimer plazo(60000);
        while (!plazo.hasExpired()) {
            if (proceso_.state() == QProcess::NotRunning) break;
            QProcess p;
            p.setProcessEnvironment(en_c);
            p.start(lpstat, {QStringLiteral("-r")});
            if (p.waitForFinished(5000) && p.readAllStandardOutput().contains("scheduler is running")) return {};
            QThread::msleep(100);
        }
        QFile log(ruta(QStringLiteral("log/error_log")));
        const QByteArray detalle = proceso_.readAll() + (log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray());
        return QStringLiteral("cupsd no responde: ") + QString::fromUtf8(detalle.right(2000));
    }

    void parar() {
        if (proceso_.state() == QProcess::NotRunning) return;
        proceso_.terminate();
        if (!proceso_.waitForFinished(10000)) {
            proceso_.kill();
            proceso_.waitForFinished(-1);
        }
    }

    QTemporaryDir dir_;
    QString socket_;
    QProcess proceso_;
    QString error_;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> entorno_;
};
#endif

}  // namespace tpv::pruebas
