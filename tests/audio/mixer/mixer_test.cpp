#include "audio/mixer/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/offline_preload.h"
#include "support/offline_mixer.h"

using namespace zentavo;
using audio::Deck;
using audio::Mixer;
namespace fs = std::filesystem;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

std::vector<std::string> names_of(const Mixer& mixer) {
    std::vector<std::string> names;
    for (const auto& deck : mixer.deck_snapshot()) names.push_back(deck->name());
    return names;
}

std::vector<int> ids_of(const Mixer& mixer) {
    std::vector<int> ids;
    for (const auto& deck : mixer.deck_snapshot()) ids.push_back(deck->deck_id());
    return ids;
}

}  // namespace

TEST(MixerDeckList, EmptyMixer) {
    test::OfflineMixer rig(0);
    Mixer& mixer = *rig.mixer;
    EXPECT_EQ(mixer.num_decks(), 0);
    EXPECT_EQ(mixer.active_deck_index(), 0);
    EXPECT_EQ(mixer.get_deck(0), nullptr);
    EXPECT_FALSE(mixer.next_deck());
    EXPECT_FALSE(mixer.previous_deck());
    EXPECT_EQ(mixer.remove_deck(1), nullptr);
    EXPECT_FALSE(mixer.move_deck(1, 0));
    // The first created deck becomes active.
    auto deck = mixer.create_deck();
    EXPECT_EQ(deck->name(), "Deck 1");
    EXPECT_EQ(mixer.active_deck_index(), 0);
}

TEST(MixerDeckList, CreateRemoveMoveReplaceKeepIdsAndActiveDeck) {
    test::OfflineMixer rig(3);
    Mixer& mixer = *rig.mixer;
    std::vector<std::pair<int, int>> active_changes;
    mixer.set_on_active_deck_change([&](int old_position, int new_position) {
        active_changes.emplace_back(old_position, new_position);
    });
    EXPECT_EQ(names_of(mixer), (std::vector<std::string>{"Deck 1", "Deck 2", "Deck 3"}));
    EXPECT_EQ(ids_of(mixer), (std::vector<int>{1, 2, 3}));

    // Names skip those in use: Deck 1 and Deck 3 left, the new one is Deck 4 (count + 1 = 3 is taken).
    mixer.remove_deck(2);
    EXPECT_EQ(mixer.create_deck()->name(), "Deck 4");
    EXPECT_EQ(ids_of(mixer), (std::vector<int>{1, 3, 4}));  // id 2 is never reused

    // Insert positions are clamped; the active deck follows its deck.
    EXPECT_FALSE(mixer.set_active_deck(1));  // deck id 3; true only when a switch intro starts
    ASSERT_EQ(mixer.active_deck_index(), 1);
    EXPECT_FALSE(mixer.set_active_deck(1));
    EXPECT_FALSE(mixer.set_active_deck(7));
    mixer.create_deck(-5);
    EXPECT_EQ(ids_of(mixer), (std::vector<int>{5, 1, 3, 4}));
    EXPECT_EQ(mixer.active_deck_index(), 2);
    mixer.create_deck(99);
    EXPECT_EQ(ids_of(mixer).back(), 6);

    // Moves: to its own place → false; past the end → last; the active deck follows.
    EXPECT_FALSE(mixer.move_deck(3, 2));
    EXPECT_FALSE(mixer.move_deck(42, 0));
    EXPECT_TRUE(mixer.move_deck(3, 100));
    EXPECT_EQ(ids_of(mixer), (std::vector<int>{5, 1, 4, 6, 3}));
    EXPECT_EQ(mixer.active_deck_index(), 4);
    EXPECT_EQ(mixer.index_of_deck(3), 4);
    EXPECT_EQ(mixer.index_of_deck(2), -1);

    // Removing the active deck when it is last makes the new last deck active.
    auto removed = mixer.remove_deck(3);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->deck_id(), 3);
    EXPECT_EQ(mixer.active_deck_index(), 3);
    // Removing a deck before the active one keeps the active deck.
    mixer.remove_deck(5);
    EXPECT_EQ(mixer.active_deck_index(), 2);
    EXPECT_EQ(mixer.get_deck(2)->deck_id(), 6);

    // Only set_active_deck fires the hook.
    EXPECT_EQ(active_changes, (std::vector<std::pair<int, int>>{{0, 1}}));

    // replace_decks: names from 1, fresh ids, active 0.
    mixer.replace_decks(3);
    EXPECT_EQ(names_of(mixer), (std::vector<std::string>{"Deck 1", "Deck 2", "Deck 3"}));
    EXPECT_EQ(ids_of(mixer), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(mixer.active_deck_index(), 0);
    EXPECT_EQ(removed->state(), "empty");
}

