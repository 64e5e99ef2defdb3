/*
 * Creates and removes the tests' temporary folders, and points the process's environment at one of
 * them as its home.
 */
#include <stdlib.h>

#include "support/temp_dir.h"
#include "support/test_home.h"
#include "utils/logger.h"

namespace zentavo::test {

namespace fs = std::filesystem;

fs::path make_temp_dir(std::string_view tag) {
    // mkdtemp overwrites the X's in place, so the pattern must be a modifiable string.
    std::string pattern = (fs::temp_directory_path() / ("zentavo-" + std::string(tag) + "-XXXXXX")).string();
    const char* made = mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path();
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

namespace {
fs::path& home_path() {
    static fs::path home;
    return home;
}
}  // namespace

void TestHome::SetUp() {
    own_ = make_temp_dir(tag_);
    home_path() = own_;
    setenv("HOME", home_path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_path() / ".config").c_str(), 1);
    // Runs after HOME is set, since the log folder is chosen once.
    if (!log_level_.empty()) utils::configure_logging(log_level_, true, false);
}

void TestHome::TearDown() {
    std::error_code ec;
    if (!own_.empty()) fs::remove_all(own_, ec);
}

const fs::path& TestHome::path() { return home_path(); }

}  // namespace zentavo::test
