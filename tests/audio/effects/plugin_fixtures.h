// Paths of the test plug-in bundles built by tests/fixtures/plugins.
#pragma once

#include <filesystem>
#include <string>

namespace zentavo::test {

/// The bundle folder X.vst3 that holds Contents/<arch>/X.so.
inline std::string bundle_of(const char* binary) {
    return std::filesystem::path(binary).parent_path().parent_path().parent_path().string();
}
inline std::string gain_bundle() { return bundle_of(ZT_GAIN_BINARY); }
inline std::string synth_bundle() { return bundle_of(ZT_SYNTH_BINARY); }

}  // namespace zentavo::test
