// Flat, ordered key/value records that travel between the audio objects and project files
// (MixerRecord, DeckRecord, EffectChainRecord). Values keep their type when made by an owner
// and are text after a project load; the typed getters read either form.
// Threads: plain value type, no sharing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/plain_text.h"

namespace zentavo::config {

struct NoneValue {
    bool operator==(const NoneValue&) const = default;
};

using Value = std::variant<NoneValue, bool, std::int64_t, double, std::string>;

// Numbers in records are written and read in the locale-free forms of utils/plain_text.h.
using utils::format_decimal;
using utils::parse_decimal;
using utils::parse_integer;

/// Text form of a value as written to a project file: "True"/"False", decimal, "None".
std::string value_to_text(const Value& value);

class Record {
public:
    using Entry = std::pair<std::string, Value>;

    Record() = default;
    Record(std::initializer_list<Entry> entries);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const Value* find(std::string_view key) const;

    /// Sets a key, keeping its place when it exists, appending otherwise.
    void set(std::string_view key, Value value);
    /// Appends a key that the caller knows is not in the record yet (building a record from
    /// keys that are already unique, such as those of one INI section).
    void append_unique(std::string key, Value value) { entries_.emplace_back(std::move(key), std::move(value)); }
    void erase(std::string_view key);

    /// Typed reads. Text is converted ("True"/"true" for bools, numbers from text, "None"
    /// and an absent key give the empty result).
    std::optional<std::string> get_text(std::string_view key) const;
    std::optional<double> get_double(std::string_view key) const;
    std::optional<std::int64_t> get_int(std::string_view key) const;
    std::optional<bool> get_bool(std::string_view key) const;
    bool is_none(std::string_view key) const;

    bool operator==(const Record& other) const = default;

private:
    std::vector<Entry> entries_;
};

using MixerRecord = Record;
using DeckRecord = Record;
using EffectChainRecord = Record;

}  // namespace zentavo::config
