// Native editor windows. They need a display: run under xvfb-run (CTest does so in
// plugin_editor_under_xvfb); without DISPLAY only the refusal is checked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/effects/effect_chain.h"
#include "plugin_fixtures.h"
#include "support/eventually.h"

using zentavo::audio::EffectChain;
using zentavo::audio::PluginHost;
using zentavo::test::gain_bundle;

namespace {

// False both when DISPLAY is unset (getenv gives null) and when it is set to an empty text; the
// pointer is tested first so that a null one is never dereferenced.
bool has_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

}  // namespace

TEST(PluginEditorHeadless, OpeningWithoutADisplayFailsCleanly) {
    if (has_display()) GTEST_SKIP() << "a display is present";
    EffectChain chain(48000.0);
    ASSERT_EQ(chain.add_vst(gain_bundle()), "");
    auto plugin = chain.vst_slots().at(0).plugin;
    EXPECT_TRUE(plugin->has_editor());
    // open_editor returns an error text and "" on success, so the refusal shows as a text that is
    // not empty.
    EXPECT_FALSE(plugin->open_editor("Deck 1: ZtGain").empty());
    EXPECT_FALSE(plugin->editor_is_open());
}

TEST(PluginEditor, EditsInTheEditorMarkTheChainChanged) {
    if (!has_display()) GTEST_SKIP() << "no display (run under xvfb-run -a)";
    ::setenv("ZT_GAIN_EDIT_ON_OPEN", "0.25", 1);
    EffectChain chain(48000.0, "Deck 1");
    ASSERT_EQ(chain.add_vst(gain_bundle()), "");
    // Atomic because the callback may raise it on another thread while this one polls it below.
    std::atomic<int> calls{0};
    chain.set_on_change([&](EffectChain&) { ++calls; });
    auto plugin = chain.vst_slots().at(0).plugin;
    ASSERT_EQ(plugin->open_editor("Deck 1: ZtGain"), "");
    EXPECT_TRUE(plugin->editor_is_open());
    // The notification need not have arrived when open_editor returns, so it is awaited for up to
    // ten seconds instead of being checked once.
    EXPECT_TRUE(zentavo::test::eventually([&] { return calls.load() > 0; }, std::chrono::seconds(10)))
        << "the editor's edit notified the chain";
    EXPECT_NE(chain.to_dict().get_text("vst_0_params")->find("\"gain\": 0.25"), std::string::npos);
    plugin->close_editor();
    EXPECT_FALSE(plugin->editor_is_open());
    ::unsetenv("ZT_GAIN_EDIT_ON_OPEN");
}

TEST(PluginEditor, RemovingOrDroppingSlotsWithOpenEditorsIsSafe) {
    if (!has_display()) GTEST_SKIP() << "no display (run under xvfb-run -a)";
    {
        EffectChain chain(48000.0);
        chain.set_enabled(true);
        ASSERT_EQ(chain.add_vst(gain_bundle()), "");
        ASSERT_EQ(chain.add_vst(gain_bundle()), "");
        ASSERT_EQ(chain.add_vst(gain_bundle()), "");
        for (const auto& slot : chain.vst_slots()) ASSERT_EQ(slot.plugin->open_editor("ZtGain"), "");
        // The audio thread keeps running while the GUI thread tears slots down.
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            std::vector<float> block(2 * 256, 0.1f);
            while (!stop) chain.process(block.data(), 256);
        });
        // Taken before the removal: once slot 1 is gone, index 1 names the former third slot.
        auto kept = chain.vst_slots().at(1).plugin;
        chain.remove_vst(1);
        EXPECT_TRUE(kept->editor_is_open()) << "a copy of the slot keeps the instance and its editor";
        kept.reset();  // last reference: editor closed, then the instance released
        // from_dict replaces both remaining slots while their editors are still open and the audio
        // thread is processing.
        ASSERT_NO_THROW(chain.from_dict(chain.to_dict()));
        ASSERT_EQ(chain.vst_slots().at(0).plugin->open_editor("ZtGain"), "");
        // The thread uses chain and stop by reference, so it has to be joined before either goes;
        // destroying a joinable std::thread would also end the program.
        stop = true;
        audio.join();
    }  // the chain goes with an editor open
    SUCCEED();
}

TEST(PluginEditor, ShutdownClosesEditorsBeforeReleasingInstances) {
    if (!has_display()) GTEST_SKIP() << "no display (run under xvfb-run -a)";
    EffectChain chain(48000.0);
    chain.set_enabled(true);
    ASSERT_EQ(chain.add_vst(gain_bundle()), "");
    auto plugin = chain.vst_slots().at(0).plugin;
    ASSERT_EQ(plugin->open_editor("ZtGain"), "");
    // The host is one instance for the whole process and refuses loads from here on, as the last
    // check shows, so tests that load plug-ins have to run before this one.
    PluginHost::instance().shutdown();
    EXPECT_FALSE(plugin->editor_is_open());
    std::vector<float> block(2 * 256, 0.1f);
    chain.process(block.data(), 256);  // the released plug-in is passed over
    EXPECT_NE(chain.add_vst(gain_bundle()), "") << "no loads after shutdown";
}
