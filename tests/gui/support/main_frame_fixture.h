#pragma once
// A real main window per test, on the null output device in a private HOME, with its deck list
// panel; the window is gone after each test. The settings are the caller's.
// Threads: the GUI thread (GoogleTest runs every case there).
#include <gtest/gtest.h>

#include <wx/app.h>

#include <chrono>
#include <string>

#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/support/wx_test_support.h"

namespace zentavo::test {

struct MainFrameFixture : testing::Test {
    /// How the window goes after a test.
    enum class Ending {
        destroy,           ///< destroyed without the close sequence
        close_unmodified,  ///< closed (the close sequence runs) unless the project was changed
    };

    MainFrameFixture(const std::string& home_prefix, std::string settings, Ending ending)
        : private_home(home_prefix), settings_(std::move(settings)), ending_(ending) {}

    PrivateHome private_home;
    gui::MainFrame* frame = nullptr;
    gui::DeckListPanel* panel = nullptr;

    void SetUp() override {
        private_home.write_settings(settings_);
        frame = new gui::MainFrame();
        ASSERT_TRUE(frame->start_error().empty()) << frame->start_error();
        frame->Show();
        pump_events(std::chrono::milliseconds(200));
        panel = frame->deck_list_panel();
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override {
        if (!frame) return;
        // A changed project would ask its close question, which is not part of these tests.
        if (ending_ == Ending::close_unmodified && !frame->project_modified())
            frame->Close(true);
        else
            frame->Destroy();
        pump_events(std::chrono::milliseconds(100));
        wxTheApp->ProcessIdle();
    }

private:
    std::string settings_;
    Ending ending_;
};

}  // namespace zentavo::test
