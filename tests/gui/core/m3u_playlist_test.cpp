// Playlists without a display: the reader's edge cases as one table over a real folder, the
// writer byte for byte, and import/export over a session on the null device.
#include "gui/core/m3u_playlist.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "support/mixer_fixtures.h"
#include "config/config_manager.h"
#include "session/session.h"
#include "support/files.h"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {
using zentavo::test::slurp;
using zentavo::test::spit;

// The initializer runs before main, so the environment is registered before googletest starts any
// test; googletest then owns and deletes the object.
const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

// Works on a real temporary folder because the reader drops local entries that do not exist there
// or are folders.
class PlaylistReader : public testing::Test {
protected:
    void SetUp() override {
        dir = test::make_temp_dir("m3u");
        fs::create_directories(dir / "music" / "folder");
        spit(dir / "music" / "a.mp3", "x");
        spit(dir / "music" / "caf\xC3\xA9.wav", "x");  // "café.wav"
    }
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Overwrites the same list.m3u on each call, next to the music folder, so an entry such as
    // music/a.mp3 resolves against the playlist's own folder. The error check is an EXPECT because
    // googletest's ASSERT macros cannot be used in a function that returns a value.
    std::vector<std::string> read(const std::string& bytes) {
        spit(dir / "list.m3u", bytes);
        const auto result = gui::parse_m3u_file(dir / "list.m3u");
        EXPECT_TRUE(result.error.empty()) << result.error;
        return result.entries;
    }
    fs::path dir;
};

TEST_F(PlaylistReader, EdgeCases) {
    const std::string a = (dir / "music" / "a.mp3").string();
    const std::string cafe = (dir / "music" / "caf\xC3\xA9.wav").string();
    const std::string url = "https://radio.example/live";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> entries;
    };
    // Each row gives the raw playlist bytes and the exact entries expected, in order. Local files
    // come back as full paths under the temporary folder, and URLs come back unchanged without any
    // check that they exist.
    const std::vector<Case> cases{
        {"extended lines, relative, missing and URL",
         "#EXTM3U\n#EXTINF:123,A\nmusic/a.mp3\n#EXTINF:-1,Gone\nmusic/gone.mp3\n" + url + "\n", {a, url}},
        {"CR LF and CR line ends, blanks and NBSP trimmed", "  music/a.mp3 \r\n\r\xC2\xA0" + url + "\t\r", {a, url}},
        {"absolute path, '..' normalised, repeats kept", a + "\nmusic/../music/a.mp3\n" + a + "\n", {a, a, a}},
        {"UTF-8 name", "music/caf\xC3\xA9.wav\n", {cafe}},
        {"the same name in Latin-1", "music/caf\xE9.wav\n", {cafe}},
        // The UTF-8 line, read as Latin-1 with the rest, names a file that is not there.
        {"one bad byte turns the whole file Latin-1", "music/caf\xC3\xA9.wav\nmusic/caf\xE9.wav\n", {cafe}},
        {"byte-order mark before the first entry", "\xEF\xBB\xBFmusic/a.mp3\n", {a}},
        {"file:// is a relative path that is not there", "file://" + a + "\n", {}},
        {"a folder is not an entry", "music/folder\n", {}},
        {"URL scheme compared with its case", "HTTP://radio.example/x\n", {}},
        {"an empty file", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.bytes), c.entries) << c.what;

    // An overlong "/" and a surrogate are not UTF-8: both files are read as Latin-1.
    EXPECT_EQ(gui::decode_playlist_bytes("\xC0\xAF"), "\xC3\x80\xC2\xAF");
    // These bytes would encode U+D800. Read as Latin-1, each byte becomes its own two-byte
    // character: ED gives C3 AD, A0 gives C2 A0 and 80 gives C2 80.
    EXPECT_EQ(gui::decode_playlist_bytes("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");
    // This would be U+110000, one past the last Unicode code point, so the four bytes are also
    // read as Latin-1 and grow to two bytes each: 4 * 2 = 8.
    EXPECT_EQ(gui::decode_playlist_bytes("\xF4\x90\x80\x80").size(), 8u);

    // A playlist that is there but cannot be read says why.
    const auto folder = gui::parse_m3u_file(dir / "music");
    EXPECT_FALSE(folder.error.empty());
}

TEST(PlaylistWriter, ExtendedTextByteForByteAndTheExtensionRule) {
    // Starts at -1, a value no count can have, so the later check proves that the writer set it.
    int skipped = -1;
    // A file is labelled with its file name and a URL with its whole text. The last entry contains
    // line breaks, which would turn one path into several playlist lines, so it is left out
    // entirely and counted as skipped.
    EXPECT_EQ(gui::serialize_playlist({"/music/one.wav", "/music/Two Words.mp3", "http://radio.example/live",
                                       "/music/evil\n#EXTINF:-1,x\nhttp://bad/"},
                                      "\n", &skipped),
              "#EXTM3U\n#EXTINF:-1,one.wav\n/music/one.wav\n#EXTINF:-1,Two Words.mp3\n/music/Two Words.mp3\n"
              "#EXTINF:-1,http://radio.example/live\nhttp://radio.example/live\n");
    EXPECT_EQ(skipped, 1);
    // An extension already accepted is kept with its case, while a foreign one is not replaced:
    // set.pls becomes set.pls.m3u.
    for (const auto& [chosen, written] : std::vector<std::pair<std::string, std::string>>{
             {"set", "set.m3u"}, {"set.M3U8", "set.M3U8"}, {"set.m3u", "set.m3u"}, {"set.pls", "set.pls.m3u"}})
        EXPECT_EQ(gui::with_playlist_extension(chosen), written);
}

