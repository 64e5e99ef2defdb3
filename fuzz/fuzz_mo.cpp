// Any bytes given to the catalogue reader either load or raise MoError; lookups never read out of bounds.
#include <cstdint>
#include <string_view>

#include "utils/mo_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto catalog = zentavo::utils::MoCatalog::parse(bytes);
        (void)catalog.find("Play");
        (void)catalog.find("");
        (void)catalog.find_plural("deck", 3);
    } catch (const zentavo::utils::MoError&) {
    }
    // The plural rule of a catalogue header is outside input too.
    (void)zentavo::utils::evaluate_plural_rule(bytes, 7);
    return 0;
}
