/*
 * Gives a data-view list and a report-mode list one interface for columns, rows, check states,
 * selection and events. Each operation checks its indices, then takes the branch of the back end
 * chosen at construction. Application values live beside the control in row_data_, so adding and
 * deleting rows has to go through both. Toolkit events are translated into UniversalListEvent
 * before a subscriber sees them. Columns come before rows, because a row is filled for the columns
 * present when it is added.
 */
#include "k83wxcontrols/universal_list_ctrl.h"

#include <algorithm>
#include <cstring>

#include <wx/dataview.h>
#include <wx/listctrl.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace k83wxcontrols {

// The row and the check state are also stored in the base class's int and extra-long fields, so a
// handler that takes a plain wxCommandEvent can read them too.
UniversalListEvent::UniversalListEvent(wxEventType type, int id, long index, bool checked)
    : wxCommandEvent(type, id), index_(index), checked_(checked) {
    SetInt(checked ? 1 : 0);
    SetExtraLong(index);
}

// One type stands for ticking and unticking on both back ends; the event's checked flag tells
// which it was.
const wxEventTypeTag<UniversalListEvent> UniversalListCtrl::EVT_ITEM_CHECKED(wxNewEventType());

// The state that event handlers need, held by shared pointer. Handlers bound to the control
// capture it instead of the UniversalListCtrl, so they stay valid if the control outlives that
// object. After construction exactly one of the two list pointers is set, and the code picks its
// branch by testing data_view.
struct UniversalListCtrl::Shared {
    wxDataViewListCtrl* data_view = nullptr;
    wxListCtrl* report_list = nullptr;
    // Empty until a check column is inserted. Handlers read it when an event arrives, so a column
    // inserted after they were bound still counts.
    std::optional<long> checkbox_column;

    long row_count() const { return data_view ? data_view->GetItemCount() : report_list->GetItemCount(); }

    // Reports a row changed to the data view, so its accessible table shows the row's new texts
    // and check state (a changed cell alone leaves the old ones there).
    void refresh_row(long row) const {
        if (data_view && valid_row(row, row_count())) data_view->GetStore()->RowChanged(static_cast<unsigned>(row));
    }

    // The data view reports value changes of its other columns through the same event, so the
    // column has to be compared.
    bool is_check_change(const wxDataViewEvent& event) const {
        return checkbox_column && event.GetColumn() == *checkbox_column;
    }

    // The check state as the list shows it now.
    bool checked(long row) const {
        // Row -1, which events without an item carry, ends here as unticked instead of reaching
        // the toolkit.
        if (!checkbox_column || !valid_row(row, row_count())) return false;
        if (data_view) return data_view->GetToggleValue(static_cast<unsigned>(row), static_cast<unsigned>(*checkbox_column));
        return report_list->HasCheckBoxes() && report_list->IsItemChecked(row);
    }
};

namespace {

wxControl* create_control(wxWindow* parent, ListBackend backend, const wxSize& size, long style, bool checkboxes) {
    if (backend == ListBackend::data_view)
        return new wxDataViewListCtrl(parent, wxID_ANY, wxDefaultPosition, size, style);
    // Only the report list needs its check boxes switched on here; the data view gets its boxes
    // from a toggle column added later.
    auto* list = new wxListCtrl(parent, wxID_ANY, wxDefaultPosition, size, style);
    if (checkboxes) list->EnableCheckBoxes(true);
    return list;
}

long first_selected_row(wxDataViewListCtrl* view) {
    wxDataViewItemArray items;
    view->GetSelections(items);
    // The toolkit's item array is not taken to be in row order, so the lowest row is searched for:
    // selected rows 5 and 2 give 2. The result is -1 when nothing is selected.
    long first = -1;
    for (const wxDataViewItem& item : items) {
        if (!item.IsOk()) continue;
        const long row = view->ItemToRow(item);
        if (row != wxNOT_FOUND && (first == -1 || row < first)) first = row;
    }
    return first;
}

#ifdef __WXGTK__
// While this is installed, the tree view may neither select nor unselect a row.
gboolean refuse_selection_change(GtkTreeSelection*, GtkTreeModel*, GtkTreePath*, gboolean, gpointer) { return FALSE; }
#endif

// Moves the data view's keyboard cursor to `row` and leaves the selection as it is (the tree
// view itself selects the cursor row of a single-selection list).
void set_cursor_keeping_selection(wxDataViewListCtrl* view, long row) {
#ifdef __WXGTK__
    GtkTreeView* tree = GTK_TREE_VIEW(view->GtkGetTreeView());
    GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
    // A tree selection holds only one select function, so the one in place is remembered with its
    // data and put back after the cursor has moved. Left in place, the refusing function would
    // stop the user from selecting rows at all.
    GtkTreeSelectionFunc previous = gtk_tree_selection_get_select_function(selection);
    gpointer previous_data = gtk_tree_selection_get_user_data(selection);
    gtk_tree_selection_set_select_function(selection, refuse_selection_change, nullptr, nullptr);
    // The path is a list of indices ended by -1; a flat list needs just the row. The tree view
    // does not take the path over, so it is freed below.
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(row), -1);
    gtk_tree_view_set_cursor(tree, path, nullptr, FALSE);
    gtk_tree_path_free(path);
    gtk_tree_selection_set_select_function(selection, previous, previous_data, nullptr);
#else
    view->SetCurrentItem(view->RowToItem(static_cast<int>(row)));
#endif
}

