// The log bridge: native records reach the binding's loggers by source and level.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "log_records.h"
#include "test_env.h"
#include "vocel/binding.h"
#include "vocel/native_api.h"

using namespace vocel;

namespace {

using Records = vocel_test::LogRecords;

int foreign_calls = 0;
// Serves as a recognisable handler that is not the binding's own: the install test puts it in the
// core first, then compares function pointers with it to tell whether the bridge is in or out.
void foreign_handler(void*, VocelLogLevel, const char*, const char*) { ++foreign_calls; }

/// The handler the core holds right now (swapped out and straight back in).
VocelLogHandler current_native_handler() {
    // The setter returns the handler it replaces, so an empty one goes in just long enough to
    // learn the current one. The second call must hand back both fn and userdata, or the core
    // would stay with the null handler.
    const auto& api = detail::native();
    VocelLogHandler current = api.vocel_set_log_handler(VocelLogHandler{nullptr, nullptr});
    api.vocel_set_log_handler(current);
    return current;
}

}  // namespace

TEST(LogBridgeTest, RecordsGoToTheSourcesLoggerAtTheTranslatedSeverity) {
    Records records;
    install_logging();
    VocelLogHandler bridge = current_native_handler();
    ASSERT_NE(bridge.fn, nullptr);
    // The bridge carries no state of its own through userdata, which is why the direct calls below
    // can pass nullptr as their first argument.
    EXPECT_EQ(bridge.userdata, nullptr);

    // The first three fields are fed to the bridge; the last three are what the logger must then
    // show.
    struct Case {
        VocelLogLevel level;
        const char* source;
        const char* message;
        std::string logger;
        int severity;
        std::string text;
    };
    // Levels map to 5, 10, 20, 30 and 40; NONE and the unknown 77 both land on 20. A null source
    // counts as "vocel", giving "vocel.vocel", and a null message becomes empty text. Bytes that
    // are not valid UTF-8, a stray FF or a cut-off C3, each turn into U+FFFD (EF BF BD).
    const Case cases[] = {
        {VOCEL_LOG_LEVEL_TRACE, "speechd", "t", "vocel.speechd", 5, "t"},
        {VOCEL_LOG_LEVEL_DEBUG, "speechd", "d", "vocel.speechd", 10, "d"},
        {VOCEL_LOG_LEVEL_INFO, "espeak", "i", "vocel.espeak", 20, "i"},
        {VOCEL_LOG_LEVEL_WARN, "registry", "w", "vocel.registry", 30, "w"},
        {VOCEL_LOG_LEVEL_ERROR, "registry", "e", "vocel.registry", 40, "e"},
        {VOCEL_LOG_LEVEL_NONE, "registry", "n", "vocel.registry", 20, "n"},
        {77, "registry", "odd", "vocel.registry", 20, "odd"},
        {VOCEL_LOG_LEVEL_INFO, nullptr, "no source", "vocel.vocel", 20, "no source"},
        {VOCEL_LOG_LEVEL_INFO, "src", nullptr, "vocel.src", 20, ""},
        {VOCEL_LOG_LEVEL_INFO, "bad\xFF", "m\xC3", "vocel.bad\xEF\xBF\xBD", 20, "m\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) bridge.fn(nullptr, c.level, c.source, c.message);
    auto got = records.take();
    // Has to be an ASSERT: the loop indexes cases by position in got, so a surplus record would
    // read past the array.
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].logger, cases[i].logger) << i;
        EXPECT_EQ(got[i].severity, cases[i].severity) << i;
        EXPECT_EQ(got[i].message, cases[i].text) << i;
    }

    // A real record of the core: a backend library that cannot be loaded is logged as a warning.
    {
        RegistryBuilder builder;
        EXPECT_THROW(builder.add_library("/nonexistent/backend.so"), VocelLibraryLoadFailedError);
    }
    // Searches instead of counting, because loading may log other records too. The earlier take()
    // emptied the list, so nothing from the table can match here.
    bool seen = false;
    for (const auto& r : records.take())
        seen |= r.logger == "vocel.registry" && r.severity == severity::WARNING &&
                r.message.find("cannot load backend library") != std::string::npos;
    EXPECT_TRUE(seen);
    // The next test starts by expecting that no bridge is installed.
    uninstall_logging();
}

TEST(LogBridgeTest, InstallAndUninstallRestoreThePreviousHandler) {
    const auto& api = detail::native();
    // Kept until the last line, so that the core ends this test with the handler it had before.
    VocelLogHandler original = api.vocel_set_log_handler(VocelLogHandler{foreign_handler, nullptr});
    uninstall_logging();  // not installed: nothing happens
    EXPECT_EQ(current_native_handler().fn, foreign_handler);

    // The argument replaces "vocel" as the prefix of the logger names.
    install_logging("studio");
    VocelLogHandler bridge = current_native_handler();
    install_logging("other");  // already installed: nothing happens
    // Equal function pointers cannot show which name is in force; the "studio.registry" check
    // below does, as the second install would have made it "other.registry".
    EXPECT_EQ(current_native_handler().fn, bridge.fn);
    {
        Records records;
        bridge.fn(nullptr, VOCEL_LOG_LEVEL_WARN, "registry", "named");
        auto got = records.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].logger, "studio.registry");
    }
    uninstall_logging();
    EXPECT_EQ(current_native_handler().fn, foreign_handler);
    // A repeated uninstall must leave the foreign handler in place.
    uninstall_logging();
    EXPECT_EQ(current_native_handler().fn, foreign_handler);
    api.vocel_set_log_handler(original);
}

TEST(LogBridgeTest, SetLogLevelReturnsWhatTheCoreGivesBack) {
    // Each call returns the level set before it, so the chain reads before, ERROR, TRACE and ends
    // with the starting level restored.
    LogLevel before = set_log_level(LogLevel::ERROR);
    EXPECT_EQ(set_log_level(LogLevel::TRACE), LogLevel::ERROR);
    EXPECT_EQ(set_log_level(before), LogLevel::TRACE);
    EXPECT_EQ(severity_of(VOCEL_LOG_LEVEL_TRACE), 5);
}
