#include "audio/sources/url_redaction.h"

namespace zentavo::audio {

std::string redact_url_userinfo(std::string_view url) {
    const auto scheme_end = url.find("://");
    const std::size_t authority_begin = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t authority_end = url.find_first_of("/?#", authority_begin);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    const std::string_view authority = url.substr(authority_begin, authority_end - authority_begin);
    const auto at = authority.rfind('@');
    // Without a scheme, only a text that clearly has "user@host" form is touched.
    if (at == std::string_view::npos) return std::string(url);
    std::string result(url.substr(0, authority_begin));
    result += "***";
    result += url.substr(authority_begin + at);
    return result;
}

}  // namespace zentavo::audio
