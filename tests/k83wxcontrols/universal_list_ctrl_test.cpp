// UniversalListCtrl on a real window: both back ends run the same cases, including the events
// the toolkit raises for the program's own calls.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include <wx/dataview.h>
#include <wx/listctrl.h>

#include "gui/support/wx_test_support.h"
#include "k83wxcontrols/universal_list_ctrl.h"

namespace k83wxcontrols {
namespace {

using zentavo::test::pump_events;
using zentavo::test::pump_until;
using zentavo::test::TestFrame;

// One check event as the handler saw it. The defaulted comparison lets whole vectors of calls be
// compared, order included.
struct CheckCall {
    long row;
    bool checked;
    bool operator==(const CheckCall&) const = default;
};

// Found by GoogleTest through the type's namespace, so a failed comparison prints row and state
// instead of raw bytes.
void PrintTo(const CheckCall& call, std::ostream* out) { *out << "{" << call.row << ", " << call.checked << "}"; }

// Five values in the column order that build sets up; the first one is the check state.
ListEntry deck_row(bool playing, const char* name) {
    return {playing, wxString::FromUTF8("\u25B6"), name, "a.wav", "Main device"};
}

class ListCase : public testing::TestWithParam<ListBackend> {
protected:
    std::vector<CheckCall> checks;
    std::vector<long> selections;
    // Created by build rather than by the fixture's constructor, because the style and columns
    // differ between tests.
    std::unique_ptr<UniversalListCtrl> list;
    TestFrame frame;  // last: destroyed first, before what its handlers write into

    bool data_view() const { return GetParam() == ListBackend::data_view; }

    /// The deck list's shape: five columns, the first a check-box column "Play".
    void build(long style = wxLC_REPORT | wxBORDER_SUNKEN, bool columns = true) {
        list = std::make_unique<UniversalListCtrl>(frame.get(), GetParam(), wxDefaultSize, style, true);
        // Tests that lay out their own columns pass false and insert them afterwards.
        if (columns) {
            list->InsertColumn(0, "Play", 80, true);
            list->InsertColumn(1, "Status", 80);
            list->InsertColumn(2, "Deck");
            list->InsertColumn(3, "File");
            list->InsertColumn(4, "Output");
        }
        // Bound before any row exists, so events raised while rows are being appended are recorded
        // too.
        list->Bind(UniversalListCtrl::EVT_ITEM_CHECKED,
                   [this](UniversalListEvent& event) { checks.push_back({event.GetIndex(), event.IsChecked()}); });
        list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](UniversalListEvent& event) { selections.push_back(event.GetIndex()); });
        frame.show(list->GetControl());
    }

    // Gives a common start of one ticked row followed by two unticked ones, with empty event
    // records.
    void add_three() {
        list->Append(deck_row(true, "Deck 1"));
        list->Append(deck_row(false, "Deck 2"));
        list->Append(deck_row(false, "Deck 3"));
        // Pending events are delivered before the records are cleared; otherwise a late one from
        // the setup could be counted against the test.
        pump_events();
        checks.clear();
        selections.clear();
    }
};

TEST_P(ListCase, BuildsTheBackEndAsked) {
    build();
    EXPECT_EQ(list->use_dataview, data_view());
    // Exactly one of the two typed accessors gives a control, matching the back end in use; the
    // other gives null.
    EXPECT_EQ(list->data_view() != nullptr, data_view());
    EXPECT_EQ(list->report_list() != nullptr, !data_view());
    EXPECT_EQ(list->GetControl(), list->control);
    ASSERT_TRUE(list->checkbox_column());
    EXPECT_EQ(*list->checkbox_column(), 0);
}

TEST_P(ListCase, ColumnsAndWidths) {
    build();
    EXPECT_EQ(list->GetColumnCount(), 5);
    list->SetColumnWidth(1, 123);
    pump_events();
    EXPECT_EQ(list->GetColumnWidth(1), 123);
    EXPECT_EQ(list->GetColumnWidth(0), 80);
    // Columns outside 0 to 4 read as width 0 and raise no error.
    EXPECT_EQ(list->GetColumnWidth(7), 0);
    EXPECT_EQ(list->GetColumnWidth(-1), 0);
    list->SetColumnWidth(7, 50);  // ignored
    list->AutosizeColumn(9);      // ignored
    list->AutosizeColumn(2);
    EXPECT_GT(list->GetColumnWidth(2), 0);
}

