/*
 * Shows a desktop notification through the freedesktop Notify call without blocking.
 * send_notification heap-allocates a Pending record and hands it to g_bus_get; on_bus takes it
 * back and hands it on with the Notify call, and on_reply takes it back last, so exactly one
 * callback frees it. A missing bus and a failed call both end in finish with the GError.
 */
#include "shell/gtk/notifications.hpp"

#include <memory>
#include <string>

#include <gio/gio.h>

#include "shell/gtk/glib.hpp"

namespace tessarin::desktop::shell::gtk {
namespace {

constexpr const char* kFailed = "The desktop notification could not be shown.";

struct Pending {
  Notification notification;
  std::function<void(Result<void>)> done;
};

// Tells the caller that the notification went out, or why not when `error` is set.
void finish(const Pending& pending, const GError* error) {
  // With no callback the outcome is dropped.
  if (!pending.done) return;
  guarded([&] { pending.done(error == nullptr ? Result<void>() : glib_error(error, kFailed)); });
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  // The reply's value is not used; only whether an error came back.
  const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  const GErrorPtr error(raw);
  finish(*pending, error.get());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
  const GErrorPtr error(raw);
  if (!bus) return finish(*pending, error.get());

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const Notification& note = pending->notification;
  // A replaces-id of 0 asks for a new notification, actions and hints stay empty, and an expiry of
  // -1 leaves the timeout to the server.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Tessarin", 0u, "", note.title.c_str(),
                                       note.body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications",
                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         kNotificationTimeoutMs, nullptr, on_reply, pending.release());
}

}  // namespace

void send_notification(const Notification& notification, std::function<void(Result<void>)> done) {
  auto pending = std::make_unique<Pending>(Pending{notification, std::move(done)});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending.release());
}

}  // namespace tessarin::desktop::shell::gtk
