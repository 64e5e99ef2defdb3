// The start's background work waits for the frame's first drawing: it runs once, after the frame
// is drawn (not when it is only made), after the time limit for a frame that is never shown, and
// never through a dispatcher that has been closed.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/panel.h>

#include "gui/first_draw.h"
#include "gui/support/wx_test_support.h"

using namespace std::chrono_literals;
using namespace zentavo::gui;
using namespace zentavo::test;

namespace {

void post_to_app(UiDispatcher::Work work) { wxTheApp->CallAfter(std::move(work)); }

/// Pumps the toolkit's events and the posted calls until `condition` holds (or 60 s pass).
bool pump_posts_until(const std::function<bool()>& condition) {
    return pump_until([&] {
        wxTheApp->ProcessPendingEvents();
        return condition();
    }, std::chrono::seconds(60));
}

}  // namespace

TEST(FirstDraw, RunsOnceWhenTheFrameIsDrawnOrAtTheLimitAndNeverWhenClosed) {
    struct Case {
        const char* what;
        bool show;
        std::chrono::milliseconds limit;
        bool close_first;
        int runs;  // after the frame has been drawn (or the limit has passed)
    };
    const Case cases[] = {
        {"a shown frame, long before the limit", true, 600s, false, 1},
        {"a frame never shown, at the limit", false, 200ms, false, 1},
        {"a shown frame whose dispatcher is closed", true, 600s, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestFrame frame;
        auto* content = new wxPanel(frame.get());
        UiDispatcher dispatcher(&post_to_app);
        UiDispatcher witness_dispatcher(&post_to_app);
        int runs = 0;
        bool witness = false;
        post_after_first_draw(*content, dispatcher.handle(), c.limit, [&] { ++runs; });
        // A second wait on the same frame, through an open dispatcher: once it has run, so
        // would the first have.
        post_after_first_draw(*content, witness_dispatcher.handle(), c.limit, [&] { witness = true; });
        pump_events(20ms);
        wxTheApp->ProcessPendingEvents();
        if (c.show) EXPECT_EQ(runs, 0) << "ran before the frame was shown";
        if (c.close_first) dispatcher.close();
        if (c.show) frame.show(content);
        ASSERT_TRUE(pump_posts_until([&] { return witness; }));
        // More drawing adds nothing.
        content->Refresh();
        pump_events(100ms);
        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(runs, c.runs);
    }
}
