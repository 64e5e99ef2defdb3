#include "gui/core/m3u_playlist.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "config/config_manager.h"
#include "config/constants.h"
#include "gui/core/text_format.h"
#include "session/session.h"
#include "utils/atomic_file.h"
#include "utils/i18n.h"
#include "utils/logger.h"

namespace zentavo::gui {

namespace fs = std::filesystem;

namespace {

utils::Logger& log() { return utils::get_logger("playlist"); }

bool is_url(std::string_view line) { return line.rfind("http://", 0) == 0 || line.rfind("https://", 0) == 0; }

/// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(extra) >= n) return false;  // cut short
        const auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < lo || second > hi) return false;
        for (int k = 2; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if (b < 0x80 || b > 0xBF) return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

constexpr std::string_view NBSP = "\xC2\xA0";

std::string_view trim(std::string_view s) {
    for (;;) {
        if (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
            s.remove_prefix(1);
        } else if (s.substr(0, 2) == NBSP) {
            s.remove_prefix(2);
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
            s.remove_suffix(1);
        } else if (s.size() >= 2 && s.substr(s.size() - 2) == NBSP) {
            s.remove_suffix(2);
        } else {
            break;
        }
    }
    return s;
}

bool ends_with_nocase(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

// --- reader --------------------------------------------------------------------------------------

std::string decode_playlist_bytes(std::string_view bytes) {
    std::string text = valid_utf8(bytes) ? std::string(bytes) : latin1_to_utf8(bytes);
    // A byte-order mark would otherwise become part of the first line and lose its entry.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

std::vector<std::string> split_playlist_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            if (i == text.size() && start == i) break;
            lines.emplace_back(trim(text.substr(start, i - start)));
            if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    return lines;
}

std::vector<std::string> parse_playlist_text(std::string_view text, const fs::path& playlist_dir,
                                             const std::function<bool(const fs::path&)>& exists) {
    std::vector<std::string> entries;
    for (const auto& line : split_playlist_lines(text)) {
        if (line.empty() || line.front() == '#') continue;
        if (is_url(line)) {
            entries.push_back(line);
            continue;
        }
        fs::path path{std::u8string(line.begin(), line.end())};
        if (!path.is_absolute()) path = playlist_dir / path;
        path = path.lexically_normal().make_preferred();
        if (exists(path)) entries.push_back(path.string());
    }
    return entries;
}

PlaylistReadResult parse_m3u_file(const fs::path& m3u_path) {
    PlaylistReadResult result;
    std::string bytes;
    if (!utils::read_file(m3u_path, bytes, &result.error)) return result;
    std::error_code ec;
    fs::path dir = fs::absolute(m3u_path, ec).parent_path();
    result.entries = parse_playlist_text(decode_playlist_bytes(bytes), dir, regular_file_at);
    return result;
}

// --- writer --------------------------------------------------------------------------------------

std::string playlist_display_name(const std::string& entry) {
    return is_url(entry) ? entry : fs::path(entry).filename().string();
}

std::string serialize_playlist(const std::vector<std::string>& entries, std::string_view line_end, int* skipped) {
    std::string text = "#EXTM3U";
    text += line_end;
    int left_out = 0;
    for (const auto& entry : entries) {
        if (entry.find_first_of("\r\n") != std::string::npos) {
            ++left_out;
            continue;
        }
        text += "#EXTINF:-1,";
        text += playlist_display_name(entry);
        text += line_end;
        text += entry;
        text += line_end;
    }
    if (skipped) *skipped = left_out;
    return text;
}

std::string with_playlist_extension(const std::string& path) {
    if (ends_with_nocase(path, ".m3u") || ends_with_nocase(path, ".m3u8")) return path;
    return path + ".m3u";
}

// --- commands ------------------------------------------------------------------------------------

M3UPlaylistService::M3UPlaylistService(session::Session& session, PlaylistDialogsPort& dialogs,
                                       PlaylistFramePort& frame, StatusPort& status)
    : session_(session), dialogs_(dialogs), frame_(frame), status_(status) {}

std::shared_ptr<audio::Deck> M3UPlaylistService::_find_next_free_deck() const {
    for (const auto& deck : session_.mixer().deck_snapshot()) {
        const auto path = deck->file_path();
        if ((!path || path->empty()) && !deck->is_soundcard_input()) return deck;
    }
    return nullptr;
}

void M3UPlaylistService::import_m3u() {
    const auto path = dialogs_.choose_playlist_to_import();
    if (!path) return;
    const PlaylistReadResult read = parse_m3u_file(*path);
    if (!read.error.empty()) {
        dialogs_.show_playlist_error(format_text(utils::_("Failed to read playlist file: {}"), read.error));
        return;
    }
    if (read.entries.empty()) {
        dialogs_.show_information(utils::_("No valid entries found in playlist."), utils::_("Import M3U"));
        return;
    }
    import_entries(read.entries);
}

int M3UPlaylistService::import_entries(const std::vector<std::string>& entries) {
    auto& mixer = session_.mixer();
    int loaded = 0;
    int skipped = 0;
    for (const auto& entry : entries) {
        std::shared_ptr<audio::Deck> target = _find_next_free_deck();
        bool created = false;
        if (!target) {
            // The deck limit holds for playlists too: entries beyond it are not loaded.
            if (mixer.num_decks() >= config::VALID_DECK_RANGE.max) {
                ++skipped;
                continue;
            }
            target = mixer.create_deck();
            if (!target) {
                ++skipped;
                continue;
            }
            created = true;
            frame_.track_effect_changes(*target);
        }
        if (target->load_file(entry)) {
            if (!is_url(entry)) frame_.preload_deck_audio(target);
            session_.config().add_recent_file(entry);
            ++loaded;
        } else {
            if (created) mixer.remove_deck(target->deck_id());
            ++skipped;
        }
    }
    frame_.update_recent_files_menu();
    frame_.update_deck_listbox();
    if (loaded > 0) frame_.mark_project_modified();
    if (skipped > 0) {
        status_.set_status_text(
            format_text(utils::_("Imported {} entries. {} entries skipped due to load errors."), loaded, skipped), 0);
    } else {
        status_.set_status_text(format_text(utils::_("Imported {} entries."), loaded), 0);
    }
    return loaded;
}

void M3UPlaylistService::export_m3u() {
    std::vector<std::string> entries;
    for (const auto& deck : session_.mixer().deck_snapshot()) {
        if (deck->is_soundcard_input()) continue;
        const auto path = deck->file_path();
        if (path && !path->empty()) entries.push_back(*path);
    }
    if (entries.empty()) {
        dialogs_.show_information(utils::_("No files loaded in any deck. Nothing to export."), utils::_("Export M3U"));
        return;
    }
    const auto chosen = dialogs_.choose_playlist_to_export();
    if (!chosen) return;
    const std::string path = with_playlist_extension(*chosen);
    int left_out = 0;
    const std::string text = serialize_playlist(entries, "\n", &left_out);
    std::string error;
    if (!utils::atomic_write_file(path, text, 0644, &error)) {
        log().error("Failed to write playlist file: {}", error);
        dialogs_.show_playlist_error(format_text(utils::_("Failed to write playlist file: {}"), error));
        return;
    }
    const int written = static_cast<int>(entries.size()) - left_out;
    status_.set_status_text(
        format_text(utils::_("Exported {} entries to {}"), written, fs::path(path).filename().string()), 0);
    if (left_out > 0) log().warning("{} playlist entries with line breaks in their names were left out", left_out);
}

}  // namespace zentavo::gui
