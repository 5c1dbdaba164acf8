/*
 * Wraps a GTK top-level window that holds a PageView and reports close and focus events to an
 * event sink. create applies the window config, embeds the page's widget, connects the GTK signals
 * with the window as user data, and realizes the window before loading the page. Position, size
 * and monitor figures are turned from GTK's application pixels into physical pixels with the
 * integer scale factor. Once GTK destroys the window, on_destroy clears window_; after that each
 * checked call fails as not found and the destructor does nothing.
 */
#include "shell/gtk/main_window.hpp"

#include <fmt/format.h>

#include "shell/shell.hpp"

namespace tessarin::desktop::shell::gtk {
namespace {

// Example: an area at (0, 32) of 1920 × 1048 at scale 2 becomes (0, 64) and 3840 × 2096.
Rect scaled(const GdkRectangle& area, double scale) {
  return Rect{Point{area.x * scale, area.y * scale}, Size{area.width * scale, area.height * scale}};
}

// Two figures that GTK gives in application pixels, in physical pixels.
std::pair<double, double> physical(GtkWindow* window, void (*get)(GtkWindow*, gint*, gint*)) {
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  gint first = 0;
  gint second = 0;
  get(window, &first, &second);
  // At scale 2 a window GTK places at (100, 50) is reported at (200, 100).
  return {first * scale, second * scale};
}

void make_transparent(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  // Without a compositor an alpha visual shows black where the page is clear.
  if (visual == nullptr || !gdk_screen_is_composited(screen)) return;
  // The RGBA visual keeps the page's clear pixels clear, and app-paintable stops GTK from drawing
  // its own opaque background behind them.
  gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
}

}  // namespace

Monitor monitor_record(GdkMonitor* monitor) {
  const double scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  return Monitor{scaled(geometry, scale), scaled(work_area, scale), scale};
}

std::unique_ptr<MainWindow> MainWindow::create(GtkApplication* application,
                                               const WindowConfig& config,
                                               std::unique_ptr<PageView> page, EventSink events,
                                               std::function<void()> closed) {
  auto self = std::make_unique<MainWindow>(Key(), config.label, std::move(page), std::move(events),
                                           std::move(closed));
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  self->window_ = GTK_WINDOW(widget);
  GtkWindow* window = self->window_;
  // Attaching the window to the application keeps the application running while the window exists.
  gtk_window_set_application(window, application);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_default_size(window, config.width, config.height);
  // A fixed-size window also gets its minimum size request set to the configured size.
  if (!config.resizable) gtk_widget_set_size_request(widget, config.width, config.height);
  gtk_window_set_keep_above(window, config.always_on_top);
  if (config.all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  if (config.transparent) make_transparent(widget);

  gtk_container_add(GTK_CONTAINER(window), self->page_->widget());
  gtk_widget_show(self->page_->widget());
  // Every handler gets the window as user data; the destructor disconnects them all by that
  // pointer.
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), self.get());
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), self.get());
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), self.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), self.get());
  // Realized at once so that monitor and position queries work before the first show.
  gtk_widget_realize(widget);
  self->page_->load(config.page);
  if (config.visible) gtk_widget_show(widget);
  return self;
}

MainWindow::~MainWindow() {
  if (window_ == nullptr) return;
  GtkWidget* widget = GTK_WIDGET(window_);
  // Disconnecting first keeps on_destroy from running closed_ when the owner destroys the window
  // rather than a close.
  g_signal_handlers_disconnect_by_data(widget, this);
  window_ = nullptr;
  // The page goes before its container, so its widget is already gone when the window is
  // destroyed.
  page_.reset();
  gtk_widget_destroy(widget);
}

Result<void> MainWindow::usable(std::string_view operation) const {
  if (!on_main_thread()) return off_main_thread(operation);
  // After GTK has destroyed the window, each call fails with the window-not-found error for this
  // label.
  if (window_ == nullptr) return window_not_found(label_);
  return {};
}

Result<bool> MainWindow::is_visible() {
  TRY(usable("a window query"));
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

Result<void> MainWindow::show() {
  TRY(usable("showing a window"));
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Result<void> MainWindow::hide() {
  TRY(usable("hiding a window"));
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result<void> MainWindow::focus() {
  TRY(usable("focusing a window"));
  gtk_window_present(window_);
  return {};
}

Result<Point> MainWindow::outer_position() {
  TRY(usable("a window query"));
  const auto [x, y] = physical(window_, gtk_window_get_position);
  return Point{x, y};
}

Result<void> MainWindow::move_to(std::int32_t x, std::int32_t y) {
  TRY(usable("moving a window"));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  // Integer division: at scale 2 a move to (301, 99) lands at (150, 49), which is physical (300,
  // 98).
  gtk_window_move(window_, x / scale, y / scale);
  return {};
}

Result<Size> MainWindow::outer_size() {
  TRY(usable("a window query"));
  const auto [width, height] = physical(window_, gtk_window_get_size);
  return Size{width, height};
}

Result<double> MainWindow::scale_factor() {
  TRY(usable("a window query"));
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Result<std::optional<Monitor>> MainWindow::current_monitor() {
  TRY(usable("a monitor query"));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  // Without a GDK window there is no monitor to find, and the result is empty rather than an
  // error.
  if (surface == nullptr) return std::optional<Monitor>();
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), surface);
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_record(monitor));
}

bool MainWindow::send(RunEventKind kind) const {
  // The event is passed by reference so the sink can mark the close as prevented.
  RunEvent event(kind, label_);
  // A close prevented before the handler failed stays prevented.
  guarded([&] { events_(event); });
  return event.close_prevented();
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // Returning TRUE stops GTK's default handling, which would destroy the window, so a prevented
  // close keeps it.
  return static_cast<MainWindow*>(self)->send(RunEventKind::CloseRequested) ? TRUE : FALSE;
}

gboolean MainWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->send(RunEventKind::FocusGained);
  // FALSE lets GTK's own focus handling go on.
  return FALSE;
}

gboolean MainWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->send(RunEventKind::FocusLost);
  return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  // Cleared before closed_ runs, so anything the callback calls already sees the window as gone.
  window.window_ = nullptr;
  if (window.closed_) guarded(window.closed_);
}

}  // namespace tessarin::desktop::shell::gtk
