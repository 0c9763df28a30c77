#include "tpv/copias.h"

#include <nlohmann/json.hpp>

#include <QProcess>

#include <algorithm>
#include <limits>

namespace tpv::copias {

namespace {

// Partitions smaller than this are boot or firmware partitions, not a place for copies.
constexpr std::int64_t TAMANO_MINIMO = 64LL * 1024 * 1024;

const Json& campo(const Json& o, const char* clave) {
    static const Json nada;
    if (!o.is_object()) return nada;
    const auto it = o.find(clave);
    return it == o.end() ? nada : *it;
}

QString texto(const Json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

bool extraible(const Json& disco) {
    const Json& rm = campo(disco, "rm");
    const bool marcado = (rm.is_boolean() && rm.get<bool>()) || (rm.is_number() && rm.get<double>() == 1.0) ||
                         (rm.is_string() && rm.get<std::string>() == "1");
    return marcado || texto(campo(disco, "tran")) == QLatin1String("usb");
}

// Sizes beyond the 64-bit range (no disk has them) count as the largest, not as garbage.
std::int64_t tamano(const Json& v) {
    constexpr std::int64_t MAXIMO = std::numeric_limits<std::int64_t>::max();
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), MAXIMO));
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return d >= 0x1p63 ? MAXIMO : d < -0x1p63 ? 0 : static_cast<std::int64_t>(d);
    }
    bool bien = false;
    const std::int64_t n = texto(v).toLongLong(&bien);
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
        if (!extraible(disco)) continue;
        if (auto u = montada(disco)) r.push_back(*u);
        const Json& hijos = campo(disco, "children");
        if (!hijos.is_array()) continue;
        for (const Json& hijo : hijos)
            if (auto u = montada(hijo)) r.push_back(*u);
    }
    return r;
}

std::vector<Unidad> _unidades_lsblk(const QString& programa, std::chrono::milliseconds espera) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(programa, {QStringLiteral("--json"), QStringLiteral("--bytes"), QStringLiteral("--output"),
                       QStringLiteral("RM,TRAN,MOUNTPOINT,SIZE,LABEL")});
    if (!p.waitForStarted(static_cast<int>(espera.count()))) return {};
    if (!p.waitForFinished(static_cast<int>(espera.count()))) {
        p.kill();
        p.waitForFinished(-1);  // reaps the child
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    const QByteArray salida = p.readAllStandardOutput();
    const Json datos = Json::parse(salida.constData(), salida.constData() + salida.size(), nullptr, false);
    if (datos.is_discarded()) return {};
    return extraibles_de_lsblk(datos);
}

std::vector<Unidad> _unidades_windows(const FuncionesUnidades& f) {
    std::vector<Unidad> r;
    const std::uint32_t mascara = f.logicas();
    for (int i = 0; i < 26; ++i) {
        if (!(mascara & (1u << i))) continue;
        const QChar letra(u'A' + i);
        const QString raiz = QString(letra) + QStringLiteral(":\\");
        if (f.tipo(raiz) != UNIDAD_EXTRAIBLE) continue;
        QString etiqueta = f.etiqueta(raiz);
        if (etiqueta.isEmpty()) etiqueta = QStringLiteral("Pendrive");
        r.push_back({etiqueta + QStringLiteral(" (") + letra + QStringLiteral(":)"), raiz});
    }
    return r;
}

std::vector<Unidad> unidades_extraibles() {
#ifdef _WIN32
    return _unidades_windows(funciones_windows());
#else
    // Called every 2 s on the window thread: a hung lsblk must not hold it for long.
    return _unidades_lsblk(QStringLiteral("lsblk"), std::chrono::milliseconds(1500));
#endif
}

}  // namespace tpv::copias
