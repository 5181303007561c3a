#pragma once

// The open-file dialog's filters as GTK makes them; which filters there are is decided in
// channel/file_filters.h.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "channel/file_filters.h"
#include "platform/glib_owners.h"

namespace vantrell::gtk {

// The system's MIME database's description of a type, in the user's language.
std::string describe_mime_type(std::string_view mime_type);

GObjectPtr<GtkFileFilter> gtk_file_filter_for(const FileFilterSpec& spec);

}  // namespace vantrell::gtk
