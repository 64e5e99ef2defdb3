/*
 * Keeps the page count and the selected index right while pages come and go, and tells the view
 * what to show. Insertion, removal, advancing and the user's list moves all end in select when the
 * shown page has to change. select asks for permission, switches, then announces, in that order;
 * list events that arrive during the switch are dropped through switching_.
 */
#include "k83wxcontrols/model/listbook_model.h"

#include <algorithm>

namespace k83wxcontrols {

namespace {

// Marks a page switch as under way for as long as it lives, also when the switch throws.
class SwitchMark {
public:
    explicit SwitchMark(bool& flag) : flag_(flag) { flag_ = true; }
    ~SwitchMark() { flag_ = false; }
    SwitchMark(const SwitchMark&) = delete;
    SwitchMark& operator=(const SwitchMark&) = delete;

private:
    bool& flag_;
};

}  // namespace

int ListbookModel::insert_position(int index) const {
    // With 3 pages, 9 becomes 3 (after the last page) and -2 becomes 0.
    return std::max(0, std::min(page_count_, index));
}

void ListbookModel::page_inserted(int index, bool select_it) {
    const bool had_selection = selection_ != -1;
    // The count grows first, or select would refuse a page added at the end as invalid. Inserting
    // at 0 with page 1 selected makes the selection 2 before any switch to the new page.
    ++page_count_;
    if (had_selection && index <= selection_) {
        ++selection_;
        view_.select_list_entry(selection_);
    }
    if (!had_selection || select_it) {
        select(index, false);
    }
}

void ListbookModel::page_removed(int index) {
    --page_count_;
    if (page_count_ == 0) {
        selection_ = -1;
        view_.select_list_entry(-1);
        return;
    }
    if (index == selection_) {
        // Clearing the selection first keeps select from taking the page that moved into this
        // index for the one already shown, and tells switch_page there is no old page to hide.
        // Removing selected page 2 of 3 selects min(2, 1) = 1.
        selection_ = -1;
        select(std::min(index, page_count_ - 1), false);
    } else if (index < selection_) {
        --selection_;
        view_.select_list_entry(selection_);
    }
}

void ListbookModel::pages_cleared() {
    page_count_ = 0;
    selection_ = -1;
}

int ListbookModel::select(int index, bool send_events, bool set_list) {
    if (!is_valid(index)) {
        return -1;
    }
    const int old_selection = selection_;
    if (index == old_selection) {
        if (set_list) {
            view_.select_list_entry(index);
        }
        return index;
    }
    if (send_events && !view_.page_changing(index, old_selection)) {
        if (set_list) {
            view_.select_list_entry(old_selection);
        }
        return -1;
    }
    {
        // The mark ends with this block, so a page_changed handler may move the selection again
        // and the list's events count once more.
        SwitchMark mark(switching_);
        view_.switch_page(old_selection, index);
        selection_ = index;
        if (set_list) {
            view_.select_list_entry(index);
        }
    }
    if (send_events) {
        view_.page_changed(index, old_selection);
    }
    return old_selection;
}

void ListbookModel::advance(bool forward) {
    if (page_count_ == 0) {
        return;
    }
    if (selection_ == -1) {
        select(0, true);
        return;
    }
    // Adding the page count keeps the remainder from going negative: backward from 0 of 3 pages
    // gives 2.
    const int next = forward ? (selection_ + 1) % page_count_
                             : (selection_ - 1 + page_count_) % page_count_;
    select(next, true);
}

void ListbookModel::list_entry_chosen(int index) {
    if (switching_) {
        return;
    }
    const int previous = selection_;
    // The list has already moved, so a veto or an invalid index means putting it back. A first
    // selection also answers -1, as there was no previous page, and the check on previous leaves
    // that one alone.
    if (select(index, true, false) == -1 && previous != -1) {
        view_.select_list_entry(previous);
    }
}

}  // namespace k83wxcontrols
