// The INI dialect shared by config.ini and project files: sections and keys in file order,
// keys folded to lower case, section names case-sensitive, values literal text ("%" included),
// whole-line comments only, duplicates are errors; written with " = " and a blank line after
// each section, UTF-8 with "\n" line ends.
// Threads: plain value type, no sharing.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/plain_text.h"

namespace zentavo::config {

/// A text that breaks the dialect. The message names the line number, never the line's text
/// (a settings line can hold a password).
class IniError : public std::runtime_error {
public:
    IniError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

class IniDocument {
public:
    static constexpr std::string_view DEFAULT_SECTION = "DEFAULT";

    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;

        const std::string* find(std::string_view key) const;
    };

    /// Reads the text in time linear in its length; throws IniError on the first fault.
    static IniDocument parse(std::string_view text);
    /// The file's text in the dialect's layout.
    std::string serialize() const;

    bool has_section(std::string_view name) const;
    /// Section names in order, "DEFAULT" left out.
    std::vector<std::string> section_names() const;
    /// Adds an empty section at the end when it does not exist yet.
    Section& add_section(std::string_view name);
    void remove_section(std::string_view name);
    const Section* find_section(std::string_view name) const;

    /// The value of a key (case-insensitive) in an existing section, else inherited from
    /// "DEFAULT"; empty when the section or the key is missing.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    /// Keys of one section with the inherited defaults; empty when the section is missing.
    std::vector<std::pair<std::string, std::string>> items(std::string_view section) const;
    /// Stores a value (key folded to lower case), creating the section when needed.
    /// An existing key keeps its place; a new one goes last.
    void set(std::string_view section, std::string_view key, std::string_view value);
    bool remove(std::string_view section, std::string_view key);

    const std::vector<Section>& sections() const { return sections_; }

private:
    Section* find_section_mut(std::string_view name);
    void reindex();

    std::vector<Section> sections_;  // "DEFAULT" is kept here too and written first
    std::unordered_map<std::string, std::size_t> section_index_;  // name -> position in sections_
};

/// Lower-cases ASCII letters (keys are compared this way).
std::string fold_key(std::string_view key);

/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
using utils::is_valid_utf8;

}  // namespace zentavo::config
