#include "k83wxcontrols/model/listbook_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace k83wxcontrols {
namespace {

// Writes down what the model asks of the window, one line each.
class RecordingView : public ListbookView {
public:
    // Kept in order of arrival and compared as a whole, so a missing, extra or reordered call
    // fails the test.
    std::vector<std::string> calls;
    // What page_changing answers; a case sets it to false to refuse the change it is about to ask
    // for.
    bool allow = true;

    // The new index comes first here and in page_changed, but switch_page takes the old one first.
    // The text is written old to new, so a move from 0 to 2 reads "changing 0->2".
    bool page_changing(int new_selection, int old_selection) override {
        calls.push_back("changing " + std::to_string(old_selection) + "->" + std::to_string(new_selection) +
                        (allow ? "" : " vetoed"));
        return allow;
    }
    // An old selection of -1 means there is no page to hide, as when the first page appears or the
    // shown page has just been removed.
    void switch_page(int old_selection, int new_selection) override {
        calls.push_back("show " + std::to_string(new_selection) + " hide " + std::to_string(old_selection));
    }
    void page_changed(int new_selection, int old_selection) override {
        calls.push_back("changed " + std::to_string(old_selection) + "->" + std::to_string(new_selection));
    }
    void select_list_entry(int index) override { calls.push_back("list " + std::to_string(index)); }
};

using Calls = std::vector<std::string>;

// A model joined to its recording view, brought to a known starting state. The view is declared
// before the model because members are initialised in declaration order and the model is
// constructed with the view.
struct Book {
    RecordingView view;
    ListbookModel model{view};

