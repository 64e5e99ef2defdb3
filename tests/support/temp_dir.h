#pragma once
// Temporary folders for tests: a fresh folder below the system's temporary folder, removed with
// everything in it when the TempDir goes.
#include <filesystem>
#include <string>
#include <string_view>

namespace zentavo::test {

/// Makes "zentavo-<tag>-XXXXXX" below the temporary folder; an empty path when that fails.
std::filesystem::path make_temp_dir(std::string_view tag);

struct TempDir {
    explicit TempDir(std::string_view tag = "test") : path(make_temp_dir(tag)) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path operator/(std::string_view name) const { return path / name; }
    std::string file(std::string_view name) const { return (path / name).string(); }

    std::filesystem::path path;
};

}  // namespace zentavo::test