TEST(MixerDeckList, ReplaceDecksIsBounded) {
    test::OfflineMixer rig(10);
    Mixer& mixer = *rig.mixer;
    mixer.replace_decks(3);
    EXPECT_EQ(ids_of(mixer), (std::vector<int>{11, 12, 13}));
    mixer.replace_decks(-4);
    EXPECT_EQ(mixer.num_decks(), 0);
    mixer.replace_decks(1000000);
    EXPECT_EQ(mixer.num_decks(), 128);
    // The same limit for a single new deck, at any position.
    EXPECT_EQ(mixer.create_deck(), nullptr);
    EXPECT_EQ(mixer.create_deck(0), nullptr);
    EXPECT_EQ(mixer.num_decks(), 128);
    ASSERT_TRUE(mixer.remove_deck(mixer.get_deck(0)->deck_id()));
    EXPECT_NE(mixer.create_deck(0), nullptr);
    EXPECT_EQ(mixer.num_decks(), 128);
}

TEST(MixerDeckList, NextAndPreviousByMode) {
    test::TempDir dir("mixer-next");
    const auto file = dir.path / "a.wav";
    ASSERT_TRUE(test::make_constant_wav(file, 0.5, 4800));
    test::OfflineMixer rig(5);
    Mixer& mixer = *rig.mixer;

    // Solo (and mixer): every deck counts, wrapping.
    mixer.set_mode("solo");
    EXPECT_FALSE(mixer.previous_deck());
    EXPECT_EQ(mixer.active_deck_index(), 4);
    mixer.next_deck();
    EXPECT_EQ(mixer.active_deck_index(), 0);

    // Automatic: only decks with a source; the active deck is not one of them.
    ASSERT_TRUE(mixer.get_deck(1)->load_file(file.string()));
    ASSERT_TRUE(mixer.get_deck(4)->load_file(file.string()));
    mixer.set_mode("automatic");
    struct Case {
        int active;
        bool forward;
        int want;
    };
    for (const Case& c : {Case{2, true, 1}, Case{2, false, 4}, Case{1, true, 4}, Case{4, true, 1}, Case{1, false, 4}}) {
        mixer.set_active_deck(c.active);
        mixer.next_deck(false);  // settle
        mixer.set_active_deck(c.active);
        if (c.forward) {
            mixer.next_deck(false);
        } else {
            mixer.previous_deck(false);
        }
        EXPECT_EQ(mixer.active_deck_index(), c.want) << "from " << c.active << (c.forward ? " next" : " previous");
    }
    // Fewer than two candidates: nothing moves.
    mixer.get_deck(4)->unload();
    mixer.set_active_deck(1);
    EXPECT_FALSE(mixer.next_deck(false));
    EXPECT_EQ(mixer.active_deck_index(), 1);
}

TEST(MixerControl, ModesAndMasterVolume) {
    test::OfflineMixer rig(2);
    Mixer& mixer = *rig.mixer;
    std::vector<std::string> changes;
    mixer.set_on_mode_change([&](const std::string& a, const std::string& b) { changes.push_back(a + ">" + b); });
    mixer.set_mode("mixer");
    mixer.set_mode("solo");
    mixer.set_mode("solo");
    mixer.set_mode("karaoke");  // not validated: renders silence
    EXPECT_EQ(changes, (std::vector<std::string>{"mixer>solo", "solo>karaoke"}));
    EXPECT_EQ(mixer.mode(), "karaoke");
    EXPECT_EQ(mixer.mode_value(), audio::MixerMode::Other);

    for (auto [in, want] : {std::pair{0.5, 0.5}, {1.7, 1.0}, {-0.2, 0.0}}) {
        mixer.set_master_volume(in);
        EXPECT_DOUBLE_EQ(mixer.master_volume(), want);
    }
    mixer.set_master_volume(std::nan(""));
    EXPECT_DOUBLE_EQ(mixer.master_volume(), 0.0);
}

