#include "utils/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../config/test_dir.h"

namespace fs = std::filesystem;
using zentavo::utils::atomic_write_file;

namespace {
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
int entries(const fs::path& dir) {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}
}  // namespace

TEST(AtomicFile, ReplacesOwnerOnlyAndFollowsLinks) {
    TestDir dir;
    spit(dir / "a.ini", "old");
    chmod((dir / "a.ini").c_str(), 0644);
    std::string error;
    ASSERT_TRUE(atomic_write_file(dir / "a.ini", "new", 0600, &error)) << error;
    EXPECT_EQ(slurp(dir / "a.ini"), "new");
    EXPECT_EQ(mode_of(dir / "a.ini"), 0600u);
    EXPECT_EQ(entries(dir.path), 1);

    fs::create_directories(dir / "real");
    spit(dir / "real" / "target.ztvo", "x");
    fs::create_symlink("real/target.ztvo", dir / "link.ztvo");
    ASSERT_TRUE(atomic_write_file(dir / "link.ztvo", "through"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ztvo"));
    EXPECT_EQ(slurp(dir / "real" / "target.ztvo"), "through");
}

TEST(AtomicFile, FailuresLeaveOldFileAndNoTemporary) {
    TestDir dir;
    spit(dir / "file", "x");
    std::string error;
    EXPECT_FALSE(atomic_write_file(dir / "file" / "child.ini", "data", 0600, &error));  // parent is a file
    EXPECT_FALSE(error.empty());

    fs::create_directories(dir / "target" / "inside");  // rename over a non-empty folder fails
    error.clear();
    EXPECT_FALSE(atomic_write_file(dir / "target", "data", 0600, &error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_EQ(entries(dir.path), 2);
    EXPECT_EQ(slurp(dir / "file"), "x");
}
