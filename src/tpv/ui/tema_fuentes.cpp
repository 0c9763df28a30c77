// Font registration. The two Inter files are WOFF2 collections of three weights; the toolkit's
// font library reads only the first face of such a file, and unpacks it again at every start.
// Each file is unpacked once with the WOFF2 decoder and the copy kept in the data folder's
// "cache"; later starts register that copy by its path, all of its faces, and only the parts
// of it that are drawn with are ever read. Where the toolkit finds its fonts through fontconfig,
// the faces go straight into fontconfig's configuration from a description kept beside the copy,
// which spares the toolkit opening every face again at each start.
#include "tpv/ui/tema.h"

#include "tpv/ui_rutas.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#ifdef TPV_WOFF2
#include <woff2/decode.h>
#include <woff2/output.h>
#endif
#ifdef TPV_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace tpv::ui::tema {

namespace {

#ifdef TPV_WOFF2

constexpr std::size_t MAXIMO_DESEMPAQUETADO = 32u << 20;

bool es_woff2(const QString& ruta) { return ruta.endsWith(QStringLiteral(".woff2"), Qt::CaseInsensitive); }

// The decoder's output in a byte array, up to a bound; the decoder writes tables out of order.
class Salida : public woff2::WOFF2Out {
public:
    bool Write(const void* buf, size_t n) override { return Write(buf, fin_, n); }
    bool Write(const void* buf, size_t desde, size_t n) override {
        if (desde > MAXIMO_DESEMPAQUETADO || n > MAXIMO_DESEMPAQUETADO - desde) return false;
        const auto hasta = static_cast<qsizetype>(desde + n);
        if (hasta > datos.size()) datos.resize(hasta, '\0');
        std::memcpy(datos.data() + desde, buf, n);
        fin_ = std::max(fin_, desde + n);
        return true;
    }
    size_t Size() override { return fin_; }
    QByteArray datos;

private:
    size_t fin_ = 0;
};

// The font file inside a WOFF2 file (a collection stays a collection); nothing for a file the
// decoder refuses.
std::optional<QByteArray> desempaquetar(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray woff2 = f.readAll();
    Salida salida;
    if (!woff2::ConvertWOFF2ToTTF(reinterpret_cast<const std::uint8_t*>(woff2.constData()), static_cast<std::size_t>(woff2.size()),
                   &salida) ||
        salida.Size() == 0)
        return std::nullopt;
    salida.datos.truncate(static_cast<qsizetype>(salida.Size()));
    return salida.datos;
}

// A copy is named "<file>-<size>-<modified>-<copy size>.sfnt": a changed file never finds an old
// copy, and a copy whose size is not the one it was written with (cut short, overwritten) is
// no copy.
QString prefijo_copia(const QFileInfo& fuente) {
    return QStringLiteral("%1-%2-%3-").arg(fuente.fileName()).arg(fuente.size()).arg(fuente.lastModified().toMSecsSinceEpoch());
}

// The files of the cache whose names start with `prefijo`. Compared here rather than with a name
// filter, which would compile a regular expression at every start.
QStringList empiezan_por(const QDir& cache, const QString& prefijo) {
    QStringList r;
    for (const QString& nombre : cache.entryList(QDir::Files))
        if (nombre.startsWith(prefijo)) r.append(nombre);
    return r;
}

std::optional<QString> copia_guardada(const QDir& cache, const QString& prefijo) {
    for (const QString& nombre : empiezan_por(cache, prefijo)) {
        if (!nombre.endsWith(QStringLiteral(".sfnt"))) continue;
        bool numero = false;
        const qint64 tam = QStringView(nombre).mid(prefijo.size(), nombre.size() - prefijo.size() - 5).toLongLong(&numero);
        const QString ruta = cache.filePath(nombre);
        if (numero && tam > 0 && QFileInfo(ruta).size() == tam) return ruta;
    }
    return std::nullopt;
}

// Writes the copy and removes every other copy of the same font.
std::optional<QString> guardar_copia(QDir cache, const QString& fuente, const QString& prefijo, const QByteArray& datos) {
    const QString nombre = prefijo + QString::number(datos.size()) + QStringLiteral(".sfnt");
    for (const QString& vieja : empiezan_por(cache, fuente + u'-'))
        if (vieja != nombre) cache.remove(vieja);
    if (!_guardar_en_cache(cache.filePath(nombre), datos)) return std::nullopt;
    return cache.filePath(nombre);
}

#endif

#ifdef TPV_FONTCONFIG

// Each face in fontconfig's own text form; nothing when one of them cannot be written.
std::optional<QList<QByteArray>> describir(const FcFontSet* caras) {
    QList<QByteArray> r;
    for (int i = 0; i < caras->nfont; ++i) {
        FcChar8* texto = FcNameUnparse(caras->fonts[i]);
        if (!texto) return std::nullopt;
        r.append(reinterpret_cast<const char*>(texto));
        FcStrFree(texto);
    }
    return r;
}

// The faces of a description that is whole and names `archivo` with every face's characters;
// false (and `caras` left empty) otherwise.
bool leer_descripcion(const QByteArray& texto, const QByteArray& archivo, FcFontSet* caras) {
    QList<QByteArray> lineas = texto.split('\n');
    bool numero = false;
    const int n = lineas.takeFirst().toInt(&numero);
    while (!lineas.isEmpty() && lineas.back().isEmpty()) lineas.removeLast();
    if (!numero || n <= 0 || lineas.size() != n) return false;
    for (const QByteArray& linea : lineas) {
        FcPattern* cara = FcNameParse(reinterpret_cast<const FcChar8*>(linea.constData()));
        FcChar8* suyo = nullptr;
        FcCharSet* letras = nullptr;
        const bool sana = cara && FcPatternGetString(cara, FC_FILE, 0, &suyo) == FcResultMatch &&
                          archivo == reinterpret_cast<const char*>(suyo) &&
                          FcPatternGetCharSet(cara, FC_CHARSET, 0, &letras) == FcResultMatch &&
                          FcCharSetCount(letras) > 0 && FcFontSetAdd(caras, cara);
        if (!sana) {
            if (cara) FcPatternDestroy(cara);
            return false;
        }
    }
    return true;
}

// Fontconfig's description of each face of a copy, kept beside it as "<copy>.caras": the number
// of faces, then one face a line. Reading it back costs far less than opening every face with
// FreeType at each start. A description that is cut short, does not name this copy, or lacks a
// face's characters is made again. Null when the copy cannot be read.
FcFontSet* caras_de(const QString& copia) {
    const QByteArray archivo = QFile::encodeName(copia);
    const QString ruta = copia + QStringLiteral(".caras");
    FcFontSet* caras = FcFontSetCreate();
    if (!caras) return nullptr;
    QFile guardada(ruta);
    if (guardada.open(QIODevice::ReadOnly) && leer_descripcion(guardada.readAll(), archivo, caras)) return caras;
    FcFontSetDestroy(caras);
    caras = FcFontSetCreate();
    int n = 0;
    if (caras) FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(archivo.constData()), -1, nullptr, &n, caras);
    if (!caras || caras->nfont == 0) {
        if (caras) FcFontSetDestroy(caras);
        return nullptr;
    }
    if (const auto lineas = describir(caras))
        _guardar_en_cache(ruta, QByteArray::number(caras->nfont) + '\n' + lineas->join('\n') + '\n');
    return caras;
}