TEST_P(ListCase, CellsTextsAndRows) {
    build();
    add_three();
    list->Append({true, 42, 0.5});  // fewer values than columns: the rest stays empty
    ASSERT_EQ(list->GetItemCount(), 4);
    // The back ends differ on a check cell's text: the data view gives "True" or "False", the
    // report list an empty string. Code that needs the state on both must use IsChecked or GetRow.
    EXPECT_EQ(list->GetItemText(0, 0), data_view() ? "True" : "");
    EXPECT_EQ(list->GetItemText(1, 0), data_view() ? "False" : "");
    EXPECT_EQ(list->GetItemText(0, 1), wxString::FromUTF8("\u25B6"));
    EXPECT_EQ(list->GetItemText(1, 2), "Deck 2");
    EXPECT_EQ(list->GetItemText(3, 1), "42");
    EXPECT_EQ(list->GetItemText(3, 2), "0.5");
    EXPECT_EQ(list->GetItemText(3, 4), "");
    EXPECT_EQ(list->GetItemText(4, 0), "");
    EXPECT_EQ(list->GetItemText(-1, 2), "");
    EXPECT_EQ(list->GetItemText(0, 9), "");
    EXPECT_TRUE(list->IsChecked(0));
    EXPECT_FALSE(list->IsChecked(1));
    EXPECT_TRUE(list->IsChecked(3));

    // GetRow keeps the check cell as a truth value on both back ends, unlike GetItemText. Row 4,
    // one past the end, gives an empty entry.
    const ListEntry row = list->GetRow(0);
    ASSERT_EQ(row.size(), 5u);
    EXPECT_TRUE(row[0].is_truth_value());
    EXPECT_TRUE(row[0].truth());
    EXPECT_EQ(row[2].text(), "Deck 1");
    EXPECT_TRUE(list->GetRow(4).empty());

    // A short entry here overwrites just the columns it names: the empty string clears column 1,
    // while column 3 keeps "a.wav". Append differs in leaving the remaining cells empty.
    list->SetRow(1, {true, "", "Renamed"});
    EXPECT_TRUE(list->IsChecked(1));
    EXPECT_EQ(list->GetItemText(1, 1), "");
    EXPECT_EQ(list->GetItemText(1, 2), "Renamed");
    EXPECT_EQ(list->GetItemText(1, 3), "a.wav");
    list->SetItemText(1, 3, true);  // a truth value in a text column is written as its text
    EXPECT_EQ(list->GetItemText(1, 3), "True");
    list->SetItemText(9, 2, "nowhere");  // ignored
    EXPECT_EQ(list->GetItemCount(), 4);
}

// A row's check cell read back as text and written again keeps the row's state
// (the text "False" once ticked an unticked row).
TEST_P(ListCase, CheckStateSurvivesReadAndWriteBack) {
    build();
    add_three();
    // Row 0 starts ticked and the other two unticked, so both states make the round trip.
    for (long row = 0; row < 3; ++row) {
        const bool before = list->IsChecked(row);
        list->SetRow(row, list->GetRow(row));
        EXPECT_EQ(list->IsChecked(row), before) << "row " << row << " through GetRow/SetRow";
        // The text route is limited to the data view. The report list reads a check cell as "",
        // which counts as false when written back and would untick row 0.
        if (data_view()) {
            list->SetItemText(row, 0, list->GetItemText(row, 0));
            EXPECT_EQ(list->IsChecked(row), before) << "row " << row << " through GetItemText/SetItemText";
        }
    }
}

// Zero, the empty string, "0", "False" and "false" untick the row; other tested values tick it.
// Words are not interpreted beyond that, so "no" ticks the row.
TEST_P(ListCase, CheckColumnTakesTheTruthOfWhatIsWritten) {
    build();
    add_three();
    const std::vector<std::pair<ListValue, bool>> cases = {
        {false, false}, {0, false},   {"", false},    {"False", false}, {"false", false}, {"0", false},
        {true, true},   {1, true},    {"x", true},    {"True", true},   {2.5, true},      {"no", true},
    };
    for (const auto& [value, expected] : cases) {
        // Starting from the opposite state makes a write that does nothing fail the check.
        list->SetItemText(1, 0, !expected);  // start from the other state
        list->SetItemText(1, 0, value);
        EXPECT_EQ(list->IsChecked(1), expected) << "value " << value.text();
    }
}

