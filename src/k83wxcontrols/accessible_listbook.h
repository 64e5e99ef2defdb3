// A page book in the manner of wxListbook whose page chooser is a plain single-selection list
// box, which screen readers can read (the toolkit's own list-book page list is not visible to
// them on GTK). The list of page names on the left chooses which page fills the area on the
// right. It sends the list-book page-changing (vetoable) and page-changed events, so code
// written for a wxListbook works with it.
// Threads: GUI thread only.
#pragma once

#include "k83wxcontrols/model/listbook_model.h"

#include <wx/listbook.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstddef>
#include <vector>

namespace k83wxcontrols {

class AccessibleListbook : public wxPanel, private ListbookView {
public:
    /// An empty book. The page list is named "{name} categories" for screen readers; the left
    /// column is at least list_width pixels wide.
    explicit AccessibleListbook(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                                const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                                const wxString& name = "AccessibleListbook", int list_width = 180);

    // Pages. An index is valid when 0 <= index < page count. Inserting, removing and
    // ChangeSelection send no events; the first page added is selected and shown.

    /// InsertPage at the end.
    bool AddPage(wxWindow* page, const wxString& text, bool select = false, int imageId = -1);
    /// Inserts at index (kept within 0 … page count), moving the page into the page area; the
    /// page is shown when nothing was selected or select is true. False only for a null page.
    bool InsertPage(int index, wxWindow* page, const wxString& text, bool select = false, int imageId = -1);
    /// Takes the page out and hands it back, hidden and not destroyed (it stays a child of the
    /// page area until the caller reparents or destroys it); nullptr for an invalid index.
    wxWindow* RemovePage(int index);
    /// RemovePage, then destroys the page; false for an invalid index.
    bool DeletePage(int index);
    /// Destroys every page and empties the list; nothing is selected afterwards. No events.
    bool DeleteAllPages();

    wxWindow* GetPage(int index) const;
    wxWindow* GetCurrentPage() const;
    std::size_t GetPageCount() const { return pages_.size(); }
    wxString GetPageText(int index) const;
    bool SetPageText(int index, const wxString& text);
    /// Image ids are stored only; nothing is displayed.
    int GetPageImage(int index) const;
    bool SetPageImage(int index, int imageId);

    // Selection.

    int GetSelection() const { return model_.selection(); }
    /// Selects with the page-changing and page-changed events. Answers the previous selection;
    /// -1 for an invalid index or a vetoed change. The page already selected sends nothing.
    int SetSelection(int index);
    /// SetSelection without events.
    int ChangeSelection(int index);
    /// The next (forward) or previous page with events, wrapping around; the first page when
    /// nothing is selected; nothing without pages.
    void AdvanceSelection(bool forward = true);

    // Other.

    /// The text above the list, "Cate&gories" at first; its mnemonic reaches the list.
    wxString GetStaticLabel() const;
    void SetStaticLabel(const wxString& label);
    wxListBox* GetListBox() const { return listbox; }
    /// The parent that pages should be created on.
    wxWindow* GetPageArea() const { return page_area; }
    /// The left column's minimum width in pixels.
    void SetListWidth(int width);

private:
    bool page_changing(int new_selection, int old_selection) override;
    void switch_page(int old_selection, int new_selection) override;
    void page_changed(int new_selection, int old_selection) override;
    void select_list_entry(int index) override;
    void on_list_box(wxCommandEvent& event);
    bool send_page_event(wxEventType type, int new_selection, int old_selection);

    std::vector<wxWindow*> pages_;
    std::vector<wxString> page_texts_;
    std::vector<int> page_images_;
    ListbookModel model_{*this};
    // True while the book itself changes the list box's entries, whose selection events then
    // do not stand for a move of the user.
    bool updating_list_ = false;

    wxStaticText* list_label = nullptr;
    wxListBox* listbox = nullptr;
    wxPanel* page_area = nullptr;
    wxBoxSizer* page_sizer_ = nullptr;
    wxBoxSizer* list_column_ = nullptr;
};

}  // namespace k83wxcontrols
