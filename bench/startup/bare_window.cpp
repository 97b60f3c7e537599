// The start-up benchmark's yardstick: the least a WebKitGTK window can do, a
// frameless window of a given size whose page paints one colour and nothing else.
// Usage: bare_window WIDTH HEIGHT RRGGBB
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool ParseInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

bool ValidColour(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  if (argc != 4 || !ParseInt(argv[1], width) || !ParseInt(argv[2], height) ||
      !ValidColour(argv[3])) {
    std::fputs("usage: bare_window WIDTH HEIGHT RRGGBB\n", stderr);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("bare_window: no display\n", stderr);
    return 1;
  }
  // Quorvel's window uses an ephemeral context with the same window background.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  GdkRGBA background = {247 / 255.0, 247 / 255.0, 247 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  const std::string page =
      "<!doctype html><html><head><meta charset=utf-8></head>"
      "<body style=\"margin:0;height:100vh;background:#" +
      std::string(argv[3]) + "\"></body></html>";
  webkit_web_view_load_html(view, page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
