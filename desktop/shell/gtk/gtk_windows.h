// The windows of the GTK shell: webviews from WebKitGTK on the local dashboard or on a page that
// the program serves under a scheme of its own, each with the page-to-program bridge. They are
// apart from the rest of the shell so that the mini mode's module, which shows no window, maps no
// WebKit: only the windowed module carries gtk_webviews.cc. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/shell/shell.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GError GError;

namespace zv::desktop {

class GtkWindows : public ShellWindows {
 public:
  // The program's icon, for the windows there are and those made later; the shell keeps it.
  virtual void set_icon(GdkPixbuf* icon) = 0;
};

// Sets the web engine up with the program's page schemes and gives the windows over it.
using MakeGtkWindows = std::unique_ptr<GtkWindows> (*)(const std::vector<PageScheme>& pages);
std::unique_ptr<GtkWindows> make_webview_windows(const std::vector<PageScheme>& pages);

// The error's text ("unknown error" without one); frees the error.
std::string take_error(GError* error);

}  // namespace zv::desktop
