/*
 * Records the GTK thread's id and queues work on GLib's default main context. post_to_main moves
 * each closure to the heap and hands its ownership to an idle source. run_posted calls it once
 * under the exception guard, and free_posted deletes it when GLib destroys the source.
 */
#include "shell/gtk/glib.hpp"

#include <atomic>
#include <thread>

namespace tessarin::desktop::shell::gtk {
namespace {

// Default-constructed until claim_main_thread runs; until then no thread's id matches it, so
// on_main_thread is false everywhere.
std::atomic<std::thread::id> main_thread_id;

gboolean run_posted(gpointer data) {
  guarded(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
}

}  // namespace

Error glib_error(const GError* error, std::string context) {
  const char* message = error != nullptr ? error->message : "unknown failure";
  return Error::other(message).context(std::move(context));
}

void claim_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> work) {
  auto queued = std::make_unique<std::function<void()>>(std::move(work));
  // An idle source, unlike g_main_context_invoke, never runs inline, so posts stay in order.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, queued.release(), free_posted);
}

}  // namespace tessarin::desktop::shell::gtk
