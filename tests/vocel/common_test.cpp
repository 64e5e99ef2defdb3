// Backend ids, the error family and the capability record.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "test_env.h"
#include "vocel/common.h"

using namespace vocel;

// The value is hashed from the backend's display name, while name() returns the constant's
// spelling: AV_SPEECH has the hash of "AVSpeech". Changing a display name would therefore change
// the id.
TEST(BackendIdTest, BuiltInValuesAreTheFnvHashOfTheirNames) {
    const std::vector<std::tuple<BackendId, const char*, const char*>> table = {
        {BackendId::SAPI, "SAPI", "SAPI"},
        {BackendId::AV_SPEECH, "AVSpeech", "AV_SPEECH"},
        {BackendId::VOICE_OVER, "VoiceOver", "VOICE_OVER"},
        {BackendId::SPEECH_DISPATCHER, "SpeechDispatcher", "SPEECH_DISPATCHER"},
        {BackendId::NVDA, "NVDA", "NVDA"},
        {BackendId::JAWS, "JAWS", "JAWS"},
        {BackendId::ONE_CORE, "OneCore", "ONE_CORE"},
        {BackendId::ORCA, "Orca", "ORCA"},
        {BackendId::ANDROID_SCREEN_READER, "AndroidScreenReader", "ANDROID_SCREEN_READER"},
        {BackendId::ANDROID_TTS, "AndroidTextToSpeech", "ANDROID_TTS"},
        {BackendId::WEB_SPEECH, "WebSpeechSynthesis", "WEB_SPEECH"},
        {BackendId::UIA, "UIA", "UIA"},
        {BackendId::ZDSR, "ZDSR", "ZDSR"},
        {BackendId::ZOOM_TEXT, "ZoomText", "ZOOM_TEXT"},
        {BackendId::BOY_PC_READER, "BoyPCReader", "BOY_PC_READER"},
        {BackendId::PC_TALKER, "PCTalker", "PC_TALKER"},
        {BackendId::SENSE_READER, "SenseReader", "SENSE_READER"},
        {BackendId::SYSTEM_ACCESS, "SystemAccess", "SYSTEM_ACCESS"},
        {BackendId::WINDOW_EYES, "WindowEyes", "WINDOW_EYES"},
        {BackendId::SPIEL, "Spiel", "SPIEL"},
    };
    // Counts the ids that don't fit a signed 64-bit integer. Half of the twenty do not, so
    // handling them as signed anywhere would show up in this table.
    int above_2_63 = 0;
    for (const auto& [id, backend_name, member] : table) {
        // Computed here independently of fnv1a_64.
        std::uint64_t h = 0xcbf29ce484222325ull;
        // FNV-1a mixes in the byte first and multiplies afterwards; the other order gives
        // different values. The cast keeps bytes above 0x7F from being sign-extended.
        for (const char* p = backend_name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001b3ull;
        EXPECT_EQ(id.value(), h) << backend_name;
        EXPECT_EQ(id.name(), member);
        EXPECT_EQ(BackendId::from_number(h), id);
        if (h >> 63) ++above_2_63;
    }
    // Two values are written out as literals, so a mistake shared by the hash loop above and the
    // code under test would still be noticed.
    EXPECT_EQ(BackendId::SAPI.value(), 2120622734136241766ull);
    EXPECT_EQ(BackendId::ORCA.value(), 1200807161653361004ull);
    EXPECT_EQ(above_2_63, 10);
    // The twenty named backends plus INVALID, which comes first.
    EXPECT_EQ(BackendId::members().size(), 21u);
    EXPECT_EQ(BackendId::members().front(), BackendId::INVALID);
}

TEST(BackendIdTest, LookupOfOtherNumbers) {
    EXPECT_EQ(BackendId::from_number(0), BackendId::INVALID);
    EXPECT_EQ(BackendId::from_number(0).name(), "INVALID");
    // A signed argument finds the same id as an unsigned one, as long as it is not negative.
    EXPECT_EQ(BackendId::from_number(std::int64_t{2120622734136241766}), BackendId::SAPI);

    BackendId five = BackendId::from_number(5);
    // A number without a name gets one made from its value, padded to 16 hexadecimal digits. Such
    // ids are valid and equal when their numbers are equal.
    EXPECT_EQ(five.name(), "CUSTOM_0x0000000000000005");
    EXPECT_EQ(five, BackendId::from_number(5));
    EXPECT_EQ(five.value(), 5u);
    EXPECT_FALSE(five.is_named());
    EXPECT_EQ(BackendId::from_number(~std::uint64_t{0}).name(), "CUSTOM_0xffffffffffffffff");

    // A negative number is refused and not wrapped round. The same bits passed as unsigned are
    // accepted, as the line with ~0 shows.
    EXPECT_THROW(BackendId::from_number(-1), InvalidValueError);
    EXPECT_THROW(BackendId::from_number(std::int64_t{-9223372036854775807LL}), InvalidValueError);
}

// Tells at compile time whether from_number can be called with a T. A bool would otherwise convert
// silently to 0 or 1, so it has to be ruled out explicitly.
template <typename T> concept lookup_accepts = requires(T v) { BackendId::from_number(v); };
static_assert(!lookup_accepts<bool>, "a truth value is no backend number");
static_assert(lookup_accepts<int> && lookup_accepts<std::uint64_t>);

TEST(VocelErrorTest, TextIsTheMessageOrTheCode) {
    EXPECT_STREQ(VocelError(7).what(), "Vocel Error Code: 7");
    // An empty message counts as none, so what() falls back to the code and never returns an empty
    // text.
    EXPECT_STREQ(VocelError(7, std::string()).what(), "Vocel Error Code: 7");
    EXPECT_STREQ(VocelError(7, std::string("bad thing")).what(), "bad thing");
    EXPECT_FALSE(VocelError(7).message().has_value());
    EXPECT_EQ(VocelError(7, std::string("x")).code(), 7);
}

namespace {

// E is the class expected for the code, Kind a more general class that handlers may catch instead.
// An exception of another class lands in the second handler and is reported by its text.
template <typename E, typename Kind> void expect_raises(int code) {
    try {
        check_error(code);
        ADD_FAILURE() << "no error for code " << code;
    } catch (const E& e) {
        EXPECT_EQ(e.code(), code);
        // An assertion that returns at once, because the lines below read the message and must not
        // do so when there is none.
        ASSERT_TRUE(e.message().has_value());
        EXPECT_FALSE(e.message()->empty()) << code;
        EXPECT_STREQ(e.what(), e.message()->c_str());
        // The general kind catches it too, and so does the root.
        EXPECT_NE(dynamic_cast<const Kind*>(&e), nullptr) << code;
        EXPECT_NE(dynamic_cast<const Error*>(&e), nullptr) << code;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "code " << code << " raised the wrong class: " << e.what();
    }
}

}  // namespace

// Codes 6, 8 and 9 appear twice because their classes belong to two kinds each: a range error, for
// one, can be caught both as IndexError and as LookupError.
TEST(CheckErrorTest, EveryCodeRaisesItsOwnClassWithTheNativeMessage) {
    EXPECT_NO_THROW(check_error(0));
    expect_raises<VocelNotInitializedError, RuntimeError>(1);
    expect_raises<VocelAlreadyInitializedError, RuntimeError>(2);
    expect_raises<VocelInvalidOperationError, RuntimeError>(3);
    expect_raises<VocelInternalError, RuntimeError>(4);
    expect_raises<VocelBackendNotAvailableError, RuntimeError>(5);
    expect_raises<VocelNotImplementedError, NotImplementedError>(6);
    expect_raises<VocelNotImplementedError, RuntimeError>(6);
    expect_raises<VocelInvalidParamError, InvalidValueError>(7);
    expect_raises<VocelRangeError, IndexError>(8);
    expect_raises<VocelRangeError, LookupError>(8);
    expect_raises<VocelInvalidUtf8Error, TextEncodingError>(9);
    expect_raises<VocelInvalidUtf8Error, InvalidValueError>(9);
    expect_raises<VocelNotSpeakingError, VocelError>(10);
    expect_raises<VocelNotPausedError, VocelError>(11);
    expect_raises<VocelAlreadyPausedError, VocelError>(12);
    expect_raises<VocelSpeakError, OsError>(13);
    expect_raises<VocelNoVoicesError, VocelError>(14);
    expect_raises<VocelVoiceNotFoundError, LookupError>(15);
    expect_raises<VocelMemoryError, OutOfMemoryError>(16);
    expect_raises<VocelUnknownError, VocelError>(17);
    expect_raises<VocelInvalidAudioFormatError, RuntimeError>(18);
    expect_raises<VocelInternalBackendLimitExceededError, RuntimeError>(19);
    expect_raises<VocelBackendEnteredUndefinedStateError, RuntimeError>(20);
    expect_raises<VocelLibraryLoadFailedError, OsError>(21);
    expect_raises<VocelLibraryInvalidError, ModuleLoadError>(22);
    expect_raises<VocelIncompatibleAbiError, RuntimeError>(23);
}

TEST(CheckErrorTest, KindsDoNotLeakIntoUnrelatedCategories) {
    // Settles that something is thrown. The try block below would pass without a word if
    // check_error simply returned.
    EXPECT_THROW(check_error(10), VocelNotSpeakingError);
    try {
        check_error(10);
    } catch (const Error& e) {
        EXPECT_EQ(dynamic_cast<const RuntimeError*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const InvalidValueError*>(&e), nullptr);
    }
    try {
        check_error(7);
    } catch (const Error& e) {
        // The relation runs one way only: a text encoding error is an invalid value, but an
        // invalid value is not an encoding error.
        EXPECT_EQ(dynamic_cast<const TextEncodingError*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const RuntimeError*>(&e), nullptr);
    }
}

TEST(CheckErrorTest, CodesOutsideTheTableBecomeUnknownWithTheirOwnCode) {
    // 24 is the first number past the table, and a negative code takes the same path. The
    // exception keeps the number it was given and is not reset to 17.
    for (int code : {24, 99, -3}) {
        try {
            check_error(code);
            ADD_FAILURE() << code;
        } catch (const VocelUnknownError& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_TRUE(e.message().has_value());
        }
    }
}

TEST(BackendFeaturesTest, BitsAndFlags) {
    EXPECT_EQ(BackendFeatures::from_bits(4), BackendFeatures{.supports_speak = true});
    // Bit 1 belongs to no flag, so a mask with nothing else set gives an empty record.
    EXPECT_EQ(BackendFeatures::from_bits(2), BackendFeatures{});
    EXPECT_EQ(BackendFeatures::from_bits(1).to_bits(), 1u);
    EXPECT_TRUE(BackendFeatures::from_bits(std::uint64_t{1} << 28).supports_speak_to_memory_ssml);
    for (std::uint64_t mask : {0ull, 1ull, 2ull, 3ull, 68ull, 0x1FFFFFFFull, 0x3FFFFFFFull, ~0ull, 0xF0000000DEADBEEFull}) {
        // Bits 0 to 28 without bit 1 make up 0x1FFFFFFD. A mask survives the round trip only
        // within those bits: 3 comes back as 1, 68 unchanged, and all ones as 0x1FFFFFFD.
        EXPECT_EQ(BackendFeatures::from_bits(mask).to_bits(), mask & 0x1FFFFFFDull) << std::hex << mask;
    }
    // Each flag owns exactly one bit, in declaration order, bit 1 skipped.
    std::uint64_t seen = 0;
    // Starts below zero so that the first flag may own bit 0.
    int previous = -1;
    for (const auto& entry : FEATURE_BITS) {
        // Each bit must be higher than the one before, which rules out duplicates as well as
        // disorder.
        EXPECT_GT(entry.bit, previous);
        EXPECT_NE(entry.bit, 1);
        BackendFeatures f;
        // The table stores pointers to members, so each flag can be set on a fresh record without
        // naming it. The resulting mask must then be that single bit.
        f.*entry.flag = true;
        EXPECT_EQ(f.to_bits(), std::uint64_t{1} << entry.bit) << entry.name;
        seen |= f.to_bits();
        previous = entry.bit;
    }
    EXPECT_EQ(std::size(FEATURE_BITS), 28u);
    // All flags together fill the mask used in the round trip above: 29 positions less the skipped
    // one give the 28 entries.
    EXPECT_EQ(seen, 0x1FFFFFFDull);
}

TEST(Utf8Test, ValidAndInvalidTexts) {
    EXPECT_TRUE(is_valid_utf8(""));
    // Holds sequences of two, three and four bytes in turn.
    EXPECT_TRUE(is_valid_utf8("Deck 2 \xC3\x9C \xE2\x80\xA6 \xF0\x9F\x8E\xB5"));
    // In order: a two-byte sequence cut short, an overlong form of '/', the surrogate U+D800,
    // U+110000 just past the last code point, a byte that never occurs in UTF-8, and a three-byte
    // sequence missing its end.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF", "\xE2\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}
