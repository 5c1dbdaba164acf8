#pragma once

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "shell/gtk/page_view.hpp"
#include "shell/run_event.hpp"
#include "shell/window.hpp"

namespace tessarin::desktop::shell::gtk {

// Converts GDK's monitor figures (application pixels) to physical pixels.
[[nodiscard]] Monitor monitor_record(GdkMonitor* monitor);

// A top-level window that holds the page.
class MainWindow final : public Window {
 private:
  // Only `create` makes one; the key lets it use std::make_unique.
  struct Key {
    explicit Key() = default;
  };

 public:
  // Called on the main thread for the window's close requests and focus changes.
  using EventSink = std::function<void(RunEvent&)>;

  // `closed` runs once GTK has destroyed the window after a close that nobody prevented.
  [[nodiscard]] static std::unique_ptr<MainWindow> create(GtkApplication* application,
                                                          const WindowConfig& config,
                                                          std::unique_ptr<PageView> page,
                                                          EventSink events,
                                                          std::function<void()> closed);
  MainWindow(Key, std::string label, std::unique_ptr<PageView> page, EventSink events,
             std::function<void()> closed)
      : label_(std::move(label)),
        page_(std::move(page)),
        events_(std::move(events)),
        closed_(std::move(closed)) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() override;

  [[nodiscard]] GtkWindow* gtk_window() const { return window_; }
  [[nodiscard]] PageView& page() const { return *page_; }
  // False once GTK has destroyed the window after a close that nobody prevented.
  [[nodiscard]] bool exists() const { return window_ != nullptr; }

  [[nodiscard]] const std::string& label() const override { return label_; }
  [[nodiscard]] Result<bool> is_visible() override;
  [[nodiscard]] Result<void> show() override;
  [[nodiscard]] Result<void> hide() override;
  [[nodiscard]] Result<void> focus() override;
  [[nodiscard]] Result<Point> outer_position() override;
  [[nodiscard]] Result<void> move_to(std::int32_t x, std::int32_t y) override;
  [[nodiscard]] Result<Size> outer_size() override;
  [[nodiscard]] Result<double> scale_factor() override;
  [[nodiscard]] Result<std::optional<Monitor>> current_monitor() override;

 private:
  [[nodiscard]] Result<void> usable(std::string_view operation) const;
  // Tells the event sink about `kind`; returns whether it prevented a close.
  bool send(RunEventKind kind) const;
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  std::string label_;
  std::unique_ptr<PageView> page_;
  EventSink events_;
  std::function<void()> closed_;
  GtkWindow* window_ = nullptr;
};

}  // namespace tessarin::desktop::shell::gtk
