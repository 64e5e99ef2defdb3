#include "audio/sources/url_redaction.h"

#include <vector>

namespace zentavo::audio {

namespace {

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']' || c == '_' || c == '%';
}

/// Where the host that follows an "@" at `at` ends, when what follows looks like "host[:port]"
/// ended by "/", "?", "#" or the end of the text; npos otherwise.
std::size_t host_end_after(std::string_view url, std::size_t at) {
    std::size_t i = at + 1;
    while (i < url.size() && host_char(url[i])) ++i;
    if (i == at + 1) return std::string_view::npos;
    if (i < url.size() && url[i] != '/' && url[i] != '?' && url[i] != '#') return std::string_view::npos;
    return i;
}

}  // namespace

std::string redact_url_userinfo(std::string_view url) {
    const auto scheme_end = url.find("://");
    const std::size_t authority_begin = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    // A password may hold any character, "/", "?", "#" and "@" included, so neither the first "/"
    // nor the query can be taken for the end of the user info: it ends at the last "@" that is
    // followed by something shaped like a host, except that "host/path@name" without any ":" in
    // front is a plain path (a password always follows a ":"). Without a scheme only
    // "user:password@" counts. Hiding a little more than needed is the safe side.
    std::vector<std::size_t> candidates;
    for (std::size_t at = url.find('@', authority_begin); at != std::string_view::npos; at = url.find('@', at + 1))
        if (host_end_after(url, at) != std::string_view::npos) candidates.push_back(at);
    std::size_t chosen = std::string_view::npos;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        const std::string_view before = url.substr(authority_begin, *it - authority_begin);
        const bool has_colon = before.find(':') != std::string_view::npos;
        const bool has_slash = before.find('/') != std::string_view::npos;
        if (has_colon || (!has_slash && scheme_end != std::string_view::npos)) {
            chosen = *it;
            break;
        }
    }
    if (chosen == std::string_view::npos) return std::string(url);
    std::string result(url.substr(0, authority_begin));
    result += "***";
    result += url.substr(chosen);
    return result;
}

}  // namespace zentavo::audio
