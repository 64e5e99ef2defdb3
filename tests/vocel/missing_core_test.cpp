// With no native core to be found, the binding reports the load error instead of crashing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "vocel/binding.h"
#include "vocel/native_api.h"

namespace {
// An empty module path: no vocel/_native under it, and none beside this test program.
const bool empty_search_path = [] {
    auto dir = std::filesystem::temp_directory_path() / "vocel-missing-core";
    std::filesystem::create_directories(dir);
    setenv("ZENTAVO_MODULE_PATH", dir.c_str(), 1);
    unsetenv("LD_LIBRARY_PATH");
    return true;
}();
}  // namespace

TEST(MissingCoreTest, ContextCreationRaisesTheLoadError) {
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second attempt reports the same
        try {
            vocel::Context context;
            ADD_FAILURE() << "a context without a native core";
        } catch (const vocel::ModuleLoadError& e) {
            EXPECT_NE(std::string(e.what()).find("Vocel native core could not be loaded"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(vocel::RegistryBuilder(), vocel::ModuleLoadError);
    EXPECT_FALSE(vocel::detail::find_native_dir().has_value());
}
