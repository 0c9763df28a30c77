// Linux printing: CUPS queues through lpstat, lpoptions and lp, and the
// kernel's USB printer device files when CUPS knows no printer.
#include "tpv/impresion.h"
#include "tpv/fallos.h"
#include "tpv/util.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <mutex>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace tpv::impresion {

namespace {

// What a finished (or abandoned) command left behind.
struct Ejecucion {
    bool iniciada = false;
    bool a_tiempo = false;
    int estado = -1;  // exit status; -1 after a crash
    QByteArray salida;
    QByteArray error;
    QString fallo;  // why it could not start
};

// The CUPS tools in the C locale: their answers are parsed, and their failures turned into
// Spanish advice from the words they use there.
QProcessEnvironment entorno_c() {
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    entorno.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return entorno;
}

// Runs the program named by the first word with the others as its arguments,
// never through a shell. The child leads its own process group, so an overrun
// kills it with everything it started, and it is always reaped before return.
Ejecucion ejecutar(const QStringList& palabras, const QProcessEnvironment& entorno, const QByteArray& entrada,
                   std::chrono::milliseconds limite) {
    Ejecucion r;
    QDeadlineTimer plazo(limite);
    QProcess p;
    p.setProcessEnvironment(entorno);
#ifdef Q_OS_UNIX
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    p.start(palabras.value(0), palabras.mid(1));
    if (!p.waitForStarted(static_cast<int>(plazo.remainingTime()))) {
        r.fallo = p.errorString();
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(-1);
        }
        return r;
    }
    r.iniciada = true;
    if (!entrada.isEmpty()) p.write(entrada);
    p.closeWriteChannel();
    if (!p.waitForFinished(static_cast<int>(std::max<qint64>(plazo.remainingTime(), 0))) &&
        p.state() != QProcess::NotRunning) {
#ifdef Q_OS_UNIX
        ::kill(-static_cast<pid_t>(p.processId()), SIGKILL);
#endif
        p.kill();
        p.waitForFinished(-1);
        return r;
    }
    r.a_tiempo = true;
    r.estado = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.salida = p.readAllStandardOutput();
    r.error = p.readAllStandardError();
    return r;
}

QString con_lf(QString s) {
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// Folder of the USB printer device files; guarded because tests move it.
struct Usb {
    std::mutex m;
    QString carpeta = QStringLiteral("/dev/usb");
};
Usb& usb() {
    static Usb* u = new Usb;  // never destroyed: the printing thread may outlive exit
    return *u;
}

// Raw bytes into a USB printer device file. Only "<folder>/lp<number>" is a
// device; it is opened write-only, never created nor truncated.
void escribir_dispositivo(const QString& nombre, const QByteArray& datos) {
    const QString patron = QRegularExpression::escape(carpeta_usb()) + QStringLiteral("/lp[0-9]+");
    if (!QRegularExpression(QRegularExpression::anchoredPattern(patron)).match(nombre).hasMatch())
        throw ErrorImpresora(QStringLiteral("No se puede abrir la impresora «%1»").arg(nombre));
#ifdef Q_OS_UNIX
    const auto fallo = [&nombre](int codigo) {
        const std::error_code ec(codigo, std::generic_category());
        return ErrorImpresora(
            fallos::frase_impresion(ec, QString::fromStdString(ec.message()) + QStringLiteral(": ") + nombre));
    };
    const int fd = ::open(QFile::encodeName(nombre).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw fallo(errno);
    qsizetype hecho = 0;
    while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.constData() + hecho, static_cast<size_t>(datos.size() - hecho));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int codigo = errno;
            ::close(fd);
            throw fallo(codigo);
        }
        hecho += n;
    }
    if (::close(fd) != 0 && errno != EINTR) throw fallo(errno);
#else
    Q_UNUSED(datos);
    throw ErrorImpresora(QStringLiteral("No se puede abrir la impresora «%1»").arg(nombre));
#endif
}

}  // namespace

QString carpeta_usb() {
    std::lock_guard g(usb().m);
    return usb().carpeta;
}

void fijar_carpeta_usb(const QString& carpeta) {
    std::lock_guard g(usb().m);
    usb().carpeta = carpeta.isEmpty() ? QStringLiteral("/dev/usb") : carpeta;
}

QString _cmd(const QStringList& palabras, std::chrono::milliseconds limite) {
    const Ejecucion e = ejecutar(palabras, entorno_c(), {}, limite);
    if (!e.a_tiempo) return {};
    QStringDecoder decodificar(QStringDecoder::System);
    const QString texto = decodificar(e.salida);
    if (decodificar.hasError())
        throw ErrorImpresora(QStringLiteral("La respuesta de «%1» no es texto legible").arg(palabras.value(0)));
    return con_lf(texto);
}

