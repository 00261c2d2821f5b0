#include <gtest/gtest.h>

#include "shell/webview_harness.h"

namespace tarnwick {
namespace {

using nlohmann::json;

TEST(Smoke, InvokeRoundTrip) {
  std::vector<std::string> seen;
  testing::WebViewHarness h([&](const std::string& name, const json& args, Reply reply) {
    seen.push_back(name);
    reply(Outcome{name == "echo", args});
  });
  h.load_test_page("<!DOCTYPE html><html><body>hi</body></html>");
  EXPECT_EQ(h.eval("return await tarnwick.invoke('echo', {a: 1});"), json({{"a", 1}}));
  EXPECT_EQ(h.eval("try { await tarnwick.invoke('bad', {b: 'x'}); return 'resolved'; } "
                   "catch (e) { return e; }"),
            json({{"b", "x"}}));
}

}  // namespace
}  // namespace tarnwick