TEST(MixerRecordTest, RoundTripAndConversions) {
    test::OfflineMixer rig(1);
    Mixer& mixer = *rig.mixer;
    auto record = mixer.to_dict();
    std::vector<std::string> keys;
    for (const auto& [key, value] : record) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "master_volume", "auto_switch_interval", "crossfade_enabled",
                                               "crossfade_duration", "level_switch_enabled", "level_threshold_db",
                                               "level_hysteresis_db", "level_hold_time"}));
    EXPECT_EQ(record.get_text("master_volume"), "0.8");
    EXPECT_EQ(record.get_text("auto_switch_interval"), "10");
    EXPECT_EQ(record.get_text("crossfade_enabled"), "True");
    EXPECT_EQ(record.get_text("level_threshold_db"), "-30.0");

    // Switch texts: "true" in any letter case is true, everything else false.
    for (auto [text, want] : {std::pair{"TRUE", true}, {"True", true}, {"1", false}, {"yes", false}}) {
        mixer.from_dict({{"crossfade_enabled", std::string(text)}, {"level_switch_enabled", std::string(text)}});
        EXPECT_EQ(mixer.crossfade_enabled(), want) << text;
        EXPECT_EQ(mixer.level_switch_enabled(), want) << text;
    }

    // Master volume from a project is clamped; non-finite values give the default.
    for (auto [text, want] : {std::pair{"0.25", 0.25}, {"7", 1.0}, {"nan", 0.8}, {"-3", 0.0}, {"inf", 0.8}}) {
        mixer.from_dict({{"master_volume", std::string(text)}});
        EXPECT_DOUBLE_EQ(mixer.master_volume(), want) << text;
    }
    mixer.from_dict({{"crossfade_duration", std::string("nan")}});
    EXPECT_DOUBLE_EQ(mixer.crossfade_duration(), 2.0);

    // A key the record lacks takes its default, not the value before.
    mixer.from_dict({{"mode", std::string("solo")}, {"master_volume", std::string("0.5")},
                     {"crossfade_duration", std::string("4.0")}, {"level_hold_time", std::string("9")}});
    EXPECT_EQ(mixer.mode(), "solo");
    mixer.from_dict({{"master_volume", std::string("0.25")}});
    EXPECT_EQ(mixer.mode(), "mixer");
    EXPECT_DOUBLE_EQ(mixer.crossfade_duration(), 2.0);
    EXPECT_DOUBLE_EQ(mixer.level_hold_time(), 3.0);

    // An unconvertible value raises before anything changes; the error names key and value.
    config::MixerRecord bad{{"mode", std::string("solo")},
                            {"master_volume", std::string("0.5")},
                            {"auto_switch_interval", std::string("10.0")},
                            {"crossfade_duration", std::string("4.0")}};
    try {
        mixer.from_dict(bad);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "auto_switch_interval is not a whole number: '10.0'");
    }
    EXPECT_EQ(mixer.mode(), "mixer");
    EXPECT_DOUBLE_EQ(mixer.master_volume(), 0.25);
    EXPECT_THROW(mixer.from_dict({{"level_hold_time", std::string("long")}}), std::invalid_argument);
}

TEST(MixerRecordTest, TheRecordAssignsTheModeAndTheValuesLeaveIt) {
    test::OfflineMixer rig(2);
    Mixer& mixer = *rig.mixer;
    std::vector<std::string> changes;
    mixer.set_on_mode_change([&](const std::string& a, const std::string& b) { changes.push_back(a + ">" + b); });

    // The record sets the field only: no hook, automation neither started nor stopped.
    mixer.from_dict({{"mode", std::string("automatic")}});
    EXPECT_EQ(mixer.mode(), "automatic");
    EXPECT_EQ(mixer.mode_value(), audio::MixerMode::Automatic);
    EXPECT_FALSE(mixer.automation().running());
    // The same mode again is no change, so a loader first leaves the mode it loads.
    mixer.set_mode("automatic");
    EXPECT_FALSE(mixer.automation().running());
    mixer.set_mode("solo");
    EXPECT_EQ(changes, (std::vector<std::string>{"automatic>solo"}));

    // The values carry a mode too; it is left as it is, and the rest is applied.
    config::MixerSettings values;
    values.mode = "multiroom";
    values.master_volume = 0.4;
    values.crossfade_duration = 5.0;
    values.level_switch_enabled = true;
    mixer.apply_values(values);
    EXPECT_EQ(mixer.mode(), "solo");
    EXPECT_EQ(mixer.mode_value(), audio::MixerMode::Solo);
    EXPECT_DOUBLE_EQ(mixer.master_volume(), 0.4);
    EXPECT_DOUBLE_EQ(mixer.crossfade_duration(), 5.0);
    EXPECT_TRUE(mixer.level_switch_enabled());
    EXPECT_EQ(changes.size(), 1u);

    // The record gives back what both applied.
    config::MixerSettings now = config::MixerSettings::from_record(mixer.to_dict());
    values.mode = "solo";
    EXPECT_EQ(now, values);
}

