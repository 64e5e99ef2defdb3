// The playlist reader over arbitrary bytes: decoding, line splitting and parsing never crash, the
// decoded text is valid UTF-8, and what the writer makes of the entries reads back the same.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "gui/core/m3u_format.h"

namespace {
bool always(const std::filesystem::path&) { return true; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zentavo::gui;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = decode_playlist_bytes(bytes);
    if (decode_playlist_bytes(text) != text && text.rfind("\xEF\xBB\xBF", 0) != 0) __builtin_trap();
    const auto entries = parse_playlist_text(text, "/playlists", always);
    const std::string written = serialize_playlist(entries);
    if (parse_playlist_text(decode_playlist_bytes(written), "/playlists", always) != entries) __builtin_trap();
    return 0;
}