// The weights the style sheet asks for that the files lack, each with the face that draws it:
// 500 with the regular face and 650 with the semi-bold one. Without them the toolkit takes
// whichever of the two equally near faces fontconfig happens to list first, and that order
// changes with the copies' path.
constexpr std::pair<int, int> PESOS_INTERMEDIOS[] = {
    {FC_WEIGHT_REGULAR, FC_WEIGHT_MEDIUM},                       // 400 → 500
    {FC_WEIGHT_DEMIBOLD, (FC_WEIGHT_DEMIBOLD + FC_WEIGHT_BOLD) / 2},  // 600 → 650
};

// The face drawing also the weight `peso` (a fontconfig weight), under a style name of its own:
// the toolkit takes faces of one name for one weight.
FcPattern* con_peso(const FcPattern* cara, int peso) {
    FcPattern* otra = FcPatternDuplicate(cara);
    if (!otra) return nullptr;
    FcPatternDel(otra, FC_WEIGHT);
    FcPatternAddInteger(otra, FC_WEIGHT, peso);
    FcChar8* estilo = nullptr;
    if (FcPatternGetString(cara, FC_STYLE, 0, &estilo) == FcResultMatch) {
        const QByteArray nombre = reinterpret_cast<const char*>(estilo) + QByteArray(" ") + QByteArray::number(peso);
        FcPatternDel(otra, FC_STYLE);
        FcPatternAddString(otra, FC_STYLE, reinterpret_cast<const FcChar8*>(nombre.constData()));
    }
    return otra;
}