// The row of the data view's keyboard cursor, -1 when none.
long cursor_row(wxDataViewListCtrl* view) {
#ifdef __WXGTK__
    // The toolkit's current item follows the selection here; the tree view's cursor is the row
    // the keyboard (and a screen reader) is on.
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(view->GtkGetTreeView()), &path, nullptr);
    if (!path) return -1;
    // The first index of the path is the row, since the list has no nested levels. The path
    // belongs to the caller and is freed before the row is checked against the current count.
    const long row = gtk_tree_path_get_depth(path) > 0 ? gtk_tree_path_get_indices(path)[0] : -1;
    gtk_tree_path_free(path);
    return valid_row(row, view->GetItemCount()) ? row : -1;
#else
    const wxDataViewItem item = view->GetCurrentItem();
    return item.IsOk() ? view->ItemToRow(item) : -1;
#endif
}

// Hands `translated` to `handler` and passes a skip on to the toolkit's event, so handlers bound
// before this one still run.
void deliver(const ListEventHandler& handler, UniversalListEvent& translated, wxEvent& original) {
    // The handler is called directly, not through event dispatch, so the source object is copied
    // over by hand. The translated event starts unskipped: a handler that does not call Skip stops
    // the original event too.
    translated.SetEventObject(original.GetEventObject());
    translated.Skip(false);
    handler(translated);
    original.Skip(translated.GetSkipped());
}

}  // namespace

UniversalListCtrl::UniversalListCtrl(wxWindow* parent, const wxSize& size, long style, bool checkboxes,
                                     bool force_dataview)
    : UniversalListCtrl(parent, choose_list_backend(current_list_platform(), force_dataview), size, style,
                        checkboxes) {}

UniversalListCtrl::UniversalListCtrl(wxWindow* parent, ListBackend backend, const wxSize& size, long style,
                                     bool checkboxes)
    : use_dataview(backend == ListBackend::data_view),
      checkboxes(checkboxes),
      control(create_control(parent, backend, size, style, checkboxes)),
      shared_(std::make_shared<Shared>()) {
    // The casts find out which kind create_control made; the other pointer becomes null.
    shared_->data_view = dynamic_cast<wxDataViewListCtrl*>(control);
    shared_->report_list = dynamic_cast<wxListCtrl*>(control);
    if (shared_->data_view) {
        // A check the user flips is shown to screen readers too, whoever handles the event.
        std::shared_ptr<Shared> shared = shared_;
        // Handlers bound later run before this one, and it is reached only when they skip the
        // event.
        control->Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, [shared](wxDataViewEvent& event) {
            if (shared->is_check_change(event) && event.GetItem().IsOk())
                shared->refresh_row(shared->data_view->ItemToRow(event.GetItem()));
            event.Skip();
        });
    }
}

// The control is not destroyed here; it belongs to its parent window, and the handlers bound to it
// keep their share of the state.
UniversalListCtrl::~UniversalListCtrl() = default;

wxDataViewListCtrl* UniversalListCtrl::data_view() const { return shared_->data_view; }
wxListCtrl* UniversalListCtrl::report_list() const { return shared_->report_list; }
std::optional<long> UniversalListCtrl::checkbox_column() const { return shared_->checkbox_column; }

// ---- Columns ----

namespace {

// The toolkit makes each column's header clickable on its first idle after the list is realised
// (so that it sees header clicks); that redraws the header's sort icon and lays the whole window
// out again just after its first drawing. Made clickable as the column is added, the header is
// laid out once with the rest; the toolkit's own call then changes nothing.
void make_header_clickable(wxDataViewColumn* column) {
    if (column) gtk_tree_view_column_set_clickable(GTK_TREE_VIEW_COLUMN(column->GetGtkHandle()), TRUE);
}

}  // namespace

