/*
 * Builds and runs a tray status item on libayatana-appindicator. create writes the icon frames
 * into a private directory, builds a sunk GTK menu from the config, then makes an indicator of a
 * subclass with cleared fallback hooks and points it at that directory. Icons are named by frame
 * and by the ink the theme calls for. The tray is user data of the menu, indicator and GTK
 * settings signals, so the destructor disconnects them before it goes away. Each call that changes
 * or queries the tray checks that it runs on the main thread.
 */
#include "shell/gtk/indicator_tray.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>

#include "shell/shell.hpp"
#include "text.hpp"

namespace tessarin::desktop::shell::gtk {
namespace {

// Key under which each item widget carries its own copy of the item id, read back by on_activate.
constexpr const char* kItemIdKey = "tessarin-menu-item-id";
// The service through which panels show status items; indicators register with it.
constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
// The bus daemon answers at once; this only bounds a stuck session bus at start-up.
constexpr int kBusQueryTimeoutMs = 2'000;

// Panels usually follow the desktop's theme: a dark theme gets the light ink.
tray_icons::Ink panel_ink() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return tray_icons::Ink::Dark;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  // The theme name comes back as a newly allocated string, which theme_name frees; a null name is
  // read as empty.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const GCharPtr theme_name(theme);
  std::string name = theme_name ? theme_name.get() : "";
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Either signal is enough: a theme named "Example-Dark" lowercases to "example-dark", contains
  // "dark", and so gets the light ink even with the preference off.
  const bool dark = prefer_dark || name.find("dark") != std::string::npos;
  return dark ? tray_icons::Ink::Light : tray_icons::Ink::Dark;
}

// Returns the off-main-thread error naming `operation` when called from any other thread.
Result<void> on_main(std::string_view operation) {
  if (!on_main_thread()) return off_main_thread(operation);
  return {};
}

// Class initializer of the subclass: clearing both hooks leaves the indicator nothing to switch to
// when no host is present.
void never_fall_back(gpointer klass, gpointer) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = nullptr;
  indicator_class->unfallback = nullptr;
}

// An indicator without the library's GtkStatusIcon fallback: with no tray host it stays
// unseen and registers once a host appears. The fallback's handler of icon changes reads
// past the end of the icon theme's search path (libayatana-appindicator 0.5.92), which
// crashes the process at some icon change.
GType hostless_indicator_type() {
  // The function-local static registers the type once per process, since a second registration
  // under the same name would fail; the subclass adds no fields, so no instance initializer is
  // given.
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "TessarinHostlessIndicator", sizeof(AppIndicatorClass),
      never_fall_back, sizeof(AppIndicator), nullptr, G_TYPE_FLAG_NONE);
  return type;
}

// What app_indicator_new_with_path builds, of the type above.
AppIndicator* new_indicator(const std::string& id, const std::string& icon,
                            const std::filesystem::path& theme_path) {
  // The category property takes the enum's nick string, so the enum class is referenced just long
  // enough to look up the application-status nick.
  const auto categories = static_cast<GEnumClass*>(
      g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const char* category =
      g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)->value_nick;
  g_type_class_unref(categories);
  return APP_INDICATOR(g_object_new(hostless_indicator_type(), "id", id.c_str(), "category",
                                    category, "icon-name", icon.c_str(), "icon-theme-path",
                                    theme_path.c_str(), nullptr));
}

}  // namespace

// Order matters: the frames must be on disk before the indicator names one, and the menu must
// exist before it is set on the indicator. A failure at any step returns the error, and the partly
// built tray is cleaned up by its destructor.
Result<std::unique_ptr<IndicatorTray>> IndicatorTray::create(TrayConfig config,
                                                             std::string indicator_id) {
  TRY(on_main("creating the tray"));
  PrivateDir icons =
      TRY(PrivateDir::create("tessarin-tray").context("Could not prepare the tray icons."));
  TRY(tray_icons::write_frames(icons.path()).context("Could not prepare the tray icons."));

  auto tray = std::make_unique<IndicatorTray>(Key(), std::move(config), std::move(icons));
  // gtk_menu_new returns a floating reference; sinking it makes the tray the owner, balanced by
  // the unref in the destructor.
  tray->menu_ = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(tray->menu_);
  for (std::size_t index = 0; index < tray->config_.menu.size(); ++index)
    TRY(tray->insert_menu_entry(index, tray->config_.menu[index]));

  const std::string first_icon = tray_icons::icon_name(0, panel_ink());
  tray->indicator_.reset(new_indicator(indicator_id, first_icon, tray->icons_.path()));
  AppIndicator* indicator = tray->indicator_.get();
  // The registration with a host is asynchronous: nothing is reported before this returns.
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(on_connection_changed), tray.get());
  app_indicator_set_title(indicator, tray->config_.tooltip.c_str());
  app_indicator_set_menu(indicator, tray->menu_);
  tray->show_frame();
  // A host shows only an active indicator; the destructor sets it passive again.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  // A theme change redraws the current frame so the ink follows the panel; the raw tray pointer is
  // the user data, hence the disconnect in the destructor.
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) {
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), tray.get());
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(on_theme_changed), tray.get());
  }
  return tray;
}

