/*
 * Finds the mounted removable drives a copy can go to, each as a display name and a root path. On
 * Windows the drive-letter mask is walked through a table of functions; elsewhere lsblk is run,
 * its JSON parsed, and the mounted entries of removable disks kept. The choice between the two is
 * made at build time in leer_unidades. An empty optional means the listing itself failed, while an
 * empty list means it worked and found nothing; unidades_extraibles drops that difference.
 */
#include "tpv/copias.h"

#include <nlohmann/json.hpp>

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>
#include <limits>

namespace tpv::copias {

namespace {

// Partitions smaller than this are boot or firmware partitions, not a place for copies.
constexpr std::int64_t TAMANO_MINIMO = 64LL * 1024 * 1024;
// lsblk's listing of even a crowded machine is a few kilobytes.
constexpr qint64 SALIDA_MAXIMA = 4LL * 1024 * 1024;
// The wait between two looks at the stop request, the deadline and the output size while lsblk
// runs.
constexpr int PASO_MS = 50;

// A missing key or a non-object gives a shared null, so lookups chain without checks. The
// reference may point into `o`, which must outlive its use.
const Json& campo(const Json& o, const char* clave) {
    static const Json nada;
    if (!o.is_object()) return nada;
    const auto it = o.find(clave);
    return it == o.end() ? nada : *it;
}

// A JSON null, as lsblk gives for an entry without mount point or label, becomes an empty text.
QString texto(const Json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

bool extraible(const Json& disco) {
    const Json& rm = campo(disco, "rm");
    // lsblk versions differ in how they write RM: true, 1 or "1" all count.
    const bool marcado = (rm.is_boolean() && rm.get<bool>()) || (rm.is_number() && rm.get<double>() == 1.0) ||
                         (rm.is_string() && rm.get<std::string>() == "1");
    // Many USB hard disks report themselves as not removable, so the transport counts too.
    return marcado || texto(campo(disco, "tran")) == QLatin1String("usb");
}

// Sizes beyond the 64-bit range (no disk has them) count as the largest, not as garbage.
std::int64_t tamano(const Json& v) {
    constexpr std::int64_t MAXIMO = std::numeric_limits<std::int64_t>::max();
    // Capped before the cast: 2^63 would otherwise turn negative and fail the minimum size.
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), MAXIMO));
    // True for unsigned numbers as well, so the unsigned case has to come first.
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 0x1p63 is the first double past the range; casting it or anything larger is undefined.
        return d >= 0x1p63 ? MAXIMO : d < -0x1p63 ? 0 : static_cast<std::int64_t>(d);
    }
    bool bien = false;
    const std::int64_t n = texto(v).toLongLong(&bien);
    // A missing size gives 0, which is below TAMANO_MINIMO, so montada drops the entry.
    return bien ? n : 0;
}

// The entry as a drive when it is mounted where desktops mount removable media and big enough.
std::optional<Unidad> montada(const Json& entrada) {
    const QString punto = texto(campo(entrada, "mountpoint"));
    if (!punto.startsWith(QLatin1String("/media/")) && !punto.startsWith(QLatin1String("/run/media/")))
        return std::nullopt;
    if (tamano(campo(entrada, "size")) < TAMANO_MINIMO) return std::nullopt;
    QString nombre = texto(campo(entrada, "label"));
    if (nombre.isEmpty()) {
        // Without a label the last folder names the drive: "/run/media/caja/DATOS" gives "DATOS".
        const QStringList partes = punto.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        nombre = partes.isEmpty() ? punto : partes.last();
    }
    return Unidad{nombre, punto};
}

}  // namespace

std::vector<Unidad> extraibles_de_lsblk(const Json& datos) {
    std::vector<Unidad> r;
    const Json& discos = campo(datos, "blockdevices");
    if (!discos.is_array()) return r;
    for (const Json& disco : discos) {
        // Decided on the whole disk: its partitions are not asked again.
        if (!extraible(disco)) continue;
        // A stick formatted without a partition table is mounted as the disk itself.
        if (auto u = montada(disco)) r.push_back(*u);
        const Json& hijos = campo(disco, "children");
        if (!hijos.is_array()) continue;
        for (const Json& hijo : hijos)
            if (auto u = montada(hijo)) r.push_back(*u);
    }
    return r;
}

std::optional<std::vector<Unidad>> _unidades_lsblk(const QString& programa, std::chrono::milliseconds espera,
                                                   std::stop_token parar) {
    // One deadline for starting and running together: of 3000 ms, a start that takes 200 leaves
    // 2800.
    const QDeadlineTimer plazo(espera);
    QProcess p;
    // Keeps warnings on the error channel out of the JSON.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(programa, {QStringLiteral("--json"), QStringLiteral("--bytes"), QStringLiteral("--output"),
                       QStringLiteral("RM,TRAN,MOUNTPOINT,SIZE,LABEL")});
    // Killed and reaped on every way out but a normal end.
    const auto abandonar = [&p]() -> std::optional<std::vector<Unidad>> {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(-1);
        }
        return std::nullopt;
    };
    // A negative wait would mean no limit, hence the floor of 0.
    if (!p.waitForStarted(static_cast<int>(std::max<qint64>(plazo.remainingTime(), 0)))) return abandonar();
    // Short waits, so that a request to stop is heard at once; the output never grows without bound.
    while (!p.waitForFinished(PASO_MS) && p.state() != QProcess::NotRunning) {
        // waitForFinished also gives false for a process already ended, which is why the loop
        // tests the state too.
        if (parar.stop_requested() || plazo.hasExpired() || p.bytesAvailable() > SALIDA_MAXIMA) return abandonar();
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    const QByteArray salida = p.readAllStandardOutput();
    // With exceptions turned off, malformed output comes back as a discarded value.
    const Json datos = Json::parse(salida.constData(), salida.constData() + salida.size(), nullptr, false);
    if (datos.is_discarded()) return std::nullopt;
    return extraibles_de_lsblk(datos);
}

std::vector<Unidad> _unidades_windows(const FuncionesUnidades& f) {
    std::vector<Unidad> r;
    const std::uint32_t mascara = f.logicas();
    for (int i = 0; i < 26; ++i) {
        // Bit 0 is A: a mask of 20 (binary 10100) holds C and E.
        if (!(mascara & (1u << i))) continue;
        const QChar letra(u'A' + i);
        const QString raiz = QString(letra) + QStringLiteral(":\\");
        if (f.tipo(raiz) != UNIDAD_EXTRAIBLE) continue;
        QString etiqueta = f.etiqueta(raiz);
        if (etiqueta.isEmpty()) etiqueta = QStringLiteral("Pendrive");
        // For i = 4 and no label: "Pendrive (E:)", with the root "E:\".
        r.push_back({etiqueta + QStringLiteral(" (") + letra + QStringLiteral(":)"), raiz});
    }
    return r;
}

std::optional<std::vector<Unidad>> leer_unidades(std::chrono::milliseconds espera, std::stop_token parar) {
#ifdef _WIN32
    (void)espera;
    (void)parar;
    return _unidades_windows(funciones_windows());
#else
    return _unidades_lsblk(QStringLiteral("lsblk"), espera, std::move(parar));
#endif
}

std::vector<Unidad> unidades_extraibles() { return leer_unidades().value_or(std::vector<Unidad>{}); }

}  // namespace tpv::copias
