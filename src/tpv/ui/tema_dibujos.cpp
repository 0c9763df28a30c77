// Drawings kept between starts. Drawing an icon means parsing its SVG and rasterizing it, about a
// third of a millisecond each, and the start menu alone shows eighteen: the pixels are kept in
// one file of the data folder's cache, and each is read back the first time it is asked for.
//
// "dibujos.bin": "TPVDIB1\n", a fingerprint of the SVG assets, the number of drawings and the
// index's length; the index, per drawing its key (length and UTF-8), width, height and the
// fingerprint of its pixels; a fingerprint of all of that; then the drawings' premultiplied ARGB
// pixels one after another, in the index's order. A file whose index does not read whole and
// sound, or that was drawn from other assets, is ignored and written anew; so is a drawing whose
// pixels do not match their fingerprint.
#include "tpv/ui/tema.h"

#include "tpv/db.h"
#include "tpv/ui_rutas.h"
#include "tpv/util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QTimer>

#include <cstring>
#include <memory>

namespace tpv::ui::tema {

namespace {

constexpr char MAGIA[] = "TPVDIB1\n";
constexpr qsizetype LARGO_MAGIA = sizeof MAGIA - 1;
constexpr int MAXIMO_DIBUJOS = 2000;  // beyond it, new drawings are made every time, not kept
constexpr int LADO_MAXIMO = 1024;
constexpr int ESPERA_GUARDAR_MS = 1000;  // what the first screens draw goes in one write

// A drawing of the file, not read yet.
struct Guardado {
    qint64 posicion;
    int ancho, alto;
    std::uint64_t huella;
};

struct Almacen {
    QHash<QString, QImage> dibujos;         // drawn now or read from the file
    QHash<QString, Guardado> en_archivo;    // in the file and not read yet
    std::unique_ptr<QFile> archivo;         // the file those are read from, while any is left
    std::uint64_t de_fuentes = 0;           // fingerprint of the SVG assets, taken when the file is opened
    bool leido = false;
    bool nuevos = false;
    bool guardado_pedido = false;
};

Almacen& almacen() {
    static auto& a = *new Almacen();  // never destroyed: drawings may be asked for until the very end
    return a;
}

std::optional<QString> ruta_archivo() {
    try {
        return QDir(_cache()).filePath(QStringLiteral("dibujos.bin"));
    } catch (const std::exception&) {
        return std::nullopt;  // no data folder: drawings are kept in memory only
    }
}

// The SVG assets the drawings come from: another version of them makes every drawing again.
std::uint64_t huella_fuentes() {
    std::uint64_t h = util::FNV_INICIO;
    for (const char* nombre : {"iconos.svg", "logo.svg"}) {
        QFile f(QDir(ui_rutas::ASSETS()).filePath(QString::fromLatin1(nombre)));
        const QByteArray datos = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        h = util::fnv1a({datos.constData(), static_cast<std::size_t>(datos.size()) + 1}, h);  // with its NUL
    }
    return h;
}

template <class T>
void poner(QByteArray& b, T v) {
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::uint64_t huella_de(const uchar* datos, qsizetype largo) {
    return util::fnv1a({reinterpret_cast<const char*>(datos), static_cast<std::size_t>(largo)});
}

// Reads values off bytes; once anything is missing, every later read fails too.
struct Lector {
    const QByteArray& b;
    qsizetype pos = 0;
    bool bien = true;

    const char* tomar(qsizetype n) {
        if (!bien || n < 0 || n > b.size() - pos) {
            bien = false;
            return nullptr;
        }
        const char* p = b.constData() + pos;
        pos += n;
        return p;
    }
    template <class T>
    T valor() {
        T v{};
        if (const char* p = tomar(sizeof v)) std::memcpy(&v, p, sizeof v);
        return v;
    }
};

constexpr qsizetype CABECERA = LARGO_MAGIA + 8 + 4 + 4;

// The index of the file's drawings by key, with where each one's pixels lie; empty when the file
// is not one of these, was drawn from other assets, or its index is not whole and sound.
QHash<QString, Guardado> leer_indice(QFile& f, std::uint64_t huella) {
    const QByteArray cabecera = f.read(CABECERA);
    if (cabecera.size() != CABECERA || !cabecera.startsWith(QByteArrayView(MAGIA, LARGO_MAGIA))) return {};
    Lector c{cabecera, LARGO_MAGIA};
    const auto de_fuentes = c.valor<std::uint64_t>();
    const auto n = c.valor<std::uint32_t>();
    const auto largo_indice = c.valor<std::uint32_t>();
    if (de_fuentes != huella || n > MAXIMO_DIBUJOS || largo_indice > f.size() - CABECERA - 8) return {};
    const QByteArray indice = f.read(largo_indice + 8);
    if (indice.size() != qsizetype{largo_indice} + 8) return {};
    std::uint64_t guardada = 0;
    std::memcpy(&guardada, indice.constData() + largo_indice, sizeof guardada);
    const std::uint64_t h = util::fnv1a({indice.constData(), largo_indice},
                                        util::fnv1a({cabecera.constData(), static_cast<std::size_t>(cabecera.size())}));
    if (h != guardada) return {};

    QHash<QString, Guardado> r;
    Lector l{indice};
    qint64 posicion = CABECERA + largo_indice + 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto largo = l.valor<std::uint16_t>();
        const char* clave = l.tomar(largo);
        const int ancho = l.valor<std::uint16_t>(), alto = l.valor<std::uint16_t>();
        const auto de_pixeles = l.valor<std::uint64_t>();
        if (!l.bien || ancho == 0 || alto == 0 || ancho > LADO_MAXIMO || alto > LADO_MAXIMO) return {};
        r.insert(QString::fromUtf8(clave, largo), {posicion, ancho, alto, de_pixeles});
        posicion += qint64{ancho} * alto * 4;
    }
    if (l.pos != largo_indice || posicion != f.size()) return {};
    return r;
}

// The pixels of one drawing of the file; a null image when they cannot be read or do not match.
QImage leer_dibujo(QFile& f, const Guardado& g) {
    QImage im(g.ancho, g.alto, QImage::Format_ARGB32_Premultiplied);
    if (im.isNull() || im.bytesPerLine() != qsizetype{g.ancho} * 4 || !f.seek(g.posicion)) return {};
    if (f.read(reinterpret_cast<char*>(im.bits()), im.sizeInBytes()) != im.sizeInBytes()) return {};
    if (huella_de(im.constBits(), im.sizeInBytes()) != g.huella) return {};
    return im;
}

QByteArray escribir(const QHash<QString, QImage>& dibujos, std::uint64_t huella) {
    QByteArray indice, pixeles;
    for (auto it = dibujos.cbegin(); it != dibujos.cend(); ++it) {
        const QByteArray clave = it.key().toUtf8();
        const QImage& im = it.value();
        poner(indice, static_cast<std::uint16_t>(clave.size()));
        indice.append(clave);
        poner(indice, static_cast<std::uint16_t>(im.width()));
        poner(indice, static_cast<std::uint16_t>(im.height()));
        poner(indice, huella_de(im.constBits(), im.sizeInBytes()));  // rows of 32-bit pixels lie end to end
        pixeles.append(reinterpret_cast<const char*>(im.constBits()), im.sizeInBytes());
    }
    QByteArray b(MAGIA, LARGO_MAGIA);
    poner(b, huella);
    poner(b, static_cast<std::uint32_t>(dibujos.size()));
    poner(b, static_cast<std::uint32_t>(indice.size()));
    b.append(indice);
    poner(b, util::fnv1a({b.constData(), static_cast<std::size_t>(b.size())}));
    b.append(pixeles);
    return b;
}

void abrir_archivo(Almacen& a) {
    a.leido = true;
    a.de_fuentes = huella_fuentes();
    const auto ruta = ruta_archivo();
    if (!ruta) return;
    auto f = std::make_unique<QFile>(*ruta);
    if (!f->open(QIODevice::ReadOnly)) return;
    a.en_archivo = leer_indice(*f, a.de_fuentes);
    if (!a.en_archivo.isEmpty()) a.archivo = std::move(f);
}

// The drawing under `clave` from the file, taken off the ones left to read; null when it is not
// there or not sound.
QImage del_archivo(Almacen& a, const QString& clave) {
    const auto it = a.en_archivo.constFind(clave);
    if (it == a.en_archivo.constEnd()) return {};
    QImage im = leer_dibujo(*a.archivo, *it);
    a.en_archivo.erase(it);
    if (a.en_archivo.isEmpty()) a.archivo.reset();
    if (im.isNull()) a.nuevos = true;  // the file is written again without the damaged drawing
    else a.dibujos.insert(clave, im);
    return im;
}

bool guardable(const QString& clave, const QImage& im) {
    return clave.toUtf8().size() <= 0xFFFF && im.width() > 0 && im.height() > 0 && im.width() <= LADO_MAXIMO &&
           im.height() <= LADO_MAXIMO;
}

void pedir_guardado(Almacen& a) {
    if (a.guardado_pedido || !QCoreApplication::instance()) return;
    a.guardado_pedido = true;
    QTimer::singleShot(ESPERA_GUARDAR_MS, QCoreApplication::instance(), [] { _guardar_dibujos(); });
}

}  // namespace

QImage dibujo(const QString& clave, const std::function<QImage()>& dibujar) {
    Almacen& a = almacen();
    if (!a.leido) abrir_archivo(a);
    if (auto it = a.dibujos.constFind(clave); it != a.dibujos.constEnd()) return *it;
    if (QImage guardado = del_archivo(a, clave); !guardado.isNull()) return guardado;
    const QImage im = dibujar().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (guardable(clave, im) && a.dibujos.size() + a.en_archivo.size() < MAXIMO_DIBUJOS) {
        a.dibujos.insert(clave, im);
        a.nuevos = true;
    }
    if (a.nuevos) pedir_guardado(a);
    return im;
}

void _guardar_dibujos() {
    Almacen& a = almacen();
    a.guardado_pedido = false;
    if (!a.nuevos) return;
    const auto ruta = ruta_archivo();
    if (!ruta) return;
    // Kept in the new file. The key is copied: `del_archivo` erases the entry it would refer to.
    while (!a.en_archivo.isEmpty()) del_archivo(a, QString(a.en_archivo.constBegin().key()));
    a.nuevos = false;
    _guardar_en_cache(*ruta, escribir(a.dibujos, a.de_fuentes));
}

void _olvidar_dibujos() {
    Almacen& a = almacen();
    a.dibujos.clear();
    a.en_archivo.clear();
    a.archivo.reset();
    a.leido = false;
    a.nuevos = false;
}

}  // namespace tpv::ui::tema
