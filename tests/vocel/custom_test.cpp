// Backends written in the program, the registry builder and backend libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "test_env.h"
#include "vocel/binding.h"
#include "vocel/native_api.h"

using namespace vocel;

namespace {

// Joined with the path by literal concatenation, so the macro has to expand to a string literal.
// The trailing slash lets tests append a bare file name.
const std::string LIBS = ZENTAVO_BINARY_DIR "/tests/vocel_libs/";

// Fills two slots, which give the capability mask 68: 4 for speak and 64 for is_speaking.
struct SpeakOnly : CustomBackend {
    void speak(const std::string&, bool) override {}
    bool is_speaking() override { return false; }
};
// initialize takes a slot but stands for no capability, so this class ends up with an empty
// feature mask.
struct InitOnly : CustomBackend {
    void initialize() override {}
};
// Declares speak and stop without overriding either. Such bits may only come from overridden
// methods, so the class has to be refused.
struct ClaimsSpeak : CustomBackend {
    static constexpr BackendFeatures EXTRA_FEATURES{.supports_speak = true, .supports_stop = true};
};
// Inherits its two methods from SpeakOnly and declares only bits that no method can stand for,
// which is the permitted use of EXTRA_FEATURES.
struct Ssml : SpeakOnly {
    static constexpr BackendFeatures EXTRA_FEATURES{.is_supported_at_runtime = true, .supports_speak_ssml = true};
};
// Overrides each operation that yields a capability bit, plus initialize, which yields none. Its
// mask must therefore equal METHOD_BITS; a new operation with a bit of its own has to be added
// here too.
struct Everything : CustomBackend {
    void initialize() override {}
    void speak(const std::string&, bool) override {}
    void speak_to_memory(const std::string&, const AudioCallback&) override {}
    void braille(const std::string&) override {}
    void output(const std::string&, bool) override {}
    void stop() override {}
    void pause() override {}
    void resume() override {}
    bool is_speaking() override { return false; }
    void set_volume(float) override {}
    float get_volume() override { return 0; }
    void set_rate(float) override {}
    float get_rate() override { return 0; }
    void set_pitch(float) override {}
    float get_pitch() override { return 0; }
    void refresh_voices() override {}
    std::size_t count_voices() override { return 0; }
    std::string get_voice_name(std::size_t) override { return {}; }
    std::string get_voice_language(std::size_t) override { return {}; }
    void set_voice(std::size_t) override {}
    std::size_t get_voice() override { return 0; }
    std::size_t get_channels() override { return 1; }
    std::size_t get_sample_rate() override { return 1; }
    std::size_t get_bit_depth() override { return 1; }
};

/// Each speak throws what the current test puts here.
std::function<void()> speak_throws;

// Reads the global speak_throws because the core creates the instance and a test cannot hand it
// anything. The function must be set before speak is called: an empty std::function throws an
// error of its own.
struct Thrower : CustomBackend {
    void speak(const std::string&, bool) override { speak_throws(); }
    // Index 0 gives a good name; any other index gives one with the byte 0xFF, which can never
    // occur in UTF-8.
    std::string get_voice_name(std::size_t index) override { return index == 0 ? "Anna" : "bad \xFF name"; }
    std::string get_voice_language(std::size_t) override { return "de"; }
};

std::uint64_t features_of_class(detail::BackendClass cls) { return detail::features_of(cls); }

// Derives the mask from the type alone, without creating an instance: the slots the class
// overrides plus the extra bits it declares.
template <typename T> std::uint64_t features_of_class() {
    return features_of_class({detail::provided_slots<T>(), T::EXTRA_FEATURES, {}});
}

// Returns a copy of the message, as the exception is gone once the handler ends. Something thrown
// that is not a std::exception passes through.
std::string what_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(CustomFeaturesTest, CapabilitiesComeFromOverriddenOperations) {
    EXPECT_EQ(features_of_class<SpeakOnly>(), 68u);
    // The slot mask is numbered by the Slot enumeration and is not the feature mask: the same two
    // methods give 68 there and these two slot bits here.
    EXPECT_EQ(detail::provided_slots<SpeakOnly>(),
              (1u << static_cast<int>(Slot::speak)) | (1u << static_cast<int>(Slot::is_speaking)));
    EXPECT_EQ(features_of_class<InitOnly>(), 0u);
    EXPECT_EQ(detail::provided_slots<InitOnly>(), 1u << static_cast<int>(Slot::initialize));
    // The inherited 68 is joined by bit 0 for runtime support and bit 27 for SSML, the two bits
    // that Ssml declares itself.
    EXPECT_EQ(features_of_class<Ssml>(), 68u | 1u | (1u << 27));
    EXPECT_EQ(features_of_class<Everything>(), METHOD_BITS);
    // 33554428 is 2^25 - 4, so bits 2 to 24 are set: 23 capabilities, one for each method of
    // Everything except initialize.
    EXPECT_EQ(METHOD_BITS, 33554428u);
    EXPECT_EQ(what_of([] { features_of_class({0, BackendFeatures{.supports_speak = true}, {}}); }),
              "EXTRA_FEATURES declared method-derived capability bits (0x4), which is not allowed");
    // 0x84 is 0x4 for speak plus 0x80 for stop; the message names all the offending bits at once.
    EXPECT_EQ(what_of([] { features_of_class<ClaimsSpeak>(); }),
              "EXTRA_FEATURES declared method-derived capability bits (0x84), which is not allowed");

    RegistryBuilder builder;
    // The refused class leaves the builder usable, as the next two registrations show.
    EXPECT_THROW(builder.add_backend<ClaimsSpeak>("Claims"), InvalidValueError);
    builder.add_backend<SpeakOnly>("SpeakOnly");
    builder.add_backend<Ssml>("Ssml");
    Context context(builder.freeze());
    auto speak_only = context.create(context.id_of("SpeakOnly"));
    EXPECT_EQ(speak_only->features().to_bits(), 68u);
    EXPECT_NO_THROW(speak_only->speak("x"));
    EXPECT_FALSE(speak_only->speaking());
    // Slots the class leaves alone are not installed: the core answers NOT_IMPLEMENTED for them.
    EXPECT_THROW(speak_only->stop(), VocelNotImplementedError);
    EXPECT_THROW(speak_only->braille("x"), VocelNotImplementedError);
    EXPECT_THROW(speak_only->volume(), VocelNotImplementedError);
    EXPECT_TRUE(context.create(context.id_of("Ssml"))->features().supports_speak_ssml);
}

TEST(CustomErrorMappingTest, OperationErrorsBecomeResultCodesByKind) {
    RegistryBuilder builder;
    builder.add_backend<Thrower>("Thrower");
    Context context(builder.freeze());
    // One instance serves all the cases, so the loop also shows that an error in one call does not
    // spoil the next.
    auto backend = context.create(context.id_of("Thrower"));
    struct Case {
        const char* name;
        std::function<void()> raise;
        int code;
    };
    // Three kinds keep their meaning: not implemented, bad text encoding and bad argument, each as
    // a general or a library type. Everything else becomes INTERNAL, including library errors that
    // have a more specific type and a thrown int that is no exception object.
    const Case cases[] = {
        {"not implemented", [] { throw NotImplementedError("later"); }, codes::NOT_IMPLEMENTED},
        {"binding not implemented", [] { throw VocelNotImplementedError(); }, codes::NOT_IMPLEMENTED},
        {"text encoding", [] { throw TextEncodingError("bad bytes"); }, codes::INVALID_UTF8},
        {"binding utf-8", [] { throw VocelInvalidUtf8Error(); }, codes::INVALID_UTF8},
        {"invalid value", [] { throw InvalidValueError("no"); }, codes::INVALID_PARAM},
        {"std invalid argument", [] { throw std::invalid_argument("no"); }, codes::INVALID_PARAM},
        {"binding invalid param", [] { throw VocelInvalidParamError(); }, codes::INVALID_PARAM},
        {"speak error keeps no code", [] { throw VocelSpeakError(); }, codes::INTERNAL},
        {"range error keeps no code", [] { throw VocelRangeError(); }, codes::INTERNAL},
        {"runtime error", [] { throw std::runtime_error("boom"); }, codes::INTERNAL},
        {"not an exception", [] { throw 42; }, codes::INTERNAL},
    };
    for (const auto& c : cases) {
        speak_throws = c.raise;
        try {
            backend->speak("x");
            ADD_FAILURE() << c.name;
        } catch (const VocelError& e) {
            // The error makes a round trip: the class throws, the core carries only a result code,
            // and the binding raises a new VocelError from it. Hence the check looks at the code
            // and not at the original type.
            EXPECT_EQ(e.code(), c.code) << c.name;
        }
    }
    // An empty lambda and not an empty std::function, since calling the latter would itself throw.
    speak_throws = [] {};
    EXPECT_NO_THROW(backend->speak("x"));
    EXPECT_EQ(backend->get_voice_name(0), "Anna");
    EXPECT_EQ(backend->get_voice_language(0), "de");
    EXPECT_THROW(backend->get_voice_name(1), VocelInvalidUtf8Error);  // invalid UTF-8 from the class
    // 0xC3 opens a two-byte sequence that the end of the string cuts short.
    EXPECT_THROW(backend->speak("bad \xC3"), VocelInvalidUtf8Error);   // invalid UTF-8 into the class
}

TEST(CustomTextOutTest, EachTextOutCallReplacesTheInstancesBuffer) {
    RegistryBuilder builder;
    builder.add_backend<Thrower>("Thrower");
    auto registry = builder.freeze();
    // Goes through the C functions because the test has to compare the raw pointers they hand out.
    const auto& api = detail::native();
    VocelConfig config;
    // Fills in the defaults, so it has to come before registry is set.
    api.vocel_config_init(&config);
    config.registry = registry->native_handle();
    VocelContext* ctx = api.vocel_init(&config);
    ASSERT_NE(ctx, nullptr);
    VocelBackend* raw = api.vocel_registry_create(ctx, api.vocel_registry_id(ctx, "Thrower"));
    // Creating through the C functions leaves initialisation to the caller, so it is done here
    // before the backend is used.
    ASSERT_EQ(api.vocel_backend_initialize(raw), VOCEL_OK);
    const char* first = nullptr;
    const char* second = nullptr;
    ASSERT_EQ(api.vocel_backend_get_voice_name(raw, 0, &first), VOCEL_OK);
    // Read before the second call, because that call ends the life of this buffer.
    EXPECT_STREQ(first, "Anna");
    ASSERT_EQ(api.vocel_backend_get_voice_name(raw, 0, &second), VOCEL_OK);
    EXPECT_STREQ(second, "Anna");
    // Compares addresses, not text; the casts keep the two pointers from being treated as C
    // strings.
    EXPECT_NE(static_cast<const void*>(first), static_cast<const void*>(second));  // the first buffer is gone
    // The backend goes before the context it was created from.
    api.vocel_backend_free(raw);
    api.vocel_shutdown(ctx);
}

TEST(RegistryBuilderTest, LifeCycle) {
    const std::string spent = "builder is spent";
    {
        RegistryBuilder builder;
        auto id = builder.add_backend<SpeakOnly>("First", 100);
        EXPECT_EQ(id, fnv1a_64("First"));
        auto registry = builder.freeze();
        // freeze uses the builder up: from here on adding a class, adding a library and freezing
        // again all fail with the same message.
        EXPECT_EQ(what_of([&] { builder.add_backend<SpeakOnly>("Second"); }), spent);
        EXPECT_EQ(what_of([&] { builder.add_library(LIBS + "backend_lib_good.so"); }), spent);
        EXPECT_EQ(what_of([&] { builder.freeze(); }), spent);
        // Closing twice is allowed, both for a spent builder and for a registry.
        builder.close();
        builder.close();
        registry->close();
        registry->close();
    }
    {
        RegistryBuilder builder;
        // Closing spends a builder as well, even if it was never frozen.
        builder.close();
        EXPECT_EQ(what_of([&] { builder.add_backend<SpeakOnly>("X"); }), spent);
        EXPECT_EQ(what_of([&] { builder.freeze(); }), spent);
    }
    {
        // A name taken twice is refused by the core.
        RegistryBuilder builder;
        builder.add_backend<SpeakOnly>("Same");
        // The second class differs from the first, so it is the name alone that clashes.
        EXPECT_THROW(builder.add_backend<InitOnly>("Same"), VocelInvalidOperationError);
    }
}

TEST(RegistryBuilderTest, ContextOverAFrozenRegistryOutlivesTheRegistryHandle) {
    RegistryBuilder builder;
    builder.add_backend<SpeakOnly>("Low", 10);
    builder.add_backend<InitOnly>("High", 90);
    auto registry = builder.freeze();
    builder.close();
    Context context(registry);
    registry->close();  // the context keeps what it needs
    EXPECT_EQ(context.backends_count(), 2u);
    EXPECT_EQ(context.priority_of(context.id_of("High")), 90);
    // The larger number wins, 90 over 10, although Low was registered first.
    EXPECT_EQ(context.create_best()->name(), "High");
    // Creating a backend needs the registry's entries, so this would fail if closing the handle
    // had taken them from the context.
    EXPECT_NO_THROW(context.create(context.id_of("Low"))->speak("still here"));
}

TEST(BackendLibraryTest, GoodLibraryRegistersItsBackends) {
    {
        RegistryBuilder builder;
        // The result is the number of backends that the library added.
        EXPECT_EQ(builder.add_library(LIBS + "backend_lib_good.so"), 2u);
        Context context(builder.freeze());
        EXPECT_EQ(context.priority_of(context.id_of("LibraryEcho")), 30);  // the library's own priorities
        EXPECT_EQ(context.priority_of(context.id_of("LibraryWide")), 40);
        auto echo = context.create(context.id_of("LibraryEcho"));
        // RTLD_NOLOAD never loads anything and succeeds only if the library is already in the
        // process, so the counter read below belongs to the same copy that the backend runs in.
        void* lib = dlopen((LIBS + "backend_lib_good.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        auto spoken = reinterpret_cast<int (*)()>(dlsym(lib, "backend_lib_good_spoken"));
        ASSERT_NE(spoken, nullptr);
        // Only the difference is checked, as the library's counter may already hold earlier calls.
        int before = spoken();
        echo->speak("from the library");
        EXPECT_EQ(spoken(), before + 1);
        // Gives back just the reference taken by dlopen above.
        dlclose(lib);
        // Bits above 28 in a backend's mask are ignored.
        EXPECT_EQ(context.create(context.id_of("LibraryWide"))->features(), BackendFeatures{.supports_speak = true});
    }
    RegistryBuilder builder;
    // With an override both backends get priority 7 in place of their own 30 and 40.
    EXPECT_EQ(builder.add_library(LIBS + "backend_lib_good.so", 7), 2u);
    Context context(builder.freeze());
    EXPECT_EQ(context.priority_of(context.id_of("LibraryEcho")), 7);
    EXPECT_EQ(context.priority_of(context.id_of("LibraryWide")), 7);
}

TEST(BackendLibraryTest, BadLibrariesAndPathsGiveTheirOwnErrors) {
    RegistryBuilder builder;
    // The three failures stay distinguishable: a file that cannot be loaded, one built for another
    // ABI, and one without the entry point.
    EXPECT_THROW(builder.add_library(LIBS + "no_such_library.so"), VocelLibraryLoadFailedError);
    EXPECT_THROW(builder.add_library(LIBS + "backend_lib_wrong_abi.so"), VocelIncompatibleAbiError);
    EXPECT_THROW(builder.add_library(LIBS + "backend_lib_no_entry.so"), VocelLibraryInvalidError);

    EXPECT_EQ(what_of([&] { builder.add_library(""); }), "Path MUST NOT be empty");
    // The length 8 covers the whole literal with its NUL; without it the path would shrink to
    // "lib" and test something else.
    EXPECT_EQ(what_of([&] { builder.add_library(std::string("lib\0x.so", 8)); }), "Path MUST NOT contain embedded NULLs");
    // The path is checked in the same way when a priority override is given.
    EXPECT_THROW(builder.add_library("", 1), VocelInvalidParamError);
    try {
        // The path is a good one, so only the negative override can be the cause of the refusal.
        builder.add_library(LIBS + "backend_lib_good.so", -1);
        ADD_FAILURE() << "negative override accepted";
    } catch (const InvalidValueError& e) {
        EXPECT_NE(std::string(e.what()).find("non-negative"), std::string::npos);
        // This error is not a VocelError, so code that catches only that type will not see it.
        EXPECT_EQ(dynamic_cast<const VocelError*>(&e), nullptr);
    }
    // None of the failures added anything.
    Context context(builder.freeze());
    // The same builder went through every failure above and can still be frozen, even with nothing
    // in it.
    EXPECT_EQ(context.backends_count(), 0u);
}