TEST(MixerCache, PreloadingAllDecksAtOnceOrWhileTheMixRendersGivesTheOneByOneDecodesAndMix) {
    // Files long enough to split in segments, at the engine rate and resampled, in each format
    // that splits, and a mono one; a deck whose file is gone and one without a file are skipped.
    // The third rig renders each block as soon as every deck has decoded its frames
    // (OfflinePreload), the decodes running meanwhile.
    test::TempDir dir("mixer-preload");
    auto synth = [&](const std::string& name, const char* rate, const char* channels, const char* seconds) {
        const fs::path path = dir.path / name;
        const auto made = utils::run_process({"sox", "-n", "-r", rate, "-c", channels, "-b", "16", path.string(),
                                              "synth", seconds, "sine", "100-3000", "pinknoise", "vol", "0.5"},
                                             std::chrono::seconds(60));
        return made.started && made.exit_status == 0 ? path : fs::path();
    };
    const std::vector<fs::path> files{synth("a.wav", "48000", "2", "11.5"), synth("b.flac", "44100", "2", "12.3"),
                                      synth("c.wav", "48000", "1", "3.1"), synth("gone.wav", "48000", "2", "1")};
    for (const auto& file : files) ASSERT_FALSE(file.empty());
    const fs::path mp3 = dir.path / "d.mp3";
    const auto encoded = utils::run_process(
        {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", files[1].string(), "-c:a", "libmp3lame", mp3.string()},
        std::chrono::seconds(60));
    ASSERT_TRUE(encoded.started && encoded.exit_status == 0);

    constexpr int kDecks = 6;
    test::OfflineMixer one_by_one(kDecks), all_at_once(kDecks), streamed(kDecks);
    for (test::OfflineMixer* rig : {&one_by_one, &all_at_once, &streamed}) {
        const std::vector<fs::path> sources{files[0], files[1], mp3, files[2], files[3]};
        for (std::size_t i = 0; i < sources.size(); ++i) {
            auto deck = rig->mixer->get_deck(static_cast<int>(i));
            ASSERT_TRUE(deck->load_file(sources[i].string()));
            deck->set_volume(0.3);
            deck->set_loop(false);
        }
    }
    fs::remove(files[3]);
    for (const auto& deck : one_by_one.mixer->deck_snapshot())
        if (deck->file_path()) one_by_one.mixer->ensure_deck_loaded(*deck);
    all_at_once.mixer->preload_all_decks();
    audio::OfflinePreload preload(*streamed.mixer);
    EXPECT_FALSE(preload.wait_for_next_block(0));  // every decode started, but the gone file's failed
    for (const auto& deck : streamed.mixer->deck_snapshot()) {
        if (streamed.mixer->cached_audio(deck->deck_id())) {
            ASSERT_TRUE(deck->play());
        }
    }
    // Its blocks are rendered before the other rigs' while its decodes run; compared below.
    std::vector<std::vector<float>> streamed_blocks;
    // Each rig's first deck jumps ahead at the same block: its next block is read from there.
    constexpr std::int64_t kSeekBlock = 2, kSeekTo = 400000;
    for (std::int64_t done = 0, block = 0; done < 600000; done += test::OfflineMixer::kBlock, ++block) {
        if (block == kSeekBlock) streamed.mixer->get_deck(0)->seek_samples(kSeekTo);
        preload.wait_for_next_block(test::OfflineMixer::kBlock);
        streamed_blocks.push_back(streamed.render());
    }
    EXPECT_EQ(preload.finish(), std::vector<int>{streamed.mixer->get_deck(4)->deck_id()});

    std::int64_t longest = 0;
    for (int i = 0; i < kDecks; ++i) {
        const auto a = one_by_one.mixer->cached_audio(one_by_one.mixer->get_deck(i)->deck_id());
        const auto b = all_at_once.mixer->cached_audio(all_at_once.mixer->get_deck(i)->deck_id());
        const auto c = streamed.mixer->cached_audio(streamed.mixer->get_deck(i)->deck_id());
        ASSERT_EQ(a == nullptr, b == nullptr) << "deck " << i;
        ASSERT_EQ(a == nullptr, c == nullptr) << "deck " << i;
        EXPECT_EQ(a != nullptr, i < 4) << "deck " << i;
        if (!a) continue;
        ASSERT_EQ(a->frames, b->frames) << "deck " << i;
        ASSERT_EQ(a->frames, c->frames) << "deck " << i;
        EXPECT_EQ(std::memcmp(a->samples, b->samples, static_cast<std::size_t>(a->frames) * 2 * sizeof(float)), 0)
            << "deck " << i;
        EXPECT_EQ(std::memcmp(a->samples, c->samples, static_cast<std::size_t>(a->frames) * 2 * sizeof(float)), 0)
            << "deck " << i;
        longest = std::max(longest, a->frames);
    }
    EXPECT_GT(longest, 540000);

    for (test::OfflineMixer* rig : {&one_by_one, &all_at_once}) {
        for (const auto& deck : rig->mixer->deck_snapshot()) {
            if (rig->mixer->cached_audio(deck->deck_id())) {
                ASSERT_TRUE(deck->play());
            }
        }
    }
    EXPECT_LT(longest, 600000);
    for (std::int64_t done = 0, block = 0; done < 600000; done += test::OfflineMixer::kBlock, ++block) {
        if (block == kSeekBlock)
            for (test::OfflineMixer* rig : {&one_by_one, &all_at_once}) rig->mixer->get_deck(0)->seek_samples(kSeekTo);
        const auto a = one_by_one.render();
        const auto b = all_at_once.render();
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "block at frame " << done;
        const auto& c = streamed_blocks[static_cast<std::size_t>(block)];
        ASSERT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0) << "streamed block at frame " << done;
    }
    one_by_one.mixer->cleanup();
    all_at_once.mixer->cleanup();
    streamed.mixer->cleanup();
}

