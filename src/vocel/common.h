// Backend ids, backend capabilities and the error family of the speech binding.
// Threads: everything here may be used from any thread (the id table of unnamed backends is locked).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vocel {

// ---- errors ------------------------------------------------------------------------------------
// Every failure of the binding is raised as a vocel::Error. The general kinds below are virtual
// bases, so one error can belong to a kind and to VocelError at once (catch by either).

/// Root of every error the binding raises; what() is the error's text.
class Error : public std::exception {
public:
    explicit Error(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

protected:
    Error() = default;
    void set_text(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
};

#define VOCEL_DECLARE_KIND(Name, ...)                          \
    class Name : __VA_ARGS__ {                                 \
    public:                                                    \
        explicit Name(std::string text) : Error(std::move(text)) {} \
                                                               \
    protected:                                                 \
        Name() = default;                                      \
    };

VOCEL_DECLARE_KIND(RuntimeError, public virtual Error)
VOCEL_DECLARE_KIND(NotImplementedError, public virtual RuntimeError)
VOCEL_DECLARE_KIND(InvalidValueError, public virtual Error)
VOCEL_DECLARE_KIND(TextEncodingError, public virtual InvalidValueError)
VOCEL_DECLARE_KIND(TextDecodingError, public virtual TextEncodingError)
VOCEL_DECLARE_KIND(LookupError, public virtual Error)
VOCEL_DECLARE_KIND(IndexError, public virtual LookupError)
VOCEL_DECLARE_KIND(OsError, public virtual Error)
VOCEL_DECLARE_KIND(OutOfMemoryError, public virtual Error)
VOCEL_DECLARE_KIND(ModuleLoadError, public virtual Error)
VOCEL_DECLARE_KIND(TypeError, public virtual Error)
#undef VOCEL_DECLARE_KIND

/// A failure reported by the native core: its result code and, when it gave one, its message.
/// Text: the message when present and non-empty, else "Vocel Error Code: {code}".
class VocelError : public virtual Error {
public:
    explicit VocelError(int code, std::optional<std::string> message = std::nullopt);

    int code() const noexcept { return code_; }
    const std::optional<std::string>& message() const noexcept { return message_; }

    static std::string text_for(int code, const std::optional<std::string>& message);

protected:
    VocelError(int code, std::optional<std::string> message, bool /*most_derived_sets_text*/)
        : code_(code), message_(std::move(message)) {}

private:
    int code_;
    std::optional<std::string> message_;
};

/// No further kind.
struct NoKind {};

/// The error class of one native result code.
template <int Code, typename Kind>
class VocelCodeError : public VocelError, public Kind {
public:
    static constexpr int CODE = Code;
    explicit VocelCodeError(std::optional<std::string> message = std::nullopt)
        : Error(VocelError::text_for(Code, message)), VocelError(Code, std::move(message), true) {}
    /// With another code (VocelUnknownError for a code outside the table).
    VocelCodeError(int code, std::optional<std::string> message)
        : Error(VocelError::text_for(code, message)), VocelError(code, std::move(message), true) {}
};

// Native result codes (the values are the core's; see vocel/native/vocel.h).
namespace codes {
inline constexpr int OK = 0;
inline constexpr int NOT_INITIALIZED = 1, ALREADY_INITIALIZED = 2, INVALID_OPERATION = 3, INTERNAL = 4,
                     BACKEND_NOT_AVAILABLE = 5, NOT_IMPLEMENTED = 6, INVALID_PARAM = 7, RANGE_OUT_OF_BOUNDS = 8,
                     INVALID_UTF8 = 9, NOT_SPEAKING = 10, NOT_PAUSED = 11, ALREADY_PAUSED = 12, SPEAK_FAILURE = 13,
                     NO_VOICES = 14, VOICE_NOT_FOUND = 15, MEMORY_FAILURE = 16, UNKNOWN = 17,
                     INVALID_AUDIO_FORMAT = 18, INTERNAL_BACKEND_LIMIT_EXCEEDED = 19,
                     BACKEND_ENTERED_UNDEFINED_STATE = 20, LIBRARY_LOAD_FAILED = 21, LIBRARY_INVALID = 22,
                     INCOMPATIBLE_ABI = 23;
}  // namespace codes

using VocelNotInitializedError = VocelCodeError<codes::NOT_INITIALIZED, RuntimeError>;
using VocelAlreadyInitializedError = VocelCodeError<codes::ALREADY_INITIALIZED, RuntimeError>;
using VocelInvalidOperationError = VocelCodeError<codes::INVALID_OPERATION, RuntimeError>;
using VocelInternalError = VocelCodeError<codes::INTERNAL, RuntimeError>;
using VocelBackendNotAvailableError = VocelCodeError<codes::BACKEND_NOT_AVAILABLE, RuntimeError>;
using VocelNotImplementedError = VocelCodeError<codes::NOT_IMPLEMENTED, NotImplementedError>;
using VocelInvalidParamError = VocelCodeError<codes::INVALID_PARAM, InvalidValueError>;
using VocelRangeError = VocelCodeError<codes::RANGE_OUT_OF_BOUNDS, IndexError>;
using VocelInvalidUtf8Error = VocelCodeError<codes::INVALID_UTF8, TextEncodingError>;
using VocelNotSpeakingError = VocelCodeError<codes::NOT_SPEAKING, NoKind>;
using VocelNotPausedError = VocelCodeError<codes::NOT_PAUSED, NoKind>;
using VocelAlreadyPausedError = VocelCodeError<codes::ALREADY_PAUSED, NoKind>;
using VocelSpeakError = VocelCodeError<codes::SPEAK_FAILURE, OsError>;
using VocelNoVoicesError = VocelCodeError<codes::NO_VOICES, NoKind>;
using VocelVoiceNotFoundError = VocelCodeError<codes::VOICE_NOT_FOUND, LookupError>;
using VocelMemoryError = VocelCodeError<codes::MEMORY_FAILURE, OutOfMemoryError>;
using VocelUnknownError = VocelCodeError<codes::UNKNOWN, NoKind>;
using VocelInvalidAudioFormatError = VocelCodeError<codes::INVALID_AUDIO_FORMAT, RuntimeError>;
using VocelInternalBackendLimitExceededError = VocelCodeError<codes::INTERNAL_BACKEND_LIMIT_EXCEEDED, RuntimeError>;
using VocelBackendEnteredUndefinedStateError = VocelCodeError<codes::BACKEND_ENTERED_UNDEFINED_STATE, RuntimeError>;
using VocelLibraryLoadFailedError = VocelCodeError<codes::LIBRARY_LOAD_FAILED, OsError>;
using VocelLibraryInvalidError = VocelCodeError<codes::LIBRARY_INVALID, ModuleLoadError>;
using VocelIncompatibleAbiError = VocelCodeError<codes::INCOMPATIBLE_ABI, RuntimeError>;

/// Raises the error class of a native result code: returns for 0; a code outside the table raises
/// VocelUnknownError. The message is the core's vocel_error_string(code), which must be UTF-8
/// (else TextDecodingError).
void check_error(int code);

/// Raises the error class of code with the given message (no native call).
[[noreturn]] void raise_error(int code, std::optional<std::string> message);

// ---- backend ids -------------------------------------------------------------------------------

/// 64-bit FNV-1a of the name's bytes.
constexpr std::uint64_t fnv1a_64(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

/// A backend identifier: an unsigned 64-bit number, 0 is no backend. The named members are the
/// built-in backends; any other number above 0 is shown as "CUSTOM_0x" and 16 hex digits.
class BackendId {
public:
    constexpr BackendId() = default;
    constexpr explicit BackendId(std::uint64_t value) : value_(value) {}

    /// Lookup by number: a named member, or the custom id of that number. 0 gives INVALID; a
    /// negative number raises InvalidValueError (a truth value does not compile).
    static BackendId from_number(std::int64_t value);
    static BackendId from_number(std::uint64_t value) { return BackendId(value); }
    static BackendId from_number(int value) { return from_number(static_cast<std::int64_t>(value)); }
    static BackendId from_number(bool) = delete;

    constexpr std::uint64_t value() const noexcept { return value_; }
    constexpr operator std::uint64_t() const noexcept { return value_; }
    /// The member's name ("SAPI", "INVALID", "CUSTOM_0x0000000000000005").
    std::string name() const;
    /// True for the named members (INVALID included).
    bool is_named() const noexcept;

    friend constexpr bool operator==(BackendId a, BackendId b) noexcept { return a.value_ == b.value_; }

    /// The named members in declaration order (INVALID first).
    static std::span<const BackendId> members();

    static const BackendId INVALID, SAPI, AV_SPEECH, VOICE_OVER, SPEECH_DISPATCHER, NVDA, JAWS, ONE_CORE, ORCA,
        ANDROID_SCREEN_READER, ANDROID_TTS, WEB_SPEECH, UIA, ZDSR, ZOOM_TEXT, BOY_PC_READER, PC_TALKER, SENSE_READER,
        SYSTEM_ACCESS, WINDOW_EYES, SPIEL;

private:
    std::uint64_t value_ = 0;
};

inline constexpr BackendId BackendId::INVALID{0};
inline constexpr BackendId BackendId::SAPI{fnv1a_64("SAPI")};
inline constexpr BackendId BackendId::AV_SPEECH{fnv1a_64("AVSpeech")};
inline constexpr BackendId BackendId::VOICE_OVER{fnv1a_64("VoiceOver")};
inline constexpr BackendId BackendId::SPEECH_DISPATCHER{fnv1a_64("SpeechDispatcher")};
inline constexpr BackendId BackendId::NVDA{fnv1a_64("NVDA")};
inline constexpr BackendId BackendId::JAWS{fnv1a_64("JAWS")};
inline constexpr BackendId BackendId::ONE_CORE{fnv1a_64("OneCore")};
inline constexpr BackendId BackendId::ORCA{fnv1a_64("Orca")};
inline constexpr BackendId BackendId::ANDROID_SCREEN_READER{fnv1a_64("AndroidScreenReader")};
inline constexpr BackendId BackendId::ANDROID_TTS{fnv1a_64("AndroidTextToSpeech")};
inline constexpr BackendId BackendId::WEB_SPEECH{fnv1a_64("WebSpeechSynthesis")};
inline constexpr BackendId BackendId::UIA{fnv1a_64("UIA")};
inline constexpr BackendId BackendId::ZDSR{fnv1a_64("ZDSR")};
inline constexpr BackendId BackendId::ZOOM_TEXT{fnv1a_64("ZoomText")};
inline constexpr BackendId BackendId::BOY_PC_READER{fnv1a_64("BoyPCReader")};
inline constexpr BackendId BackendId::PC_TALKER{fnv1a_64("PCTalker")};
inline constexpr BackendId BackendId::SENSE_READER{fnv1a_64("SenseReader")};
inline constexpr BackendId BackendId::SYSTEM_ACCESS{fnv1a_64("SystemAccess")};
inline constexpr BackendId BackendId::WINDOW_EYES{fnv1a_64("WindowEyes")};
inline constexpr BackendId BackendId::SPIEL{fnv1a_64("Spiel")};

// ---- capabilities ------------------------------------------------------------------------------

/// The 28 capability flags of a backend, each one bit of the native mask (bit 1 has no flag).
struct BackendFeatures {
    bool is_supported_at_runtime = false;                       // bit 0
    bool supports_speak = false;                                // bit 2
    bool supports_speak_to_memory = false;                      // bit 3
    bool supports_braille = false;                              // bit 4
    bool supports_output = false;                               // bit 5
    bool supports_is_speaking = false;                          // bit 6
    bool supports_stop = false;                                 // bit 7
    bool supports_pause = false;                                // bit 8
    bool supports_resume = false;                               // bit 9
    bool supports_set_volume = false;                           // bit 10
    bool supports_get_volume = false;                           // bit 11
    bool supports_set_rate = false;                             // bit 12
    bool supports_get_rate = false;                             // bit 13
    bool supports_set_pitch = false;                            // bit 14
    bool supports_get_pitch = false;                            // bit 15
    bool supports_refresh_voices = false;                       // bit 16
    bool supports_count_voices = false;                         // bit 17
    bool supports_get_voice_name = false;                       // bit 18
    bool supports_get_voice_language = false;                   // bit 19
    bool supports_get_voice = false;                            // bit 20
    bool supports_set_voice = false;                            // bit 21
    bool supports_get_channels = false;                         // bit 22
    bool supports_get_sample_rate = false;                      // bit 23
    bool supports_get_bit_depth = false;                        // bit 24
    bool performs_silence_trimming_on_speak = false;            // bit 25
    bool performs_silence_trimming_on_speak_to_memory = false;  // bit 26
    bool supports_speak_ssml = false;                           // bit 27
    bool supports_speak_to_memory_ssml = false;                 // bit 28

    /// Each flag true exactly when its bit is set; other bits are ignored.
    static constexpr BackendFeatures from_bits(std::uint64_t bits);
    /// The bits of all true flags.
    constexpr std::uint64_t to_bits() const;

    friend constexpr bool operator==(const BackendFeatures&, const BackendFeatures&) = default;
};

/// The single flag-to-bit table behind from_bits and to_bits.
struct FeatureBit {
    const char* name;
    bool BackendFeatures::*flag;
    int bit;
};
inline constexpr FeatureBit FEATURE_BITS[] = {
    {"is_supported_at_runtime", &BackendFeatures::is_supported_at_runtime, 0},
    {"supports_speak", &BackendFeatures::supports_speak, 2},
    {"supports_speak_to_memory", &BackendFeatures::supports_speak_to_memory, 3},
    {"supports_braille", &BackendFeatures::supports_braille, 4},
    {"supports_output", &BackendFeatures::supports_output, 5},
    {"supports_is_speaking", &BackendFeatures::supports_is_speaking, 6},
    {"supports_stop", &BackendFeatures::supports_stop, 7},
    {"supports_pause", &BackendFeatures::supports_pause, 8},
    {"supports_resume", &BackendFeatures::supports_resume, 9},
    {"supports_set_volume", &BackendFeatures::supports_set_volume, 10},
    {"supports_get_volume", &BackendFeatures::supports_get_volume, 11},
    {"supports_set_rate", &BackendFeatures::supports_set_rate, 12},
    {"supports_get_rate", &BackendFeatures::supports_get_rate, 13},
    {"supports_set_pitch", &BackendFeatures::supports_set_pitch, 14},
    {"supports_get_pitch", &BackendFeatures::supports_get_pitch, 15},
    {"supports_refresh_voices", &BackendFeatures::supports_refresh_voices, 16},
    {"supports_count_voices", &BackendFeatures::supports_count_voices, 17},
    {"supports_get_voice_name", &BackendFeatures::supports_get_voice_name, 18},
    {"supports_get_voice_language", &BackendFeatures::supports_get_voice_language, 19},
    {"supports_get_voice", &BackendFeatures::supports_get_voice, 20},
    {"supports_set_voice", &BackendFeatures::supports_set_voice, 21},
    {"supports_get_channels", &BackendFeatures::supports_get_channels, 22},
    {"supports_get_sample_rate", &BackendFeatures::supports_get_sample_rate, 23},
    {"supports_get_bit_depth", &BackendFeatures::supports_get_bit_depth, 24},
    {"performs_silence_trimming_on_speak", &BackendFeatures::performs_silence_trimming_on_speak, 25},
    {"performs_silence_trimming_on_speak_to_memory", &BackendFeatures::performs_silence_trimming_on_speak_to_memory, 26},
    {"supports_speak_ssml", &BackendFeatures::supports_speak_ssml, 27},
    {"supports_speak_to_memory_ssml", &BackendFeatures::supports_speak_to_memory_ssml, 28},
};

constexpr BackendFeatures BackendFeatures::from_bits(std::uint64_t bits) {
    BackendFeatures f;
    for (const auto& entry : FEATURE_BITS) f.*entry.flag = (bits >> entry.bit) & 1u;
    return f;
}

constexpr std::uint64_t BackendFeatures::to_bits() const {
    std::uint64_t bits = 0;
    for (const auto& entry : FEATURE_BITS)
        if (this->*entry.flag) bits |= std::uint64_t{1} << entry.bit;
    return bits;
}

// ---- texts -------------------------------------------------------------------------------------

/// True when text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace vocel
