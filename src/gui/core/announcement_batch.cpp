/*
 * Counts nested begin and end calls, keeps non-empty texts in two lists meanwhile, and hands each
 * list, joined, to its callback when the count returns to zero.
 */
#include "gui/core/announcement_batch.h"

namespace zentavo::gui {

AnnouncementBatch::AnnouncementBatch(Write status, Write speak) : status_(std::move(status)), speak_(std::move(speak)) {}

void AnnouncementBatch::begin() { ++depth_; }

void AnnouncementBatch::end() {
    // An end without a begin is ignored, so the depth does not go negative.
    if (depth_ == 0 || --depth_ > 0) return;
    std::vector<std::string> status;
    std::vector<std::string> spoken;
    // Both lists are emptied before a callback runs, so one that opens a batch of its own starts
    // with fresh lists.
    status.swap(status_texts_);
    spoken.swap(spoken_texts_);
    if (!status.empty() && status_) status_(join(status));
    if (!spoken.empty() && speak_) speak_(join(spoken));
}

bool AnnouncementBatch::collect_status(const std::string& text) {
    if (depth_ == 0) return false;
    if (!text.empty()) status_texts_.push_back(text);
    return true;
}

bool AnnouncementBatch::collect_speech(const std::string& text) {
    if (depth_ == 0) return false;
    if (!text.empty()) spoken_texts_.push_back(text);
    return true;
}

std::string AnnouncementBatch::join(const std::vector<std::string>& texts) {
    std::string joined;
    const std::string* previous = nullptr;
    for (const std::string& text : texts) {
        // Only neighbours are compared: "A", "A", "B", "A" gives "A. B. A".
        if (previous && *previous == text) continue;
        if (!joined.empty()) {
            // A text that ends a sentence itself needs no other mark.
            const char last = joined.back();
            joined += (last == '.' || last == '!' || last == '?') ? " " : ". ";
        }
        joined += text;
        previous = &text;
    }
    return joined;
}

}  // namespace zentavo::gui