void UniversalListCtrl::InsertColumn(long col, const wxString& heading, int width, bool checkbox) {
    // The data view appends columns in call order and does not use col for the placing, so columns
    // have to be inserted in the order 0, 1, 2 for their indices to match. The toggle cell is
    // activatable so that the user can flip it; text cells are inert.
    if (auto* view = data_view()) {
        if (checkbox)
            make_header_clickable(view->AppendToggleColumn(heading, wxDATAVIEW_CELL_ACTIVATABLE, width));
        else
            make_header_clickable(view->AppendTextColumn(heading, wxDATAVIEW_CELL_INERT, width));
    } else {
        report_list()->InsertColumn(col, heading, wxLIST_FORMAT_LEFT, width);
    }
    // One check column is remembered. Inserting a second one makes that the column which
    // SetChecked and IsChecked work on.
    if (checkbox) shared_->checkbox_column = col;
}

namespace {

// Draws a text cell itself; its accessible object then carries no text of its own, and the
// name set through SetItemAccessibleText is what a screen reader reads.
class SpokenTextRenderer : public wxDataViewCustomRenderer {
public:
    // The variant type "string" has to match the type given for the store's column in
    // InsertSpokenColumn.
    SpokenTextRenderer() : wxDataViewCustomRenderer("string", wxDATAVIEW_CELL_INERT) {}
    bool SetValue(const wxVariant& value) override {
        value_ = value.GetString();
        return true;
    }
    bool GetValue(wxVariant& value) const override {
        value = value_;
        return true;
    }
    bool Render(wxRect cell, wxDC* dc, int state) override {
        RenderText(value_, 0, cell, dc, state);
        return true;
    }
    // An empty cell is measured as "M", so it still gets the height of a text line.
    wxSize GetSize() const override { return GetTextExtent(value_.empty() ? wxString("M") : value_); }

private:
    wxString value_;
};

}  // namespace

void UniversalListCtrl::InsertSpokenColumn(long col, const wxString& heading, int width) {
    auto* view = data_view();
    // The report list has no custom renderers, so the column becomes an ordinary text column
    // there.
    if (!view) {
        InsertColumn(col, heading, width);
        return;
    }
    // The column count before the append is the store column that the new column reads: with two
    // columns present it is 2, the index the append then creates.
    auto* column = new wxDataViewColumn(heading, new SpokenTextRenderer, view->GetColumnCount(), width, wxALIGN_LEFT,
                                        wxDATAVIEW_COL_RESIZABLE);
    view->AppendColumn(column, "string");
    make_header_clickable(column);
}

int UniversalListCtrl::GetColumnCount() const {
    if (auto* view = data_view()) return static_cast<int>(view->GetColumnCount());
    return report_list()->GetColumnCount();
}

void UniversalListCtrl::SetColumnWidth(long col, int width) {
    if (!valid_col(col)) return;
    if (auto* view = data_view())
        view->GetColumn(static_cast<unsigned>(col))->SetWidth(width);
    else
        report_list()->SetColumnWidth(static_cast<int>(col), width);
}

int UniversalListCtrl::GetColumnWidth(long col) const {
    if (!valid_col(col)) return 0;
    if (auto* view = data_view()) return view->GetColumn(static_cast<unsigned>(col))->GetWidth();
    return report_list()->GetColumnWidth(static_cast<int>(col));
}

void UniversalListCtrl::AutosizeColumn(long col) {
    if (valid_col(col)) SetColumnWidth(col, wxLIST_AUTOSIZE);
}

// ---- Rows ----