// Adds `cara` to `conjunto`, which then owns it.
void anadir(FcFontSet* conjunto, FcPattern* cara) {
    if (cara && !FcFontSetAdd(conjunto, cara)) FcPatternDestroy(cara);
}

// Puts each copy's faces among the configuration's application fonts; tells, copy by copy,
// whether that was done.
std::vector<bool> anadir_caras(FcConfig* config, const std::vector<std::optional<QString>>& copias) {
    std::vector<bool> anadidas(copias.size(), false);
    // Fontconfig offers no call that only creates the set of application fonts; adding a folder
    // that does not exist creates it and adds nothing.
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>("/nonexistent/tamiset-tpv"));
    FcFontSet* aplicacion = FcConfigGetFonts(config, FcSetApplication);
    if (!aplicacion) return anadidas;
    for (std::size_t i = 0; i < copias.size(); ++i) {
        FcFontSet* caras = copias[i] ? caras_de(*copias[i]) : nullptr;
        if (!caras) continue;
        for (int j = 0; j < caras->nfont; ++j) {
            FcPattern* cara = std::exchange(caras->fonts[j], nullptr);
            int peso = 0;
            FcPatternGetInteger(cara, FC_WEIGHT, 0, &peso);
            for (const auto& [propio, intermedio] : PESOS_INTERMEDIOS)
                if (peso == propio) anadir(aplicacion, con_peso(cara, intermedio));
            anadir(aplicacion, cara);
        }
        caras->nfont = 0;
        FcFontSetDestroy(caras);
        anadidas[i] = true;
    }
    return anadidas;
}

// The program's own fontconfig configuration, loaded in place of the system's: the system's fills
// dozens of files whose parsing made up most of the font reader's time at each start, and whose
// rules ran again for every font size drawn, while the screens draw with the program's Inter. It
// keeps what those screens rely on: the system's font folders and caches (fallback glyphs, the
// receipt preview's DejaVu Sans Mono), the generic families, and the rendering Debian sets up
// (antialiased, slight hinting, default LCD filter, no bitmap fonts). An installed Inter of
// another version (other weights and features, slower to shape) is left out, so that the
// program's own copies are the Inter drawn with. A colour emoji font is bitmaps too, but the
// only one that draws the emoji of names people type: it stays.
constexpr const char* CONFIGURACION = R"(<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <dir prefix="xdg">fonts</dir>
  <dir>~/.fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <cachedir>~/.fontconfig</cachedir>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <match target="pattern">
    <edit name="antialias" mode="append"><bool>true</bool></edit>
    <edit name="hintstyle" mode="append"><const>hintslight</const></edit>
    <edit name="lcdfilter" mode="append"><const>lcddefault</const></edit>
  </match>
  <selectfont><rejectfont>
    <pattern><patelt name="family"><string>Inter</string></patelt></pattern>
    <pattern><patelt name="scalable"><bool>false</bool></patelt></pattern>
  </rejectfont></selectfont>
  <selectfont><acceptfont>
    <pattern><patelt name="color"><bool>true</bool></patelt></pattern>
  </acceptfont></selectfont>
</fontconfig>)";
#endif

// Puts the program's configuration in place, with the copies' faces among its fonts, so that the
// toolkit finds them there with the system's fonts and they need no registering of their own;
// tells, copy by copy, whether that was done. Leaves the system's configuration in place when the
// program's cannot be loaded. Must run before the toolkit's first font lookup; only the first call
// counts.
std::vector<bool> configurar_fontconfig(const std::vector<std::optional<QString>>& copias) {
    std::vector<bool> anadidas(copias.size(), false);
#ifdef TPV_FONTCONFIG
    static std::once_flag una;
    std::call_once(una, [&] {
        FcConfig* config = FcConfigCreate();
        if (!config) return;
        if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(CONFIGURACION), FcTrue) &&
            FcConfigBuildFonts(config)) {
            anadidas = anadir_caras(config, copias);
            FcConfigSetCurrent(config);
        }
        FcConfigDestroy(config);
    });
