// A compiled gettext message catalogue (.mo), read with every offset and length checked
// against the file size, in either byte order.
// Threads: immutable after loading; safe to read from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo::utils {

/// A file that is not a well-formed catalogue.
class MoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MoCatalog {
public:
    MoCatalog() = default;

    /// Reads catalogue bytes; throws MoError when the file is damaged.
    static MoCatalog parse(std::string_view bytes);
    /// Reads a catalogue file; throws MoError when it cannot be read or is damaged.
    static MoCatalog load(const std::filesystem::path& path);

    /// The translation of a message, or empty when the catalogue lacks it.
    std::optional<std::string> find(std::string_view message) const;
    /// The plural form for n (the catalogue's Plural-Forms rule, else n != 1), or empty.
    std::optional<std::string> find_plural(std::string_view singular, unsigned long n) const;

    std::size_t size() const { return messages_.size() + plurals_.size(); }
    /// Header field such as "Plural-Forms", empty when absent.
    std::optional<std::string> header(std::string_view name) const;

private:
    std::map<std::string, std::string, std::less<>> messages_;
    std::map<std::string, std::vector<std::string>, std::less<>> plurals_;
    std::string header_;
    std::string plural_rule_;  // the C expression after "plural="
    unsigned long plural_count_ = 2;
};

/// Evaluates a gettext plural expression ("n != 1", "(n > 1)", "n%10==1 && n%100!=11 ? 0 : 1").
/// Empty when the expression is malformed.
std::optional<unsigned long> evaluate_plural_rule(std::string_view expression, unsigned long n);

}  // namespace zentavo::utils
