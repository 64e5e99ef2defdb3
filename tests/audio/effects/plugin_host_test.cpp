// VST3 hosting with the test plug-ins: listing, loading, parameter descriptors, processing,
// slot operations, the instrument refusal and a project round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/effects/effect_chain.h"
#include "plugin_fixtures.h"

using zentavo::audio::EffectChain;
using zentavo::audio::PluginParameterInfo;
using zentavo::config::Record;
using zentavo::test::gain_bundle;
using zentavo::test::synth_bundle;

namespace {

// The result points into params, so it holds only while that vector lives unchanged; an unknown
// key gives null, which callers check before use.
const PluginParameterInfo* find_param(const std::vector<PluginParameterInfo>& params, const std::string& key) {
    for (const auto& p : params)
        if (p.key == key) return &p;
    return nullptr;
}

/// Level of the left channel after a few blocks of a constant 0.8 through the chain.
float output_level(EffectChain& chain) {
    // 512 frames of two interleaved channels.
    std::vector<float> block(2 * 512);
    for (int i = 0; i < 3; ++i) {
        // process works in place, so the input is written anew for each block. Without that a gain
        // of 0.25 would act on its own output: 0.8, then 0.2, then 0.05.
        std::fill(block.begin(), block.end(), 0.8f);
        chain.process(block.data(), 512);
    }
    // Frame 500 of the third block, left channel: 1,524 frames after the start, so the reading is
    // taken well past the first block after a parameter change.
    return block[2 * 500];
}

// Turns every value into its text form, so that from_dict is also tried on records whose numbers
// and flags arrive as strings.
Record as_text(const Record& record) {
    Record out;
    for (const auto& [key, value] : record) out.set(key, zentavo::config::value_to_text(value));
    return out;
}

}  // namespace

TEST(PluginHost, ListsAndLoadsTheEffectWithDerivedDescriptors) {
    ASSERT_TRUE(std::filesystem::is_directory(gain_bundle())) << gain_bundle();
    EXPECT_EQ(EffectChain::get_plugin_names(gain_bundle()), std::vector<std::string>{"ZtGain"});

    EffectChain chain(48000.0, "Deck 1");
    int calls = 0;
    chain.set_on_change([&](EffectChain&) { ++calls; });
    // The added slash must not survive: the stored path is compared below with the bundle path
    // without it.
    ASSERT_EQ(chain.add_vst(gain_bundle() + "/"), "");
    EXPECT_EQ(calls, 1);
    const auto slots = chain.vst_slots();
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].name, "ZtGain");
    EXPECT_EQ(slots[0].path, gain_bundle());
    EXPECT_EQ(slots[0].load_path, gain_bundle()) << "a Linux bundle goes to the host as a folder";
    // plugin_name holds the sub-plug-in the caller asked for, and none was asked for here; name is
    // filled in either way.
    EXPECT_FALSE(slots[0].plugin_name.has_value());
    EXPECT_TRUE(slots[0].enabled);

    // Kept in a local because the three pointers below point into it.
    const auto params = chain.get_vst_parameters(0);
    const auto* gain = find_param(params, "gain");
    const auto* invert = find_param(params, "invert");
    const auto* mode = find_param(params, "output_mode");
    ASSERT_TRUE(gain && invert && mode) << "keys are identifier-safe forms of the names";
    EXPECT_EQ(gain->name, "Gain");
    EXPECT_EQ(gain->label, "x");
    EXPECT_EQ(gain->minimum, 0.0);
    EXPECT_EQ(gain->maximum, 1.0);
    EXPECT_DOUBLE_EQ(gain->value, 1.0);
    // The three parameters cover three kinds: a continuous one without texts, a two-state one that
    // counts as both boolean and discrete, and a list of three texts that is discrete only.
    EXPECT_FALSE(gain->is_boolean);
    EXPECT_FALSE(gain->is_discrete);
    EXPECT_TRUE(gain->valid_values.empty());
    EXPECT_TRUE(invert->is_boolean);
    EXPECT_TRUE(invert->is_discrete);
    EXPECT_EQ(invert->valid_values.size(), 2u);
    EXPECT_FALSE(mode->is_boolean);
    EXPECT_TRUE(mode->is_discrete);
    EXPECT_EQ(mode->valid_values, (std::vector<std::string>{"Full", "Half", "Mute"}));
    EXPECT_EQ(mode->value_text, "Full");
    // An index past the last slot gives an empty list, not an exception.
    EXPECT_TRUE(chain.get_vst_parameters(5).empty());
}

