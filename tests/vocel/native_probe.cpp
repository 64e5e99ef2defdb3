// Prints which native folder the binding chose and whether the core loaded from it:
//   dir=<folder or none> backends=<count or error text>
#include <cstdio>

#include "vocel/binding.h"
#include "vocel/native_api.h"

int main() {
    auto dir = vocel::detail::find_native_dir();
    std::printf("dir=%s ", dir ? dir->c_str() : "none");
    try {
        vocel::Context context;
        std::printf("backends=%zu\n", context.backends_count());
    } catch (const std::exception& e) {
        std::printf("backends=error: %s\n", e.what());
        return 1;
    }
    return 0;
}
