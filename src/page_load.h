// The page-load hook and the page scripts it puts into pages.
#pragma once

#include "host/core/app.h"

namespace gamebox {

void handle_page_load(const host::Webview& webview, const host::PageLoadEvent& event);

}  // namespace gamebox