// Stands in for all the window ports the service needs. Dialog answers are taken from the queues
// in order, and front() on an empty deque is undefined, so a test must queue an answer before each
// import or export.
struct FakeWindow : gui::PlaylistDialogsPort, gui::PlaylistFramePort, gui::StatusPort {
    std::deque<std::optional<std::string>> imports, exports;
    std::vector<std::string> infos, errors, status;
    int modified = 0, tracked = 0;
    std::optional<std::string> choose_playlist_to_import() override {
        auto p = imports.front();
        imports.pop_front();
        return p;
    }
    std::optional<std::string> choose_playlist_to_export() override {
        auto p = exports.front();
        exports.pop_front();
        return p;
    }
    void show_information(const std::string& m, const std::string&) override { infos.push_back(m); }
    void show_playlist_error(const std::string& m) override { errors.push_back(m); }
    void track_effect_changes(const gui::DeckControls&) override { ++tracked; }
    void mark_project_modified() override { ++modified; }
    void set_status_text(const std::string& t, int field) override {
        if (field == 0) status.push_back(t);
    }
    void announce(const std::string& t) override { announced.push_back(t); }
    std::vector<std::string> announced;
};

TEST(PlaylistCommands, ImportFillsFreeDecksThenAppendsAndExportWritesThem) {
    const fs::path dir = test::make_temp_dir("m3uimport");
    spit(dir / "config.ini", "[Audio]\noutput_device = null\n");
    ASSERT_TRUE(test::make_wav(dir / "one.wav", {"0.1", "sine", "440"}));
    session::SessionOptions o;
    o.config_path = dir / "config.ini";
    session::Session session(std::move(o));
    FakeWindow window;
    gui::M3UPlaylistService service(session, window, window, window);
    auto& mixer = session.mixer();
    ASSERT_EQ(mixer.num_decks(), 10);
    // Occupies two of the ten decks, leaving eight free for the import below.
    ASSERT_TRUE(mixer.get_deck(0)->load_file((dir / "one.wav").string()));
    ASSERT_TRUE(mixer.get_deck(1)->load_file((dir / "one.wav").string()));

    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < 12; ++i) playlist += "one.wav\n";
    spit(dir / "twelve.m3u", playlist);
    window.imports = {(dir / "twelve.m3u").string()};
    service.import_m3u();
    EXPECT_EQ(window.status.back(), "Imported 12 entries.");
    // Twelve entries fill the eight free decks, and the other four each append one: 10 + 4 = 14.
    ASSERT_EQ(mixer.num_decks(), 14);
    EXPECT_EQ(mixer.get_deck(13)->name(), "Deck 14");
    // Only the four appended decks are tracked, while the project is marked modified once for the
    // whole import, not per entry.
    EXPECT_EQ(window.tracked, 4);
    EXPECT_EQ(window.modified, 1);

    // Nothing usable: the information box and nothing changes.
    spit(dir / "none.m3u", "#EXTM3U\nmissing.wav\n");
    window.imports = {(dir / "none.m3u").string()};
    service.import_m3u();
    EXPECT_EQ(window.infos.back(), "No valid entries found in playlist.");
    EXPECT_EQ(mixer.num_decks(), 14);

    window.exports = {(dir / "out").string()};
    service.export_m3u();
    EXPECT_EQ(window.status.back(), "Exported 14 entries to out.m3u");
    const std::string text = slurp(dir / "out.m3u");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("#EXTM3U\n#EXTINF:-1,one.wav\n" + (dir / "one.wav").string() + "\n", 0), 0u);

    // All 14 decks are taken by now, so only 128 - 14 = 114 of the 200 entries fit and 86 are left
    // over.
    std::string many = "#EXTM3U\n";
    for (int i = 0; i < 200; ++i) many += "one.wav\n";
    spit(dir / "many.m3u", many);
    window.imports = {(dir / "many.m3u").string()};
    service.import_m3u();
    // The deck limit holds for imports: the entries beyond it are told as not added (status and
    // speech), not as load errors.
    EXPECT_EQ(mixer.num_decks(), 128);
    // Comparing the whole list also shows that none of the earlier commands announced anything.
    EXPECT_EQ(window.announced,
              (std::vector<std::string>{"Imported 114 entries. 86 entries not added: a project holds at most 128 decks"}));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
