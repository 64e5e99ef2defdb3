// Work that the window's start leaves until the frame is on screen: a child process or a device
// scan started before it only competes with the window's own start for the processor.
#pragma once

#include <wx/window.h>

#include <chrono>

#include "gui/core/ui_dispatcher.h"

namespace zentavo::gui {

/// Posts `work` through `ui` once, as soon as `window` (the frame's content panel: a frame
/// covered by its panels is not drawn itself) has first been drawn, or after
/// `at_the_latest` when it has not been drawn by then (a frame that is never shown). Through the
/// dispatcher, so nothing runs once the window's dispatcher is closed.
void post_after_first_draw(wxWindow& window, UiDispatcher::Handle ui, std::chrono::milliseconds at_the_latest,
                           UiDispatcher::Work work);

}  // namespace zentavo::gui
