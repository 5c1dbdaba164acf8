#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/gtk/glib.hpp"
#include "shell/private_dir.hpp"
#include "shell/tray.hpp"
#include "shell/tray_icons.hpp"

namespace tessarin::desktop::shell::gtk {

// The status item through libayatana-appindicator. Such indicators report neither clicks
// nor where the icon sits, and show icons by name from a theme directory: the frames are
// written once into a private runtime directory that lives as long as the tray. The icon
// is seen only while a StatusNotifier host shows it; there is no status-icon fallback.
class IndicatorTray final : public Tray {
 private:
  // Only `create` makes one; the key lets it use std::make_unique.
  struct Key {
    explicit Key() = default;
  };

 public:
  IndicatorTray(Key, TrayConfig config, PrivateDir icons)
      : config_(std::move(config)), icons_(std::move(icons)) {}
  // `indicator_id` names the indicator on the session bus.
  [[nodiscard]] static Result<std::unique_ptr<IndicatorTray>> create(TrayConfig config,
                                                                     std::string indicator_id);
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;
  ~IndicatorTray() override;

  [[nodiscard]] const std::string& id() const override { return config_.id; }
  [[nodiscard]] Result<void> set_frame(std::size_t frame) override;
  [[nodiscard]] Result<void> insert_menu_entry(std::size_t index, MenuEntry entry) override;
  [[nodiscard]] Result<void> set_item_text(std::string_view item_id, std::string text) override;
  [[nodiscard]] bool gives_clicks() const override { return false; }
  [[nodiscard]] Result<std::optional<Rect>> icon_rect() override;
  // Asks the session bus whether a StatusNotifier watcher runs; no session bus means none.
  [[nodiscard]] Result<bool> has_host() override;

  [[nodiscard]] GtkMenu* menu() const { return menu_; }
  [[nodiscard]] AppIndicator* indicator() const { return indicator_.get(); }

 private:
  void show_frame();
  static void on_activate(GtkMenuItem* item, gpointer self);
  static void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer self);
  static void on_theme_changed(GObject* settings, GParamSpec* property, gpointer self);

  TrayConfig config_;
  PrivateDir icons_;
  GObjectPtr<AppIndicator> indicator_;
  GtkMenu* menu_ = nullptr;  // sunk and owned here
  std::map<std::string, GtkWidget*, std::less<>> items_;
  std::size_t frame_ = 0;
};

}  // namespace tessarin::desktop::shell::gtk
