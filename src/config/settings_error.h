// The one refusal at the record boundary: a value of a record (a project section or an object's
// saved state) that is not of the kind its key needs. Its text is
// "<key> is not <what>: '<value as written>'"; the key and the value are kept so that a caller can
// word its own message.
// Threads: plain value type.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zentavo::config {

class SettingsError : public std::invalid_argument {
public:
    SettingsError(std::string key, std::string value, std::string_view what);

    const std::string& key() const noexcept { return key_; }
    /// The value as a project file writes it.
    const std::string& value() const noexcept { return value_; }

private:
    std::string key_;
    std::string value_;
};

}  // namespace zentavo::config
