// Cell values, back-end choice and row-data arithmetic of UniversalListCtrl (no display needed).
#include <gtest/gtest.h>

#include "k83wxcontrols/list_rows.h"
#include "k83wxcontrols/list_value.h"

namespace k83wxcontrols {
namespace {

TEST(ListValue, TruthAndText) {
    struct Case {
        ListValue value;
        bool truth;
        const char* text;
    };
    const std::vector<Case> cases = {
        {true, true, "True"},   {false, false, "False"}, {"", false, ""},       {"False", false, "False"},
        {"FALSE", false, "FALSE"}, {"0", false, "0"},    {"True", true, "True"}, {"x", true, "x"},
        {" ", true, " "},       {0, false, "0"},         {7, true, "7"},        {-3L, true, "-3"},
        {0.0, false, "0"},      {0.75, true, "0.75"},    {1e-05, true, "1e-05"}, {std::string("Deck"), true, "Deck"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.truth(), c.truth) << c.text;
        EXPECT_EQ(c.value.text(), c.text);
    }
    EXPECT_EQ(ListValue("\xe2\x96\xb6").text(), wxString::FromUTF8("\u25B6"));  // UTF-8 in, one character out
    EXPECT_EQ(ListValue("\xe2\x96\xb6").text().length(), 1u);
}

TEST(ListBackendChoice, DataViewOnLinuxAndMacOrWhenForced) {
    EXPECT_EQ(choose_list_backend(ListPlatform::on_linux, false), ListBackend::data_view);
    EXPECT_EQ(choose_list_backend(ListPlatform::on_macos, false), ListBackend::data_view);
    EXPECT_EQ(choose_list_backend(ListPlatform::on_windows, false), ListBackend::report_list);
    EXPECT_EQ(choose_list_backend(ListPlatform::on_other, false), ListBackend::report_list);
    EXPECT_EQ(choose_list_backend(ListPlatform::on_windows, true), ListBackend::data_view);
    EXPECT_EQ(choose_list_backend(ListPlatform::on_other, true), ListBackend::data_view);
}

TEST(ListRows, InsertIndexIsClamped) {
    EXPECT_EQ(clamp_insert_index(-5, 3), 0);
    EXPECT_EQ(clamp_insert_index(2, 3), 2);
    EXPECT_EQ(clamp_insert_index(3, 3), 3);
    EXPECT_EQ(clamp_insert_index(6, 3), 3);
    EXPECT_EQ(clamp_insert_index(4, 0), 0);
    EXPECT_TRUE(valid_row(0, 1));
    EXPECT_FALSE(valid_row(1, 1));
    EXPECT_FALSE(valid_row(-1, 1));
}

int value_of(const std::any& value) { return value.has_value() ? std::any_cast<int>(value) : -1; }

TEST(RowData, FollowsInsertsAndDeletes) {
    RowData data;
    data.appended(0, 10);
    data.inserted(0, 20);  // rows: 20, 10
    EXPECT_EQ(value_of(data.get(0, 2)), 20);
    EXPECT_EQ(value_of(data.get(1, 2)), 10);
    data.erased(0);
    EXPECT_EQ(value_of(data.get(0, 1)), 10);
    data.erased(5);  // nothing there
    EXPECT_EQ(data.stored(), 1);
    EXPECT_EQ(value_of(data.get(1, 1)), -1);
    EXPECT_EQ(value_of(data.get(-1, 1)), -1);
}

// Rows that came in without row data (added to the control directly) leave the stored values
// shorter than the rows; every change pads instead of writing or reading past the end.
TEST(RowData, PadsBehindRowsWithoutData) {
    RowData data;
    data.inserted(4, 40);  // four rows without data before it
    EXPECT_EQ(data.stored(), 5);
    EXPECT_EQ(value_of(data.get(4, 5)), 40);
    EXPECT_EQ(value_of(data.get(3, 5)), -1);

    RowData set_later;
    set_later.set(2, 6, 22);
    EXPECT_EQ(set_later.stored(), 6);
    EXPECT_EQ(value_of(set_later.get(2, 6)), 22);
    EXPECT_EQ(value_of(set_later.get(5, 6)), -1);
    set_later.set(6, 6, 1);  // no such row
    EXPECT_EQ(set_later.stored(), 6);

    RowData appended;
    appended.appended(3, 33);
    EXPECT_EQ(value_of(appended.get(3, 4)), 33);
    EXPECT_EQ(value_of(appended.get(9, 12)), -1);  // rows beyond the stored values
}

}  // namespace
}  // namespace k83wxcontrols
