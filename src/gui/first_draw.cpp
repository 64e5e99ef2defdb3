#include "gui/first_draw.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <memory>
#include <utility>

namespace zentavo::gui {

namespace {

/// What the draw handler and the time limit share; whichever comes first posts the work.
struct FirstDraw {
    UiDispatcher::Handle ui;
    UiDispatcher::Work work;
    bool posted = false;  // GUI thread only: both callbacks run on the GLib main loop

    void post() {
        if (posted) return;
        posted = true;
        ui.post(std::move(work));
    }
};

#ifdef __WXGTK__
using Shared = std::shared_ptr<FirstDraw>;

void release(gpointer data, GClosure*) { delete static_cast<Shared*>(data); }
void release_source(gpointer data) { delete static_cast<Shared*>(data); }

gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    (*static_cast<Shared*>(data))->post();
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_draw), data);
    return FALSE;  // the window draws as it would without this handler
}

gboolean on_time_limit(gpointer data) {
    (*static_cast<Shared*>(data))->post();
    return G_SOURCE_REMOVE;
}
#endif

}  // namespace

void post_after_first_draw(wxWindow& window, UiDispatcher::Handle ui, std::chrono::milliseconds at_the_latest,
                           UiDispatcher::Work work) {
#ifdef __WXGTK__
    auto shared = std::make_shared<FirstDraw>(FirstDraw{std::move(ui), std::move(work)});
    // The widget that draws the window's own area: where the window has a drawing area of its
    // own (a panel's), the toolkit draws it on its own, not through the frame around it.
    if (GtkWidget* widget = window.GetConnectWidget()) {
        // Called as the frame's first drawing begins (a handler after it would not be called:
        // the toolkit's own one ends the signal); the work is posted, so it runs once this
        // drawing is done.
        g_signal_connect_data(widget, "draw", G_CALLBACK(&on_draw), new Shared(shared), &release, GConnectFlags{});
    }
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(at_the_latest.count()), &on_time_limit,
                       new Shared(shared), &release_source);
#else
    (void)window;
    (void)at_the_latest;
    ui.post(std::move(work));
#endif
}

}  // namespace zentavo::gui
