// Joins what one command writes to status field 0 and speaks while it runs into one status text
// and one utterance, given when the command ends: a command whose work raises events of its own
// (a project opened while a deck records: the recording's stop, the mode's name, "Opened: …")
// is heard whole, since a newer utterance cuts an older one, and none of its texts hides another.
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zentavo::gui {

class AnnouncementBatch {
public:
    using Write = std::function<void(const std::string& text)>;

    /// `status` writes field 0, `speak` speaks; both are called only when the outermost batch ends.
    AnnouncementBatch(Write status, Write speak);

    /// Opens a batch (batches nest; the outermost one gives the texts).
    void begin();
    /// Closes a batch; the outermost writes the field-0 texts joined with ". " and speaks the
    /// spoken ones joined likewise (a text repeated at once is given once).
    void end();
    bool open() const noexcept { return depth_ > 0; }

    /// Collects a field-0 text while a batch is open; false (nothing kept) otherwise.
    bool collect_status(const std::string& text);
    /// Collects a spoken text while a batch is open; false otherwise.
    bool collect_speech(const std::string& text);

    /// Opens a batch for the scope (a null batch does nothing).
    class Scope {
    public:
        explicit Scope(AnnouncementBatch* batch) : batch_(batch) {
            if (batch_) batch_->begin();
        }
        ~Scope() {
            if (batch_) batch_->end();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        AnnouncementBatch* batch_;
    };

    /// The texts joined as end() gives them.
    static std::string join(const std::vector<std::string>& texts);

private:
    Write status_;
    Write speak_;
    int depth_ = 0;
    std::vector<std::string> status_texts_;
    std::vector<std::string> spoken_texts_;
};

}  // namespace zentavo::gui
