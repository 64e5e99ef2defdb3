/*
 * Exercises the decisions made at startup: what the command line means, which language names are
 * looked up, and whether a project path is acceptable. The argument and language tests compare
 * returned values alone, while the path test builds real files in a temporary folder because its
 * checks depend on what is on disk. Messages are mostly compared as whole strings, so a wording
 * change fails here.
 */
#include "gui/core/startup_rules.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "gui/core/command_line.h"

using namespace zentavo::gui;
namespace fs = std::filesystem;

TEST(AppCommandLine, OneOptionalProjectHelpAndRejections) {
    struct Case {
        std::vector<std::string> args;
        // Status 0 covers both a normal run and a help request, so the runs flag is needed to tell
        // them apart; 2 marks rejected arguments.
        int status;
        std::optional<std::string> project;
        bool runs;
    };
    const Case cases[] = {
        {{}, 0, std::nullopt, true},
        {{"show.ztvo"}, 0, "show.ztvo", true},
        {{"--help"}, 0, std::nullopt, false},
        {{"-h"}, 0, std::nullopt, false},
        {{"a", "b"}, 2, std::nullopt, false},
        {{"--bogus"}, 2, std::nullopt, false},
        {{"-x", "show.ztvo"}, 2, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const AppParseOutcome outcome = parse_arguments(c.args);
        // Labels failures with the row's first argument; the empty row needs its own text because
        // front() on an empty vector is undefined.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        EXPECT_EQ(outcome.exit_status, c.status);
        EXPECT_EQ(outcome.arguments.has_value(), c.runs);
        if (c.runs) {
            EXPECT_EQ(outcome.arguments->project, c.project);
        }
        if (c.status == 2) {
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means the error text begins with the usage line.
            EXPECT_EQ(outcome.err_text.rfind(usage_line() + "\n", 0), 0u) << outcome.err_text;
        }
    }
    const std::string help = parse_arguments({"--help"}).out_text;
    EXPECT_NE(help.find(APP_DESCRIPTION), std::string::npos);
    EXPECT_NE(help.find(PROJECT_ARGUMENT_HELP), std::string::npos);
}

TEST(StartupLanguage, SystemRegionAndDashForms) {
    const LanguageChoice system = choose_languages("system");
    EXPECT_TRUE(system.system_default);
    EXPECT_FALSE(system.catalogue_language);

    const LanguageChoice region = choose_languages("de_AT");
    EXPECT_FALSE(region.system_default);
    // The toolkit keeps the region while the catalogue name is cut at the underscore, so de_AT
    // gives de_AT and de.
    EXPECT_EQ(region.toolkit_lookup_name, "de_AT");
    EXPECT_EQ(region.catalogue_language, "de");

    const LanguageChoice dashed = choose_languages("de-DE");
    EXPECT_EQ(dashed.toolkit_lookup_name, "de_DE");
    EXPECT_EQ(dashed.catalogue_language, "de-DE");  // a dash does not split the catalogue name

    EXPECT_EQ(choose_languages("fr").catalogue_language, "fr");
}

TEST(StartupProject, ExtensionAndPathChecks) {
    EXPECT_EQ(project_extension("/a/show.ZTVO"), ".ZTVO");
    EXPECT_EQ(project_extension("/a/.ztvo"), "");
    EXPECT_EQ(project_extension("/a/noext"), "");
    EXPECT_EQ(project_extension("/a.b/noext"), "");
    EXPECT_EQ(project_extension("x.tar.gz"), ".gz");

    const fs::path dir = fs::temp_directory_path() / ("zentavo-startup-" + std::to_string(::getpid()));
    // Creating the nested folder also creates its parent, which the files below need.
    fs::create_directories(dir / "folder.ztvo");
    // The unnamed stream closes at the end of the statement, so the file is complete before any
    // check reads it.
    std::ofstream(dir / "Show.ZTVO") << "[Mixer]\n";
    std::ofstream(dir / ".ztvo") << "";
    std::ofstream(dir / "show.txt") << "";

    // Command-line checks: existence (a folder passes), then the extension in any letter case.
    EXPECT_EQ(project_path_error((dir / "gone.ztvo").string()),
              "Project file not found: " + (dir / "gone.ztvo").string());
    EXPECT_EQ(project_path_error((dir / "show.txt").string()), "Invalid project file format: .txt\nExpected .ztvo file.");
    // The file exists, so the check gets as far as the extension, which is empty for a name that
    // is only a leading dot.
    EXPECT_EQ(project_path_error((dir / ".ztvo").string()), "Invalid project file format: \nExpected .ztvo file.");
    EXPECT_FALSE(project_path_error((dir / "Show.ZTVO").string()));
    EXPECT_FALSE(project_path_error((dir / "folder.ztvo").string()));
    EXPECT_EQ(project_open_failure("Failed to load project: bad"), "Failed to open project: Failed to load project: bad");

    // The remembered project must be a regular file with the extension.
    EXPECT_TRUE(remembered_project_usable((dir / "Show.ZTVO").string()));
    // The same folder passes the command-line check above, so the two rules must not be merged.
    EXPECT_FALSE(remembered_project_usable((dir / "folder.ztvo").string()));
    EXPECT_FALSE(remembered_project_usable((dir / ".ztvo").string()));
    EXPECT_FALSE(remembered_project_usable((dir / "gone.ztvo").string()));
    EXPECT_FALSE(remembered_project_usable(""));
    fs::remove_all(dir);
}