TEST(MixerCache, ADeckBehindItsDecodePlaysSilenceAndHoldsItsPosition) {
    test::TempDir dir("mixer-progress");
    const auto file = dir.path / "a.wav";
    ASSERT_TRUE(test::make_constant_wav(file, 0.5, 4 * test::OfflineMixer::kBlock));
    test::OfflineMixer rig(1);
    auto deck = rig.mixer->get_deck(0);
    ASSERT_TRUE(deck->load_file(file.string()));
    deck->set_loop(false);
    auto decoded = rig.engine->load_audio_file(file.string());
    ASSERT_NE(decoded, nullptr);
    auto progress = std::make_shared<audio::DecodeProgress>();
    ASSERT_TRUE(rig.mixer->cache_deck_audio_if_current(*deck, deck->source_generation(), file.string(), decoded,
                                                       decoded->frames, progress));
    ASSERT_TRUE(deck->play());
    const auto silent = rig.render();
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(deck->position(), 0);
    progress->advance(test::OfflineMixer::kBlock + 1);  // one block's frames, and one more
    EXPECT_GT(rig.render()[2000], 0.1f);
    EXPECT_EQ(deck->position(), test::OfflineMixer::kBlock);
    const auto behind = rig.render();
    EXPECT_TRUE(std::all_of(behind.begin(), behind.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(deck->position(), test::OfflineMixer::kBlock);
    progress->end(decoded->frames, false);
    EXPECT_GT(rig.render()[2000], 0.1f);
    EXPECT_EQ(deck->position(), 2 * test::OfflineMixer::kBlock);
    rig.mixer->cleanup();
}

TEST(MixerCache, PublishesOnlyTheCurrentSource) {
    test::TempDir dir("mixer-cache");
    const auto file_a = dir.path / "a.wav";
    const auto file_b = dir.path / "b.wav";
    ASSERT_TRUE(test::make_constant_wav(file_a, 0.5, 4800));
    ASSERT_TRUE(test::make_constant_wav(file_b, 0.25, 2400));
    test::OfflineMixer rig(2);
    Mixer& mixer = *rig.mixer;
    auto deck = mixer.get_deck(0);

    ASSERT_TRUE(deck->load_file(file_a.string()));
    const auto generation = deck->source_generation();
    auto decoded = rig.engine->load_audio_file(file_a.string());
    ASSERT_NE(decoded, nullptr);
    // The deck was loaded again before the decode finished: refused, nothing cached.
    ASSERT_TRUE(deck->load_file(file_b.string()));
    EXPECT_FALSE(mixer.cache_deck_audio_if_current(*deck, generation, file_a.string(), decoded));
    EXPECT_EQ(mixer.cached_audio(deck->deck_id()), nullptr);
    EXPECT_FALSE(deck->can_seek());
    // The right generation but another path: refused too.
    EXPECT_FALSE(mixer.cache_deck_audio_if_current(*deck, deck->source_generation(), file_a.string(), decoded));

    // ensure_deck_loaded decodes once: the second call finds the cache (the file is gone by then).
    EXPECT_TRUE(mixer.ensure_deck_loaded(*deck));
    fs::remove(file_b);
    EXPECT_TRUE(mixer.ensure_deck_loaded(*deck));
    auto entry = mixer.cached_audio(deck->deck_id());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->frames, 2400);
    EXPECT_EQ(entry->generation, deck->source_generation());
    EXPECT_DOUBLE_EQ(deck->get_duration_seconds(), 0.05);
    EXPECT_DOUBLE_EQ(mixer.get_deck_duration_seconds(*deck), 0.05);
    EXPECT_TRUE(deck->can_seek());
    deck->seek(10.0);
    EXPECT_EQ(deck->position(), 2400);  // a seek past the end lands on the end
    deck->seek(-1.0);
    EXPECT_EQ(deck->position(), 0);

    // Stale after a reload: the next ensure forgets the entry (and fails, the file is gone).
    ASSERT_TRUE(deck->load_file(file_a.string()));
    fs::remove(file_a);
    EXPECT_FALSE(mixer.ensure_deck_loaded(*deck));
    EXPECT_EQ(mixer.cached_audio(deck->deck_id()), nullptr);

    mixer.cleanup();
    EXPECT_EQ(mixer.cached_audio(mixer.get_deck(1)->deck_id()), nullptr);
}

namespace zentavo::audio {
namespace {

TEST(MixerTransport, PlayAllLeavesAFileThatDoesNotDecodeStoppedInTheErrorStateAndNamesIt) {
    test::TempDir dir("mixer-play-all");
    const auto good = dir.path / "good.wav";
    const auto noise = dir.path / "noise.wav";
    ASSERT_TRUE(test::make_constant_wav(good, 0.5, 4800));
    {
        std::ofstream out(noise, std::ios::binary);
        for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919 + 13) % 251));
    }
    test::OfflineMixer rig(4);
    Mixer& mixer = *rig.mixer;
    ASSERT_TRUE(mixer.get_deck(0)->load_file(good.string()));
    // A file of noise loads (nothing reads it before it plays) but does not decode.
    ASSERT_TRUE(mixer.get_deck(1)->load_file(noise.string()));
    ASSERT_TRUE(mixer.get_deck(2)->load_file(good.string()));

    const std::vector<int> not_started = mixer.play_all();
    EXPECT_TRUE(mixer.get_deck(0)->is_playing());
    EXPECT_TRUE(mixer.get_deck(2)->is_playing());
    EXPECT_FALSE(mixer.get_deck(3)->is_playing());  // empty: refused, but nothing to report
    ASSERT_EQ(not_started, std::vector<int>{mixer.get_deck(1)->deck_id()});
    EXPECT_FALSE(mixer.get_deck(1)->is_playing());
    EXPECT_EQ(mixer.get_deck(1)->state(), "error");
    // While decks play, the toggle pauses and reports nothing.
    EXPECT_TRUE(mixer.toggle_play_pause_all().empty());
    EXPECT_FALSE(mixer.is_any_playing());
    mixer.cleanup();
}

}  // namespace
}  // namespace zentavo::audio
