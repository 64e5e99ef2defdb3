/*
 * Walks the text once, decoding each multi-byte sequence to its code point so that the value can
 * be checked as well as the bytes.
 */
#include "utf8.h"

#include <cstdint>

namespace vocel::native {

bool valid_utf8(const char* text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        int extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // C0 and C1 are left out because they could only start overlong two-byte forms.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1Fu; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0Fu; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07u; }
        else return false;
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;  // also stops at the terminating NUL
            cp = (cp << 6) | (*p & 0x3Fu);
        }
        // E0 80 AF decodes to 2F, below 800, so it is refused as overlong.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
    }
    return true;
}

}  // namespace vocel::native