void UniversalListCtrl::add_row(long index, const ListEntry& entry) {
    // Fills one new row from entry, without touching row_data_; the callers do that. Values beyond
    // the last column are ignored.
    const long columns = GetColumnCount();
    const std::optional<long> check_col = shared_->checkbox_column;
    // A default ListValue is an empty text, which gives "" as a cell text and false as a check
    // state. An entry of one value in a three-column list thus leaves the other two cells empty or
    // unticked.
    auto value_at = [&](long col) { return col < static_cast<long>(entry.size()) ? entry[col] : ListValue(); };

    if (auto* view = data_view()) {
        // The store needs exactly one value per column; missing values are empty or unticked.
        wxVector<wxVariant> values;
        for (long col = 0; col < columns; ++col) {
            if (check_col && col == *check_col)
                values.push_back(wxVariant(value_at(col).truth()));
            else
                values.push_back(wxVariant(value_at(col).text()));
        }
        // An index at or past the end is an append; a smaller one moves the rows from there on
        // down.
        if (index >= view->GetItemCount())
            view->AppendItem(values);
        else
            view->InsertItem(static_cast<unsigned>(index), values);
        return;
    }

    wxListCtrl* list = report_list();
    // The report list's own check box belongs to the row and stands at its start, so it can serve
    // only a check column at index 0. That column's text then stays blank, as the box shows the
    // state.
    const bool native_check = check_col && *check_col == 0;
    const long row = list->InsertItem(index, native_check ? wxString() : value_at(0).text());
    // A new row starts unticked; only a tick is a change (and raises the list's check event).
    if (native_check && list->HasCheckBoxes() && value_at(0).truth()) list->CheckItem(row, true);
    for (long col = 1; col < columns && col < static_cast<long>(entry.size()); ++col)
        list->SetItem(row, static_cast<int>(col), entry[col].text());
}

void UniversalListCtrl::Append(const ListEntry& entry) {
    // The count is taken before the row is added, since afterwards it would already include the
    // new row and the value would land one place too far.
    const long rows_before = GetItemCount();
    add_row(rows_before, entry);
    row_data_.appended(rows_before);
}

void UniversalListCtrl::AppendRow(const ListEntry& entry, std::any data) {
    Append(entry);
    // Append has already made an absent value for the row; this replaces it at the last index.
    SetRowData(GetItemCount() - 1, std::move(data));
}

void UniversalListCtrl::InsertRow(long index, const ListEntry& entry, std::any data) {
    // The index is limited once, before both steps, so the row and its value get the same place.
    // With 3 rows, index 9 becomes 3 for both.
    index = clamp_insert_index(index, GetItemCount());
    add_row(index, entry);
    row_data_.inserted(index, std::move(data));
}

bool UniversalListCtrl::DeleteRow(long index) {
    if (!valid(index)) return false;
    if (auto* view = data_view())
        view->DeleteItem(static_cast<unsigned>(index));
    else
        report_list()->DeleteItem(index);
    // The value goes with its row: after deleting row 1 of 3, the value of old row 2 answers for
    // row 1.
    row_data_.erased(index);
    return true;
}

void UniversalListCtrl::DeleteAllItems() {
    if (auto* view = data_view())
        view->DeleteAllItems();
    else
        report_list()->DeleteAllItems();
    row_data_.clear();
}

wxString UniversalListCtrl::GetItemText(long row, long col) const {
    if (!valid(row) || !valid_col(col)) return {};
    if (auto* view = data_view()) {
        // The data view stores a truth value in this column, not a text, so its text is made from
        // the check state. "False" reads back as unticked when passed to SetItemText.
        if (shared_->checkbox_column && col == *shared_->checkbox_column)
            return shared_->checked(row) ? "True" : "False";
        return view->GetTextValue(static_cast<unsigned>(row), static_cast<unsigned>(col));
    }
    return report_list()->GetItemText(row, static_cast<int>(col));
}

void UniversalListCtrl::SetItemText(long row, long col, const ListValue& text) {
    if (!valid(row) || !valid_col(col)) return;
    // A check column takes the value by its truth, so the text "0" or "false" unticks the row.
    if (shared_->checkbox_column && col == *shared_->checkbox_column) {
        SetChecked(row, text);
        return;
    }
    if (auto* view = data_view()) {
        view->SetTextValue(text.text(), static_cast<unsigned>(row), static_cast<unsigned>(col));
        shared_->refresh_row(row);
    } else {
        report_list()->SetItem(row, static_cast<int>(col), text.text());
    }
}

void UniversalListCtrl::SetItemAccessibleText(long row, long col, const wxString& text) {
    if (!valid(row) || !valid_col(col)) return;
#ifdef __WXGTK__
    auto* view = data_view();
    if (!view || !view->GtkGetTreeView()) return;
    // The accessible object of the tree view is borrowed and must not be released here, unlike the
    // cell taken from it below.
    AtkObject* table = gtk_widget_get_accessible(view->GtkGetTreeView());
    if (!table || !ATK_IS_TABLE(table)) return;
    AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), static_cast<gint>(row), static_cast<gint>(col));
    if (!cell) return;
    // A cell's explicit name outlives changes of its text; set only a real change, since each
    // set is a change event for a screen reader.
    const wxScopedCharBuffer wanted = text.utf8_str();
    const char* current = atk_object_get_name(cell);
    if (!current || std::strcmp(current, wanted.data()) != 0) atk_object_set_name(cell, wanted.data());
    // atk_table_ref_at hands over a reference, which has to be given back once for each call.
    g_object_unref(cell);
