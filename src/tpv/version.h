#pragma once

namespace tpv {
// Compared with the latest published release by the update check.
inline constexpr const char* VERSION = "0.2.0";
}  // namespace tpv
