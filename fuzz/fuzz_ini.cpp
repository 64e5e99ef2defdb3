// Any bytes given to the INI reader either parse or raise IniError; a parsed document
// written out reads back to the same document.
#include <cstdint>
#include <string_view>

#include "config/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto document = zentavo::config::IniDocument::parse(text);
        const std::string written = document.serialize();
        const auto again = zentavo::config::IniDocument::parse(written);
        if (again.serialize() != written) __builtin_trap();
    } catch (const zentavo::config::IniError&) {
    }
    return 0;
}