IndicatorTray::~IndicatorTray() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) g_signal_handlers_disconnect_by_data(settings, this);
  if (indicator_) {
    // Pending bus replies hold the indicator: it may report a connection after this tray.
    g_signal_handlers_disconnect_by_data(indicator_.get(), this);
    // Passive asks the host to hide the item before the reference held here is dropped.
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  }
  indicator_.reset();
  if (menu_ != nullptr) {
    // Destroying first detaches the menu and its items; the unref then releases the reference sunk
    // in create.
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
}

Result<void> IndicatorTray::set_frame(std::size_t frame) {
  TRY(on_main("changing the tray icon"));
  // Frames run from 0 to kTrayFrameCount - 1; frame_ is kept so a later theme change redraws the
  // same frame.
  if (frame >= kTrayFrameCount)
    return Error::other(fmt::format("The tray has no icon frame {}.", frame));
  frame_ = frame;
  show_frame();
  return {};
}

void IndicatorTray::show_frame() {
  if (!indicator_) return;
  const std::string name = tray_icons::icon_name(frame_, panel_ink());
  app_indicator_set_icon_full(indicator_.get(), name.c_str(), config_.tooltip.c_str());
}

Result<void> IndicatorTray::insert_menu_entry(std::size_t index, MenuEntry entry) {
  TRY(on_main("changing the tray menu"));
  GtkWidget* widget = nullptr;
  // Only items carry an id and go into items_; separators cannot be found or relabelled later. A
  // repeated id fails without touching the menu.
  if (const auto* item = std::get_if<MenuItem>(&entry)) {
    if (items_.contains(item->id))
      return Error::other(
          fmt::format("The tray menu already has an item {}.", debug_quote(item->id)));
    widget = gtk_menu_item_new_with_label(item->text.c_str());
    gtk_widget_set_sensitive(widget, item->enabled);
    // The widget owns its copy of the id and frees it with g_free when destroyed.
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item->id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
    items_.emplace(item->id, widget);
  } else {
    widget = gtk_separator_menu_item_new();
  }
  // Indices beyond gint become -1, which appends; otherwise index 2 places the entry before the
  // menu's current third child.
  const gint position = index > G_MAXINT ? -1 : static_cast<gint>(index);
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), widget, position);
  gtk_widget_show(widget);
  return {};
}

Result<void> IndicatorTray::set_item_text(std::string_view item_id, std::string text) {
  TRY(on_main("changing the tray menu"));
  const auto found = items_.find(item_id);
  if (found == items_.end())
    return Error::other(fmt::format("The tray menu has no item {}.", debug_quote(item_id)));
  gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), text.c_str());
  return {};
}

Result<std::optional<Rect>> IndicatorTray::icon_rect() {
  TRY(on_main("a tray query"));
  // Indicators never report where the icon sits, so the answer is always empty.
  return std::optional<Rect>();
}

Result<bool> IndicatorTray::has_host() {
  TRY(on_main("a tray query"));
  GError* raw = nullptr;
  // A blocking query on the main thread; a missing session bus is not an error but simply means no
  // host.
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const GErrorPtr no_bus(raw);
  if (!bus) return false;
  // Asks the bus daemon whether anyone owns the watcher's name; the reply must be typed (b), and
  // the call waits at most kBusQueryTimeoutMs.
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kStatusNotifierWatcher), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs, nullptr, &raw));
  const GErrorPtr error(raw);
  if (!reply) return glib_error(error.get(), "The session bus did not say whether a tray host runs.");
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

void IndicatorTray::on_activate(GtkMenuItem* item, gpointer self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  const auto& tray = *static_cast<IndicatorTray*>(self);
  if (id != nullptr && tray.config_.on_menu) guarded([&] { tray.config_.on_menu(id); });
}

void IndicatorTray::on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
  const auto& tray = *static_cast<IndicatorTray*>(self);
  if (tray.config_.on_shown) guarded([&] { tray.config_.on_shown(connected != FALSE); });
}

void IndicatorTray::on_theme_changed(GObject*, GParamSpec*, gpointer self) {
  guarded([self] { static_cast<IndicatorTray*>(self)->show_frame(); });
}

}  // namespace tessarin::desktop::shell::gtk
