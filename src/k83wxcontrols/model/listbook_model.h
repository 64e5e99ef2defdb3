// Which page of the accessible list-book is selected, and what each page operation asks of the
// window: the index arithmetic of inserting, removing and selecting pages, and which of them
// send the page-changing and page-changed events. No toolkit code, so the rules are tested
// without a display.
// Threads: the GUI thread of the book that owns it.
#pragma once

namespace k83wxcontrols {

/// What the model asks of the window that shows the pages.
class ListbookView {
public:
    virtual ~ListbookView() = default;
    /// The page-changing event; answers false when a handler vetoed the change.
    virtual bool page_changing(int new_selection, int old_selection) = 0;
    /// Hide the page at old_selection (none when -1), show the page at new_selection, lay out.
    virtual void switch_page(int old_selection, int new_selection) = 0;
    /// The page-changed event.
    virtual void page_changed(int new_selection, int old_selection) = 0;
    /// Put the page list's selection on index (-1: select nothing).
    virtual void select_list_entry(int index) = 0;
};

class ListbookModel {
public:
    explicit ListbookModel(ListbookView& view) : view_(view) {}

    int page_count() const { return page_count_; }
    /// The selected index, -1 exactly when there are no pages.
    int selection() const { return selection_; }
    bool is_valid(int index) const { return index >= 0 && index < page_count_; }
    /// True while a page switch is under way; page-list events arriving then are ignored.
    bool switching() const { return switching_; }

    /// Where a page asked to go at index goes: index kept within 0 … page count.
    int insert_position(int index) const;

    /// A page now stands at index (from insert_position) in the window's lists: a selected
    /// page at or after it moves down by one and stays selected, and the new page is shown
    /// without events when nothing was selected or select is true.
    void page_inserted(int index, bool select);

    /// The page at index (valid) has been taken out of the window's lists: with the selected
    /// page gone, the page now at the same index, or the new last page, is shown without
    /// events; a selected page after it moves up by one.
    void page_removed(int index);

    /// Every page is gone; nothing is selected.
    void pages_cleared();

    /// Selects index. With events: page-changing first, which may veto; page-changed after the
    /// switch. set_list false leaves the page list as it is (the user moved in it). Answers the
    /// previous selection; -1 for an invalid index or a vetoed change. The page already selected
    /// sends nothing and answers its own index.
    int select(int index, bool send_events, bool set_list = true);

    /// The next page (forward) or the previous one, wrapping around, with events; the first
    /// page when nothing is selected; nothing without pages.
    void advance(bool forward);

    /// The user moved the page list's selection to index (-1 when it reports none).
    void list_entry_chosen(int index);

private:
    ListbookView& view_;
    int page_count_ = 0;
    int selection_ = -1;
    bool switching_ = false;
};

}  // namespace k83wxcontrols
