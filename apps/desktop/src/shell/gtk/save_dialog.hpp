#pragma once

#include <gtk/gtk.h>

#include "shell/shell.hpp"

namespace tessarin::desktop::shell::gtk {

// Shows the desktop's own save dialog (through the portal where there is one) over
// `parent`, which may be null; `done` gets the chosen path, or none when cancelled.
void run_save_dialog(GtkWindow* parent, const SaveFileRequest& request, SaveFileDone done);

}  // namespace tessarin::desktop::shell::gtk
