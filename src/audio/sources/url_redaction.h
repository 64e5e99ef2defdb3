// Hides the user info ("user:password@") of a URL before it is logged or shown.
// Threads: pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zentavo::audio {

/// The URL with any user info replaced by "***": "http://u:p@host/x" -> "http://***@host/x".
/// A text without user info is returned unchanged.
std::string redact_url_userinfo(std::string_view url);

}  // namespace zentavo::audio
