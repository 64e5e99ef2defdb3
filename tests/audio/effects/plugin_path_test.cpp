// Plug-in paths: supported extensions, the VST3 bundle search by architecture (every row of the
// table, with the platform passed in), display names and the load errors that need no host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/effects/effect_chain.h"

using zentavo::audio::EffectChain;
using zentavo::audio::PluginPlatform;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own, in which it lays out bundles from one-byte files;
// the searches tested here go by names and folders, so no real plug-in is needed.
class PluginPath : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's folders.
        root_ = fs::temp_directory_path() / ("zentavo-plugin-path-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended early may have left a folder of the same name, and its files would turn
        // up in the search results.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string touch(const std::string& relative) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is returned.
        std::ofstream(p) << "x";
        return p.string();
    }
    std::string folder(const std::string& relative) {
        fs::create_directories(root_ / relative);
        return (root_ / relative).string();
    }
    // Only builds the path and creates nothing, which is how the tests name files that do not
    // exist.
    std::string path(const std::string& relative) const { return (root_ / relative).string(); }

    fs::path root_;
};

// Machine names vary by system for the same processor, such as amd64 and x86_64; the table test
// adds "AArch64" to show that case does not matter.
const PluginPlatform WIN64{"Windows", "amd64", 64};
const PluginPlatform WIN_ARM{"Windows", "arm64", 64};
const PluginPlatform WIN_32{"Windows", "x86", 32};
const PluginPlatform MAC{"Darwin", "arm64", 64};
const PluginPlatform LINUX64{"Linux", "x86_64", 64};
const PluginPlatform LINUX_ARM{"Linux", "aarch64", 64};
const PluginPlatform LINUX32{"Linux", "i686", 32};

}  // namespace

TEST_F(PluginPath, ArchitectureTableHasEveryRow) {
    // The order within a row is the order of preference. ARM rows end in an x86_64 folder, macOS
    // has one folder whatever the machine, and FreeBSD is treated like Linux.
    const std::vector<std::pair<PluginPlatform, std::vector<std::string>>> rows = {
        {WIN_ARM, {"arm64-win", "x86_64-win"}},
        {PluginPlatform{"Windows", "AArch64", 64}, {"arm64-win", "x86_64-win"}},
        {WIN64, {"x86_64-win", "x64-win"}},
        {WIN_32, {"i386-win", "x86-win"}},
        {MAC, {"MacOS"}},
        {PluginPlatform{"Darwin", "x86_64", 64}, {"MacOS"}},
        {LINUX_ARM, {"aarch64-linux", "arm64-linux", "x86_64-linux"}},
        {PluginPlatform{"FreeBSD", "arm64", 64}, {"aarch64-linux", "arm64-linux", "x86_64-linux"}},
        {LINUX64, {"x86_64-linux"}},
        {LINUX32, {"i386-linux", "x86-linux"}},
    };
    for (const auto& [platform, folders] : rows)
        EXPECT_EQ(EffectChain::vst3_arch_dir_preferences(platform), folders) << platform.system << " " << platform.machine;
}

TEST_F(PluginPath, BundleSearchPrefersTheArchitectureFolderInOrder) {
    const std::string bundle = folder("Echo.vst3");
    const std::string x86_64_win = touch("Echo.vst3/Contents/x86_64-win/Echo.vst3");
    const std::string x64_win = touch("Echo.vst3/Contents/x64-win/Echo.vst3");
    const std::string arm64_win = touch("Echo.vst3/Contents/arm64-win/Echo.vst3");
    // Two decoys: a matching file name under Resources, and a file with another extension inside
    // the most preferred folder.
    touch("Echo.vst3/Contents/Resources/Echo.vst3");
    touch("Echo.vst3/Contents/x86_64-win/readme.txt");

    auto found = EffectChain::find_vst3_bundle_binaries(bundle, WIN64);
    // At least two, since binaries from folders outside the preference list may follow; the
    // assertion also guards the indexing below.
    ASSERT_GE(found.size(), 2u);
    // By name alone x64-win would come before x86_64-win, so this order can only come from the
    // preference list.
    EXPECT_EQ(found[0], x86_64_win);
    EXPECT_EQ(found[1], x64_win);
    EXPECT_EQ(EffectChain::resolve_plugin_load_path(bundle, WIN64), x86_64_win);
    EXPECT_EQ(EffectChain::resolve_plugin_load_path(bundle, WIN_ARM), arm64_win);
    // The other folders follow in lower-case name order; Resources is never searched.
    found = EffectChain::find_vst3_bundle_binaries(bundle, MAC);
    EXPECT_EQ(found, (std::vector<std::string>{arm64_win, x64_win, x86_64_win}));
}

