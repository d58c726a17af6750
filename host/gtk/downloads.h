// Downloads that pages start. Nothing is written before the player has chosen
// where in a save dialog; the file then lives under a temporary name next to
// its target and is moved into place only once it is complete. A failed or
// cancelled download leaves nothing behind and never touches an existing
// file that the player did not agree to replace.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host::gtk {

class GtkBackend;

// Takes the downloads of `context` (both web contexts of the backend).
void handle_downloads(GtkBackend& backend, WebKitWebContext* context);

// ---- the file-system side, on its own for tests ----

// The longest file name proposed or used (bytes; file systems allow 255).
inline constexpr std::size_t kMaxDownloadName = 200;

// A file name to propose for the name that a server suggests: only its last
// path component, no control characters, no leading dots or blanks, valid
// UTF-8, at most kMaxDownloadName bytes (cut on a character boundary, keeping
// a short extension); "download" when nothing usable is left.
std::string download_file_name(std::string_view suggested);

// The folder that the save dialog opens in: the XDG download folder, else
// ~/Downloads when it exists, else the home folder.
std::string download_folder();

// A name for the partial file next to `target` that does not exist yet:
// "<name>.<random>.part" in the target's folder.
Result<std::string> partial_path(const std::string& target);

// Moves the finished partial file onto `target`. With `replace` an existing
// target is replaced (the player confirmed it); without, an existing file is
// never touched and the download gets the first free name "stem (n).ext".
// Returns the path the file now has; on failure the partial file is removed.
Result<std::string> move_into_place(const std::string& partial, const std::string& target, bool replace);

}  // namespace host::gtk
