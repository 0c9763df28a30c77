#pragma once
// Reading the fields of the ticket records the sales service hands the sale screen.

#include "tpv/util.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>

namespace tpv::ui::venta::json {

// Text of a field; empty when absent or null.
inline QString texto(const util::Json& j, const char* clave) {
    const auto it = j.find(clave);
    if (it == j.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}
// Number of a field; 0 when absent or not a number.
inline double real(const util::Json& j, const char* clave) {
    const auto it = j.find(clave);
    return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}
inline std::int64_t entero(const util::Json& j, const char* clave) {
    const auto it = j.find(clave);
    return it != j.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}
inline bool si(const util::Json& j, const char* clave) {
    const auto it = j.find(clave);
    return it != j.end() && util::verdadero(*it);
}

}  // namespace tpv::ui::venta::json
