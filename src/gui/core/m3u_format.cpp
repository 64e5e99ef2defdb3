/*
 * Converts between M3U text and a list of entries. Reading runs in stages: parse_m3u_file loads
 * the bytes, decode_playlist_bytes makes them UTF-8, split_playlist_lines cuts and trims them, and
 * parse_playlist_text drops comments and resolves paths. Decoding has to come first, because
 * trimming looks for the UTF-8 form of the no-break space and paths are built from UTF-8. Writing
 * goes the other way through serialize_playlist, with the file itself written by the caller. No
 * state is kept between calls.
 */
#include "gui/core/m3u_format.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "utils/atomic_file.h"


namespace zentavo::gui {

namespace fs = std::filesystem;

namespace {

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
        // Only the second byte's range depends on the lead byte; later bytes are plain 80..BF. For
        // E2 82 AC the lead gives extra = 2, 82 lies within 80..BF, AC passes the loop, and i
        // moves on by 3.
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
            // Bytes 80..C1 and F5..FF cannot start a character: they are continuation bytes, leads
            // of overlong forms, or leads beyond U+10FFFF.
            return false;
        }
        // This must precede the reads of s[i + 1] and later bytes. With n = 2, i = 0 and extra = 2
        // the test 2 >= 2 rejects the text before s[2] is touched.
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

// Latin-1 bytes equal their code points, so each byte from 80 up becomes two UTF-8 bytes. E9 gives
// C0 | 3 = C3 and 80 | 29 = A9. No input can fail, which is what makes this usable as the
// fallback.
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

// Each end is stripped in a loop because blanks and no-break spaces may alternate. The no-break
// space goes as a pair of bytes, since removing one alone would leave broken UTF-8. The result is
// a view into the caller's text and must not outlive it.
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
    // Without this check the iterator below would point before the start of a string shorter than
    // the suffix.
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    // The error_code overload makes an unreadable or malformed location count as "not there"
    // instead of throwing and ending the whole import.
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
    // The index runs one past the last character so that a final line without a line break is
    // still emitted.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            // A text that ends in a line break gets no extra empty line: "a\n" gives one line, not
            // two.
            if (i == text.size() && start == i) break;
            lines.emplace_back(trim(text.substr(start, i - start)));
            // CR LF counts as one break. In "a\r\nb" the CR at 1 emits "a", i steps to 2 and start
            // becomes 3, so "b" follows with no empty line between.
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
        // Going through u8string makes the path constructor read the bytes as UTF-8; a plain
        // string would be read in the platform's narrow encoding.
        fs::path path{std::u8string(line.begin(), line.end())};
        if (!path.is_absolute()) path = playlist_dir / path;
        // Dots are resolved on the text alone, without following symbolic links: "../b.mp3" in
        // /m/lists becomes /m/b.mp3. Entries whose file does not exist are dropped without being
        // counted.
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
    // Made absolute first, so that a playlist named by a relative path still yields absolute
    // entries.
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
        // By extended M3U convention -1 stands for an unknown duration.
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
    // The extension is added, never swapped: "mix.M3U8" stays as it is, "mix" becomes "mix.m3u"
    // and "mix.txt" becomes "mix.txt.m3u".
    if (ends_with_nocase(path, ".m3u") || ends_with_nocase(path, ".m3u8")) return path;
    return path + ".m3u";
}

}  // namespace zentavo::gui
