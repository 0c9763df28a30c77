// The ESC/POS encoder on any print document: the input is the document's JSON, or else
// the text of one line.
#include "comun.h"

#include "tpv/escpos.h"

#include <nlohmann/json.hpp>

using namespace tpv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    const auto* p = reinterpret_cast<const char*>(datos);
    ticket::Documento doc = ticket::Documento::parse(p, p + largo, nullptr, false);
    if (doc.is_discarded()) {
        const QString t = fuzz::texto(datos, largo);
        doc = {{"lineas", {ticket::_texto(t), ticket::_cols(t, t), ticket::SEP()}}, {"cortar", true}};
    }
    for (const int ancho : {58, 80}) {
        try {
            const QByteArray b = escpos::documento(doc, ancho);
            TPV_FUZZ_EXIGIR(b.startsWith(QByteArray("\x1b@\x1bt\x13")));
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
