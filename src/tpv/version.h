#pragma once

namespace tpv {
// The running program's version, the project's (CMakeLists.txt) as built into version.cpp;
// compared with the latest published release by the update check.
extern const char* const VERSION;
}  // namespace tpv
