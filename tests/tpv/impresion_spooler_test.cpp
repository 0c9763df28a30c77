// The Windows spooler backend driven through a recording fake of the spooler's
// entry points: enumeration, paper sizes, the default printer and raw jobs.
#include "tpv/impresion.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace tpv;
using impresion::ImpresoraSistema;

namespace {

// A null pointer is logged as the word null, so an argument left out reads differently from an
// empty string.
QString texto(const char16_t* s) { return s ? QString::fromUtf16(s) : QStringLiteral("null"); }

// What the fake spooler holds and what it was asked.
struct Spooler {
    struct Impresora {
        QString nombre;
        std::vector<int> anchos;   // paper widths in tenths of a mm
        // Negative means unset. A set count is returned before any size is written, so anchos is
        // not read for that printer.
        int cuenta_papeles = -1;   // a count to report instead of the real one
    };
    std::vector<Impresora> impresoras;
    QString defecto;
    bool enumeracion_falla = false;
    bool trabajo_rechazado = false;
    // Acts as a ceiling on the count reported: with 3 here and 4 bytes given the write reports 3,
    // and UINT32_MAX lets the real count through.
    std::uint32_t escribe = UINT32_MAX;  // bytes the write reports; all of them by default
    bool escritura_falla = false;

    QStringList llamadas;
    // Bytes of every write, appended in order and never cleared by the fake itself.
    QByteArray recibido;
    // Never dereferenced: the fake hands it out on opening and compares it later, logging h when
    // the backend passes the same handle and ? when it does not.
    void* const MANEJADOR = reinterpret_cast<void*>(0x5150);

    // The entry points are plain function pointers with no context argument, so this is their only
    // way to the state of the running test. The fixture sets it before each test and clears it
    // after.
    static Spooler* actual;