TEST_P(ListCase, InsertRowClampsItsIndex) {
    build();
    add_three();
    list->InsertRow(-5, deck_row(false, "Top"));
    EXPECT_EQ(list->GetItemText(0, 2), "Top");
    // With four rows this asks for index 7, which is clamped to 4, the position just after the
    // last row.
    list->InsertRow(list->GetItemCount() + 3, deck_row(true, "End"));
    EXPECT_EQ(list->GetItemCount(), 5);
    EXPECT_EQ(list->GetItemText(4, 2), "End");
    EXPECT_TRUE(list->IsChecked(4));
    // The rows are now Top, Deck 1, Deck 2, Deck 3, End; inserting at 2 pushes Deck 2 to index 3.
    list->InsertRow(2, deck_row(false, "Middle"));
    EXPECT_EQ(list->GetItemText(2, 2), "Middle");
    EXPECT_EQ(list->GetItemText(3, 2), "Deck 2");
}

// Row data is looked up by index, so it has to shift with insertions and deletions. "B" moves from
// 0 to 1 when "A" goes in front and back to 0 when "A" is deleted. Rows that do not exist give an
// empty std::any.
TEST_P(ListCase, RowDataFollowsItsRow) {
    build();
    list->AppendRow(deck_row(false, "B"), std::string("B"));
    list->InsertRow(0, deck_row(false, "A"), std::string("A"));
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(std::any_cast<std::string>(list->GetRowData(0)), "A");
    EXPECT_EQ(std::any_cast<std::string>(list->GetRowData(1)), "B");
    EXPECT_TRUE(list->DeleteRow(0));
    EXPECT_EQ(std::any_cast<std::string>(list->GetRowData(0)), "B");
    EXPECT_FALSE(list->GetRowData(1).has_value());
    EXPECT_FALSE(list->GetRowData(-1).has_value());

    EXPECT_FALSE(list->DeleteRow(1));
    EXPECT_FALSE(list->DeleteRow(-1));
    EXPECT_EQ(list->GetItemCount(), 1);

    list->Append(deck_row(false, "C"));
    // Append attaches no data, so the new row must read as empty until SetRowData gives it a
    // value.
    EXPECT_FALSE(list->GetRowData(1).has_value());
    list->SetRowData(1, 7);
    list->SetRowData(5, 9);  // ignored
    EXPECT_EQ(std::any_cast<int>(list->GetRowData(1)), 7);

    // Clearing must drop the stored data with the rows, or the new row 0 would inherit "B" from
    // the old one.
    list->Clear();
    EXPECT_EQ(list->GetItemCount(), 0);
    list->Append(deck_row(false, "D"));
    EXPECT_FALSE(list->GetRowData(0).has_value());
}

// Rows added to the inner control directly have no row data; inserting or setting data
// behind them pads (it once inserted past the end of the stored values).
TEST_P(ListCase, RowDataPadsBehindRowsAddedToTheControl) {
    build();
    for (int i = 0; i < 2; ++i) {
        if (data_view()) {
            // The data view takes one variant per column: a bool for the check column and four
            // strings, five in all.
            wxVector<wxVariant> values;
            values.push_back(wxVariant(false));
            for (const wxString& text : {wxString(), wxString::Format("Raw %d", i), wxString(), wxString()})
                values.push_back(wxVariant(text));
            list->data_view()->AppendItem(values);
        } else {
            list->report_list()->InsertItem(i, "");
        }
    }
    // The list holds no data for rows 0 and 1, so they must be padded with empty values for 3 to
    // land at index 2.
    list->InsertRow(2, deck_row(false, "Third"), 3);
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_FALSE(list->GetRowData(0).has_value());
    EXPECT_FALSE(list->GetRowData(1).has_value());
    EXPECT_EQ(std::any_cast<int>(list->GetRowData(2)), 3);
    // Fills one padded place and must leave its neighbours as they were: row 0 empty, row 2 still
    // 3.
    list->SetRowData(1, 2);
    EXPECT_EQ(std::any_cast<int>(list->GetRowData(1)), 2);
    EXPECT_FALSE(list->GetRowData(0).has_value());
    EXPECT_EQ(std::any_cast<int>(list->GetRowData(2)), 3);
}

