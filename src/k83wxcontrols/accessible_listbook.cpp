/*
 * Joins a list box and a page area into one book, with a separate model deciding which page is
 * selected. Three parallel vectors, the list box entries and the page sizer share one index, so
 * every insertion or removal has to touch them all before the model is told. The model answers
 * through the ListbookView overrides, which send the events, swap the visible page and move the
 * list selection. Choices made in the list box go to the model too, unless the book is changing
 * the list itself.
 */
#include "k83wxcontrols/accessible_listbook.h"

#include "k83wxcontrols/accessibility.h"

#include <wx/wupdlock.h>

namespace k83wxcontrols {

namespace {

// Sets a flag for as long as it lives.
class FlagScope {
public:
    // Remembers the earlier value so that scopes can nest: an inner one that ends leaves the flag
    // true for the outer one.
    explicit FlagScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = before_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool before_;
};

}  // namespace

AccessibleListbook::AccessibleListbook(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                       long style, const wxString& name, int list_width)
    : wxPanel(parent, id, pos, size, style, name) {
    // Created directly before the list box, because a static text's mnemonic goes to the control
    // that follows it.
    list_label = new wxStaticText(this, wxID_ANY, "Cate&gories");
    listbox = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                            wxLB_SINGLE | wxBORDER_SUNKEN);
    page_area = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    page_sizer_ = new wxBoxSizer(wxVERTICAL);
    page_area->SetSizer(page_sizer_);

