/*
 * Tests how the theme model turns a stored or requested theme name into a current theme, a palette
 * and listener calls. Each test writes a small config file, builds a model over it with a lambda
 * standing in for the system's dark setting, then changes the theme and compares both the model
 * and the file. The fixture supplies the temporary folder that holds the file.
 */
#include "gui/core/theme_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "config/config_manager.h"

using namespace zentavo;
using gui::ThemeModel;
namespace fs = std::filesystem;

namespace {

struct ThemeFixture : testing::Test {
    fs::path dir;
    void SetUp() override {
        // Process id and test name together keep simultaneous runs and different tests out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("zentavo-theme-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        setenv("HOME", dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Rewrites the one config.ini on every call, so a second call in a test replaces the earlier
    // contents on disk.
    std::unique_ptr<config::ConfigManager> store(const std::string& theme) {
        const fs::path path = dir / "config.ini";
        std::ofstream(path) << "[General]\ntheme = " << theme << "\n";
        return std::make_unique<config::ConfigManager>(path);
    }
    // Opens a new manager on the file, so the answer shows what was really saved and not what the
    // model's own manager holds in memory.
    std::string stored_theme() { return config::ConfigManager(dir / "config.ini").get("General", "theme", "?"); }
};

}  // namespace

TEST_F(ThemeFixture, SystemFollowsAppearanceOtherNamesAsStored) {
    bool dark = true;
    auto config = store("system");
    ThemeModel system(config.get(), [&] { return dark; });
    EXPECT_EQ(system.current_theme(), "dark");
    EXPECT_EQ(system.colors().bg, (gui::Rgb{30, 30, 30}));
    dark = false;
    // A second model is built after the flag flips, so this checks the setting as seen by a new
    // model.
    EXPECT_EQ(ThemeModel(config.get(), [&] { return dark; }).current_theme(), "light");

    // A hand-edited name stays the current theme but is drawn with the light palette.
    auto blue = store("blue");
    ThemeModel edited(blue.get(), [] { return true; });
    EXPECT_EQ(edited.current_theme(), "blue");
    EXPECT_EQ(edited.colors().bg, (gui::Rgb{240, 240, 240}));
    // The name decides the toggle, not the palette: blue is drawn light, yet it goes to light and
    // not to dark.
    edited.toggle_theme();
    EXPECT_EQ(edited.current_theme(), "light");

    // Without a store: light.
    EXPECT_EQ(ThemeModel(nullptr, [] { return true; }).current_theme(), "light");
}

TEST_F(ThemeFixture, ToggleSavesAndCallsListenersInOrderEvenAfterOneThrows) {
    auto config = store("light");
    ThemeModel theme(config.get(), [] { return false; });
    std::vector<std::string> heard;
    theme.register_callback([&](const std::string& name) { heard.push_back("a:" + name); });
    // Registered between the two recording listeners, so c:dark appears in the list only if the
    // exception does not stop the round.
    theme.register_callback([](const std::string&) { throw std::runtime_error("listener failed"); });
    const auto id = theme.register_callback([&](const std::string& name) { heard.push_back("c:" + name); });

    theme.toggle_theme();
    EXPECT_EQ(theme.current_theme(), "dark");
    EXPECT_EQ(stored_theme(), "dark");
    EXPECT_EQ(heard, (std::vector<std::string>{"a:dark", "c:dark"}));
    EXPECT_EQ(gui::theme_announcement(theme), "Dark theme active");

    theme.unregister_callback(id);
    theme.toggle_theme();
    EXPECT_EQ(stored_theme(), "light");
    // With the third listener still registered, the last entry would be c:light.
    EXPECT_EQ(heard.back(), "a:light");
    EXPECT_EQ(gui::theme_announcement(theme), "Light theme active");
}

TEST_F(ThemeFixture, PreviewWithoutSavingAndSystemStoredAsSystem) {
    auto config = store("light");
    bool dark = true;
    ThemeModel theme(config.get(), [&] { return dark; });
    int calls = 0;
    theme.register_callback([&](const std::string&) { ++calls; });
    // Passing false skips the save but still applies the theme and calls listeners; system
    // resolves to dark because the flag is true.
    theme.set_theme("system", false);
    EXPECT_EQ(theme.current_theme(), "dark");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stored_theme(), "light");  // file untouched

    theme.set_theme("system");
    EXPECT_EQ(stored_theme(), "system");  // the name as passed
    // An unknown name passed here falls back to light even though the system is dark, unlike an
    // unknown name read from the file, which is kept.
    theme.set_theme("purple");
    EXPECT_EQ(theme.current_theme(), "light");

    EXPECT_EQ(theme.get_status_color("playing"), (gui::Rgb{0, 150, 0}));
    // An unrecognised status gives black instead of failing.
    EXPECT_EQ(theme.get_status_color("other"), (gui::Rgb{0, 0, 0}));
}
