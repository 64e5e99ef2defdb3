/*
 * Checks how files are replaced atomically, read within a size limit and copied aside, using real
 * files, links, pipes and devices. Each test works in its own temporary folder, so counting that
 * folder's entries also shows whether a temporary file was left behind. Failure cases check the
 * error text as well as the result.
 */
#include "utils/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "utils/regular_file.h"

#include "../config/test_dir.h"

namespace fs = std::filesystem;
using zentavo::utils::atomic_write_file;

namespace {
using zentavo::test::mode_of;
using zentavo::test::entries;
}  // namespace

TEST(AtomicFile, ReplacesOwnerOnlyAndFollowsLinks) {
    TestDir dir;
    spit(dir / "a.ini", "old");
    // Starting from 0644 shows that the mode passed in decides the result, not the old file's
    // mode.
    chmod((dir / "a.ini").c_str(), 0644);
    std::string error;
    ASSERT_TRUE(atomic_write_file(dir / "a.ini", "new", 0600, &error)) << error;
    EXPECT_EQ(slurp(dir / "a.ini"), "new");
    EXPECT_EQ(mode_of(dir / "a.ini"), 0600u);
    EXPECT_EQ(entries(dir.path), 1);

    fs::create_directories(dir / "real");
    spit(dir / "real" / "target.ztvo", "x");
    // A relative link target resolves from the link's own folder, not from the working directory.
    fs::create_symlink("real/target.ztvo", dir / "link.ztvo");
    ASSERT_TRUE(atomic_write_file(dir / "link.ztvo", "through"));
    // A plain rename onto the link would turn it into a regular file and leave the target with its
    // old bytes.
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
    // Just "file" and "target" remain; a third entry would be a leftover temporary. The count does
    // not descend into "target", so "inside" is not part of it.
    EXPECT_EQ(entries(dir.path), 2);
    EXPECT_EQ(slurp(dir / "file"), "x");
}

TEST(AtomicFile, ReadsOnlyRegularFilesOfBoundedSize) {
    using zentavo::utils::read_file;
    TestDir dir;
    spit(dir / "small.ini", "[A]\nk = v\n");
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that merely
    // opened it would hang this test.
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.ini");
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    std::string data;
    std::string error;
    ASSERT_TRUE(read_file(dir / "small.ini", data, &error)) << error;
    EXPECT_EQ(data, "[A]\nk = v\n");
    // The file has 10 bytes, 4 in the first line and 6 in the second, so a limit of 4 must refuse
    // it rather than return a shortened text.
    EXPECT_FALSE(read_file(dir / "small.ini", data, &error, 4));
    EXPECT_EQ(error, "cannot read " + (dir / "small.ini").string() + ": the file is larger than 4 bytes");

    const std::pair<const char*, const char*> refused[] = {
        {"pipe.ini", "a named pipe (FIFO), not a regular file"},  // returns at once, no writer needed
        {"folder.ini", "a folder, not a regular file"},
        {"zero.ini", "a device, not a regular file"},             // never read without end
        {"missing.ini", "No such file or directory"},
    };
    // `data` still holds the bytes of the one successful read, which lets every refusal below show
    // that it leaves the output alone.
    for (const auto& [name, fragment] : refused) {
        error.clear();
        EXPECT_FALSE(read_file(dir / name, data, &error)) << name;
        EXPECT_NE(error.find((dir / name).string()), std::string::npos) << error;
        EXPECT_NE(error.find(fragment), std::string::npos) << error;
        EXPECT_EQ(data, "[A]\nk = v\n");  // untouched on failure
    }

    using zentavo::utils::is_regular_readable_file;
    EXPECT_TRUE(is_regular_readable_file(dir / "small.ini"));
    for (const char* name : {"pipe.ini", "folder.ini", "zero.ini", "missing.ini"}) {
        error.clear();
        EXPECT_FALSE(is_regular_readable_file(dir / name, &error)) << name;
        EXPECT_NE(error.find((dir / name).string()), std::string::npos) << error;
    }
}

TEST(AtomicFile, NeverReplacesAPipeOrADevice) {
    TestDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    // Writes follow links, so this one leads to the device itself and not to a replaceable link.
    fs::create_symlink("/dev/null", dir / "null.ini");
    for (const char* name : {"pipe.ini", "null.ini"}) {
        std::string error;
        EXPECT_FALSE(atomic_write_file(dir / name, "data", 0600, &error)) << name;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.ini"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // The pipe and the link, with no temporary beside them.
    EXPECT_EQ(entries(dir.path), 2);
}

TEST(AtomicFile, KeepsAFileAsideUnderANameOfItsOwn) {
    using zentavo::utils::keep_file_aside;
    TestDir dir;
    // The explicit length of 11 is needed because the text begins with a zero byte: built from the
    // pointer alone, the string would be empty. The bytes 0xff and 0x80 would show up any text
    // conversion.
    const std::string bytes("\0\xff binary \x80", 11);
    spit(dir / "config.ini", bytes);
    chmod((dir / "config.ini").c_str(), 0600);
    fs::path first, second;
    std::string error;
    ASSERT_TRUE(keep_file_aside(dir / "config.ini", "broken", &first, &error)) << error;
    // The same file and the same tag again, straight away: the second copy must get a name of its
    // own and not overwrite the first.
    ASSERT_TRUE(keep_file_aside(dir / "config.ini", "broken", &second, &error)) << error;
    EXPECT_NE(first, second);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.filename().string().rfind("config.ini.broken-", 0), 0u) << first;
    EXPECT_EQ(slurp(first), bytes);
    EXPECT_EQ(slurp(second), bytes);
    EXPECT_EQ(slurp(dir / "config.ini"), bytes);  // the original stays in place
    EXPECT_EQ(mode_of(first), 0600u);
    // Replacing the original afterwards leaves the kept copy as it was.
    ASSERT_TRUE(atomic_write_file(dir / "config.ini", "new"));
    EXPECT_EQ(slurp(first), bytes);

    fs::create_directories(dir / "folder.ini");
    EXPECT_FALSE(keep_file_aside(dir / "folder.ini", "broken", &first, &error));
    EXPECT_NE(error.find("a folder"), std::string::npos) << error;
}
