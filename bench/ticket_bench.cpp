// The worked receipt laid out and encoded for the printer, as the print thread does per job.
#include "tpv/escpos.h"
#include "tpv/ticket.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace tpv;

namespace {

util::Json venta() {
    return util::Json::parse(R"({
        "empresa": "Mi negocio", "codigo": "F2026S42", "fecha": "05-03-2026 10:20:00",
        "lineas": [[1, "Corte y peinado", 22.0, 21, 18.181818181818183],
                   [1, "Champú", 12.0, 21, 9.917355371900827]],
        "total": 34.0, "entregado": 40.0, "tarjeta": 0.0, "camarero": "Lucía",
        "qr": "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie=F2026S42&fecha=05-03-2026&importe=34.00"})");
}

void Recibo(benchmark::State& estado) {
    const util::Json d = venta();
    const util::Json cfg = util::Json::object();
    const int ancho = static_cast<int>(estado.range(0));
    for (auto _ : estado) {
        const ticket::Documento doc = ticket::venta_datos(d, &cfg);
        benchmark::DoNotOptimize(escpos::documento(doc, ancho));
    }
}
BENCHMARK(Recibo)->Arg(58)->Arg(80);

void ReciboGuardado(benchmark::State& estado) {
    // The print thread reads the stored JSON text back before encoding it.
    const util::Json cfg = util::Json::object();
    const std::string guardado = ticket::registro_texto(ticket::venta_datos(venta(), &cfg));
    for (auto _ : estado)
        benchmark::DoNotOptimize(escpos::documento(ticket::de_registro(util::Json::parse(guardado)), 80));
}
BENCHMARK(ReciboGuardado);

}  // namespace

BENCHMARK_MAIN();
