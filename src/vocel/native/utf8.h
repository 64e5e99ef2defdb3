// UTF-8 checks for texts that enter the core.
#pragma once

namespace vocel::native {

/// True when the NUL-terminated text is well-formed UTF-8 (no overlong forms, surrogates or
/// values past U+10FFFF).
bool valid_utf8(const char* text) noexcept;

}  // namespace vocel::native