QString leer_predeterminada_cups(const QString& salida) {
    static const QLatin1String marca("destination:");
    const qsizetype i = salida.indexOf(marca);
    return i < 0 ? QString() : util::recortar(salida.mid(i + marca.size()));
}

int ancho_cups(const QString& salida) {
    const QRegularExpression blancos(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpression milimetros(QStringLiteral("^X?([0-9]+(?:\\.[0-9]+)?)MM"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression puntos(QStringLiteral("^w([0-9]+(?:\\.[0-9]+)?)h"),
                                    QRegularExpression::CaseInsensitiveOption);
    // A number too large for any paper is simply no roll width.
    const auto decimas = [](double d) { return d > 0 && d < 1e6 ? ancho_por_decimas_mm(static_cast<int>(d)) : 0; };

    for (const QString& linea : con_lf(salida).split(QLatin1Char('\n'))) {
        if (!linea.startsWith(QLatin1String("PageSize/"))) continue;
        const qsizetype dos_puntos = linea.indexOf(QLatin1Char(':'));
        if (dos_puntos < 0)
            throw ErrorImpresora(QStringLiteral("Respuesta de lpoptions no válida: %1").arg(linea));
        const QStringList opciones = linea.mid(dos_puntos + 1).split(blancos, Qt::SkipEmptyParts);
        const auto marcada =
            std::find_if(opciones.begin(), opciones.end(), [](const QString& o) { return o.startsWith('*'); });
        if (marcada == opciones.end()) continue;
        const QString tamano = marcada->mid(1);
        if (const auto m = milimetros.match(tamano); m.hasMatch()) return decimas(m.captured(1).toDouble() * 10);
        if (const auto m = puntos.match(tamano); m.hasMatch()) return decimas(m.captured(1).toDouble() * 254 / 72);
        return 0;
    }
    return 0;
}

std::vector<ImpresoraSistema> _linux_lista() {
    std::vector<ImpresoraSistema> r;
    for (const QString& linea : _cmd({QStringLiteral("lpstat"), QStringLiteral("-e")}).split(QLatin1Char('\n'))) {
        const QString cola = util::recortar(linea);
        if (cola.isEmpty()) continue;
        int ancho = ancho_cups(_cmd({QStringLiteral("lpoptions"), QStringLiteral("-p"), cola, QStringLiteral("-l")}));
        if (ancho == 0) ancho = ancho_por_nombre(cola);
        r.push_back({cola, ancho});
    }
    if (!r.empty()) return r;

    const QString carpeta = carpeta_usb();
    QStringList rutas;
    for (const QString& e : QDir(carpeta).entryList({QStringLiteral("lp*")}, QDir::AllEntries | QDir::System |
                                                                                 QDir::NoDotAndDotDot |
                                                                                 QDir::CaseSensitive))
        rutas << carpeta + QLatin1Char('/') + e;
    std::sort(rutas.begin(), rutas.end());
    for (const QString& ruta : rutas) r.push_back({ruta, 0});
    return r;
}

QString _linux_predeterminada() {
    const QString nombre = leer_predeterminada_cups(_cmd({QStringLiteral("lpstat"), QStringLiteral("-d")}));
    if (!nombre.isEmpty()) return nombre;
    const std::vector<ImpresoraSistema> lista = _linux_lista();
    return lista.empty() ? QString() : lista.front().nombre;
}

void _linux_enviar(const QString& nombre, const QByteArray& datos) {
    if (nombre.startsWith(carpeta_usb() + QLatin1Char('/'))) {
        escribir_dispositivo(nombre, datos);
        return;
    }
    // The queue name is always the word after "-d": it never becomes an option.
    const Ejecucion e =
        ejecutar({QStringLiteral("lp"), QStringLiteral("-d"), nombre, QStringLiteral("-o"), QStringLiteral("raw")},
                 entorno_c(), datos, std::chrono::seconds(30));
    if (!e.iniciada) throw ErrorImpresora(fallos::frase(fallos::Tipo::impresion_sin_programa, e.fallo));
    if (!e.a_tiempo) throw ErrorImpresora(QStringLiteral("La impresora «%1» no respondió en 30 segundos").arg(nombre));
    if (e.estado == 0) return;
    // lp's complaint, as it words it, goes after the advice.
    const QString mensaje = util::recortar(QString::fromUtf8(e.error.isEmpty() ? e.salida : e.error));
    throw ErrorImpresora(mensaje.isEmpty() ? QStringLiteral("No se pudo imprimir")
                                           : fallos::frase_impresion(mensaje));
}

}  // namespace tpv::impresion