TEST(PluginHost, ParameterChangesReachTheSoundAndNotifyOnlyWhenTheyChange) {
    EffectChain chain(48000.0);
    chain.set_enabled(true);
    ASSERT_EQ(chain.add_vst(gain_bundle(), std::string("ZtGain")), "");
    EXPECT_EQ(chain.vst_slots().at(0).plugin_name, std::optional<std::string>("ZtGain"));
    int calls = 0;
    chain.set_on_change([&](EffectChain&) { ++calls; });

    EXPECT_NEAR(output_level(chain), 0.8f, 1e-5f);
    chain.set_vst_param(0, "gain", 0.25);
    EXPECT_EQ(calls, 1);
    EXPECT_NEAR(output_level(chain), 0.2f, 1e-5f);
    chain.set_vst_param(0, "invert", true);
    chain.set_vst_param(0, "output_mode", std::string("Half"));
    EXPECT_EQ(calls, 3);
    // All three settings multiply: 0.8 * 0.25 * -1 * 0.5 = -0.1.
    EXPECT_NEAR(output_level(chain), -0.1f, 1e-5f);

    // None of these six calls may notify, so the count stays at 3; the -0.1 measured at the end of
    // the test shows that they left the values alone too.
    chain.set_vst_param(0, "gain", 0.25);                     // unchanged
    chain.set_vst_param(0, "no_such_param", 0.5);             // refused
    chain.set_vst_param(0, "gain", 7.0);                      // out of range
    chain.set_vst_param(0, "gain", std::nan(""));             // not a number
    chain.set_vst_param(0, "output_mode", std::string("Loud"));  // not one of its texts
    chain.set_vst_param(3, "gain", 0.5);                      // no such slot
    EXPECT_EQ(calls, 3);

    chain.enable_vst(0, true);
    EXPECT_EQ(calls, 3) << "same value";
    chain.enable_vst(0, false);
    EXPECT_EQ(calls, 4);
    // The board holds the enabled slots only, while the slot itself stays in the chain and can be
    // switched on again.
    EXPECT_EQ(chain.board_size(), 0u);
    EXPECT_NEAR(output_level(chain), 0.8f, 1e-6f) << "a disabled slot is out of the board";
    chain.enable_vst(0, true);
    EXPECT_NEAR(output_level(chain), -0.1f, 1e-5f) << "and keeps its parameters";
}

TEST(PluginHost, SurvivesAProjectSaveAndLoadWithMissingSlotsKept) {
    EffectChain chain(48000.0);
    chain.set_enabled(true);
    ASSERT_EQ(chain.add_vst(gain_bundle()), "");
    ASSERT_EQ(chain.add_vst(gain_bundle()), "");
    // The two slots get different settings, so that swapped or shared parameters would show after
    // the load.
    chain.set_vst_param(0, "gain", 0.5);
    chain.set_vst_param(1, "invert", true);
    chain.set_vst_param(1, "output_mode", std::string("Mute"));
    chain.enable_vst(1, false);
    const Record saved = chain.to_dict();
    EXPECT_EQ(saved.get_int("vst_count"), 2);
    EXPECT_EQ(saved.get_text("vst_0_name"), "ZtGain");
    EXPECT_EQ(saved.get_text("vst_0_plugin_name"), "");
    const std::string params0 = saved.get_text("vst_0_params").value_or("");
    // A find result of 0 means that the text starts with this part; more may follow it. The list
    // parameter is saved as a number, 0.0 for "Full", not as its text.
    EXPECT_EQ(params0.find("{\"gain\": 0.5, \"invert\": false, \"output_mode\": 0.0"), 0u) << params0;
    EXPECT_NE(saved.get_text("vst_1_params")->find("\"invert\": true"), std::string::npos);

    // Put a vanished plug-in first: it keeps its place, unresolved, and the others load after it.
    Record project;
    for (const auto& [key, value] : as_text(saved)) {
        // "vst_count" shares the prefix but has no index, and std::stoul would throw on "count".
        if (key.rfind("vst_", 0) != 0 || key == "vst_count") {
            project.set(key, value);
            continue;
        }
        // For "vst_1_params", stoul reads "1_params" up to the underscore and gives 1; the
        // underscore found from position 4 on starts "_params", so the key becomes "vst_2_params".
        const std::size_t index = std::stoul(key.substr(4));
        project.set("vst_" + std::to_string(index + 1) + key.substr(key.find('_', 4)), value);
    }
    // Set after the loop, which has copied the old count of 2.
    project.set("vst_count", "3");
    project.set("vst_0_path", "/nonexistent/Gone.vst3");

    EffectChain restored(48000.0);
    int calls = 0;
    restored.set_on_change([&](EffectChain&) { ++calls; });
    ASSERT_NO_THROW(restored.from_dict(project));
    // Loading is silent, although it creates slots and sets their parameters with the callback
    // already in place.
    EXPECT_EQ(calls, 0);
    const auto slots = restored.vst_slots();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_TRUE(slots[0].missing);
    EXPECT_FALSE(slots[0].plugin);
    EXPECT_TRUE(slots[1].enabled);
    EXPECT_FALSE(slots[2].enabled);
    const auto record = restored.to_dict();
    EXPECT_EQ(record.get_int("vst_count"), 3);
    // The missing slot is written back with its path, so saving a project on a machine without the
    // plug-in does not lose it.
    EXPECT_EQ(record.get_text("vst_0_path"), "/nonexistent/Gone.vst3");
    EXPECT_EQ(record.get_text("vst_1_params"), saved.get_text("vst_0_params"));
    EXPECT_EQ(record.get_text("vst_2_params"), saved.get_text("vst_1_params"));
    // Slot 1 halves 0.8 to 0.4. The muting slot 2 is disabled and would otherwise give 0, and the
    // missing slot 0 passes the sound on. The chain was never enabled by hand, so its switch came
    // from the record as well.
    EXPECT_NEAR(output_level(restored), 0.4f, 1e-5f);

    // A params text that is not a JSON object keeps the loaded values.
    Record broken = as_text(saved);
    broken.set("vst_0_params", "[1, 2]");
    // The unknown key is skipped without stopping the rest, and the text "On" is taken as true for
    // the two-state parameter.
    broken.set("vst_1_params", "{\"gain\": 0.125, \"nope\": 1.0, \"invert\": \"On\"}");
    ASSERT_NO_THROW(restored.from_dict(broken));
    const auto again = restored.to_dict();
    // The gain is back at the plug-in's own 1.0, not at the 0.5 that the replaced slot had.
    EXPECT_EQ(again.get_text("vst_0_params")->find("{\"gain\": 1.0"), 0u);
    EXPECT_EQ(again.get_text("vst_1_params")->find("{\"gain\": 0.125, \"invert\": true"), 0u);
}

