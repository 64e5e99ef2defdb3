// The main window for the transport's out-of-process test: the real frame with the transport's
// keys in its accelerator table (Alt+Right/Left, Alt+Shift+Right/Left, Ctrl+J, F6), a file on
// deck 1 (decoded in the background) and an internet stream on deck 2, deck 1 selected.
//   transport_window FILE
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <memory>
#include <string>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "gui/core/decode_tasks.h"
#include "gui/main_frame.h"

namespace {

// Builds the real main frame inside OnInit, once the toolkit is running, and leaves it to
// wxEntry's event loop so that another process can drive it. The path given on the command line
// goes from main through the constructor into file_, which OnInit loads on deck index 0. Keys are
// registered before the decks are filled, and the frame is shown last.
class TransportWindowApp : public wxApp {
public:
    explicit TransportWindowApp(std::string file) : file_(std::move(file)) {}

    bool OnInit() override {
        using zentavo::gui::MainFrame;
        auto* frame = new MainFrame();
        // On a start error the frame is destroyed and OnInit answers false, so wxEntry returns
        // without entering the event loop.
        if (!frame->start_error().empty()) {
            std::fprintf(stderr, "transport_window: %s\n", frame->start_error().c_str());
            frame->Destroy();
            return false;
        }
        frame->add_keyboard_shortcut(wxACCEL_ALT, WXK_RIGHT, [frame](wxCommandEvent& e) { frame->_on_seek_forward(e); });
        frame->add_keyboard_shortcut(wxACCEL_ALT, WXK_LEFT, [frame](wxCommandEvent& e) { frame->_on_seek_backward(e); });
        frame->add_keyboard_shortcut(wxACCEL_ALT | wxACCEL_SHIFT, WXK_RIGHT,
                                     [frame](wxCommandEvent& e) { frame->_on_seek_forward_large(e); });
        frame->add_keyboard_shortcut(wxACCEL_ALT | wxACCEL_SHIFT, WXK_LEFT,
                                     [frame](wxCommandEvent& e) { frame->_on_seek_backward_large(e); });
        frame->add_keyboard_shortcut(wxACCEL_CTRL, 'J', [frame](wxCommandEvent& e) { frame->_on_jump_to_time(e); });
        frame->add_keyboard_shortcut(wxACCEL_NORMAL, WXK_F6, [frame](wxCommandEvent& e) { frame->_on_jump_to_panel(e); });
        frame->setup_keyboard_shortcuts();

        auto& mixer = frame->mixer();
        // Decoding starts only for a file the deck accepted; a failed load still lets the window
        // open.
        if (auto deck = mixer.get_deck(0); deck && deck->load_file(file_)) frame->decode_tasks().start(deck);
        if (auto stream = mixer.get_deck(1)) stream->load_file("http://127.0.0.1:9/live");
        mixer.set_active_deck(0, false);
        // The decks were filled through the mixer, so the list is refreshed and then the selection
        // set; each hook runs only if it is assigned.
        if (frame->deck_list_updater) frame->deck_list_updater();
        if (frame->deck_selection_syncer) frame->deck_selection_syncer(0);
        frame->Show();
        SetTopWindow(frame);
        return true;
    }

private:
    std::string file_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: transport_window FILE\n", stderr);
        return 2;
    }
    // wxEntry works on the instance set here, so this must come first; the toolkit deletes it at
    // cleanup.
    wxApp::SetInstance(new TransportWindowApp(argv[1]));
    // The toolkit gets the program name alone, so it never parses FILE as an argument of its own.
    char* toolkit_argv[] = {argv[0], nullptr};
    int toolkit_argc = 1;
    return wxEntry(toolkit_argc, toolkit_argv);
}