// With no check column, SetChecked changes nothing and raises no event, and IsChecked answers
// false.
TEST_P(ListCase, NoCheckStateWithoutACheckColumn) {
    build(wxLC_REPORT | wxBORDER_SUNKEN, false);
    list->InsertColumn(0, "Name");
    list->InsertColumn(1, "Value");
    list->Append({"a", "1"});
    list->SetChecked(0, true);
    EXPECT_FALSE(list->IsChecked(0));
    EXPECT_FALSE(list->checkbox_column());
    EXPECT_EQ(list->GetRow(0).size(), 2u);
    EXPECT_EQ(list->GetRow(0)[0].text(), "a");
    EXPECT_TRUE(checks.empty());
}

// Row 1 is tried while the list holds one row, the nearest index past the end. Ignored calls must
// neither select anything nor raise an event.
TEST_P(ListCase, SelectRowIgnoresRowsThatDoNotExist) {
    build(wxLC_REPORT | wxBORDER_SUNKEN, false);
    list->SelectRow(0);  // no columns, no rows
    EXPECT_EQ(list->GetSelectedRow(), -1);
    list->InsertColumn(0, "Play", 80, true);
    list->InsertColumn(1, "Deck");
    list->Append({false, "one"});
    list->SelectRow(1);  // equal to the row count
    list->SelectRow(-1);
    EXPECT_EQ(list->GetSelectedRow(), -1);
    EXPECT_FALSE(list->IsSelected(1));
    EXPECT_TRUE(selections.empty());
}

// The program's own check changes reach the check handler with the state after the change.
TEST_P(ListCase, CheckEventsCarryTheNewState) {
    build();
    add_three();
    list->SetChecked(1, true);
    list->SetChecked(0, false);
    // Writing to the check column through SetItemText raises the same event as SetChecked; "yes"
    // counts as true.
    list->SetItemText(2, 0, "yes");
    list->SetChecked(7, true);  // ignored
    // Compared without pumping, so the events must have been delivered before each call returned.
    // The three writes reverse the states set by add_three, and the ignored row 7 adds nothing.
    EXPECT_EQ(checks, (std::vector<CheckCall>{{1, true}, {0, false}, {2, true}}));
    EXPECT_TRUE(selections.empty());
    EXPECT_EQ(list->GetSelectedRow(), -1);  // the selection is not touched
}

// A row appended ticked: the report list's check box is set by a call that raises its event.
TEST_P(ListCase, AppendingATickedRow) {
    build();
    list->Append(deck_row(true, "Deck 1"));
    list->Append(deck_row(false, "Deck 2"));
    pump_events();
    // The data view reports nothing for a new row. The report list reports the ticked row alone,
    // so a check handler there can run during Append.
    if (data_view()) {
        EXPECT_TRUE(checks.empty());
    } else {
        EXPECT_EQ(checks, (std::vector<CheckCall>{{0, true}}));
    }
}

// Value changes of the data view, by column (a row reported changed comes with a column of its own).
struct ValueChanges {
    std::map<int, int> by_column;
    void count(wxDataViewEvent& event) { ++by_column[event.GetColumn()]; }
    // Looks the column up without creating an entry, so a column that was never reported counts as
    // 0.
    int in(int column) const { return by_column.count(column) ? by_column.at(column) : 0; }
};

TEST_P(ListCase, TextChangesReachNoCheckHandler) {
    build();
    add_three();
    ValueChanges raw;
    if (data_view())
        list->control->Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, [&](wxDataViewEvent& event) {
            raw.count(event);
            // This handler is bound after the list's own, and wxWidgets calls the latest bound
            // first. Without Skip the event would stop here, never reach the check translation,
            // and the test would pass for the wrong reason.
            event.Skip();
        });
    list->SetItemText(0, 2, "New name");
    list->SetItemText(1, 1, "x");
    EXPECT_TRUE(checks.empty());
    EXPECT_EQ(list->GetItemText(0, 2), "New name");
    if (data_view()) {
        // One event for each text cell written and none for column 0, so the check handler stays
        // quiet because the column differs, not because no event came.
        EXPECT_EQ(raw.in(2), 1);
        EXPECT_EQ(raw.in(1), 1);
        EXPECT_EQ(raw.in(0), 0);
    }
}

