#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <glib-object.h>

#include "error.hpp"
#include "runtime/panic.hpp"

// Ownership and threading glue for GLib-based code: smart pointers for GObjects and GErrors,
// the main thread's identity and queue, and the guard for callbacks from C.
namespace tessarin::desktop::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// The GError's message as an error, under `context`.
[[nodiscard]] Error glib_error(const GError* error, std::string context);

// Marks the calling thread as the one GTK runs on.
void claim_main_thread();
[[nodiscard]] bool on_main_thread();
// Queues `work` on the default main context; safe from any thread, in posting order.
void post_to_main(std::function<void()> work);

// Runs `body` inside a callback from C: an exception unwinding through GLib's frames is
// undefined behaviour, so one that escapes `body` is reported as a fault, the program goes
// on, and the callback returns `fallback`.
template <class T, class Body>
T guarded(T fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    runtime::panic::exception_escaped(std::current_exception());
    return fallback;
  }
}

template <class Body>
void guarded(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    runtime::panic::exception_escaped(std::current_exception());
  }
}

}  // namespace tessarin::desktop::shell::gtk