    // EnumPrintersW lays the entries out first and their names after them, as the spooler does.
    static int TPV_WINAPI enumerar(std::uint32_t flags, char16_t* nombre, std::uint32_t nivel, unsigned char* buffer,
                                   std::uint32_t tamano, std::uint32_t* necesario, std::uint32_t* cuantas) {
        Spooler& s = *actual;
        // Logged before the outcome is decided, so a call that fails still shows up in the list.
        s.llamadas << QStringLiteral("EnumPrintersW(%1,%2,%3,%4,%5)")
                          .arg(flags)
                          .arg(texto(nombre))
                          .arg(nivel)
                          .arg(buffer ? QStringLiteral("buffer") : QStringLiteral("null"))
                          .arg(tamano);
        // Same byte count as the layout written below: one entry per printer plus each name with
        // its null, two bytes per UTF-16 unit. A lone printer called Caja needs
        // sizeof(InfoImpresora4) + (4 + 1) * 2 bytes.
        std::size_t total = s.impresoras.size() * sizeof(impresion::InfoImpresora4);
        for (const Impresora& i : s.impresoras) total += (static_cast<std::size_t>(i.nombre.size()) + 1) * 2;
        *necesario = s.impresoras.empty() ? 0 : static_cast<std::uint32_t>(total);
        *cuantas = 0;
        // The sizing call, with a null buffer, ends here once the needed size is set. A forced
        // failure leaves by the same door with that size still reported, so only the return value
        // and the zero count give it away.
        if (!buffer || tamano < total || s.enumeracion_falla) return 0;
        auto* entradas = reinterpret_cast<impresion::InfoImpresora4*>(buffer);
        // The names start right behind the last entry, inside the caller's buffer, so the pointers
        // in the entries are good only while that buffer lives.
        auto* cadenas = reinterpret_cast<char16_t*>(buffer + s.impresoras.size() * sizeof(impresion::InfoImpresora4));
        for (std::size_t k = 0; k < s.impresoras.size(); ++k) {
            const QString& n = s.impresoras[k].nombre;
            // Copies the units without a terminator, which the next line adds; size() counts
            // UTF-16 units, hence the doubling to bytes.
            std::memcpy(cadenas, n.utf16(), static_cast<std::size_t>(n.size()) * 2);
            cadenas[n.size()] = u'\0';
            entradas[k] = {cadenas, nullptr, 0};
            // Skips the name and its null, so the next name cannot overwrite the terminator that
            // ends this one.
            cadenas += n.size() + 1;
        }
        *cuantas = static_cast<std::uint32_t>(s.impresoras.size());
        return 1;
    }
    // Works in two passes: a null salida asks only for the number of sizes, and a second call with
    // a buffer fills it. A device whose name matches no printer gives -1.
    static int TPV_WINAPI capacidades(const char16_t* dispositivo, const char16_t* puerto, std::uint16_t capacidad,
                                      char16_t* salida, const void* modo) {
        Spooler& s = *actual;
        s.llamadas << QStringLiteral("DeviceCapabilitiesW(%1,%2,%3,%4,%5)")
                          .arg(texto(dispositivo), texto(puerto))
                          .arg(capacidad)
                          .arg(salida ? QStringLiteral("puntos") : QStringLiteral("null"),
                               modo ? QStringLiteral("modo") : QStringLiteral("null"));
        for (const Impresora& i : s.impresoras) {
            if (i.nombre != texto(dispositivo)) continue;
            // A forced count comes back without touching salida, so it may exceed what anchos
            // holds with nothing being read past its end.
            if (i.cuenta_papeles >= 0) return i.cuenta_papeles;
            // The output parameter is declared as characters but carries an array of points, width
            // first. No capacity is passed in, so the caller must have made room for the count it
            // got earlier. The height is the same for all sizes.
            if (salida)
                for (std::size_t k = 0; k < i.anchos.size(); ++k)
                    reinterpret_cast<impresion::Punto*>(salida)[k] = {i.anchos[k], 2970};
            return static_cast<int>(i.anchos.size());
        }
        return -1;
    }
    static int TPV_WINAPI predeterminada(char16_t* buffer, std::uint32_t* tamano) {
        Spooler& s = *actual;
        s.llamadas << QStringLiteral("GetDefaultPrinterW(%1)").arg(*tamano);
        // The capacity is in UTF-16 units and has to include the null: a name of 511 gives 512 and
        // fits in 512, while one of 512 gives 513 and is refused. An empty defecto stands for
        // having no default printer.
        if (s.defecto.isEmpty() || static_cast<std::uint32_t>(s.defecto.size()) + 1 > *tamano) return 0;
        std::memcpy(buffer, s.defecto.utf16(), static_cast<std::size_t>(s.defecto.size()) * 2);
        buffer[s.defecto.size()] = u'\0';
        return 1;
    }
    // The handle is written only when the name matches; on failure the caller's variable keeps
    // whatever it held.
    static int TPV_WINAPI abrir(char16_t* nombre, void** manejador, void* defectos) {
        Spooler& s = *actual;
        s.llamadas << QStringLiteral("OpenPrinterW(%1,%2)").arg(texto(nombre), defectos ? "defectos" : "null");
        for (const Impresora& i : s.impresoras)
            if (i.nombre == texto(nombre)) {
                *manejador = s.MANEJADOR;
                return 1;
            }
        return 0;
    }
    static std::uint32_t TPV_WINAPI empezar_documento(void* manejador, std::uint32_t nivel, unsigned char* info) {
        Spooler& s = *actual;
        // The structure arrives as raw bytes and is read as a level 1 document, so the cast holds
        // only while the backend passes level 1, which the log records.
        const auto* d = reinterpret_cast<const impresion::InfoDocumento1*>(info);
        s.llamadas << QStringLiteral("StartDocPrinterW(%1,%2,%3,%4,%5)")
                          .arg(manejador == s.MANEJADOR ? "h" : "?")
                          .arg(nivel)
                          .arg(texto(d->pDocName), texto(d->pOutputFile), texto(d->pDatatype));
        // Zero is the refusal; any other value is a job number, and the backend has to treat it as
        // success.
        return s.trabajo_rechazado ? 0 : 7;
    }
    // Two independent ways to fail: a zero return with the full count in escritos, or a return of
    // 1 with a short count. A backend that looked at just one of them would miss the other.
    static int TPV_WINAPI escribir(void* manejador, void* datos, std::uint32_t cuantos, std::uint32_t* escritos) {
        Spooler& s = *actual;
        s.llamadas << QStringLiteral("WritePrinter(%1,%2)").arg(manejador == s.MANEJADOR ? "h" : "?").arg(cuantos);
        s.recibido.append(static_cast<const char*>(datos), cuantos);
        *escritos = std::min(cuantos, s.escribe);
        return s.escritura_falla ? 0 : 1;
    }
    // The four calls that take only a handle share one body, yet each needs its own address in the
    // table and its own name in the log, so the name is a template argument.
    template <const char* NOMBRE>
    static int TPV_WINAPI simple(void* manejador) {
        actual->llamadas << QStringLiteral("%1(%2)").arg(QLatin1String(NOMBRE), manejador == actual->MANEJADOR ? "h" : "?");
        return 1;
    }
};
Spooler* Spooler::actual = nullptr;

// These are named arrays because a string literal cannot be a template argument directly; an array
// with static storage can.
constexpr char START_PAGE[] = "StartPagePrinter";
constexpr char END_PAGE[] = "EndPagePrinter";
constexpr char END_DOC[] = "EndDocPrinter";
constexpr char CLOSE[] = "ClosePrinter";

// Each test gets a fresh falso_, so its log starts empty and its switches start at their defaults.
class SpoolerWindows : public ::testing::Test {
protected:
    void SetUp() override { Spooler::actual = &falso_; }
    void TearDown() override { Spooler::actual = nullptr; }

