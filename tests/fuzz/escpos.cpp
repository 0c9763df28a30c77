// The ESC/POS encoder on any print document: the input is the document's JSON as the print
// queue stores it, or else the text of one line.
#include "comun.h"

#include "tpv/escpos.h"

#include <nlohmann/json.hpp>

using namespace tpv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    const auto* p = reinterpret_cast<const char*>(datos);
    const util::Json registro = util::Json::parse(p, p + largo, nullptr, false);
    ticket::Documento doc;
    try {
        if (registro.is_discarded()) {
            const QString t = fuzz::texto(datos, largo);
            doc = {{ticket::_texto(t), ticket::_cols(t, t), ticket::SEP(), ticket::_codigo_qr(t)}, true};
        } else {
            doc = ticket::de_registro(registro);
        }
    } catch (const std::invalid_argument&) {
        return 0;
    }
    for (const int ancho : {58, 80}) {
        try {
            const QByteArray b = escpos::documento(doc, ancho);
            TPV_FUZZ_EXIGIR(b.startsWith(QByteArray("\x1b@\x1bt\x13")));
        } catch (const std::invalid_argument&) {
        }
    }
    // What is stored reads back the same.
    TPV_FUZZ_EXIGIR(ticket::de_registro(ticket::a_registro(doc)) == doc);
    return 0;
}
