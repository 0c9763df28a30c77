// Windows printing through the print spooler: printers with the paper widths
// their drivers offer, the default printer, and raw jobs. Written against a
// table of the spooler's entry points so it runs anywhere with a fake table.
#include "tpv/impresion.h"

#include <algorithm>
#include <limits>
#include <string>

namespace tpv::impresion {

namespace {

// Value 2 asks for the printers installed here and value 4 for the connected network ones, so the
// two bits together list both in one call.
constexpr std::uint32_t ENUM_LOCALES_Y_CONEXIONES = 2 | 4;  // PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS
constexpr std::uint16_t DC_PAPERSIZE = 3;
// A driver that reports more papers than this is treated as one that reports none, which also
// bounds the memory papeles allocates.
constexpr int MAX_PAPELES = 1000;
// Counted in characters, not bytes, as GetDefaultPrinterW expects.
constexpr std::uint32_t LARGO_PREDETERMINADA = 512;

// Runs `f` when the scope ends, however it ends.
template <class F>
class AlSalir {
public:
    // Create it just after the resource is obtained. Several in one scope run in reverse order of
    // declaration.
    explicit AlSalir(F f) : f_(std::move(f)) {}
    ~AlSalir() { f_(); }
    AlSalir(const AlSalir&) = delete;
    AlSalir& operator=(const AlSalir&) = delete;

private:
    F f_;
};

// Null gives an empty string. Reading stops at the first NUL or at `largo_maximo`, whichever comes
// first, so a buffer without a terminator is not overrun.
QString texto_de(const char16_t* s, std::size_t largo_maximo = std::numeric_limits<std::size_t>::max()) {
    if (!s) return {};
    std::size_t n = 0;
    while (n < largo_maximo && s[n] != u'\0') ++n;
    return QString::fromUtf16(s, static_cast<qsizetype>(n));
}

// Asks the driver twice, first with no output to learn the count and then for the sizes, and keeps
// the width of each. Windows gives these in tenths of a millimetre, so an 80 mm roll reads 800. A
// negative or zero count gives an empty list.
std::vector<int> papeles(const Spooler& sp, const QString& nombre) {
    const std::u16string dispositivo = nombre.toStdU16String();
    const int cuantos = sp.DeviceCapabilitiesW(dispositivo.c_str(), nullptr, DC_PAPERSIZE, nullptr, nullptr);
    if (cuantos <= 0 || cuantos > MAX_PAPELES) return {};
    std::vector<Punto> tamanos(static_cast<std::size_t>(cuantos), Punto{0, 0});
    // The parameter is declared as text, but for DC_PAPERSIZE the driver writes an array of points
    // there, so Punto must keep the layout of the Windows POINT.
    sp.DeviceCapabilitiesW(dispositivo.c_str(), nullptr, DC_PAPERSIZE, reinterpret_cast<char16_t*>(tamanos.data()),
                           nullptr);
    std::vector<int> anchos;
    anchos.reserve(tamanos.size());
    for (const Punto& p : tamanos) anchos.push_back(p.x);
    return anchos;
}

std::vector<ImpresoraSistema> lista(const Spooler& sp) {
    std::uint32_t necesario = 0, cuantas = 0;
    // This call has no buffer and is expected to fail; it is made for the byte count it leaves in
    // `necesario`.
    sp.EnumPrintersW(ENUM_LOCALES_Y_CONEXIONES, nullptr, 4, nullptr, 0, &necesario, &cuantas);
    if (necesario == 0) return {};
    // Zero-filled, of exactly the size asked for, aligned for the entries.
    std::vector<std::uint64_t> memoria((necesario + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    auto* buffer = reinterpret_cast<unsigned char*>(memoria.data());
    if (!sp.EnumPrintersW(ENUM_LOCALES_Y_CONEXIONES, nullptr, 4, buffer, necesario, &necesario, &cuantas)) return {};
    // Never read past the buffer, whatever count comes back.
    const std::size_t caben = memoria.size() * sizeof(std::uint64_t) / sizeof(InfoImpresora4);
    const auto* entradas = reinterpret_cast<const InfoImpresora4*>(buffer);
    std::vector<ImpresoraSistema> r;
    for (std::size_t i = 0; i < std::min<std::size_t>(cuantas, caben); ++i) {
        // The name pointer leads into `memoria`, so the text is copied into a QString before that
        // buffer goes away.
        const QString nombre = texto_de(entradas[i].pPrinterName);
        int ancho = ancho_de_papeles(papeles(sp, nombre));
        // Zero means the papers gave no usable width, and the printer's name is tried instead.
        if (ancho == 0) ancho = ancho_por_nombre(nombre);
        r.push_back({nombre, ancho});
    }
    return r;
}

// Gives an empty name when there is no default printer or its name does not fit the buffer.
QString predeterminada(const Spooler& sp) {
    std::uint32_t largo = LARGO_PREDETERMINADA;
    std::vector<char16_t> buffer(LARGO_PREDETERMINADA, u'\0');
    if (!sp.GetDefaultPrinterW(buffer.data(), &largo)) return {};
    return texto_de(buffer.data(), buffer.size());
}

// Sends the bytes untouched as one RAW document with one page. Empty data returns before the
// printer is opened, so no blank job is queued.
void enviar(const Spooler& sp, const QString& nombre, const QByteArray& datos) {
    if (datos.isEmpty()) return;
    std::u16string impresora = nombre.toStdU16String();
    void* manejador = nullptr;
    if (!sp.OpenPrinterW(impresora.data(), &manejador, nullptr))
        throw ErrorImpresora(QStringLiteral("No se puede abrir la impresora «%1»").arg(nombre));
    AlSalir cerrar([&] { sp.ClosePrinter(manejador); });

    std::u16string trabajo = QString::fromUtf8(NOMBRE_TRABAJO).toStdU16String();
    std::u16string tipo = u"RAW";
    // The structure holds bare pointers into `trabajo` and `tipo`, so both strings must stay alive
    // and unchanged during StartDocPrinterW.
    InfoDocumento1 info{trabajo.data(), nullptr, tipo.data()};
    if (!sp.StartDocPrinterW(manejador, 1, reinterpret_cast<unsigned char*>(&info)))
        throw ErrorImpresora(QStringLiteral("La impresora no acepta el trabajo"));
    // Declared after `cerrar` so that the document ends before the handle is closed, also when a
    // later step throws.
    AlSalir terminar([&] { sp.EndDocPrinter(manejador); });

    sp.StartPagePrinter(manejador);
    std::uint32_t escritos = 0;
    // WritePrinter takes a 32-bit length. Without this test the cast below would cut a larger size
    // and a partial job would look complete.
    const bool cabe = static_cast<std::uint64_t>(datos.size()) <= std::numeric_limits<std::uint32_t>::max();
    if (!cabe || !sp.WritePrinter(manejador, const_cast<char*>(datos.constData()),
                                  static_cast<std::uint32_t>(datos.size()), &escritos) ||
        escritos != static_cast<std::uint64_t>(datos.size()))
        throw ErrorImpresora(QStringLiteral("Error al enviar a la impresora"));
    sp.EndPagePrinter(manejador);
}

}  // namespace

// The three functions keep a pointer to `spooler`, not a copy, so the table must outlive the
// returned Sistema.
Sistema _windows(const Spooler& spooler) {
    const Spooler* sp = &spooler;
    return Sistema{
        [sp] { return lista(*sp); },
        [sp] { return predeterminada(*sp); },
        [sp](const QString& nombre, const QByteArray& datos) { enviar(*sp, nombre, datos); },
    };
}

}  // namespace tpv::impresion