// A value change the check translator passes over still reaches handlers bound before it.
TEST_P(ListCase, PassedOverEventsReachEarlierHandlers) {
    if (!data_view()) GTEST_SKIP() << "only the data view raises value changes for text cells";
    UniversalListCtrl other(frame.get(), ListBackend::data_view);
    ValueChanges raw;
    // Bound before the check handler below, so it runs after the translator and sees what the
    // translator skips. The count for column 0 must rise to 1, while that for column 1 must stay
    // 0.
    other.control->Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, [&](wxDataViewEvent& event) { raw.count(event); });
    std::vector<CheckCall> other_checks;
    other.Bind(UniversalListCtrl::EVT_ITEM_CHECKED,
               [&](UniversalListEvent& event) { other_checks.push_back({event.GetIndex(), event.IsChecked()}); });
    other.InsertColumn(0, "Name");
    // The check column is the second one here, so a translator that assumed column 0 would fail.
    other.InsertColumn(1, "On", 60, true);
    other.Append({"a", false});
    other.SetItemText(0, 0, "b");
    EXPECT_EQ(raw.in(0), 1);
    EXPECT_TRUE(other_checks.empty());
    other.SetChecked(0, true);
    EXPECT_EQ(other_checks, (std::vector<CheckCall>{{0, true}}));
    EXPECT_EQ(raw.in(1), 0);  // the translator handled it
    EXPECT_EQ(other.GetItemText(0, 1), "True");
}

TEST_P(ListCase, SelectingARow) {
    build(wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
    add_three();
    // Puts the cursor on a row other than the one selected next, so the checks can tell whether
    // SelectRow moves it.
    list->FocusRow(0);
    list->SelectRow(2);
    pump_events();
    EXPECT_EQ(list->GetSelectedRow(), 2);
    EXPECT_TRUE(list->IsSelected(2));
    EXPECT_FALSE(list->IsSelected(0));
    // Callers cannot rely on one behaviour: on the report list a selection made by the program
    // raises an event and moves the cursor to row 2, on the data view it does neither.
    if (data_view()) {
        EXPECT_TRUE(selections.empty());        // a program's selection raises nothing here
        EXPECT_EQ(list->GetFocusedRow(), 0);    // and leaves the keyboard cursor
    } else {
        EXPECT_EQ(selections, (std::vector<long>{2}));
        EXPECT_EQ(list->GetFocusedRow(), 2);
    }
    list->SelectRow(1);  // single selection: the toolkit replaces the selected row
    EXPECT_EQ(list->GetSelectedRows(), (std::vector<long>{1}));
    list->ClearSelection();
    EXPECT_EQ(list->GetSelectedRow(), -1);
    EXPECT_TRUE(list->GetSelectedRows().empty());
}

TEST_P(ListCase, FocusRowKeepsSelectionAndChecks) {
    // The generic report list that stands in for the native one here keeps the cursor on the
    // selected row of a single-selection list; the native one and the data view do not.
    build(data_view() ? wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN : wxLC_REPORT | wxBORDER_SUNKEN);
    add_three();
    // Selection and cursor are put on different rows, 1 and 2, so a FocusRow that also selected
    // would be noticed.
    list->SelectRow(1);
    pump_events();
    selections.clear();
    list->FocusRow(2);
    list->FocusRow(5);  // ignored
    list->EnsureVisible(2);
    list->EnsureVisible(-3);  // ignored
    pump_events();
    EXPECT_EQ(list->GetFocusedRow(), 2);
    EXPECT_EQ(list->GetSelectedRow(), 1);
    EXPECT_TRUE(checks.empty());
    EXPECT_TRUE(list->IsChecked(0));
    EXPECT_FALSE(list->IsChecked(2));
}

TEST_P(ListCase, SelectingSeveralRows) {
    // Both back ends must allow several selected rows: wxDV_MULTIPLE asks the data view for it,
    // and leaving out wxLC_SINGLE_SEL does so for the report list.
    build(wxLC_REPORT | wxBORDER_SUNKEN | wxDV_MULTIPLE);
    add_three();
    list->Append(deck_row(false, "Deck 4"));
    // Rows 9 and -1 do not exist and are passed over without spoiling the valid ones.
    list->SelectRows({0, 2, 9, -1});
    EXPECT_EQ(list->GetSelectedRows(), (std::vector<long>{0, 2}));
    EXPECT_EQ(list->GetSelectedRow(), 0);
    EXPECT_TRUE(list->IsSelected(2));
    EXPECT_FALSE(list->IsSelected(1));
    EXPECT_FALSE(list->IsSelected(9));
    // Replaces the selection instead of adding to it: {0, 2} becomes {3}.
    list->SelectRows({3});
    EXPECT_EQ(list->GetSelectedRows(), (std::vector<long>{3}));
    list->ClearSelection();
    EXPECT_TRUE(list->GetSelectedRows().empty());
}

TEST_P(ListCase, DeletingEveryRow) {
    build();
    add_three();
    // A row is selected first, so that deleting must also reset the selection to -1.
    list->SelectRow(1);
    pump_events();
    selections.clear();
    list->DeleteAllItems();
    pump_events();
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetSelectedRow(), -1);
    EXPECT_EQ(list->GetFocusedRow(), -1);
    // Whether deletion raises selection events is pinned down for the data view alone; the report
    // list is left open here.
    if (data_view()) {
        EXPECT_TRUE(selections.empty());
    }
    EXPECT_TRUE(checks.empty());
}

