// The plan's estimate against what the run then spends, the budget that stops a run and lets it
// resume, and what the user leaves out: real runs of small projects with a scripted model on
// 127.0.0.1 that counts its tokens as a subword tokenizer would, and the real cargo.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>

#include "project/estimate.h"
#include "project/project.h"
#include "scripted_model.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::TempDir;

// Tokens as a subword tokenizer counts them, near enough: a word is a token for each four of its
// letters, marks go two to a token ("->", "();" as two), a run of spaces is one (a line's
// indentation) and a single space goes with the word after it.
std::uint64_t subword_tokens(std::string_view text) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto word = [&](std::size_t at) {
      return std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_';
    };
    std::size_t end = i + 1;
    if (word(i)) {
      while (end < text.size() && word(end)) ++end;
      n += (end - i + 3) / 4;
    } else if (text[i] == ' ') {
      while (end < text.size() && text[end] == ' ') ++end;
      n += end - i > 1 ? 1 : 0;  // a single space goes with the word after it
    } else {
      if (end < text.size() && !word(end) && text[end] != ' ') ++end;
      ++n;
    }
    i = end;
  }
  return n;
}

// The C the request asks to translate.
std::string c_asked(const std::string& user) {
  const std::string start = "```c\n";
  const size_t at = user.find(start);
  if (at == std::string::npos) return {};
  return user.substr(at + start.size(), user.find("\n```", at) - at - start.size());
}

// An answer of the size a translation has: each function with its signature, the first one
// carrying the unit's C line by line as its comments (a transliteration's length), every body
// compiling. Usage is counted by subword_tokens, in the local or the hosted form.
ScriptedReply translation_answer(const RecordedRequest& r, bool local) {
  std::string rust;
  std::string carried;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::string c = c_asked(testing::user_text(r)), line;
         for (char ch : c + "\n") {
           if (ch != '\n')
             line += ch;
           else
             lines.push_back(std::exchange(line, ""));
         }
         return lines;
       }())
    carried += "    // " + line + "\n";
  for (const std::string& sig : testing::kept_signatures(testing::user_text(r))) {
    rust += sig + " {\n" + std::exchange(carried, "") + "    unimplemented!()\n}\n\n";
  }
  const std::string text = "```rust\n" + rust + "```";
  const std::uint64_t in = subword_tokens(testing::system_text(r) + testing::user_text(r));
  const std::uint64_t out = subword_tokens(text);
  if (!local)
    return {200, json{{"content", json::array({{{"type", "text"}, {"text", text}}})},
                      {"usage", {{"input_tokens", in}, {"output_tokens", out}}}}
                     .dump()};
  return {200, json{{"choices", json::array({{{"message", {{"content", text}}}}})},
                    {"usage", {{"prompt_tokens", in}, {"completion_tokens", out}}}}
                   .dump()};
}

class Estimated : public ::testing::Test, protected testing::ScriptedRun {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cargo.empty()) << "cargo is needed for these tests";
    o.jobs = 2;
    o.behaviour_check = false;
    check_with(o.config);
    o.config.lookup_key = []() -> std::optional<std::string> { return "k"; };
    o.config.local_url = server.url("/v1/chat/completions");
    o.config.hosted_url = server.url("/v1/messages");
  }

  // The source `dir` copied into the temporary folder, as the run's source.
  void source(const fs::path& dir) {
    o.source = tmp / dir.filename();
    fs::copy(dir, o.source, fs::copy_options::recursive);
  }

  // The functions the requests since `from` asked for, each as often as it was asked.
  std::multiset<std::string> asked(std::size_t from = 0) const {
    std::multiset<std::string> names;
    const std::vector<RecordedRequest> requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i)
      for (const std::string& name : testing::functions_asked(requests[i])) names.insert(name);
    return names;
  }

  RunOptions o;
  std::atomic<bool> local{true};
  ScriptedServer server{
      [this](size_t, const RecordedRequest& r) { return translation_answer(r, local.load()); }};
};