#else
    (void)text;
#endif
}

ListEntry UniversalListCtrl::GetRow(long row) const {
    if (!valid(row)) return {};
    ListEntry values;
    // The check column goes in as a truth value, not as a text, so a row handed to SetRow comes
    // back with the same state.
    for (long col = 0; col < GetColumnCount(); ++col) {
        if (shared_->checkbox_column && col == *shared_->checkbox_column)
            values.emplace_back(IsChecked(row));
        else
            values.emplace_back(GetItemText(row, col));
    }
    return values;
}

void UniversalListCtrl::SetRow(long row, const ListEntry& values) {
    if (!valid(row)) return;
    // SetItemText ignores indices past the last column, and columns for which there is no value
    // keep what they show.
    for (size_t col = 0; col < values.size(); ++col) SetItemText(row, static_cast<long>(col), values[col]);
}

// The current row count goes along so that RowData can refuse an invalid row and pad rows that
// have no value yet.
void UniversalListCtrl::SetRowData(long row, std::any data) { row_data_.set(row, GetItemCount(), std::move(data)); }

std::any UniversalListCtrl::GetRowData(long row) const { return row_data_.get(row, GetItemCount()); }

long UniversalListCtrl::GetItemCount() const { return shared_->row_count(); }

// ---- Check state ----

void UniversalListCtrl::SetChecked(long index, const ListValue& checked) {
    const std::optional<long> col = shared_->checkbox_column;
    if (!col || !valid(index)) return;
    if (auto* view = data_view()) {
        // The column was recorded from the caller's col, so it is compared with the columns
        // present before the store is written.
        if (!valid_col(*col)) return;
        view->SetToggleValue(checked.truth(), static_cast<unsigned>(index), static_cast<unsigned>(*col));
        shared_->refresh_row(index);
    } else if (report_list()->HasCheckBoxes()) {
        report_list()->CheckItem(index, checked.truth());
    }
}

bool UniversalListCtrl::IsChecked(long index) const { return shared_->checked(index); }

// ---- Selection, cursor, visibility ----

