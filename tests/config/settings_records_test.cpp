// The typed project records: each key read and written once, missing keys at their defaults,
// errors that name the key and the value.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/effect_chain_settings.h"
#include "config/deck_settings.h"
#include "config/mixer_settings.h"

namespace zentavo::config {
namespace {



// Runs read and returns the text of the std::invalid_argument it throws. A read that succeeds
// gives "no error", so an expected refusal that does not come shows up as a plain text mismatch.
// An exception of another type is not caught here and fails the calling test.
std::string error_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

TEST(MixerSettingsRecord, ReadsConvertsAndRefuses) {
    // An empty record and a written default record both have to give the default settings, so
    // to_record may not change a default on its way out and back.
    EXPECT_EQ(MixerSettings::from_record(Record{}), MixerSettings{});
    EXPECT_EQ(MixerSettings::from_record(MixerSettings{}.to_record()), MixerSettings{});

    // The texts are spelled unevenly on purpose: " 30 " reads as 30 despite its spaces, "FALSE"
    // and "TRUE" read as switches in capitals, and "1e1" reads as 10.0. crossfade_duration is left
    // out so that its default can be checked below.
    const MixerSettings s = MixerSettings::from_record(Record{{"mode", std::string("automatic")},
                                                              {"master_volume", std::string("0.5")},
                                                              {"auto_switch_interval", std::string(" 30 ")},
                                                              {"crossfade_enabled", std::string("FALSE")},
                                                              {"level_switch_enabled", std::string("TRUE")},
                                                              {"level_hold_time", std::string("1e1")}});
    EXPECT_EQ(s.mode, "automatic");
    EXPECT_DOUBLE_EQ(s.master_volume, 0.5);
    EXPECT_EQ(s.auto_switch_interval, 30);
    EXPECT_FALSE(s.crossfade_enabled);
    EXPECT_TRUE(s.level_switch_enabled);
    EXPECT_DOUBLE_EQ(s.level_hold_time, 10.0);
    EXPECT_DOUBLE_EQ(s.crossfade_duration, 2.0);  // missing: the default

    // Missing keys keep the base the caller gives; non-finite numbers keep it too.
    MixerSettings base;
    // 4.5 differs from the default of 2.0, so both checks below would fail if from_record fell
    // back to the default instead of the caller's base.
    base.crossfade_duration = 4.5;
    EXPECT_DOUBLE_EQ(MixerSettings::from_record(Record{{"mode", std::string("solo")}}, base).crossfade_duration, 4.5);
    // "nan" parses as a number, so it raises no error; it is dropped and the base value stays.
    // Text that is no number at all, such as "loud" below, throws instead.
    EXPECT_DOUBLE_EQ(MixerSettings::from_record(Record{{"crossfade_duration", std::string("nan")}}, base)
                         .crossfade_duration,
                     4.5);

    // Switch texts: true exactly for "true" in any letter case.
    for (const char* text : {"1", "yes", "on", ""})
        EXPECT_FALSE(MixerSettings::from_record(Record{{"crossfade_enabled", std::string(text)}}).crossfade_enabled)
            << text;

    // The whole text has to parse. "10.0" is refused for a whole-number key although its value is
    // whole, and "2s" is refused for its trailing unit. An empty text is an error too, unlike an
    // absent key, which takes the default.
    const std::pair<Record, std::string> errors[] = {
        {{{"auto_switch_interval", std::string("abc")}}, "auto_switch_interval is not a whole number: 'abc'"},
        {{{"auto_switch_interval", std::string("10.0")}}, "auto_switch_interval is not a whole number: '10.0'"},
        {{{"master_volume", std::string("loud")}}, "master_volume is not a number: 'loud'"},
        {{{"level_threshold_db", std::string("")}}, "level_threshold_db is not a number: ''"},
        {{{"crossfade_duration", std::string("2s")}}, "crossfade_duration is not a number: '2s'"},
    };
    // The lambda holds record by reference, which works because error_of calls it before the loop
    // moves on to the next row.
    for (const auto& [record, message] : errors)
        EXPECT_EQ(error_of([&] { MixerSettings::from_record(record); }), message);

    EXPECT_TRUE(MixerSettings::known_mode("multiroom"));
    EXPECT_FALSE(MixerSettings::known_mode("Solo"));
}

TEST(DeckSettingsRecord, ShapesAndValues) {
    // Missing keys: the defaults; no file key and no intro clip is the empty shape.
    const DeckSettings empty = DeckSettings::from_record(Record{{"name", std::string("A")}});
    EXPECT_EQ(empty.shape, DeckSettings::Shape::Empty);
    EXPECT_DOUBLE_EQ(empty.volume, 1.0);
    EXPECT_DOUBLE_EQ(empty.balance, 0.0);
    EXPECT_EQ(empty.output_device_name, "default");
    // With no device key in the record the id stays unset, and the name "default" alone stands for
    // the output.
    EXPECT_FALSE(empty.output_device_id);

    // One input record, the shape the reader should derive from it, and the keys the writer should
    // then produce.
    struct Case {
        Record record;
        DeckSettings::Shape shape;
        std::vector<std::string> keys;  // of to_record, in order
    };
    // The keys that end the written record in every shape tested here. Held once, so that a row
    // below lists just the keys that differ by shape.
    const std::vector<std::string> tail = {"output_device_id", "output_device_name", "volume", "balance", "mute",
                                           "loop"};
    // Takes head by value, so it can append the six tail keys to its own copy and return that.
    auto with_tail = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The shape follows from the keys present. A name alone is Empty and writes 1 + 6 = 7 keys.
    // Either file or intro_file alone gives File, which writes both of them even when one is
    // unset, 3 + 6 = 9 keys. The sound card row writes 5 + 6 = 11 keys and has no file key.
    const Case cases[] = {
        {{{"name", std::string("A")}}, DeckSettings::Shape::Empty, with_tail({"name"})},
        {{{"file", std::string("a.wav")}}, DeckSettings::Shape::File, with_tail({"name", "intro_file", "file"})},
        {{{"intro_file", std::string("j.wav")}}, DeckSettings::Shape::File, with_tail({"name", "intro_file", "file"})},
        {{{"source_type", std::string("soundcard_input")}, {"soundcard_device_id", std::string("2")}},
         DeckSettings::Shape::SoundcardInput,
         with_tail({"name", "intro_file", "source_type", "soundcard_device_id", "soundcard_device_name"})},
    };
    for (const auto& c : cases) {
        const DeckSettings s = DeckSettings::from_record(c.record);
        EXPECT_EQ(s.shape, c.shape);
        // Collected in the order the record yields its entries. The vector comparison below
        // therefore fails on a moved key as well as on an added or dropped one.
        std::vector<std::string> keys;
        for (const auto& [key, value] : s.to_record()) keys.push_back(key);
        EXPECT_EQ(keys, c.keys);
    }

    // Values as the project file holds them.
    const DeckSettings s = DeckSettings::from_record(Record{{"file", std::string("b.wav")},
                                                            {"output_device_id", std::string("default")},
                                                            {"output_device_name", std::string()},
                                                            {"volume", std::string("0.25")},
                                                            {"balance", std::string("inf")},
                                                            {"mute", true},
                                                            {"loop", std::string("True")},
                                                            {"intro_file", std::string()}});
    EXPECT_EQ(s.file, "b.wav");
    // The text "default" in the id key means no particular device, so it reads as an unset id and
    // not as an error.
    EXPECT_FALSE(s.output_device_id);
    // An empty device name falls back to "default", just as an absent one does.
    EXPECT_EQ(s.output_device_name, "default");
    EXPECT_DOUBLE_EQ(s.volume, 0.25);
    // "inf" parses but is not finite, so balance takes its default of 0.0 instead of throwing.
    // ignored_non_finite_gain keeps a trace that a value was dropped, which the 0.0 alone could
    // not tell.
    EXPECT_DOUBLE_EQ(s.balance, 0.0);
    EXPECT_TRUE(s.ignored_non_finite_gain);
    EXPECT_TRUE(s.mute);
    // loop came in as the text "True" and mute as a real bool; the reader has to take both forms.
    EXPECT_TRUE(s.loop);
    EXPECT_FALSE(s.intro_file);
    const Record written = s.to_record();
    // An unset id is still written, as None under its key. get_text gives nullopt because None is
    // not text, and is_none confirms what is there.
    EXPECT_EQ(written.get_text("output_device_id"), std::nullopt);
    EXPECT_TRUE(written.is_none("output_device_id"));
    EXPECT_EQ(written.get_text("volume"), "0.25");
    // The switch goes out as the text "True", which is the same form the reader accepted above.
    EXPECT_EQ(written.get_text("loop"), "True");

    // An id that is not a number is dropped and the deck still loads, whereas a volume or balance
    // that is not a number stops the read with an error.
    EXPECT_FALSE(DeckSettings::from_record(Record{{"source_type", std::string("soundcard_input")},
                                                  {"soundcard_device_id", std::string("x")}})
                     .soundcard_device_id);
    EXPECT_EQ(error_of([] { DeckSettings::from_record(Record{{"volume", std::string("loud")}}); }),
              "volume is not a number: 'loud'");
    EXPECT_EQ(error_of([] { DeckSettings::from_record(Record{{"balance", std::string("left")}}); }),
              "balance is not a number: 'left'");
}

TEST(EffectChainSettingsRecord, DefaultsSlotsAndErrors) {
    const EffectChainSettings defaults = EffectChainSettings::from_record(Record{});
    EXPECT_EQ(defaults, EffectChainSettings{});
    const Record written = defaults.to_record();
    EXPECT_EQ(written.size(), 32u);  // enabled, seven switches, 23 parameters, vst_count
    // Numbers are written as short decimal text. A longer expansion of 0.33 would fail here even
    // if it read back to the same double.
    EXPECT_EQ(written.get_text("reverb_wet_level"), "0.33");
    EXPECT_EQ(written.get_text("vst_count"), "0");
    EXPECT_EQ(EffectChainSettings::from_record(written), defaults);

    // Without has_params the 23 parameters are left out of the record: 32 - 23 = 9, which leaves
    // enabled, the seven switches and vst_count.
    EffectChainSettings plain;
    plain.has_params = false;
    EXPECT_EQ(plain.to_record().size(), 9u);

    // One record with the odd forms together. "yes" and "1" count as true in this reader, though
    // the mixer's switches take them as false, and vst_count claims far more slots than the two
    // that have keys.
    const EffectChainSettings s = EffectChainSettings::from_record(
        Record{{"enabled", std::string("yes")},
               {"limiter_enabled", std::string("1")},
               {"gain_enabled", std::string("on")},
               {"gain_gain_db", std::string("-6")},
               {"vst_count", std::string("1000000000")},
               {"vst_0_path", std::string("/x/a.vst3")},
               {"vst_0_plugin_name", std::string()},
               {"vst_0_enabled", std::string("False")},
               {"vst_0_params", std::string("None")},
               {"vst_1_path", std::string("None")}});
    EXPECT_TRUE(s.enabled);
    // switches and params are addressed by position, so putting a new effect between the present
    // ones moves the indexes used here and further down.
    EXPECT_TRUE(s.switches[5]);   // limiter
    EXPECT_FALSE(s.switches[6]);  // "on" is not a truth value here
    // Index 22 is the last of the 23 parameters and receives gain_gain_db.
    EXPECT_DOUBLE_EQ(s.params[22], -6.0);
    // vst_count says 1000000000, but keys exist for vst_0 and vst_1 alone, so two slots result.
    // Without the cut the number in the record would decide how many slots are built. ASSERT
    // rather than EXPECT, because the lines below index into slots.
    ASSERT_EQ(s.slots.size(), 2u);  // the count is cut to the slot keys present
    EXPECT_EQ(s.slots[0].path, "/x/a.vst3");
    // An empty plugin name reads as unset, not as a name of no characters.
    EXPECT_FALSE(s.slots[0].plugin_name);
    EXPECT_FALSE(s.slots[0].enabled);
    // The text "None" for params becomes an empty JSON object, so later readers of params get an
    // object in either case.
    EXPECT_EQ(s.slots[0].params, "{}");
    // "None" as a path becomes an empty path, yet the slot itself stays. Dropping it would shift
    // the numbers of the slots after it. Its absent enabled key reads as true.
    EXPECT_EQ(s.slots[1].path, "");
    EXPECT_TRUE(s.slots[1].enabled);
    // The odd spellings are gone after the first read, so writing and reading again must change
    // nothing.
    EXPECT_EQ(EffectChainSettings::from_record(s.to_record()), s);

    // Effect parameters have to be finite: "nan" is an error here, where the mixer and deck
    // records quietly keep their earlier value or default.
    const std::pair<Record, std::string> errors[] = {
        {{{"reverb_room_size", std::string("abc")}}, "reverb_room_size is not a finite number: 'abc'"},
        {{{"delay_mix", std::string("nan")}}, "delay_mix is not a finite number: 'nan'"},
        {{{"vst_count", std::string("2.5")}}, "vst_count is not a whole number: '2.5'"},
    };
    for (const auto& [record, message] : errors)
        EXPECT_EQ(error_of([&] { EffectChainSettings::from_record(record); }), message);
}

// Every record refuses a value of the wrong kind in one way: a SettingsError naming the key and
// the value as written, before anything is read into settings.
TEST(SettingsRecords, BadValuesNameTheirKeyAndValue) {
    // record picks the reader, key and value form the one entry it gets, and message is the exact
    // text expected from the error.
    struct Case {
        const char* record;
        const char* key;
        Value value;
        const char* message;
    };
    // The values are not just texts. The number 2.5 for a whole-number key is quoted as '2.5'.
    // None under one of these keys is refused and quoted as 'None', so a key holding None is not
    // treated like an absent key.
    const Case cases[] = {
        {"Mixer", "auto_switch_interval", std::string("abc"), "auto_switch_interval is not a whole number: 'abc'"},
        {"Mixer", "auto_switch_interval", 2.5, "auto_switch_interval is not a whole number: '2.5'"},
        {"Mixer", "master_volume", NoneValue{}, "master_volume is not a number: 'None'"},
        {"Mixer", "level_hold_time", std::string("3 s"), "level_hold_time is not a number: '3 s'"},
        {"Deck", "volume", std::string("loud"), "volume is not a number: 'loud'"},
        {"Deck", "balance", NoneValue{}, "balance is not a number: 'None'"},
        {"EffectChain", "reverb_room_size", std::string("abc"), "reverb_room_size is not a finite number: 'abc'"},
        {"EffectChain", "gain_gain_db", std::string("-inf"), "gain_gain_db is not a finite number: '-inf'"},
        {"EffectChain", "limiter_release_ms", NoneValue{}, "limiter_release_ms is not a finite number: 'None'"},
        {"EffectChain", "vst_count", std::string("x"), "vst_count is not a whole number: 'x'"},
        {"EffectChain", "vst_count", 1.5, "vst_count is not a whole number: '1.5'"},
    };
    for (const Case& c : cases) {
        // With a single key in the record the rest take their defaults, so an error can come from
        // this entry alone.
        const Record record{{c.key, c.value}};
        const std::string kind = c.record;
        try {
            // A reader that returns normally falls through to ADD_FAILURE, which reports the row
            // and lets the loop go on. A row whose kind matches none of the three names ends up
            // there too.
            if (kind == "Mixer") MixerSettings::from_record(record);
            if (kind == "Deck") DeckSettings::from_record(record);
            if (kind == "EffectChain") EffectChainSettings::from_record(record);
            ADD_FAILURE() << kind << " took " << c.message;
        } catch (const SettingsError& e) {
            // The message, the key and the value are checked apart, so callers can use key() and
            // value() without parsing the message. value() holds the text form, for example "1.5"
            // for the number 1.5.
            EXPECT_STREQ(e.what(), c.message) << kind;
            EXPECT_EQ(e.key(), c.key);
            EXPECT_EQ(e.value(), value_to_text(c.value));
        }
    }
}

// Written and read back, each shape of each record gives the same settings and the same record.
TEST(SettingsRecords, EachShapeRoundTrips) {
    // A key that the writer drops would be read as its default, so a field set away from its
    // default reveals the loss.
    MixerSettings mixer;
    mixer.mode = "multiroom";
    mixer.master_volume = 0.35;
    mixer.auto_switch_interval = 45;
    mixer.crossfade_enabled = false;
    mixer.level_threshold_db = -42.5;
    EXPECT_EQ(MixerSettings::from_record(mixer.to_record()), mixer);

    DeckSettings empty;
    empty.name = "Quiet";
    empty.volume = 0.5;
    DeckSettings file;
    // The shape is not written under a key of its own; the reader derives it again from the keys
    // present. A new shape therefore needs a key that tells it from the others.
    file.shape = DeckSettings::Shape::File;
    file.name = "Show";
    file.file = "https://radio.example/live";
    file.intro_file = "/jingles/in.wav";
    file.output_device_id = 3;
    file.output_device_name = "Booth";
    file.balance = -0.25;
    file.mute = true;
    file.loop = true;
    DeckSettings input;
    input.shape = DeckSettings::Shape::SoundcardInput;
    input.soundcard_device_id = 2;
    input.soundcard_device_name = "Line In";
    for (const DeckSettings& deck : {empty, file, input}) {
        const Record written = deck.to_record();
        const DeckSettings read = DeckSettings::from_record(written);
        // Decks are compared by shape and by their written record. If the second record equals the
        // first, reading kept everything that the first one held; a new field is covered here once
        // it has a key.
        EXPECT_EQ(read.shape, deck.shape);
        EXPECT_EQ(read.to_record(), written);
    }

    // has_params stays at its default of true, so the changed parameter below is written along
    // with the others.
    EffectChainSettings chain;
    chain.enabled = true;
    chain.switches[1] = true;
    chain.params[5] = 0.75;
    EffectChainSettings::Slot slot;
    slot.path = "/plugins/Gain.vst3";
    slot.plugin_name = "Gain";
    slot.enabled = false;
    slot.name = "Gain 1";
    // The slot's parameters travel as one JSON text, so its quotes and braces have to come back
    // unchanged.
    slot.params = "{\"gain\": 0.5}";
    // Slots are numbered by position, so this pair is written as vst_0 and vst_1 with a vst_count
    // of 2. The second keeps its defaults except for the path.
    chain.slots = {slot, EffectChainSettings::Slot{}};
    chain.slots[1].path = "/plugins/Other.vst3";
    EXPECT_EQ(EffectChainSettings::from_record(chain.to_record()), chain);
}

}  // namespace
}  // namespace zentavo::config
