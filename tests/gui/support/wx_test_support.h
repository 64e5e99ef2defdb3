// Helpers for in-process window tests (main in wx_test_main.cpp): a shown frame per test,
// and pumping the toolkit's events until a condition holds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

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

}  // namespace zentavo::test
