// main() of in-process window tests: a real wx application on the session's display, then
// every GoogleTest case on the GUI thread. Listing the tests needs no display.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "window test: the toolkit could not start (no display?); run it through scripts/gui-session.sh\n");
        return 1;
    }
    int status = 1;
    if (wxTheApp->CallOnInit()) {
        // An active event loop, so tests can pump events between their steps.
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        status = RUN_ALL_TESTS();
        wxTheApp->OnExit();
    }
    wxEntryCleanup();
    return status;
}
