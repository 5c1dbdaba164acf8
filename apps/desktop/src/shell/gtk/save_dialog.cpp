#include "shell/gtk/save_dialog.hpp"

#include <memory>

#include "shell/gtk/glib.hpp"

namespace tessarin::desktop::shell::gtk {
namespace {

struct Pending {
  SaveFileDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // The reference taken when the dialog was made; the signal holds its own meanwhile.
  const GObjectPtr<GtkNativeDialog> made(dialog);
  const bool accepted = response == GTK_RESPONSE_ACCEPT;
  GCharPtr file(accepted ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr);
  // A location with no local path (a network share) comes back as its address, which the
  // caller refuses, rather than looking like a cancel.
  if (accepted && !file) file = GCharPtr(gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)));
  if (!pending->done) return;
  guarded([&] {
    std::optional<std::filesystem::path> chosen;
    if (file) chosen = std::filesystem::path(file.get());
    pending->done(std::move(chosen));
  });
}

}  // namespace

void run_save_dialog(GtkWindow* parent, const SaveFileRequest& request, SaveFileDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  for (const FileFilter& filter : request.filters) {
    GtkFileFilter* patterns = gtk_file_filter_new();
    gtk_file_filter_set_name(patterns, filter.name.c_str());
    for (const std::string& pattern : filter.patterns)
      gtk_file_filter_add_pattern(patterns, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, patterns);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto pending = std::make_unique<Pending>(Pending{std::move(done)});
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tessarin::desktop::shell::gtk
