/*
 * Reads INI text into sections of key and value pairs, edits them and writes them back. Parsing
 * goes line by line and keeps pointers to the open section, its key set and the value that a
 * continuation line may extend. The section vector holds the order and an index maps names to
 * positions, so adding or removing a section must update both. Lookups by section and key fold the
 * key first, and reading falls back to "DEFAULT".
 */
#include "config/ini_document.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_set>

namespace zentavo::config {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text; a text of blanks only gives an empty view.
std::string_view trim(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && is_blank(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && is_blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Counts characters, so a tab weighs the same as one space.
std::size_t indent_of(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && is_blank(line[n])) ++n;
    return n;
}

/// Splits at "\n", "\r\n" or a lone "\r".
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`. A final line break adds no empty line: "a\r\nb\n" gives "a" and
    // "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            // Without this skip a "\r\n" would count as two breaks, which would shift line numbers
            // and put blank lines into values.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string strip_trailing(std::string text) {
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\n')) text.pop_back();
    return text;
}

}  // namespace

std::string fold_key(std::string_view key) { return utils::lower(key); }

// Compares exactly, so the caller passes a key that is already folded. The pointer holds only
// until the entries change.
const std::string* IniDocument::Section::find(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

IniDocument IniDocument::parse(std::string_view text) {
    if (!is_valid_utf8(text)) throw IniError(0, "the file is not valid UTF-8 text");
    // A byte order mark left in place would hide the "[" of a header on the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    IniDocument doc;
    // The keys of each section read so far, so that a repeated key is found in constant time.
    // A key already in lower case is viewed in the text itself; folded copies live in `folded`.
    std::unordered_map<std::string, std::unordered_set<std::string_view>> keys_of;
    // A deque leaves its strings in place when it grows, so the views held in the key sets stay
    // valid; a vector would move them.
    std::deque<std::string> folded;
    Section* section = nullptr;
    std::unordered_set<std::string_view>* section_keys = nullptr;
    // Points into the section's entries, which may move when a key is added. It is therefore
    // cleared before each new header or key and set again after the insertion.
    std::string* value = nullptr;     // value of the key being read, for continuation lines
    std::size_t key_indent = 0;
    std::size_t pending_blank = 0;    // blank lines seen inside the current value

    int line_no = 0;
    for (std::string_view raw : split_lines(text)) {
        ++line_no;
        const std::string_view line = trim(raw);
        // Comes before the continuation test, so an indented comment inside a value is dropped
        // without ending that value. Comments are not stored, so serialize cannot write them back.
        if (!line.empty() && (line.front() == '#' || line.front() == ';')) continue;
        if (line.empty()) {
            // Blank lines are only counted here; they join the value if a continuation follows and
            // are forgotten otherwise.
            if (value) ++pending_blank;
            continue;
        }
        const std::size_t indent = indent_of(raw);
        // Deeper indentation than the key's decides alone, even if the line looks like a header or
        // a key. "a = 1", a blank line and "  b = 2" give a the value "1\n\nb = 2".
        if (value && indent > key_indent) {
            value->append(pending_blank, '\n');
            pending_blank = 0;
            *value += '\n';
            *value += line;
            continue;
        }
        if (value) *value = strip_trailing(std::move(*value));
        value = nullptr;
        pending_blank = 0;

        if (line.front() == '[') {
            // The last "]" closes the name, so "[a]b]" names the section "a]b". An empty "[]" or a
            // line without "]" goes on to be tried as a key.
            const auto close = line.rfind(']');
            if (close != std::string_view::npos && close > 1) {
                std::string name(line.substr(1, close - 1));
                const bool exists = doc.section_index_.count(name) > 0;
                if (exists)
                    throw IniError(line_no, fmt::format("line {}: section '{}' occurs twice", line_no, name));
                section = &doc.add_section(name);
                section_keys = &keys_of[name];
                continue;
            }
        }
        if (!section) throw IniError(line_no, fmt::format("line {}: text before the first section header", line_no));
        // The first of the two delimiters splits the line: "time: a=b" gives key "time" and value
        // "a=b".
        const auto delim = line.find_first_of("=:");
        if (delim == std::string_view::npos)
            throw IniError(line_no, fmt::format("line {}: not a section, key or comment line", line_no));
        std::string_view key = trim(line.substr(0, delim));
        if (key.empty()) throw IniError(line_no, fmt::format("line {}: empty key", line_no));
        // Only a key with capitals needs a folded copy; others remain views into the text.
        if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            key = folded.emplace_back(fold_key(key));
        // The key is folded by now, so "Port" and "port" in one section collide.
        if (!section_keys->insert(key).second)
            throw IniError(line_no,
                           fmt::format("line {}: key '{}' occurs twice in section '{}'", line_no, key, section->name));
        section->entries.emplace_back(std::string(key), std::string(trim(line.substr(delim + 1))));
        value = &section->entries.back().second;
        key_indent = indent;
    }
    // The last value has no following line to finish it in the loop.
    if (value) *value = strip_trailing(std::move(*value));
    return doc;
}

std::string IniDocument::serialize() const {
    std::string out;
    auto write_section = [&out](const Section& s) {
        out += '[';
        out += s.name;
        out += "]\n";
        for (const auto& [key, value] : s.entries) {
            out += key;
            out += " = ";
            // A CR would end the line on reading: every line break becomes "\n" plus a tab.
            for (std::size_t i = 0; i < value.size(); ++i) {
                char c = value[i];
                if (c == '\r' || c == '\n') {
                    // A "\r\n" pair becomes one break. The tab indents the next line deeper than
                    // its key, so parse takes it as a continuation: "a\r\nb" reads back as "a\nb".
                    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
                    out += "\n\t";
                } else {
                    out += c;
                }
            }
            out += '\n';
        }
        out += '\n';
    };
    // "DEFAULT" goes first wherever it stands in the vector and is left out when empty; other
    // empty sections keep their header.
    for (const auto& s : sections_)
        if (s.name == DEFAULT_SECTION && !s.entries.empty()) write_section(s);
    for (const auto& s : sections_)
        if (s.name != DEFAULT_SECTION) write_section(s);
    return out;
}

bool IniDocument::has_section(std::string_view name) const { return find_section(name) != nullptr; }

std::vector<std::string> IniDocument::section_names() const {
    std::vector<std::string> names;
    for (const auto& s : sections_)
        if (s.name != DEFAULT_SECTION) names.push_back(s.name);
    return names;
}

// The pointer holds only until a section is added or removed, since the vector may move its
// elements.
const IniDocument::Section* IniDocument::find_section(std::string_view name) const {
    const auto it = section_index_.find(std::string(name));
    return it == section_index_.end() ? nullptr : &sections_[it->second];
}

IniDocument::Section* IniDocument::find_section_mut(std::string_view name) {
    const auto it = section_index_.find(std::string(name));
    return it == section_index_.end() ? nullptr : &sections_[it->second];
}

IniDocument::Section& IniDocument::add_section(std::string_view name) {
    if (Section* s = find_section_mut(name)) return *s;
    // The size before the push is the position the new section will get.
    section_index_.emplace(std::string(name), sections_.size());
    sections_.push_back(Section{std::string(name), {}});
    return sections_.back();
}

void IniDocument::remove_section(std::string_view name) {
    // Removal shifts the later sections down, so their stored positions must be rebuilt.
    if (std::erase_if(sections_, [&](const Section& s) { return s.name == name; }) > 0) reindex();
}

void IniDocument::reindex() {
    section_index_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i) section_index_.emplace(sections_[i].name, i);
}

// A missing section gives nothing even if "DEFAULT" has the key. A key present with an empty value
// still hides the inherited one.
std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    const Section* s = find_section(section);
    if (!s) return std::nullopt;
    const std::string folded = fold_key(key);
    if (const std::string* v = s->find(folded)) return *v;
    if (section != DEFAULT_SECTION)
        if (const Section* d = find_section(DEFAULT_SECTION))
            if (const std::string* v = d->find(folded)) return *v;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> IniDocument::items(std::string_view section) const {
    const Section* s = find_section(section);
    if (!s) return {};
    auto result = s->entries;
    if (section != DEFAULT_SECTION)
        if (const Section* d = find_section(DEFAULT_SECTION); d && !d->entries.empty()) {
            // The views refer to the section's own entries, not to `result`, whose strings may
            // move as it grows.
            std::unordered_set<std::string_view> own;
            own.reserve(s->entries.size());
            for (const auto& entry : s->entries) own.insert(entry.first);
            for (const auto& [k, v] : d->entries)
                if (!own.count(k)) result.emplace_back(k, v);
        }
    return result;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    Section& s = add_section(section);
    const std::string folded = fold_key(key);
    for (auto& [k, v] : s.entries) {
        if (k == folded) {
            v = std::string(value);
            return;
        }
    }
    s.entries.emplace_back(folded, std::string(value));
}

// Touches this section only, so get may afterwards return the value from "DEFAULT". The section
// stays even when its last key goes.
bool IniDocument::remove(std::string_view section, std::string_view key) {
    Section* s = find_section_mut(section);
    if (!s) return false;
    const std::string folded = fold_key(key);
    return std::erase_if(s->entries, [&](const auto& e) { return e.first == folded; }) > 0;
}

}  // namespace zentavo::config
