#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <glib.h>
#include <webkit/webkit.h>
#include <nlohmann/json.hpp>

#include "base/events.h"
#include "app/runner.h"

// The bridge between the page and the core. The page gets two globals at document start:
//   tarnwick.invoke(command, args?) -> Promise   resolves with the result, rejects with the error
//   tarnwick.listen(event, handler)  -> Promise<unlisten>   handler({event, payload})
// Values cross as JSON text and are parsed on arrival, never spliced into code.
namespace tarnwick::shell {

// The application's own origin; the page is `APP_START_PAGE`.
inline constexpr std::string_view APP_ORIGIN = "tarnwick://app";
inline constexpr const char* APP_START_PAGE = "tarnwick://app/index.html";

// The bytes of the asset at `path` (for example "/index.html"), or null when there is none.
using AssetLookup = std::function<GBytes*(const std::string& path)>;

// Answers one page request; `reply` must be called on the main thread.
using CommandHandler =
    std::function<void(const std::string& name, const nlohmann::json& args, Reply reply)>;

// Serves the application's assets under the app scheme. Call before the first page loads;
// a later call replaces the lookup.
void register_app_scheme(AssetLookup lookup);

// Whether `uri` lies on the application's own origin.
bool is_app_uri(std::string_view uri);

// Gives `view` the page-side interface, answers its requests through `handler`, and keeps
// it on the application's origin: other navigations and new windows are refused.
void attach_bridge(WebKitWebView* view, CommandHandler handler);

// Runs `fn` on the GLib main loop. Callable from any thread.
void post_to_main(std::function<void()> fn);

// An application handle whose events go to `view` for as long as the view lives.
AppHandle app_handle_for(WebKitWebView* view);

}  // namespace tarnwick::shell