TEST(PluginHost, InstrumentsAndUnknownSubPluginsAreRefused) {
    EffectChain chain(48000.0);
    int calls = 0;
    chain.set_on_change([&](EffectChain&) { ++calls; });
    EXPECT_EQ(chain.add_vst(synth_bundle()), "Instrument plugins are not supported in effect chains: ZtSynth");
    EXPECT_NE(chain.add_vst(gain_bundle(), std::string("NoSuchPlugin")), "");
    EXPECT_TRUE(chain.vst_slots().empty());
    EXPECT_EQ(calls, 0);
}

TEST(PluginHost, MoveAndRemoveSlots) {
    EffectChain chain(48000.0);
    chain.set_enabled(true);
    ASSERT_EQ(chain.add_vst(gain_bundle()), "");
    ASSERT_EQ(chain.add_vst(gain_bundle()), "");
    // Marks the second slot, so that the moves and the removal below can be followed by its gain.
    chain.set_vst_param(1, "gain", 0.5);
    int calls = 0;
    chain.set_on_change([&](EffectChain&) { ++calls; });

    // Moving the first slot up, the last one down or a slot that does not exist changes nothing
    // and does not notify.
    chain.move_vst(0, -1);
    chain.move_vst(1, +1);
    chain.move_vst(7, -1);
    EXPECT_EQ(calls, 0);
    chain.move_vst(1, -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(chain.vst_slots()[0].plugin->get_parameter("gain"), zentavo::audio::PluginParamValue(0.5));

    chain.remove_vst(5);
    EXPECT_EQ(calls, 1);
    chain.remove_vst(0);
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(chain.vst_slots().size(), 1u);
    // The marked slot was the one removed: the slot left over has gain 1.0, whereas the marked one
    // would give 0.4.
    EXPECT_NEAR(output_level(chain), 0.8f, 1e-5f);
    EXPECT_NO_THROW(chain.from_dict(Record{}));
    EXPECT_TRUE(chain.vst_slots().empty()) << "from_dict drops every slot";
}

TEST(PluginHost, IdentifierSafeNames) {
    using zentavo::audio::identifier_safe_name;
    // Each case holds a name, the keys already taken and the expected key. A run of other
    // characters becomes one underscore, dropped at either end, so the four UTF-8 bytes in the
    // middle of "Größe" give just one. A leading digit gets an underscore in front, a name with
    // nothing usable falls back to the index passed in (3), and duplicates count up from _2.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"Output Mode", {}, "output_mode"},
        {"  Dry/Wet (%) ", {}, "dry_wet"},
        {"2nd Stage", {}, "_2nd_stage"},
        {"Größe", {}, "gr_e"},
        {"***", {}, "param_3"},
        {"Gain", {"gain"}, "gain_2"},
        {"Gain", {"gain", "gain_2"}, "gain_3"},
    };
    for (const auto& [name, taken, expected] : cases) EXPECT_EQ(identifier_safe_name(name, 3, taken), expected) << name;
}
