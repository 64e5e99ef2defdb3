/*
 * Composes the message in the base class, which is initialised before key and value are moved into
 * the members.
 */
#include "config/settings_error.h"

namespace zentavo::config {

SettingsError::SettingsError(std::string key, std::string value, std::string_view what)
    : std::invalid_argument(key + " is not " + std::string(what) + ": '" + value + "'"),
      key_(std::move(key)),
      value_(std::move(value)) {}

}  // namespace zentavo::config