    // Adds the pages at the end one by one, then selects the starting page. With no pages the
    // selected argument is unused, so those cases pass -1 merely to show the state.
    explicit Book(int pages, int selected = 0) {
        for (int i = 0; i < pages; ++i) {
            model.page_inserted(model.insert_position(i), false);
        }
        if (pages > 0) {
            // Selected without events, so the veto question plays no part in the setup.
            model.select(selected, false);
        }
        // Drops the calls made by the setup, leaving what the operation under test causes.
        view.calls.clear();
    }
};

struct Case {
    const char* what;
    int pages;
    int selected;
    // Receives the view as well as the model so that a veto case can switch allow off after the
    // setup has run. Operations without a result return 0 to fit the common signature.
    std::function<int(ListbookModel&, RecordingView&)> act;  // answers what the operation answered
    int answer;
    int selection_after;
    // An empty list is a strict expectation too: the model must not call the view at all.
    Calls calls;
};

// Indexes in the expected calls are those valid at that moment. With two pages and page 1
// selected, inserting at 0 with select first moves the selection to 2 ("list 2"), then switches
// ("show 0 hide 2", "list 0"). Removing the selected page 1 of three gives "show 1 hide -1", since
// the old page is gone.
TEST(ListbookModel, PageOperations) {
    const Case cases[] = {
        {"first page added without select is shown, no event", 0, -1,
         [](ListbookModel& m, RecordingView&) { m.page_inserted(m.insert_position(0), false); return 0; },
         0, 0, {"show 0 hide -1", "list 0"}},
        {"insert before the selected page keeps it selected", 2, 1,
         [](ListbookModel& m, RecordingView&) { m.page_inserted(m.insert_position(0), false); return 0; },
         0, 2, {"list 2"}},
        {"insert before the selected page with select shows the new one", 2, 1,
         [](ListbookModel& m, RecordingView&) { m.page_inserted(m.insert_position(0), true); return 0; },
         0, 0, {"list 2", "show 0 hide 2", "list 0"}},
        {"insert after the selected page changes nothing", 2, 0,
         [](ListbookModel& m, RecordingView&) { m.page_inserted(m.insert_position(2), false); return 0; },
         0, 0, {}},
        {"insert index below zero goes first", 2, 0,
         [](ListbookModel& m, RecordingView&) { return m.insert_position(-5); }, 0, 0, {}},
        {"insert index past the end goes last", 2, 0,
         [](ListbookModel& m, RecordingView&) { return m.insert_position(5); }, 2, 0, {}},
        {"remove the selected middle page shows the page moved into its place", 3, 1,
         [](ListbookModel& m, RecordingView&) { m.page_removed(1); return 0; },
         0, 1, {"show 1 hide -1", "list 1"}},
        {"remove the selected last page shows the new last page", 3, 2,
         [](ListbookModel& m, RecordingView&) { m.page_removed(2); return 0; },
         0, 1, {"show 1 hide -1", "list 1"}},
        {"remove a page before the selected one moves the selection up", 3, 2,
         [](ListbookModel& m, RecordingView&) { m.page_removed(0); return 0; }, 0, 1, {"list 1"}},
        {"remove a page after the selected one changes nothing", 3, 0,
         [](ListbookModel& m, RecordingView&) { m.page_removed(2); return 0; }, 0, 0, {}},
        {"remove the only page selects nothing", 1, 0,
         [](ListbookModel& m, RecordingView&) { m.page_removed(0); return 0; }, 0, -1, {"list -1"}},
        {"select with events", 3, 0,
         [](ListbookModel& m, RecordingView&) { return m.select(2, true); },
         0, 2, {"changing 0->2", "show 2 hide 0", "list 2", "changed 0->2"}},
        {"select without events", 3, 0,
         [](ListbookModel& m, RecordingView&) { return m.select(2, false); }, 0, 2, {"show 2 hide 0", "list 2"}},
        {"re-selecting the current page sends nothing", 3, 1,
         [](ListbookModel& m, RecordingView&) { return m.select(1, true); }, 1, 1, {"list 1"}},
        {"vetoed change keeps page and list", 3, 0,
         [](ListbookModel& m, RecordingView& v) { v.allow = false; return m.select(1, true); },
         -1, 0, {"changing 0->1 vetoed", "list 0"}},
        {"invalid index changes nothing", 2, 0,
         [](ListbookModel& m, RecordingView&) { return m.select(2, true); }, -1, 0, {}},
        {"negative index changes nothing", 2, 0,
         [](ListbookModel& m, RecordingView&) { return m.select(-1, true); }, -1, 0, {}},
        {"advance backwards from the first page wraps to the last", 3, 0,
         [](ListbookModel& m, RecordingView&) { m.advance(false); return 0; },
         0, 2, {"changing 0->2", "show 2 hide 0", "list 2", "changed 0->2"}},
        {"advance from the last page wraps to the first", 3, 2,
         [](ListbookModel& m, RecordingView&) { m.advance(true); return 0; },
         0, 0, {"changing 2->0", "show 0 hide 2", "list 0", "changed 2->0"}},
        {"advance without pages does nothing", 0, -1,
         [](ListbookModel& m, RecordingView&) { m.advance(true); return 0; }, 0, -1, {}},
        {"the user's move switches with events and leaves the list alone", 3, 0,
         [](ListbookModel& m, RecordingView&) { m.list_entry_chosen(1); return 0; },
         0, 1, {"changing 0->1", "show 1 hide 0", "changed 0->1"}},
        {"a vetoed user move puts the list back", 3, 0,
         [](ListbookModel& m, RecordingView& v) { v.allow = false; m.list_entry_chosen(2); return 0; },
         0, 0, {"changing 0->2 vetoed", "list 0"}},
        {"a list that reports no entry is put back", 3, 1,
         [](ListbookModel& m, RecordingView&) { m.list_entry_chosen(-1); return 0; }, 0, 1, {"list 1"}},
        {"clearing every page selects nothing and sends nothing", 3, 1,
         [](ListbookModel& m, RecordingView&) { m.pages_cleared(); return 0; }, 0, -1, {}},
    };
    for (const auto& c : cases) {
        // A new Book for each case keeps a veto or a changed selection from reaching the next one.
        Book book(c.pages, c.selected);
        // The operation runs inside this check, so it must stay ahead of the two that read its
        // effects. The case's description is printed on failure, and the loop goes on.
        EXPECT_EQ(c.act(book.model, book.view), c.answer) << c.what;
        EXPECT_EQ(book.model.selection(), c.selection_after) << c.what;
        EXPECT_EQ(book.view.calls, c.calls) << c.what;
    }
}

// A view that moves the page list from inside a page switch, as a toolkit may report it.
class ReenteringView : public RecordingView {
public:
    // Set after construction, because the model needs the view first. It must be set before the
    // first page is added: that already switches pages, and switch_page follows this pointer.
    ListbookModel* model = nullptr;
    void switch_page(int old_selection, int new_selection) override {
        RecordingView::switch_page(old_selection, new_selection);
        EXPECT_TRUE(model->switching());
        // Reports entry 0 as chosen while the model is in the middle of its own switch, which the
        // model must not take for a user's move.
        model->list_entry_chosen(0);
    }
};

TEST(ListbookModel, PageListMovesDuringASwitchAreIgnored) {
    ReenteringView view;
    ListbookModel model(view);
    view.model = &model;
    model.page_inserted(0, false);
    model.page_inserted(1, false);
    view.calls.clear();
    // The answer is the previously selected page, 0, although the view reported a move to 0 during
    // the switch.
    EXPECT_EQ(model.select(1, true), 0);
    EXPECT_FALSE(model.switching());
    EXPECT_EQ(model.selection(), 1);
    // Had the nested move been acted on, further entries would stand after "show 1 hide 0".
    EXPECT_EQ(view.calls, (Calls{"changing 0->1", "show 1 hide 0", "list 1", "changed 0->1"}));
}

}  // namespace
}  // namespace k83wxcontrols
