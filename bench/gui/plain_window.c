/* plain_window ROWS
 * The yardstick of the window start-up figure: a plain GTK 3 window with a list of ROWS rows (a
 * check column and four text columns, as the deck list has) above a status bar that reads
 * "Ready", built and shown the way any GTK program does it, with nothing else started. The
 * start-up bench launches it alternately with zentavo and waits for the same things on the
 * accessibility bus: the frame showing and its status bar named "Ready". */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

enum { COLUMN_ON, COLUMN_NAME, COLUMN_FILE, COLUMN_STATE, COLUMN_VOLUME, COLUMNS };

int main(int argc, char **argv) {
    const int rows = argc > 1 ? atoi(argv[1]) : 10;
    if (rows < 0) {
        fprintf(stderr, "usage: plain_window ROWS\n");
        return 2;
    }
    gtk_init(&argc, &argv);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Plain Window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkListStore *store =
        gtk_list_store_new(COLUMNS, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    for (int i = 0; i < rows; ++i) {
        char name[32];
        snprintf(name, sizeof name, "Deck %d", i + 1);
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, COLUMN_ON, FALSE, COLUMN_NAME, name, COLUMN_FILE, "No file",
                           COLUMN_STATE, "Stopped", COLUMN_VOLUME, "100 %", -1);
    }
    GtkWidget *list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list),
                                gtk_tree_view_column_new_with_attributes("On", gtk_cell_renderer_toggle_new(),
                                                                         "active", COLUMN_ON, NULL));
    const char *headings[] = {"Deck", "File", "State", "Volume"};
    for (int c = 0; c < 4; ++c)
        gtk_tree_view_append_column(GTK_TREE_VIEW(list),
                                    gtk_tree_view_column_new_with_attributes(headings[c], gtk_cell_renderer_text_new(),
                                                                             "text", COLUMN_NAME + c, NULL));
    GtkWidget *scrolled = gtk_scrolled_window_new(NULL, NULL);
    gtk_container_add(GTK_CONTAINER(scrolled), list);

    GtkWidget *status = gtk_statusbar_new();
    gtk_statusbar_push(GTK_STATUSBAR(status), gtk_statusbar_get_context_id(GTK_STATUSBAR(status), "main"), "Ready");

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), status, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(list);
    gtk_main();
    return 0;
}
