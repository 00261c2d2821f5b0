#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#include <nlohmann/json.hpp>

#include "shell/bridge.h"

namespace tarnwick::testing {

// A real window with a real web view, wired through the application's bridge to a handler
// the test scripts. Pages are served on the application's origin: either the embedded page
// (`load_app_page`) or test pages given as text (`load_test_page`).
class WebViewHarness {
 public:
  explicit WebViewHarness(shell::CommandHandler handler, int width = 1040, int height = 760);
  ~WebViewHarness();
  WebViewHarness(const WebViewHarness&) = delete;
  WebViewHarness& operator=(const WebViewHarness&) = delete;

  // Loads the page compiled into the application and waits until it has loaded.
  void load_app_page();
  // Serves `html` at tarnwick://app/<name> and loads it; waits until it has loaded.
  void load_test_page(const std::string& html, const std::string& name = "test.html");

  // Runs `body` as the body of an async function in the page and returns its result as JSON
  // (promises are awaited). A script error fails the current test and returns null.
  nlohmann::json eval(const std::string& body);

  // Spins the main loop until `done` holds; false when `timeout` passes first.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Spins the main loop for about `duration` (to let things that should not happen show).
  void pump(std::chrono::milliseconds duration);

  // Sends an event as the core does, through an application handle of this view.
  void emit(const std::string& event, const std::string& payload_json);

  // Saves a PNG of the view's current content.
  bool snapshot(const std::string& png_path);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  void load(const std::string& uri);
  GtkWindow* window_;
  WebKitWebView* view_;
  AppHandle app_;
};

}  // namespace tarnwick::testing