#endif
    return anadidas;
}

// The program's own font files: Inter, and on Windows (which has no DejaVu) the receipt
// preview's fixed-pitch face, which Linux takes from the system.
QStringList rutas_propias() {
    const QDir assets(ui_rutas::ASSETS());
    QStringList r{assets.filePath(QStringLiteral("inter-latin.woff2")),
                  assets.filePath(QStringLiteral("inter-latin-ext.woff2"))};
#ifdef _WIN32
    r << assets.filePath(QStringLiteral("dejavu-sans-mono.woff2"));
#endif
    return r;
}

// The Inter files with their unpacked copies, in registration order, and whether each copy is
// already among fontconfig's fonts.
struct FuentesPreparadas {
    QStringList rutas;
    std::vector<std::optional<QString>> copias;
    std::vector<bool> en_fontconfig;
};

FuentesPreparadas preparar(const QStringList& rutas) {
    FuentesPreparadas p{rutas, {}, {}};
    for (const QString& ruta : rutas) p.copias.push_back(_copia_desempaquetada(ruta));
    if (std::any_of(p.copias.begin(), p.copias.end(), [](const auto& c) { return c.has_value(); }))
        p.en_fontconfig = configurar_fontconfig(p.copias);
    p.en_fontconfig.resize(p.copias.size(), false);
    return p;
}

std::optional<FuentesPreparadas>& preparadas() {
    static std::optional<FuentesPreparadas> p;
    return p;
}

QList<int> registrar(const QString& ruta, const std::optional<QString>& copia) {
    for (const QString& archivo : {copia.value_or(QString()), ruta})
        if (!archivo.isEmpty() && QFileInfo::exists(archivo))
            if (const int id = QFontDatabase::addApplicationFont(archivo); id >= 0) return {id};
    return {};
}

}  // namespace

std::optional<QString> _copia_desempaquetada(const QString& ruta) {
#ifdef TPV_WOFF2
    if (!es_woff2(ruta) || !QFileInfo::exists(ruta)) return std::nullopt;
    const QFileInfo fuente(ruta);
    try {
        const QDir cache(_cache());
        const QString prefijo = prefijo_copia(fuente);
        if (auto copia = copia_guardada(cache, prefijo)) return copia;
        const auto datos = desempaquetar(ruta);
        return datos ? guardar_copia(cache, fuente.fileName(), prefijo, *datos) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // no data folder to keep the copy in: the file is registered itself
    }
#else
    Q_UNUSED(ruta);
    return std::nullopt;
#endif
}

QStringList _caras(const QString& copia) {
    QStringList r;
#ifdef TPV_FONTCONFIG
    if (FcFontSet* caras = caras_de(copia)) {
        for (const QByteArray& linea : describir(caras).value_or(QList<QByteArray>{})) r.append(QString::fromUtf8(linea));
        FcFontSetDestroy(caras);
    }
#else
    Q_UNUSED(copia);
#endif
    return r;
}

QList<int> registrar_fuente(const QString& ruta) { return registrar(ruta, _copia_desempaquetada(ruta)); }

void preparar_fuentes() {
    auto& p = preparadas();
    if (!p) p = preparar(rutas_propias());
}

void _registrar_fuentes_propias() {
    auto& preparada = preparadas();
    const QStringList rutas = rutas_propias();
    FuentesPreparadas p = preparada ? std::move(*preparada) : FuentesPreparadas{};
    preparada.reset();
    if (p.rutas != rutas) p = preparar(rutas);  // prepared for another assets folder, or not at all
    for (std::size_t i = 0; i < p.copias.size(); ++i)
        if (!p.en_fontconfig[i]) registrar(p.rutas[static_cast<qsizetype>(i)], p.copias[i]);
}

}  // namespace tpv::ui::tema
