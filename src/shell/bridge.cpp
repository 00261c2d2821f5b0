/*
 * Carries commands from the page to a CommandHandler and events back to the page, both as JSON
 * text, and serves the page's assets under the application's scheme. A request goes from the
 * injected script to on_message, which checks the page's address and the request's form before
 * calling the handler; the answer returns through a shared Pending. Events go the other way:
 * app_handle_for posts them to the main loop, and emit_to passes them to the page's listeners.
 * Register the scheme and attach the bridge before the first load, since the interface is injected
 * at document start.
 */
#include "shell/bridge.h"

#include <memory>
#include <utility>

#include "app/page_request.h"
#include "base/text.h"

namespace tarnwick::shell {
namespace {

// The injected script spells this name out in messageHandlers.tarnwick, and attach_bridge does so
// in the signal detail "::tarnwick", so all three have to change together.
constexpr const char* HANDLER_NAME = "tarnwick";
// APP_ORIGIN and APP_START_PAGE begin with this scheme and have to agree with it.
constexpr const char* APP_SCHEME = "tarnwick";

// The page may run its own scripts and styles (its files on the application's origin, and
// inline ones) and use data: images; it loads nothing from anywhere else and submits no forms.
constexpr const char* CONTENT_POLICY =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src data:; font-src data:; form-action 'none'; base-uri 'none'";

// Injected at document start, top frame only.
constexpr const char* PAGE_INTERFACE = R"JS((() => {
  const port = window.webkit && window.webkit.messageHandlers &&
               window.webkit.messageHandlers.tarnwick;
  if (!port) return;
  const post = port.postMessage.bind(port);
  const listeners = new Map();
  const invoke = (command, args) =>
    post(JSON.stringify({ command: String(command), args: args === undefined ? {} : args }))
      .then((text) => {
        const answer = JSON.parse(text);
        if (answer.ok) return answer.value;
        throw answer.value;
      });
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (e) => handler(e);
    listeners.get(name).add(entry);
    return Promise.resolve(() => listeners.get(name).delete(entry));
  };
  const emit = (event, payloadText) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = JSON.parse(payloadText);
    for (const h of [...handlers]) {
      try { h({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, 'tarnwick', fixed(Object.freeze({ invoke, listen })));
  Object.defineProperty(window, '__tarnwick_emit', fixed(emit));
})();)JS";

// Runs as the body of a function whose arguments, event and payload, come by name from the
// dictionary emit_to builds. The typeof test makes it do nothing where the injected script has not
// installed the receiver.
constexpr const char* EMIT_CALL =
    "if (typeof __tarnwick_emit === 'function') __tarnwick_emit(event, payload);";

// Empty until register_app_scheme fills it, which is how that function knows that the scheme still
// has to be registered.
AssetLookup& asset_lookup() {
  static AssetLookup lookup;
  return lookup;
}

// Endings are matched case-sensitively, so "/logo.PNG" goes out as application/octet-stream.
const char* mime_type_of(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const bool ours = uri && g_strcmp0(g_uri_get_host(uri), "app") == 0;
  // Copied, because g_uri_get_path points into uri, which is released next.
  const std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  GBytes* bytes = ours && asset_lookup() ? asset_lookup()(path) : nullptr;
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No asset at %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime_type_of(path));
  // The response takes the headers over, so they are not released below with the other objects.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", CONTENT_POLICY);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Invalid UTF-8 in a result is replaced, where dump's default handler would throw. A success
// without a value reads {"ok":true,"value":null}.
std::string wire_text(const Outcome& outcome) {
  const nlohmann::json answer = {{"ok", outcome.ok}, {"value", outcome.value}};
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One outstanding page request. Answered exactly once: a request dropped unanswered is
// rejected when its last copy goes.
class Pending {
 public:
  // Takes its own references, because the handler may answer long after on_message has returned.
  Pending(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // This calls into WebKit just as an answer does, so the last copy of a reply has to be dropped
  // on the main thread too.
  ~Pending() {
    if (reply_) answer({false, "The command ended without an answer."});
    g_object_unref(context_);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  void answer(const Outcome& outcome) {
    // A second answer finds reply_ null and does nothing. The exchange below sets it to null,
    // which also keeps the destructor from answering again.
    if (!reply_) return;
    JSCValue* value = jsc_value_new_string(context_, wire_text(outcome).c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

struct BridgeState {
  WebKitWebView* view;  // not owned: the state lives exactly as long as the view
  CommandHandler handler;
};

// The temporary Pending answers and is destroyed within the statement, so a refusal releases its
// references the same way a real answer does.
void refuse(WebKitScriptMessageReply* reply, JSCContext* context, const char* why) {
  Pending(reply, context).answer({false, why});
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* state = static_cast<BridgeState*>(data);
  JSCContext* context = jsc_value_get_context(message);
  // Read anew for each message and checked before the message itself is looked at. A view without
  // an address is refused too.
  const char* uri = webkit_web_view_get_uri(state->view);
  if (!uri || !is_app_uri(uri)) {
    refuse(reply, context, "Refused: this page may not use the application's commands.");
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    refuse(reply, context, "Refused: malformed request.");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  const std::optional<PageRequest> request = read_page_request(text ? text : "");
  g_free(text);
  if (!request) {
    refuse(reply, context, "Refused: malformed request.");
    return TRUE;
  }
  // Shared, because std::function needs a copyable callable and Pending can't be copied; all
  // copies of the reply lead to this one.
  auto pending = std::make_shared<Pending>(reply, context);
  state->handler(request->command, request->args,
                 [pending](const Outcome& outcome) { pending->answer(outcome); });
  return TRUE;
}

// FALSE leaves the decision to WebKit's default, TRUE says it was made here. A new window falls
// through to the refusal even when its address is the application's own.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_app_uri(uri)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void destroy_state(gpointer data, GClosure*) { delete static_cast<BridgeState*>(data); }

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes, whether or not the function ran, so run_posted must not
// delete it as well.
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void finish_emit(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // no page listening: the event is dropped
}

void emit_to(WebKitWebView* view, const std::string& event, const std::string& payload) {
  // Checked at delivery, because the view may have changed its page since the event was posted.
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_uri(uri)) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(view, EMIT_CALL, -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, finish_emit, nullptr);
}

// Makes `text` safe to carry as a GVariant string: valid UTF-8 without NUL bytes, which a
// JSON text never holds anyway.
std::string checked_text(const std::string& text) {
  std::string out = is_valid_utf8(text) ? text : to_utf8_lossy(text);
  // emit_to passes c_str(), so a NUL would cut the text short and leave JSON the page can't parse.
  std::erase(out, '\0');
  return out;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(APP_ORIGIN)) return false;
  const std::string_view rest = uri.substr(APP_ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void register_app_scheme(AssetLookup lookup) {
  const bool first = !asset_lookup();
  asset_lookup() = std::move(lookup);
  // serve_asset reads the lookup at each request, so a later call needs no more than the swap
  // above.
  if (!first) return;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, APP_SCHEME, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
}

void attach_bridge(WebKitWebView* view, CommandHandler handler) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script = webkit_user_script_new(
      PAGE_INTERFACE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME,
                                                                          nullptr);
  auto* state = new BridgeState{view, std::move(handler)};
  g_signal_connect_data(manager, "script-message-with-reply-received::tarnwick",
                        G_CALLBACK(on_message), state, destroy_state, G_CONNECT_DEFAULT);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

void post_to_main(std::function<void()> fn) {
  // Default priority rather than idle priority, so the function does not wait behind redraws.
  // Functions posted one after another run in that order, which keeps events in sequence.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  delete_posted);
}

AppHandle app_handle_for(WebKitWebView* view) {
  // A GWeakRef has to stay at one address, so copies of the handle share this one instead of
  // copying it.
  auto ref = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    delete r;
  });
  g_weak_ref_init(ref.get(), view);
  return AppHandle{[ref](const std::string& event, const std::string& payload) {
    post_to_main([ref, event, payload = checked_text(payload)] {
      // Yields a strong reference, or null once the view is gone. It keeps the view alive during
      // emit_to and is released right after.
      if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(ref.get()))) {
        emit_to(view, event, payload);
        g_object_unref(view);
      }
    });
  }};
}

}  // namespace tarnwick::shell