// The plan sends nothing and reckons the tokens in and out within a quarter of what the run then
// spends, for the fixture and for a project with its headers apart; the run's report puts the
// same estimate beside the spend.
TEST_F(Estimated, PlanIsWithinAQuarterOfWhatTheRunSpends) {
  const struct {
    const char* name;
    fs::path dir;
  } cases[] = {{"fixture", RUN_FIXTURE_DIR}, {"table", TABLE_PROJECT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source(c.dir);
    o.out = tmp / (std::string(c.name) + "-out");
    const std::size_t before = server.requests().size();
    const Result<RunSummary> planned = plan_project(o, nullptr);
    ASSERT_TRUE(planned.ok()) << planned.error();
    ASSERT_EQ(server.requests().size(), before) << "a plan of a compiling skeleton sends nothing";
    const Estimate& e = planned.value().estimate;
    EXPECT_EQ(e.units, planned.value().total);
    EXPECT_EQ(e.to_send, e.units);
    EXPECT_GT(e.functions, 0);
    ASSERT_GT(e.tokens_in, 0u);

    const Result<RunSummary> ran = run_project(o, nullptr);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(server.requests().size() - before, static_cast<std::size_t>(e.to_send));
    const auto near = [](std::uint64_t estimated, std::uint64_t spent) {
      return std::abs(static_cast<double>(estimated) - static_cast<double>(spent)) <=
             0.25 * static_cast<double>(spent);
    };
    EXPECT_TRUE(near(e.tokens_in, ran.value().tokens_in))
        << e.tokens_in << " estimated, " << ran.value().tokens_in << " sent";
    EXPECT_TRUE(near(e.tokens_out, ran.value().tokens_out))
        << e.tokens_out << " estimated, " << ran.value().tokens_out << " received";

    const json report = json::parse(testing::read_file(o.out / "report.json"));
    EXPECT_EQ(report["estimate"]["tokens_in"], e.tokens_in);
    EXPECT_EQ(report["estimate"]["tokens_out"], e.tokens_out);
    EXPECT_EQ(report["totals"]["tokens_in"], ran.value().tokens_in);
    const std::string md = testing::read_file(o.out / "REPORT.md");
    EXPECT_NE(md.find("Estimated when the run began, for the " + std::to_string(e.to_send) +
                      " units it was to send: " + std::to_string(e.tokens_in) + " tokens in"),
              std::string::npos)
        << md;
  }
}

// A budget below the estimate stops the hosted run before a request would pass it, with the
// line that says so, having spent no more than it; the run resumes without it, and the two
// send what one run sends.
TEST_F(Estimated, BudgetStopsBeforePassingItAndTheRunResumes) {
  source(RUN_FIXTURE_DIR);
  local = false;
  o.mode = Mode::hosted;
  o.jobs = 1;
  o.out = tmp / "out";
  const Result<RunSummary> planned = plan_project(o, nullptr);
  ASSERT_TRUE(planned.ok()) << planned.error();
  ASSERT_GT(planned.value().estimate.cost, 0);
  o.budget = planned.value().estimate.cost / 2;

  const Result<RunSummary> stopped = run_project(o, nullptr);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_TRUE(stopped.value().stopped);
  EXPECT_LE(stopped.value().cost, o.budget);
  EXPECT_GT(stopped.value().cost, 0);
  EXPECT_NE(
      stopped.value().stop_line.find("Stopped before passing the budget of " + dollars(o.budget)),
      std::string::npos)
      << stopped.value().stop_line;
  const std::size_t sent = server.requests().size();
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, static_cast<std::size_t>(planned.value().total));
  EXPECT_NE(testing::read_file(o.out / "REPORT.md").find(stopped.value().stop_line),
            std::string::npos);

  o.budget = 0;
  const Result<RunSummary> resumed = run_project(o, nullptr);
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_FALSE(resumed.value().stopped);
  EXPECT_EQ(resumed.value().counts.finished(), resumed.value().total);
  // Together the two ask what one run without a budget asks, each function as often.
  const std::multiset<std::string> both = asked();
  const std::size_t before = server.requests().size();
  o.out = tmp / "in one go";
  ASSERT_TRUE(run_project(o, nullptr).ok());
  EXPECT_EQ(both, asked(before));
  EXPECT_EQ(before, static_cast<std::size_t>(planned.value().total));
}

// What is left out, a file or functions by id, is never sent, keeps its stub in a crate that
// compiles, and is named in the state and the report; the estimate leaves it out as well.
TEST_F(Estimated, WhatIsLeftOutIsNeverSent) {
  source(RUN_FIXTURE_DIR);
  const struct {
    const char* name;
    std::vector<std::string> left_out;
    std::vector<std::string> never;  // of the C of what is left out: in no request's C
    int units_left_out;
  } cases[] = {
      {"a file",
       {"parse.c"},
       {"int is_even(unsigned n)", "int count_even(", "int checksum(", "next_color(",
        "name_length(", "return x * 2;"},
       5},
      {"functions", {"scaled", "util.c:helper"}, {"int scaled(int x)", "return x + 1;"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    o.out = tmp / c.name;
    o.left_out = c.left_out;
    const std::size_t before = server.requests().size();
    const Result<RunSummary> planned = plan_project(o, nullptr);
    ASSERT_TRUE(planned.ok()) << planned.error();
    EXPECT_EQ(planned.value().estimate.left_out, c.units_left_out);
    EXPECT_EQ(planned.value().estimate.to_send, planned.value().total - c.units_left_out);
    const Result<RunSummary> ran = run_project(o, nullptr);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(server.requests().size() - before,
              static_cast<std::size_t>(planned.value().estimate.to_send));
    const std::vector<RecordedRequest> requests = server.requests();
    for (std::size_t i = before; i < requests.size(); ++i)
      for (const std::string& text : c.never)
        EXPECT_EQ(c_asked(testing::user_text(requests[i])).find(text), std::string::npos)
            << text << " was sent";
    const json report = json::parse(testing::read_file(o.out / "report.json"));
    EXPECT_EQ(report["crate"]["compiles"], true) << report["crate"]["errors"];
    EXPECT_EQ(report["left_out"], json(c.left_out));
    int shown_left_out = 0;
    for (const json& u : report["units"]) shown_left_out += u["reason"] == "left out";
    EXPECT_EQ(shown_left_out, c.units_left_out);
  }
}

}  // namespace
}  // namespace tarnwick::project
