// Alone in its file: a test executable compiles it again with another TPV_VERSION to stand for
// a later release, and the library's copy is then not linked.
#include "tpv/version.h"

#ifndef TPV_VERSION
#error "TPV_VERSION falta: lo define CMakeLists.txt"
#endif

namespace tpv {
const char* const VERSION = TPV_VERSION;
}  // namespace tpv
