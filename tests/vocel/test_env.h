// Points the binding at the native core of this build (tests run from build/tests, where the
// binding's own folder has no vocel/_native).
#pragma once

#include <cstdlib>

namespace vocel_test {
inline const bool module_path_set = [] {
    setenv("ZENTAVO_MODULE_PATH", ZENTAVO_BIN_DIR, 0);
    return true;
}();
}  // namespace vocel_test
