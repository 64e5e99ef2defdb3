// Helpers for in-process window tests (main in wx_test_main.cpp): a shown frame per test,
// a private HOME with its settings file, and pumping the toolkit's events until a condition holds.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

namespace zentavo::test {

/// Runs pending toolkit events and idle handlers for about `duration`.
inline void pump_events(std::chrono::milliseconds duration = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
        while (wxTheApp->Pending()) wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
}

/// Pumps events until `condition` holds or `timeout` passes; answers the condition.
inline bool pump_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pump_events(std::chrono::milliseconds(10));
    }
    return true;
}

/// A frame shown on the session's display for one test, destroyed with it.
class TestFrame {
public:
    explicit TestFrame(const wxString& title = "Window test") : frame_(new wxFrame(nullptr, wxID_ANY, title)) {
        frame_->SetSizer(new wxBoxSizer(wxVERTICAL));
        frame_->SetSize(640, 480);
    }
    ~TestFrame() {
        frame_->Destroy();
        pump_events(std::chrono::milliseconds(20));
    }
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    wxFrame* get() const { return frame_; }
    wxFrame* operator->() const { return frame_; }

    /// Adds `window` to the frame's sizer (stretching), shows the frame and lets it settle.
    void show(wxWindow* window = nullptr) {
        if (window) frame_->GetSizer()->Add(window, 1, wxEXPAND);
        frame_->Layout();
        frame_->Show();
        frame_->Raise();
        pump_events(std::chrono::milliseconds(100));
    }

private:
    wxFrame* frame_;
};

/// A private HOME for one test case (named after it), with the program's settings folder;
/// removed again with the object.
struct PrivateHome {
    std::filesystem::path home;
    std::filesystem::path config_file;

    explicit PrivateHome(const std::string& prefix) {
        home = std::filesystem::temp_directory_path() /
               (prefix + "-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home / ".config/zentavo-audio-player");
        ::setenv("HOME", home.c_str(), 1);
        config_file = home / ".config/zentavo-audio-player/config.ini";
    }
    ~PrivateHome() {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    /// Writes settings on the null output device followed by `extra`.
    void write_settings(const std::string& extra) const {
        std::ofstream(config_file) << "[Audio]\noutput_device = null\n\n" << extra;
    }
};

}  // namespace zentavo::test