TEST_F(PluginPath, BundleSearchWalksTheTreeWhenNothingIsDirectlyInside) {
    const std::string bundle = folder("Echo.vst3");
    // The preferred folder exists but is empty, and Other holds only subfolders, so no binary lies
    // directly in a folder of Contents and the whole tree is walked.
    folder("Echo.vst3/Contents/x86_64-win");
    const std::string deep = touch("Echo.vst3/Contents/Other/deep/Echo.VST3");
    const std::string deeper = touch("Echo.vst3/Contents/Other/deep/er/B.vst3");
    const std::string shallow = touch("Echo.vst3/Contents/Other/a/A.vst3");
    // Expected are the file under a, then the one directly in deep, then the one in the folder
    // below it; the upper-case extension counts as well.
    EXPECT_EQ(EffectChain::find_vst3_bundle_binaries(bundle, WIN64), (std::vector<std::string>{shallow, deep, deeper}));
    EXPECT_TRUE(EffectChain::find_vst3_bundle_binaries(folder("NoContents.vst3"), WIN64).empty());
}

TEST_F(PluginPath, LinuxBundleWithoutVst3FileIsHandedOverAsIs) {
    // JUCE-built Linux bundles hold Contents/x86_64-linux/Name.so, which the search does not list.
    const std::string bundle = folder("Echo.vst3");
    touch("Echo.vst3/Contents/x86_64-linux/Echo.so");
    // The result is the folder itself, without the slash that was passed in.
    EXPECT_EQ(EffectChain::resolve_plugin_load_path(bundle + "/", LINUX64), bundle);
}

TEST_F(PluginPath, SupportedPathsAndLoadErrorsNeedingNoHost) {
    // The extension is matched in either case and a folder may end in a slash, but the path must
    // exist: Missing.vst3 has the right extension and is still refused.
    EXPECT_TRUE(EffectChain::is_supported_plugin_path(touch("Echo.VST3")));
    EXPECT_TRUE(EffectChain::is_supported_plugin_path(folder("Synth.component") + "/"));
    EXPECT_FALSE(EffectChain::is_supported_plugin_path(touch("Echo.dll")));
    EXPECT_FALSE(EffectChain::is_supported_plugin_path(path("Missing.vst3")));
    EXPECT_FALSE(EffectChain::is_supported_plugin_path(""));

    EffectChain chain(48000.0);
    int calls = 0;
    chain.set_on_change([&](EffectChain&) { ++calls; });
    EXPECT_EQ(chain.add_vst(path("Missing.vst3")), "Plugin path not found: " + path("Missing.vst3"));
    // Echo.dll was created above, so it is the extension that is refused here and not a missing
    // file.
    EXPECT_EQ(chain.add_vst(path("Echo.dll")), "Unsupported plugin path. Choose a .vst3/.component file or bundle.");

    const std::string empty_bundle = folder("Empty.vst3");
    folder("Empty.vst3/Contents/x86_64-win");
    // The same empty bundle is tried on two platforms: Windows needs a binary inside and stops at
    // the search, while Linux passes the folder on and gets a different error.
    chain.set_plugin_platform(WIN64);
    EXPECT_EQ(chain.add_vst(empty_bundle), "No loadable plugin binary found in bundle: " + empty_bundle);
    chain.set_plugin_platform(LINUX64);
    const std::string host_error = chain.add_vst(empty_bundle);
    EXPECT_FALSE(host_error.empty());
    EXPECT_EQ(host_error.find("No loadable plugin binary"), std::string::npos) << "handed to the host on Linux";
    EXPECT_FALSE(chain.add_vst(path("Synth.component")).empty()) << "no Audio Unit host here";

    // All five failed loads above leave neither a slot nor a notification behind.
    EXPECT_TRUE(chain.vst_slots().empty());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(EffectChain::get_plugin_names(path("Synth.component")).empty());
}

TEST_F(PluginPath, NamesAndNormalisation) {
    EXPECT_EQ(EffectChain::plugin_display_name("/plugins/Echo.vst3/"), "Echo");
    // A sub-plug-in name takes the place of the file name, unless it is empty, as in the next
    // check.
    EXPECT_EQ(EffectChain::plugin_display_name("/plugins/Echo.vst3", nullptr, std::string("Echo Stereo")), "Echo Stereo");
    EXPECT_EQ(EffectChain::plugin_display_name("/plugins/Echo.vst3", nullptr, std::string("")), "Echo");

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(EffectChain::normalize_plugin_path("~/fx/Echo.vst3/"), (fs::path(home) / "fx/Echo.vst3").lexically_normal().string());
    // An empty path becomes the current folder.
    EXPECT_EQ(EffectChain::normalize_plugin_path(""), fs::current_path().string());
    // The ".." is resolved in the text alone; neither /a nor /a/b has to exist.
    EXPECT_EQ(EffectChain::normalize_plugin_path("/a/b/../Echo.vst3"), "/a/Echo.vst3");
}