// Focusing a data view that has no selection selects its first row, with an event.
TEST_P(ListCase, FocusingTheList) {
    build();
    add_three();
    frame->Raise();
    list->SetFocus();
    if (data_view()) {
        // Focus arrives through the event loop, so the result is waited for and not read at once.
        EXPECT_TRUE(pump_until([&] { return list->GetSelectedRow() == 0; }));
        EXPECT_TRUE(pump_until([&] { return !selections.empty(); }));
        EXPECT_EQ(selections, (std::vector<long>{0}));
    } else {
        // Nothing is expected to happen here, so there is no condition to wait for; a fixed 200 ms
        // gives an unwanted event time to arrive.
        pump_events(std::chrono::milliseconds(200));
        EXPECT_EQ(list->GetSelectedRow(), -1);
        EXPECT_TRUE(selections.empty());
    }
}

TEST_P(ListCase, BatchUpdateThawsHoweverTheBodyEnds) {
    build();
    // The body receives the list itself and its return value is passed through, here the row count
    // of 1. The control is frozen while the body runs.
    const int rows = list->batch_update([](UniversalListCtrl& same) {
        EXPECT_TRUE(same.control->IsFrozen());
        same.Append(deck_row(false, "x"));
        return static_cast<int>(same.GetItemCount());
    });
    EXPECT_EQ(rows, 1);
    EXPECT_FALSE(list->control->IsFrozen());
    // The exception must reach the caller unchanged, and the control must be thawed on the way
    // out; a control left frozen would stop repainting.
    EXPECT_THROW(list->batch_update([](UniversalListCtrl&) { throw std::runtime_error("body failed"); }),
                 std::runtime_error);
    EXPECT_FALSE(list->control->IsFrozen());
}

TEST_P(ListCase, OtherEventKeysAreBoundUnchanged) {
    build();
    add_three();
    int menus = 0;
    // An event type that is not one of the list's own goes to the inner control as it is, with the
    // toolkit's event class in the handler.
    list->Bind(wxEVT_CONTEXT_MENU, [&](wxContextMenuEvent&) { ++menus; });
    wxContextMenuEvent event(wxEVT_CONTEXT_MENU, list->control->GetId());
    event.SetEventObject(list->control);
    // ProcessEvent runs the handlers before it returns, so the count can be read without pumping.
    list->control->GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(menus, 1);
}

// Runs each ListCase test once per back end. The returned text becomes part of the test name,
// where GoogleTest accepts just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, ListCase, testing::Values(ListBackend::data_view, ListBackend::report_list),
                         [](const testing::TestParamInfo<ListBackend>& info) {
                             return info.param == ListBackend::data_view ? "DataView" : "ReportList";
                         });

TEST(UniversalListCtrlChoice, PlatformDecidesUnlessForced) {
    TestFrame frame;
    UniversalListCtrl plain(frame.get());
    // The expected choice is computed from the current platform, not written down, so the test
    // holds wherever it is built.
    EXPECT_EQ(plain.use_dataview, choose_list_backend(current_list_platform(), false) == ListBackend::data_view);
    // With the force flag set, the data view must be used whatever the platform would choose; the
    // last argument asks for check boxes.
    UniversalListCtrl forced(frame.get(), wxDefaultSize, wxLC_REPORT, true, true);
    EXPECT_TRUE(forced.use_dataview);
    EXPECT_TRUE(forced.checkboxes);
}

}  // namespace
}  // namespace k83wxcontrols
