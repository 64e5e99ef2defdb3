// One list interface over two toolkit lists: a data-view list (check state in a toggle column)
// and a report-mode list (the list's own row check boxes). Selection and check events of both
// arrive in one shape, UniversalListEvent. Rows are addressed by index in display order.
// Threads: GUI thread only.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <wx/debug.h>
#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/listbase.h>

#include "k83wxcontrols/list_rows.h"
#include "k83wxcontrols/list_value.h"

class wxControl;
class wxDataViewListCtrl;
class wxListCtrl;
class wxWindow;

namespace k83wxcontrols {

/// What selection and check handlers receive: the row (-1 when none) and the check state of
/// that row after the change.
class UniversalListEvent : public wxCommandEvent {
public:
    explicit UniversalListEvent(wxEventType type = wxEVT_NULL, int id = 0, long index = -1, bool checked = false);

    long GetIndex() const { return index_; }
    bool IsChecked() const { return checked_; }

    wxEvent* Clone() const override { return new UniversalListEvent(*this); }

private:
    long index_;
    bool checked_;
};

using ListEventHandler = std::function<void(UniversalListEvent&)>;

class UniversalListCtrl {
public:
    /// Key under which callers subscribe to check changes; no event of this type is ever sent.
    static const wxEventTypeTag<UniversalListEvent> EVT_ITEM_CHECKED;

    /// Builds the inner control on `parent`: the data view on Linux and macOS or when
    /// `force_dataview`, the report list elsewhere. `style` goes unchanged to either back end.
    explicit UniversalListCtrl(wxWindow* parent, const wxSize& size = wxDefaultSize,
                               long style = wxLC_REPORT | wxBORDER_SUNKEN, bool checkboxes = false,
                               bool force_dataview = false);
    /// Builds the given back end whatever the platform (the report list runs everywhere).
    UniversalListCtrl(wxWindow* parent, ListBackend backend, const wxSize& size = wxDefaultSize,
                      long style = wxLC_REPORT | wxBORDER_SUNKEN, bool checkboxes = false);

    UniversalListCtrl(const UniversalListCtrl&) = delete;
    UniversalListCtrl& operator=(const UniversalListCtrl&) = delete;
    /// The inner control stays: the parent's window tree destroys it.
    ~UniversalListCtrl();

    /// True when the data-view back end was built.
    const bool use_dataview;
    /// The constructor's wish for check boxes (the report list's native row check boxes).
    const bool checkboxes;
    /// The inner control (a wxDataViewListCtrl or a wxListCtrl).
    wxControl* const control;

    wxControl* GetControl() const { return control; }
    /// The inner control as its toolkit type, or nullptr for the other back end.
    wxDataViewListCtrl* data_view() const;
    wxListCtrl* report_list() const;
    /// Index of the column that holds the check state, once one was added.
    std::optional<long> checkbox_column() const;

    // Columns.
    void InsertColumn(long col, const wxString& heading, int width = wxLIST_AUTOSIZE, bool checkbox = false);
    int GetColumnCount() const;
    void SetColumnWidth(long col, int width);
    int GetColumnWidth(long col) const;
    void AutosizeColumn(long col);

    // Rows.
    void Append(const ListEntry& entry);
    void AppendRow(const ListEntry& entry, std::any data = {});
    void InsertRow(long index, const ListEntry& entry, std::any data = {});
    bool DeleteRow(long index);
    void DeleteAllItems();
    void Clear() { DeleteAllItems(); }
    wxString GetItemText(long row, long col = 0) const;
    void SetItemText(long row, long col, const ListValue& text);
    /// Sets what a screen reader reads for one cell in place of its shown text (a word for a
    /// symbol). Only the data-view back end on GTK carries it; elsewhere nothing happens.
    void SetItemAccessibleText(long row, long col, const wxString& text);
    /// One value per column: the check state (a truth value) for the check-box column, the
    /// text for the others. Empty for an invalid row.
    ListEntry GetRow(long row) const;
    void SetRow(long row, const ListEntry& values);
    void SetRowData(long row, std::any data);
    std::any GetRowData(long row) const;
    long GetItemCount() const;

    // Check state.
    void SetChecked(long index, const ListValue& checked);
    bool IsChecked(long index) const;

    // Selection, keyboard cursor and visibility; -1 (wxNOT_FOUND) stands for no row.
    long GetSelectedRow() const;
    std::vector<long> GetSelectedRows() const;
    bool IsSelected(long index) const;
    void SelectRow(long index);
    void SelectRows(const std::vector<long>& indices);
    void ClearSelection();
    void SetFocus();
    void FocusRow(long index);
    void EnsureVisible(long index);
    long GetFocusedRow() const;

    /// Subscribes `handler` on the inner control. For the list-selection key
    /// (wxEVT_LIST_ITEM_SELECTED) and EVT_ITEM_CHECKED the handler takes a UniversalListEvent&
    /// and is called the same way by both back ends; every other key is bound unchanged.
    template <typename Tag, typename Handler>
    void Bind(const Tag& event_type, Handler handler) {
        if constexpr (std::is_invocable_v<Handler&, UniversalListEvent&>) {
            const wxEventType type = event_type;
            if (type == wxEVT_LIST_ITEM_SELECTED || type == EVT_ITEM_CHECKED) {
                bind_normalised(type, ListEventHandler(std::move(handler)));
                return;
            }
        }
        if constexpr (std::is_invocable_v<Handler&, typename Tag::EventClass&>)
            bind_unchanged(event_type, std::move(handler));
        else
            wxFAIL_MSG("a UniversalListEvent handler serves only the selection and check keys");
    }

    // Drawing.
    void Freeze();
    void Thaw();
    /// Runs body(*this) with drawing frozen; thawed again however the body ends.
    template <typename Body>
    decltype(auto) batch_update(Body&& body) {
        struct Thawer {
            UniversalListCtrl& list;
            ~Thawer() { list.Thaw(); }
        };
        Freeze();
        Thawer thawer{*this};
        return std::forward<Body>(body)(*this);
    }

    /// What the bound translators need, shared with them so a handler never reaches a
    /// destroyed wrapper.
    struct Shared;

private:
    void bind_normalised(wxEventType type, ListEventHandler handler);
    template <typename Tag, typename Handler>
    void bind_unchanged(const Tag& event_type, Handler handler);
    void add_row(long index, const ListEntry& entry);
    bool valid_col(long col) const { return col >= 0 && col < GetColumnCount(); }
    bool valid(long row) const { return valid_row(row, GetItemCount()); }

    std::shared_ptr<Shared> shared_;
    RowData row_data_;
};

}  // namespace k83wxcontrols

#include <wx/control.h>

namespace k83wxcontrols {

template <typename Tag, typename Handler>
void UniversalListCtrl::bind_unchanged(const Tag& event_type, Handler handler) {
    control->Bind(event_type, std::move(handler));
}

}  // namespace k83wxcontrols
