/*
 * Turns a cell value into a check state or a text by visiting the variant, with one overload per
 * alternative so that no value is converted on the way.
 */
#include "k83wxcontrols/list_value.h"

#include <charconv>

namespace k83wxcontrols {

namespace {

template <typename Number>
wxString number_text(Number value) {
    // 64 characters hold the longest long long (20) and the longest shortest-form double (24), so
    // the result needs no error check. 2.0 gives "2" and 0.1 gives "0.1".
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return wxString::FromAscii(buffer, static_cast<size_t>(result.ptr - buffer));
}

}  // namespace

bool text_truth(const wxString& text) {
    // Only the exact text "0" counts as zero: "0.0" or a single blank is true.
    return !text.empty() && text != "0" && text.CmpNoCase("false") != 0;
}

bool ListValue::truth() const {
    struct Visitor {
        bool operator()(bool value) const { return value; }
        bool operator()(long long value) const { return value != 0; }
        bool operator()(double value) const { return value != 0.0; }
        bool operator()(const wxString& text) const { return text_truth(text); }
    };
    return std::visit(Visitor{}, value_);
}

wxString ListValue::text() const {
    struct Visitor {
        wxString operator()(bool value) const { return value ? "True" : "False"; }
        wxString operator()(long long value) const { return number_text(value); }
        wxString operator()(double value) const { return number_text(value); }
        wxString operator()(const wxString& text) const { return text; }
    };
    return std::visit(Visitor{}, value_);
}

}  // namespace k83wxcontrols
