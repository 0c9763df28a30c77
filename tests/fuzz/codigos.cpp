// Codes read at the till: barcodes and scale labels (by weight or by price), looked up,
// scanned onto an open ticket, and stored as a product's barcode.
#include "comun.h"

#include "tpv/comercio.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <cmath>

using namespace tpv;

namespace {

QString leche, manzanas, libre;
std::int64_t cuenta = 0;
int escaneos = 0;

void preparar() {
    db::ejecutar("INSERT INTO impuestos VALUES ('IVA4', 'IVA 4%', 4.0)");
    leche = negocio::crear_producto("Leche entera 1 L", std::nullopt, "IVA4", 0.95);
    comercio::guardar_codigo(leche, "8412345000010");
    manzanas = negocio::crear_producto("Manzanas", std::nullopt, "IVA4", 2.49);
    comercio::guardar_peso(manzanas, true, "00123");
    libre = negocio::crear_producto("Sin código", std::nullopt, "IVA4", 1.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    fuzz::con_base(preparar);
    if (largo == 0) return 0;
    // The first byte picks the scale's label format and prefix; the rest is the code read.
    db::ajustar(QStringLiteral("balanza_formato"), datos[0] & 1 ? "precio" : "peso");
    db::ajustar(QStringLiteral("balanza_prefijo"), datos[0] & 2 ? "21" : "2");
    const QString codigo = fuzz::texto(datos + 1, largo - 1);

    if (const auto a = comercio::buscar_codigo(codigo)) {
        TPV_FUZZ_EXIGIR(std::isfinite(a->cantidad) && a->cantidad > 0);
        if (a->pvp) TPV_FUZZ_EXIGIR(std::isfinite(*a->pvp) && *a->pvp > 0);
    }
    // A ticket of its own now and then, so that lines do not pile up on one.
    if (escaneos++ % 200 == 0) cuenta = ventas::abrir_cuenta();
    try {
        (void)comercio::escanear(cuenta, codigo);
    } catch (const TpvError&) {
    }

    // A barcode that is stored is found again, unless it is shaped like a scale label.
    try {
        comercio::guardar_codigo(libre, codigo);
        const QString guardado = db::uno("SELECT codbarras FROM productos WHERE referencia = ?", {libre})
                                     ->operator[](0).texto();
        const bool etiqueta = guardado.size() == 13 && util::solo_digitos_ascii(guardado) &&
                              guardado.startsWith(datos[0] & 2 ? u"21" : u"2");
        if (!guardado.isEmpty() && !etiqueta) {
            const auto a = comercio::buscar_codigo(codigo);
            TPV_FUZZ_EXIGIR(a && a->referencia == libre);
        }
        comercio::guardar_codigo(libre, QString());
    } catch (const TpvError&) {
    }
    try {
        (void)util::ean_valido(util::con_digito(codigo));
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
