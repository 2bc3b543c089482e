// A bare WebKitGTK window showing a static page: the yardstick for the program's start-up
// benchmark. Prints "first frame" on standard error like the program's start-up trace.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

// Runs on the first paint after the page finishes loading. It prints the marker once, then
// disconnects itself so later frames print nothing; the nullptr data matches the nullptr used when
// it was connected.
static void on_after_paint(GdkFrameClock* clock, gpointer) {
  std::fprintf(stderr, "bare: first frame\n");
  std::fflush(stderr);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Earlier load events such as started or committed are ignored; only a finished load leads to
  // the first-frame report.
  if (event != WEBKIT_LOAD_FINISHED) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_signal_connect(gtk_widget_get_frame_clock(top), "after-paint", G_CALLBACK(on_after_paint), nullptr);
  // Queues a redraw of the toplevel so an after-paint still fires once the handler is attached,
  // even if nothing else repaints.
  gtk_widget_queue_draw(top);
}

int main(int argc, char** argv) {
  // Exits with 101 when GTK cannot start, for example when no display is available.
  if (!gtk_init_check(&argc, &argv)) return 101;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1500, 940);
  // Closing the window ends gtk_main, so main returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style='background:#080808;color:#fff'>Static page</body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