    // Builds a new backend on every call. Nothing is lost between calls, as the state the tests
    // look at lives in falso_.
    impresion::Sistema backend() const { return impresion::_windows(TABLA); }
    // Gives the message of the printer error, or an empty string when sending succeeds. An
    // exception of another type is not caught and fails the test.
    QString fallo_al_enviar(const QString& impresora, const QByteArray& datos) const {
        try {
            backend().enviar(impresora, datos);
        } catch (const impresion::ErrorImpresora& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    // Filled by position, so the order has to follow the fields of impresion::Spooler. The four
    // simple entries have the same type: two of them swapped would still compile and would only
    // show as wrong names in the logged calls.
    static constexpr impresion::Spooler TABLA{
        Spooler::enumerar,  Spooler::capacidades,        Spooler::predeterminada,   Spooler::abrir,
        Spooler::empezar_documento, Spooler::simple<START_PAGE>, Spooler::escribir,
        Spooler::simple<END_PAGE>,  Spooler::simple<END_DOC>,    Spooler::simple<CLOSE>,
    };
    Spooler falso_;
};

TEST_F(SpoolerWindows, EnumeraEnDosLlamadasYDetectaElAnchoDeCadaImpresora) {
    // Widths near 58 or 80 mm decide the class: 575 and 580 count as 58, 800 as 80, and 2100 is
    // passed over. That is why {575, 2100} gives 58 while {580, 800, 2100} is ambiguous and gives
    // 0.
    falso_.impresoras = {
        {QStringLiteral("POS-58 de rollo ancho"), {800, 800}},        // sizes beat the name
        {QStringLiteral("XP-58IIH"), std::vector<int>(1001, 800), 1001},  // too many sizes: the name
        {QStringLiteral("POS80 sin papeles"), {}},                    // none: the name
        {QStringLiteral("Mixta"), {580, 800, 2100}},                  // both classes and no name: 0
        {QStringLiteral("\\\\servidor\\Ticket"), {575, 2100}},       // a connection keeps its full name
    };
    const std::vector<ImpresoraSistema> esperado = {
        {QStringLiteral("POS-58 de rollo ancho"), 80}, {QStringLiteral("XP-58IIH"), 58},
        {QStringLiteral("POS80 sin papeles"), 80},     {QStringLiteral("Mixta"), 0},
        {QStringLiteral("\\\\servidor\\Ticket"), 58},
    };
    EXPECT_EQ(backend().lista(), esperado);

    // Works out the size the fake should have asked for, to prove that the second call passes
    // exactly what the first one reported.
    std::size_t necesario = 5 * sizeof(impresion::InfoImpresora4);
    for (const auto& i : falso_.impresoras) necesario += (i.nombre.size() + 1) * 2;
    // An assertion that stops the test, since the lines below index the first four calls and would
    // run past a shorter list.
    ASSERT_GE(falso_.llamadas.size(), 4);
    EXPECT_EQ(falso_.llamadas[0], QStringLiteral("EnumPrintersW(6,null,4,null,0)"));
    EXPECT_EQ(falso_.llamadas[1], QStringLiteral("EnumPrintersW(6,null,4,buffer,%1)").arg(necesario));
    EXPECT_EQ(falso_.llamadas[2], QStringLiteral("DeviceCapabilitiesW(POS-58 de rollo ancho,null,3,null,null)"));
    EXPECT_EQ(falso_.llamadas[3], QStringLiteral("DeviceCapabilitiesW(POS-58 de rollo ancho,null,3,puntos,null)"));
    // The driver that reports 1001 sizes is asked only for the count.
    EXPECT_EQ(falso_.llamadas.filter(QStringLiteral("XP-58IIH")).size(), 1);
}

TEST_F(SpoolerWindows, SinImpresorasOEnumeracionFallidaDaUnaListaVacia) {
    EXPECT_TRUE(backend().lista().empty());
    // With no printers the needed size is 0, and the backend stops there without a second call.
    // Checked before predeterminada(), which adds its own entry to the log.
    EXPECT_EQ(falso_.llamadas, QStringList{QStringLiteral("EnumPrintersW(6,null,4,null,0)")});
    EXPECT_EQ(backend().predeterminada(), QString());

    // With a printer present the sizing call reports a size above 0, so the empty list now comes
    // from the failure and not from having nothing to list.
    falso_.impresoras = {{QStringLiteral("Caja"), {800}}};
    falso_.enumeracion_falla = true;
    EXPECT_TRUE(backend().lista().empty());
}

TEST_F(SpoolerWindows, ImpresoraPredeterminadaConBufferDe512) {
    falso_.defecto = QStringLiteral("Caja · barra");
    EXPECT_EQ(backend().predeterminada(), QStringLiteral("Caja · barra"));
    EXPECT_EQ(falso_.llamadas.last(), QStringLiteral("GetDefaultPrinterW(512)"));
    // The longest name that fits: 511 units and the null fill the 512 exactly.
    falso_.defecto = QString(511, QLatin1Char('n'));
    EXPECT_EQ(backend().predeterminada(), falso_.defecto);
    falso_.defecto = QString(512, QLatin1Char('n'));  // no room for its terminating null
    EXPECT_EQ(backend().predeterminada(), QString());
}

TEST_F(SpoolerWindows, UnTrabajoCrudoCompleto) {
    falso_.impresoras = {{QStringLiteral("Caja"), {800}}};
    // The length is given because the data holds a null byte: 2 + 4 + 1 + 2 = 9 bytes. Without it
    // the array would end after hola, at 6.
    const QByteArray datos("\x1b@hola\x00\x1dV", 9);
    backend().enviar(QStringLiteral("Caja"), datos);
    // The whole list is compared, so order counts as well: page inside document, document inside
    // the open handle, each closed in reverse.
    EXPECT_EQ(falso_.llamadas, (QStringList{
                                   QStringLiteral("OpenPrinterW(Caja,null)"),
                                   QStringLiteral("StartDocPrinterW(h,1,Ticket Tamiset,null,RAW)"),
                                   QStringLiteral("StartPagePrinter(h)"),
                                   QStringLiteral("WritePrinter(h,9)"),
                                   QStringLiteral("EndPagePrinter(h)"),
                                   QStringLiteral("EndDocPrinter(h)"),
                                   QStringLiteral("ClosePrinter(h)"),
                               }));
    EXPECT_EQ(falso_.recibido, datos);
}

// What must be undone depends on how far the job got. A failed open leaves nothing to close, a
// refused document needs just the handle closed, and a failed write ends the document and closes
// the handle without ending the page.
TEST_F(SpoolerWindows, CadaFalloConSuMensajeYSinDejarNadaAbierto) {
    falso_.impresoras = {{QStringLiteral("Caja"), {800}}};
    struct Caso {
        const char* nombre;
        bool rechazado, escritura_falla;
        std::uint32_t escribe;
        const char* mensaje;
        QStringList llamadas;
    };
    const Caso casos[] = {
        {"Nadie", false, false, UINT32_MAX, "No se puede abrir la impresora «Nadie»",
         {QStringLiteral("OpenPrinterW(Nadie,null)")}},
        {"Caja", true, false, UINT32_MAX, "La impresora no acepta el trabajo",
         {QStringLiteral("OpenPrinterW(Caja,null)"), QStringLiteral("StartDocPrinterW(h,1,Ticket Tamiset,null,RAW)"),
          QStringLiteral("ClosePrinter(h)")}},
        {"Caja", false, true, UINT32_MAX, "Error al enviar a la impresora",
         {QStringLiteral("OpenPrinterW(Caja,null)"), QStringLiteral("StartDocPrinterW(h,1,Ticket Tamiset,null,RAW)"),
          QStringLiteral("StartPagePrinter(h)"), QStringLiteral("WritePrinter(h,4)"), QStringLiteral("EndDocPrinter(h)"),
          QStringLiteral("ClosePrinter(h)")}},
        {"Caja", false, false, 3, "Error al enviar a la impresora",  // fewer bytes written than given
         {QStringLiteral("OpenPrinterW(Caja,null)"), QStringLiteral("StartDocPrinterW(h,1,Ticket Tamiset,null,RAW)"),
          QStringLiteral("StartPagePrinter(h)"), QStringLiteral("WritePrinter(h,4)"), QStringLiteral("EndDocPrinter(h)"),
          QStringLiteral("ClosePrinter(h)")}},
    };
    // All three switches are set on every turn, so no case inherits a failure from the one before,
    // and the log is emptied to compare only this case's calls.
    for (const Caso& c : casos) {
        falso_.llamadas.clear();
        falso_.trabajo_rechazado = c.rechazado;
        falso_.escritura_falla = c.escritura_falla;
        falso_.escribe = c.escribe;
        // Four bytes are sent, so the last case reports 3 of 4 with a successful return and still
        // has to fail. A send that wrongly succeeded would give an empty string here and not
        // match.
        EXPECT_EQ(fallo_al_enviar(QString::fromUtf8(c.nombre), "abcd"), QString::fromUtf8(c.mensaje));
        EXPECT_EQ(falso_.llamadas, c.llamadas) << c.mensaje;
    }
}

// An empty log means that not even the open was tried, and the call has to return without
// throwing.
TEST_F(SpoolerWindows, SinBytesNoAbreLaImpresora) {
    falso_.impresoras = {{QStringLiteral("Caja"), {800}}};
    backend().enviar(QStringLiteral("Caja"), QByteArray());
    EXPECT_TRUE(falso_.llamadas.isEmpty());
}

}  // namespace
