/*
 * Turns the native core's result codes into typed C++ exceptions, checks text for well-formed
 * UTF-8 and maps backend ids to names. A failing code passes from check_error, which fetches and
 * validates the core's message, to raise_error, which picks the exception class from a table
 * indexed by code. The backend half reads one constant table, so naming an id, testing whether it
 * is named and listing the members agree. Nothing here changes after start-up, so no locking is
 * needed.
 */
#include "vocel/common.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "vocel/native_api.h"

namespace vocel {

VocelError::VocelError(int code, std::optional<std::string> message)
    : Error(text_for(code, message)), code_(code), message_(std::move(message)) {}

std::string VocelError::text_for(int code, const std::optional<std::string>& message) {
    // An empty message counts as absent for the text only; message() still returns the empty
    // string.
    if (message && !message->empty()) return *message;
    return "Vocel Error Code: " + std::to_string(code);
}

namespace {

// One instantiation per error class gives them all the same function type, so they fit in one
// array.
template <typename E> [[noreturn]] void raise_as(std::optional<std::string> message) { throw E(std::move(message)); }

using Raiser = void (*)(std::optional<std::string>);

/// The code table: index = native code.
constexpr std::array<Raiser, 24> CODE_TABLE = {
    nullptr,
    raise_as<VocelNotInitializedError>,
    raise_as<VocelAlreadyInitializedError>,
    raise_as<VocelInvalidOperationError>,
    raise_as<VocelInternalError>,
    raise_as<VocelBackendNotAvailableError>,
    raise_as<VocelNotImplementedError>,
    raise_as<VocelInvalidParamError>,
    raise_as<VocelRangeError>,
    raise_as<VocelInvalidUtf8Error>,
    raise_as<VocelNotSpeakingError>,
    raise_as<VocelNotPausedError>,
    raise_as<VocelAlreadyPausedError>,
    raise_as<VocelSpeakError>,
    raise_as<VocelNoVoicesError>,
    raise_as<VocelVoiceNotFoundError>,
    raise_as<VocelMemoryError>,
    raise_as<VocelUnknownError>,
    raise_as<VocelInvalidAudioFormatError>,
    raise_as<VocelInternalBackendLimitExceededError>,
    raise_as<VocelBackendEnteredUndefinedStateError>,
    raise_as<VocelLibraryLoadFailedError>,
    raise_as<VocelLibraryInvalidError>,
    raise_as<VocelIncompatibleAbiError>,
};
// Compares four constants with the native header. The order of the table above is not checked
// here: each entry must stay at the index equal to its class's CODE.
static_assert(codes::INCOMPATIBLE_ABI == VOCEL_ERROR_INCOMPATIBLE_ABI && codes::UNKNOWN == VOCEL_ERROR_UNKNOWN &&
              codes::INVALID_PARAM == VOCEL_ERROR_INVALID_PARAM && codes::LIBRARY_INVALID == VOCEL_ERROR_LIBRARY_INVALID);

}  // namespace

void raise_error(int code, std::optional<std::string> message) {
    // Index 0 is null and must never be called. Code 8 raises VocelRangeError; 24 or -1 falls
    // through to VocelUnknownError, which keeps that number. The message is moved only once, since
    // a table entry never returns.
    if (code > 0 && code < static_cast<int>(CODE_TABLE.size())) CODE_TABLE[static_cast<std::size_t>(code)](std::move(message));
    throw VocelUnknownError(code, std::move(message));
}

void check_error(int code) {
    if (code == codes::OK) return;
    const char* text = detail::native().vocel_error_string(code);
    // A null text becomes an empty message, so the error then reads "Vocel Error Code: " and the
    // number.
    std::string message = text ? text : "";
    if (!is_valid_utf8(message)) throw TextDecodingError("invalid UTF-8 in the message of error code " + std::to_string(code));
    raise_error(code, std::move(message));
}

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so neither
        // is accepted as a lead byte.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            // The text ends in the middle of a sequence.
            if (i + k >= n) return false;
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// ---- BackendId ---------------------------------------------------------------------------------

namespace {

struct Member {
    BackendId id;
    const char* name;
};

// The order here is the order members() reports. These names can differ from the hashed ones:
// AV_SPEECH is the hash of "AVSpeech".
constexpr Member MEMBERS[] = {
    {BackendId::INVALID, "INVALID"},
    {BackendId::SAPI, "SAPI"},
    {BackendId::AV_SPEECH, "AV_SPEECH"},
    {BackendId::VOICE_OVER, "VOICE_OVER"},
    {BackendId::SPEECH_DISPATCHER, "SPEECH_DISPATCHER"},
    {BackendId::NVDA, "NVDA"},
    {BackendId::JAWS, "JAWS"},
    {BackendId::ONE_CORE, "ONE_CORE"},
    {BackendId::ORCA, "ORCA"},
    {BackendId::ANDROID_SCREEN_READER, "ANDROID_SCREEN_READER"},
    {BackendId::ANDROID_TTS, "ANDROID_TTS"},
    {BackendId::WEB_SPEECH, "WEB_SPEECH"},
    {BackendId::UIA, "UIA"},
    {BackendId::ZDSR, "ZDSR"},
    {BackendId::ZOOM_TEXT, "ZOOM_TEXT"},
    {BackendId::BOY_PC_READER, "BOY_PC_READER"},
    {BackendId::PC_TALKER, "PC_TALKER"},
    {BackendId::SENSE_READER, "SENSE_READER"},
    {BackendId::SYSTEM_ACCESS, "SYSTEM_ACCESS"},
    {BackendId::WINDOW_EYES, "WINDOW_EYES"},
    {BackendId::SPIEL, "SPIEL"},
};

constexpr auto member_ids() {
    std::array<BackendId, std::size(MEMBERS)> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = MEMBERS[i].id;
    return ids;
}
// Static storage keeps the span returned by members() valid for the whole run.
constexpr auto MEMBER_IDS = member_ids();

}  // namespace

BackendId BackendId::from_number(std::int64_t value) {
    // Checked before the cast, which would turn -1 into the largest custom id.
    if (value < 0) throw InvalidValueError(std::to_string(value) + " is not a valid BackendId");
    return BackendId(static_cast<std::uint64_t>(value));
}

std::string BackendId::name() const {
    for (const auto& m : MEMBERS)
        if (m.id.value_ == value_) return m.name;
    // The longest result takes 26 bytes: 9 for the prefix, 16 digits and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "CUSTOM_0x%016llx", static_cast<unsigned long long>(value_));
    return text;
}

bool BackendId::is_named() const noexcept {
    for (const auto& m : MEMBERS)
        if (m.id.value_ == value_) return true;
    return false;
}

std::span<const BackendId> BackendId::members() { return MEMBER_IDS; }

}  // namespace vocel