long UniversalListCtrl::GetSelectedRow() const {
    if (auto* view = data_view()) return first_selected_row(view);
    // The search begins after the given row, so -1 starts it at row 0; the answer is -1 when no
    // row is selected.
    return report_list()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

std::vector<long> UniversalListCtrl::GetSelectedRows() const {
    std::vector<long> rows;
    if (auto* view = data_view()) {
        wxDataViewItemArray items;
        view->GetSelections(items);
        for (const wxDataViewItem& item : items) {
            if (!item.IsOk()) continue;
            const int row = view->ItemToRow(item);
            if (row != wxNOT_FOUND) rows.push_back(row);
        }
        std::sort(rows.begin(), rows.end());  // display order, as the report list walks them
        return rows;
    }
    wxListCtrl* list = report_list();
    // Each search starts after the last hit, so the rows come out in ascending order and the loop
    // ends at the first -1.
    for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    return rows;
}

bool UniversalListCtrl::IsSelected(long index) const {
    if (!valid(index)) return false;
    if (auto* view = data_view()) {
        const wxDataViewItem item = view->RowToItem(static_cast<int>(index));
        return item.IsOk() && view->IsSelected(item);
    }
    // The toolkit answers a set of state bits; the mask leaves just the selected bit.
    return report_list()->GetItemState(index, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED;
}

// Other selected rows are not cleared here; in a multiple-selection list the row joins them. The
// data view also scrolls to the row, while the report list moves the keyboard focus along with the
// selection.
void UniversalListCtrl::SelectRow(long index) {
    if (!valid(index)) return;
    if (auto* view = data_view()) {
        if (view->GetColumnCount() == 0) return;
        const wxDataViewItem item = view->RowToItem(static_cast<int>(index));
        view->Select(item);
        view->EnsureVisible(item);
        return;
    }
    constexpr long state = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
    report_list()->SetItemState(index, state, state);
}

void UniversalListCtrl::SelectRows(const std::vector<long>& indices) {
    // The new set replaces the old one: an empty vector leaves nothing selected, and invalid
    // indices are passed over.
    ClearSelection();
    for (long index : indices) {
        if (!valid(index)) continue;
        if (auto* view = data_view())
            view->Select(view->RowToItem(static_cast<int>(index)));
        else
            report_list()->SetItemState(index, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
}

void UniversalListCtrl::ClearSelection() {
    if (auto* view = data_view()) {
        view->UnselectAll();
        return;
    }
    // The rows are collected before the first one changes, so unselecting does not disturb the
    // search. The mask limits the change to the selected bit, and the focused row keeps its focus.
    for (long row : GetSelectedRows()) report_list()->SetItemState(row, 0, wxLIST_STATE_SELECTED);
}

void UniversalListCtrl::SetFocus() { control->SetFocus(); }

void UniversalListCtrl::FocusRow(long index) {
    if (!valid(index)) return;
    if (auto* view = data_view()) {
        set_cursor_keeping_selection(view, index);
        view->EnsureVisible(view->RowToItem(static_cast<int>(index)));
        return;
    }
    // State and mask name the focus bit alone, so the selection stays as it is, as in the
    // data-view branch.
    report_list()->SetItemState(index, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
}

void UniversalListCtrl::EnsureVisible(long index) {
    if (!valid(index)) return;
    if (auto* view = data_view())
        view->EnsureVisible(view->RowToItem(static_cast<int>(index)));
    else
        report_list()->EnsureVisible(index);
}

long UniversalListCtrl::GetFocusedRow() const {
    if (auto* view = data_view()) return cursor_row(view);
    // The focused row need not be selected; -1 means that no row has the focus.
    return report_list()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
}

// ---- Events ----

void UniversalListCtrl::bind_normalised(wxEventType type, ListEventHandler handler) {
    // Any type other than wxEVT_LIST_ITEM_SELECTED is taken as a subscription to check changes.
    // The lambdas copy the shared state and the handler, so they do not depend on this object's
    // lifetime.
    std::shared_ptr<Shared> shared = shared_;
    if (type == wxEVT_LIST_ITEM_SELECTED) {
        if (shared->data_view) {
            control->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [shared, handler](wxDataViewEvent& event) {
                // An event without an item leaves the row at -1, and checked then answers false
                // for it.
                long row = -1;
                if (event.GetItem().IsOk()) row = shared->data_view->ItemToRow(event.GetItem());
                UniversalListEvent translated(wxEVT_LIST_ITEM_SELECTED, event.GetId(), row, shared->checked(row));
                deliver(handler, translated, event);
            });
        } else {
            control->Bind(wxEVT_LIST_ITEM_SELECTED, [shared, handler](wxListEvent& event) {
                const long row = event.GetIndex();
                UniversalListEvent translated(wxEVT_LIST_ITEM_SELECTED, event.GetId(), row, shared->checked(row));
                deliver(handler, translated, event);
            });
        }
        return;
    }

    // Check changes.
    if (shared->data_view) {
        control->Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, [shared, handler](wxDataViewEvent& event) {
            // A change in another column is not for this subscriber; skipping hands it on to the
            // handlers bound earlier.
            if (!shared->is_check_change(event)) {
                event.Skip();
                return;
            }
            long row = -1;
            bool checked = false;
            if (event.GetItem().IsOk()) {
                row = shared->data_view->ItemToRow(event.GetItem());
                checked = shared->checked(row);
                // This lambda runs before the constructor's handler, which is not reached when the
                // subscriber does not skip. Refreshing here, ahead of the subscriber, keeps the
                // accessible table current in that case too.
                shared->refresh_row(row);
            }
            UniversalListEvent translated(EVT_ITEM_CHECKED, event.GetId(), row, checked);
            deliver(handler, translated, event);
        });
    } else {
        // One translation serves both toolkit events, because the new state is read from the list
        // and not from the event type.
        auto translate = [shared, handler](wxListEvent& event) {
            const long row = event.GetIndex();
            UniversalListEvent translated(EVT_ITEM_CHECKED, event.GetId(), row, shared->checked(row));
            deliver(handler, translated, event);
        };
        control->Bind(wxEVT_LIST_ITEM_CHECKED, translate);
        control->Bind(wxEVT_LIST_ITEM_UNCHECKED, translate);
    }
}

// ---- Drawing ----

void UniversalListCtrl::Freeze() { control->Freeze(); }
// The toolkit counts freezes, so drawing resumes only after as many Thaw calls as Freeze calls.
void UniversalListCtrl::Thaw() { control->Thaw(); }

}  // namespace k83wxcontrols