    list_column_ = new wxBoxSizer(wxVERTICAL);
    // The -1 leaves the height to the sizer; only the width has a minimum.
    list_column_->SetMinSize(wxSize(list_width, -1));
    list_column_->Add(list_label, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    list_column_->Add(listbox, 1, wxEXPAND | wxALL, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(list_column_, 0, wxEXPAND);
    // With proportion 1 against the list column's 0, the page area takes all extra width.
    row->Add(page_area, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 5);
    SetSizer(row);

    set_accessible_name(listbox, GetName() + " categories");
    listbox->Bind(wxEVT_LISTBOX, &AccessibleListbook::on_list_box, this);
}

bool AccessibleListbook::AddPage(wxWindow* page, const wxString& text, bool select, int imageId) {
    return InsertPage(static_cast<int>(pages_.size()), page, text, select, imageId);
}

bool AccessibleListbook::InsertPage(int index, wxWindow* page, const wxString& text, bool select, int imageId) {
    if (page == nullptr) {
        return false;
    }
    const int at = model_.insert_position(index);
    // Reparenting is skipped for a page already created on the page area.
    if (page->GetParent() != page_area) {
        page->Reparent(page_area);
    }
    pages_.insert(pages_.begin() + at, page);
    page_texts_.insert(page_texts_.begin() + at, text);
    page_images_.insert(page_images_.begin() + at, imageId);
    {
        // Keeps on_list_box from treating a selection event raised by this change as a choice of
        // the user.
        FlagScope updating(updating_list_);
        listbox->Insert(text, static_cast<unsigned>(at));
    }
    page_sizer_->Insert(static_cast<std::size_t>(at), page, 1, wxEXPAND);
    // Each page starts hidden; only switch_page shows one.
    page->Hide();
    // Comes after the vectors, list and sizer agree, because the model may call back into
    // switch_page, which indexes pages_.
    model_.page_inserted(at, select);
    Layout();
    return true;
}

wxWindow* AccessibleListbook::RemovePage(int index) {
    if (!model_.is_valid(index)) {
        return nullptr;
    }
    // Read before the erase below, which moves the later pages down: with three pages, removing
    // index 1 puts the old page 2 there.
    wxWindow* page = pages_[index];
    pages_.erase(pages_.begin() + index);
    page_texts_.erase(page_texts_.begin() + index);
    page_images_.erase(page_images_.begin() + index);
    {
        FlagScope updating(updating_list_);
        listbox->Delete(static_cast<unsigned>(index));
    }
    // Detach only takes the window out of the layout; the window itself lives on for the caller.
    page_sizer_->Detach(page);
    page->Hide();
    model_.page_removed(index);
    Layout();
    return page;
}

bool AccessibleListbook::DeletePage(int index) {
    wxWindow* page = RemovePage(index);
    if (page == nullptr) {
        return false;
    }
    page->Destroy();
    return true;
}

bool AccessibleListbook::DeleteAllPages() {
    // Does not go through RemovePage, so no other page is selected and shown while the book is
    // being emptied.
    for (wxWindow* page : pages_) {
        page_sizer_->Detach(page);
        page->Destroy();
    }
    pages_.clear();
    page_texts_.clear();
    page_images_.clear();
    {
        FlagScope updating(updating_list_);
        listbox->Clear();
    }
    model_.pages_cleared();
    Layout();
    return true;
}

wxWindow* AccessibleListbook::GetPage(int index) const { return model_.is_valid(index) ? pages_[index] : nullptr; }

// Without a selection the index is -1, which GetPage turns into nullptr.
wxWindow* AccessibleListbook::GetCurrentPage() const { return GetPage(model_.selection()); }

wxString AccessibleListbook::GetPageText(int index) const {
    return model_.is_valid(index) ? page_texts_[index] : wxString();
}

bool AccessibleListbook::SetPageText(int index, const wxString& text) {
    if (!model_.is_valid(index)) {
        return false;
    }
    page_texts_[index] = text;
    // Replacing an entry may touch the list's selection, so the handler is muted until the
    // function returns.
    FlagScope updating(updating_list_);
    listbox->SetString(static_cast<unsigned>(index), text);
    return true;
}

int AccessibleListbook::GetPageImage(int index) const { return model_.is_valid(index) ? page_images_[index] : -1; }

bool AccessibleListbook::SetPageImage(int index, int imageId) {
    if (!model_.is_valid(index)) {
        return false;
    }
    page_images_[index] = imageId;
    return true;
}

int AccessibleListbook::SetSelection(int index) { return model_.select(index, true); }

int AccessibleListbook::ChangeSelection(int index) { return model_.select(index, false); }

void AccessibleListbook::AdvanceSelection(bool forward) { model_.advance(forward); }

wxString AccessibleListbook::GetStaticLabel() const { return list_label->GetLabel(); }

void AccessibleListbook::SetStaticLabel(const wxString& label) {
    list_label->SetLabel(label);
    // The new label can need a different size, so the column is laid out again.
    Layout();
}

void AccessibleListbook::SetListWidth(int width) {
    list_column_->SetMinSize(wxSize(width, -1));
    Layout();
}

// Serves both page events. The handlers run before this returns, and the answer is true unless one
// of them vetoed the event.
bool AccessibleListbook::send_page_event(wxEventType type, int new_selection, int old_selection) {
    wxBookCtrlEvent event(type, GetId(), new_selection, old_selection);
    event.SetEventObject(this);
    GetEventHandler()->ProcessEvent(event);
    return event.IsAllowed();
}

bool AccessibleListbook::page_changing(int new_selection, int old_selection) {
    return send_page_event(wxEVT_LISTBOOK_PAGE_CHANGING, new_selection, old_selection);
}

// The answer is dropped, since the change has already happened and can no longer be vetoed.
void AccessibleListbook::page_changed(int new_selection, int old_selection) {
    send_page_event(wxEVT_LISTBOOK_PAGE_CHANGED, new_selection, old_selection);
}

// Here -1 as the old selection means no page was showing, but the new selection must be a valid
// index. Both steps are drawn as one because the page area is frozen until the function returns.
void AccessibleListbook::switch_page(int old_selection, int new_selection) {
    wxWindowUpdateLocker frozen(page_area);
    if (old_selection != -1) {
        pages_[old_selection]->Hide();
    }
    pages_[new_selection]->Show();
    // Sizers skip hidden windows, so the newly shown page gets its size only from a fresh layout.
    page_area->Layout();
}

void AccessibleListbook::select_list_entry(int index) {
    FlagScope updating(updating_list_);
    listbox->SetSelection(index);  // wxNOT_FOUND (-1) clears it
}

// Reached for the user's choices in the list; the model then decides what follows from the entry
// chosen.
void AccessibleListbook::on_list_box(wxCommandEvent&) {
    if (updating_list_) {
        return;
    }
    model_.list_entry_chosen(listbox->GetSelection());
}

}  // namespace k83wxcontrols
