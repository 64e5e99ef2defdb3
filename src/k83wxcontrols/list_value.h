// One cell value of a UniversalListCtrl row, and the rules that turn it into a check state or a
// cell text. Threads: any (plain values).
#pragma once

#include <concepts>
#include <string>
#include <variant>
#include <vector>

#include <wx/string.h>

namespace k83wxcontrols {

/// True unless `text` is empty, "0" or "false" in any letter case: the texts a list answers for
/// an unticked check cell ("False") read back as unticked.
bool text_truth(const wxString& text);

/// A cell value: a truth value, a whole number, a decimal number or a text.
class ListValue {
public:
    ListValue() : value_(wxString()) {}
    ListValue(bool value) : value_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t>)
    ListValue(T value) : value_(static_cast<long long>(value)) {}
    ListValue(double value) : value_(value) {}
    ListValue(const wxString& text) : value_(text) {}
    ListValue(const char* utf8) : value_(wxString::FromUTF8(utf8 ? utf8 : "")) {}
    ListValue(const wchar_t* text) : value_(wxString(text ? text : L"")) {}
    ListValue(const std::string& utf8) : value_(wxString::FromUTF8(utf8.data(), utf8.size())) {}

    /// The value as a check state: a truth value as it is, a number when not zero, a text by
    /// text_truth.
    bool truth() const;
    /// The value as a cell text: "True" or "False" for a truth value, the shortest exact form of
    /// a number (the decimal point is always '.'), a text as it is.
    wxString text() const;

    bool is_truth_value() const { return std::holds_alternative<bool>(value_); }
    bool operator==(const ListValue& other) const = default;

private:
    std::variant<bool, long long, double, wxString> value_;
};

/// One row: a value per column, in column order.
using ListEntry = std::vector<ListValue>;

}  // namespace k83wxcontrols
