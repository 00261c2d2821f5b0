/*
 * Runs whole translations against scripted model servers on the local machine, mostly with the
 * real cargo, and checks the result, the requests sent, the checks made and the progress reported.
 * A translation looks at the source, the key and cargo before it asks the model; the draft from
 * the reply is then checked, and a failed check sends the draft and its errors back for a fix, up
 * to five checks. Wrapper scripts log each check to a file, so checks are counted apart from what
 * the code reports about itself. The tests of stopping run the translation on a second thread and
 * stop it at a chosen moment.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "faults/raw_server.h"
#include "test_support.h"
#include "translate/prompts.h"
#include "translate/toolchain.h"
#include "translate/translate.h"

namespace tarnwick::translate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::RecordedRequest;
using testing::ScopedEnv;
using testing::local_reply;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::TempDir;

// This text and the note below are compared whole, so a change of wording in the application has
// to be made here too.
const std::string NO_KEY =
    "No API key yet. Click \u2699 and paste your Anthropic key, or switch to \U0001F512 Local "
    "mode.";
const std::string NOTE =
    "// NOTE: not compile-checked \u2014 Rust isn't installed on this computer.\n"
    "// Install it from https://rustup.rs (one command), reopen the app, and the\n"
    "// translate \u2192 compile \u2192 fix loop runs automatically.\n";
// Has no newline at its end. `fenced` adds one before the closing fence, and the comparisons with
// `with_header(GOOD)` expect it to be gone again from the extracted draft.
const std::string GOOD = "pub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}";

// The hosted service's answer, where the text sits in a list of typed content blocks, unlike the
// `choices` of a local server.
ScriptedReply hosted_reply(const std::string& text) {
  return {200, json{{"content", json::array({{{"type", "text"}, {"text", text}}})}}.dump()};
}
// Prose before and after the block, so a draft equal to the bare code proves that just the fenced
// part was taken.
std::string fenced(const std::string& code) {
  return "Sure:\n```rust\n" + code + "\n```\nDone.";
}
// A draft that never compiles, different each time so cargo checks it afresh.
std::string broken(size_t n) {
  // A string where an `i32` is due fails with E0308. rustc quotes the offending line, so the
  // number also shows up in the errors and ties them to one draft.
  return "pub fn f() -> i32 {\n    \"broken " + std::to_string(n) + "\"\n}";
}

// Reads the local request's shape, where the system prompt is the first message and the user's
// text the second. `at` throws on a missing field, which fails the test and doesn't pass over it.
std::string system_of(const RecordedRequest& r) {
  return json::parse(r.body).at("messages").at(0).at("content").get<std::string>();
}
std::string user_of(const RecordedRequest& r) {
  return json::parse(r.body).at("messages").at(1).at("content").get<std::string>();
}

// The real cargo and the real sandbox behind wrappers that log each check on this side of the
// sandbox, so the tests can count checks: the sandbox's wrapper logs the checks it starts, and
// cargo's wrapper those it runs unconfined (in the sandbox it cannot reach the log). The
// wrapper runs the toolchain's own cargo: a sandbox holds the toolchain, not the user's rustup
// proxies.
class TranslateLoop : public ::testing::Test {
 protected:
  // Sets up a translation that needs no key and no network: the wrappers and the scratch folder
  // lie in `tmp`, and the callbacks count what is asked of them. A test changes `config`, `key` or
  // `cargo_present` after this and before it calls `translate`.
  void SetUp() override {
    const std::optional<fs::path> cargo = testing::toolchain_cargo();
    ASSERT_TRUE(cargo.has_value()) << "cargo is needed for these tests";
    wrapper = tmp / "cargo-wrapper";
    const std::string log = (tmp / "checks.log").string();
    // The braces send the shell's own complaint about an unreachable log to /dev/null. Without
    // them it would land on cargo's error stream and be taken for compiler output. `exec` then
    // hands over the arguments and the exit code unchanged.
    testing::write_script(wrapper, "{ echo check >> '" + log + "'; } 2>/dev/null\nexec '" +
                                       cargo->string() + "' \"$@\"\n");
    // Logs a call when its joined arguments end in ` check --quiet`, so other uses of the sandbox
    // program, such as a trial of whether it works, don't count as checks.
    testing::write_script(tmp / "bwrap-wrapper",
                          "case \"$*\" in *\" check --quiet\") echo check >> '" + log +
                              "';; esac\nexec bwrap \"$@\"\n");
    config.sandbox_program = (tmp / "bwrap-wrapper").string();
    config.scratch_dir = tmp / "cache" / "tarnwick_check";
    config.unconfined_told = &told;
    // Keeps a copy, since the report's texts don't outlive the call. A test that sets its own
    // `on_progress` replaces this one, and `last_checked` then stays empty.
    config.on_progress = [this](const Progress& p) {
      if (p.step == Progress::Step::checked) last_checked = p.draft;
    };
    // Reads `cargo_present` at the time of the call, so a test can take cargo away after the setup
    // has run.
    config.find_cargo = [this]() -> std::optional<std::string> {
      ++probes;
      return cargo_present ? std::optional<std::string>(wrapper.string()) : std::nullopt;
    };
    config.lookup_key = [this]() -> std::optional<std::string> {
      ++key_lookups;
      return key;
    };
  }

  // Points both modes at `server`.
  void use(const ScriptedServer& server) {
    // Each mode keeps its own path on the one server, so a recorded request shows by its path
    // which mode sent it.
    config.local_url = server.url("/v1/chat/completions");
    config.hosted_url = server.url("/v1/messages");
  }

  // Whatever became of a translation, its crate is gone.
  void TearDown() override {
    // Tests that reset the folder to try the default one have no path here and look at the folder
    // themselves.
    if (config.scratch_dir) {
      EXPECT_EQ(testing::live_crate(*config.scratch_dir), std::nullopt);
    }
  }

  // One line in the log is one check. The log is never emptied, so the number adds up over all
  // translations of a test.
  int checks() const {
    const std::string log = read_file(tmp / "checks.log");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }

  TempDir tmp;
  fs::path wrapper;
  TranslateConfig config;
  bool cargo_present = true;
  std::atomic<bool> told{true};  // the note on checks without a sandbox is tested on its own
  std::string last_checked;      // the draft of the last check
  std::optional<std::string> key;
  // Atomic, like the counter below, because some tests run the translation on another thread.
  std::atomic<int> probes = 0;
  std::atomic<int> key_lookups = 0;
};

TEST_F(TranslateLoop, FirstDraftThatCompilesIsReturnedAfterOneCheck) {
  ScriptedServer server([](size_t, const auto&) { return local_reply(fenced(GOOD)); });
  use(server);
  // The blank lines around the code must reach the model as they are: the test for blank source
  // may not trim what is sent.
  const std::string source = "\n\nint add(int a, int b) { return a + b; }\n\n";
  const Result<std::string> r = translate(config, source, "local", "Python");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), with_header(GOOD));
  EXPECT_EQ(checks(), 1);
  ASSERT_EQ(server.request_count(), 1u);
  const RecordedRequest req = server.requests()[0];
  EXPECT_EQ(system_of(req), translation_prompt("Python"));
  EXPECT_EQ(user_of(req), source);  // not trimmed
  EXPECT_EQ(last_checked, GOOD);
  // Local mode must not touch the key store, even to find out whether there is a key.
  EXPECT_EQ(key_lookups, 0);
}

TEST_F(TranslateLoop, GivesUpAfterFiveChecksWithTheSixthReply) {
  // The draft carries the index of its request, so `broken(5)` in the result can only be the sixth
  // reply.
  ScriptedServer server([](size_t i, const auto&) { return local_reply(fenced(broken(i))); });
  use(server);
  const Result<std::string> r = translate(config, "int f();", "local", "COBOL");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't reach a clean compile in 5 attempts. Here's the last draft:\n\n" +
                           with_header(broken(5)));
  EXPECT_EQ(r.kind(), Failure::Kind::limit);
  // Drafts 0 to 4 are checked. The fifth failure still asks for a fix, and that sixth reply is
  // handed over unchecked because the checks are used up.
  EXPECT_EQ(checks(), 5);
  ASSERT_EQ(server.request_count(), 6u);
  EXPECT_EQ(last_checked, broken(4));  // the sixth reply was never checked

  const std::vector<RecordedRequest> reqs = server.requests();
  EXPECT_EQ(system_of(reqs[0]), translation_prompt("COBOL"));
  for (size_t i = 1; i < reqs.size(); ++i) {
    // Each fix request carries the previous draft and what the compiler said about it.
    EXPECT_EQ(system_of(reqs[i]), FIX_PROMPT);
    const std::string user = user_of(reqs[i]);
    // Request `i` must hold draft `i - 1`: the first fix, request 1, quotes `broken(0)`.
    const std::string head = "The Rust below failed `cargo check`.\n\n```rust\n" + broken(i - 1) +
                             "\n```\n\nCompiler errors:\n```\n";
    EXPECT_TRUE(user.starts_with(head)) << user;
    EXPECT_NE(user.find("error[E0308]: mismatched types"), std::string::npos) << user;
    const std::string tail = "\n```\n\nReturn ONLY the full corrected Rust in one ```rust block.";
    ASSERT_TRUE(user.ends_with(tail));
    // Cuts away the known start and end, and what is left is the compiler's text. Putting it back
    // through `fix_message` must give the same request, so the literal pieces here and that
    // function can't drift apart.
    const std::string errors = user.substr(head.size(), user.size() - head.size() - tail.size());
    EXPECT_EQ(user, fix_message(broken(i - 1), errors));
    // rustc quotes the offending line: these are the errors of that very draft.
    EXPECT_NE(errors.find("\"broken " + std::to_string(i - 1) + "\""), std::string::npos);
    // Two messages in every fix request: earlier drafts and errors are not carried along as a
    // growing conversation.
    EXPECT_EQ(json::parse(reqs[i].body).at("messages").size(), 2u);
  }
}

TEST_F(TranslateLoop, FixedDraftIsCheckedAndReturned) {
  // Replies 0 and 1 fail and reply 2 compiles, so three requests go with three checks.
  ScriptedServer server(
      [](size_t i, const auto&) { return local_reply(i < 2 ? fenced(broken(i)) : fenced(GOOD)); });
  use(server);
  const Result<std::string> r = translate(config, "x", "local", "Go");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), with_header(GOOD));
  EXPECT_EQ(checks(), 3);
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(TranslateLoop, ModelErrorAtTheThirdFixEndsWithThatError) {
  ScriptedServer server([](size_t i, const auto&) {
    // Index 3 is the third fix, since index 0 is the translation itself. The three drafts before
    // it were checked, and the error replaces them in the result: the last draft isn't shown.
    if (i == 3) return ScriptedReply{503, "model unloaded", "text/plain"};
    return local_reply(fenced(broken(i)));
  });
  use(server);
  const Result<std::string> r = translate(config, "x", "local", "C/C++");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Local model error 503: model unloaded");
  EXPECT_EQ(checks(), 3);
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(TranslateLoop, FirstRequestFailureChecksNothingAndLeavesNothing) {
  // Valid JSON with status 200 but no text in it, so the failure comes from reading the reply and
  // not from the transfer.
  ScriptedServer server([](size_t, const auto&) { return ScriptedReply{200, "[]"}; });
  use(server);
  const Result<std::string> r = translate(config, "x", "local", "C/C++");
  EXPECT_EQ(r.error(), "Local model returned no text.");
  EXPECT_EQ(checks(), 0);
  // The scratch folder exists by now, so it was made before the model answered; the crate in it
  // must be gone although no check ran.
  EXPECT_TRUE(fs::is_empty(*config.scratch_dir));
}

TEST_F(TranslateLoop, EmptyDraftCompiles) {
  // A block with nothing in it is a draft like any other: an empty library compiles, so this is a
  // success and not a missing reply.
  ScriptedServer server([](size_t, const auto&) { return local_reply("```rust\n```"); });
  use(server);
  const Result<std::string> r = translate(config, "x", "local", "C/C++");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), with_header(""));
  EXPECT_EQ(checks(), 1);
}

TEST_F(TranslateLoop, WithoutCargoOneUncheckedPassLeavesScratchAlone) {
  cargo_present = false;
  ScriptedServer server([](size_t, const auto&) { return local_reply(fenced(GOOD)); });
  use(server);
  // A language that isn't known falls back to the C/C++ prompt, as the request below shows.
  const Result<std::string> r = translate(config, "int x;", "local", "nonsense");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), NOTE + with_header(GOOD));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(system_of(server.requests()[0]), translation_prompt("C/C++"));
  // Not even the parent of the scratch folder is made when there is no cargo to check with.
  EXPECT_FALSE(fs::exists(tmp / "cache"));
}

TEST_F(TranslateLoop, UncheckedPassReportsModelErrors) {
  cargo_present = false;
  ScriptedServer server([](size_t, const auto&) { return ScriptedReply{500, ""}; });
  use(server);
  // The empty body leaves the message ending in a colon and a space. No note about unchecked code
  // is put in front of an error.
  EXPECT_EQ(translate(config, "int x;", "local", "C/C++").error(), "Local model error 500: ");
}

TEST_F(TranslateLoop, BlankSourceDoesNothingElse) {
  ScriptedServer server([](size_t, const auto&) { return local_reply(GOOD); });
  use(server);
  for (const char* mode : {"local", "hosted"}) {
    // The source includes U+3000, a space outside ASCII, so a test for ASCII blanks would let it
    // through. Hosted mode has no key here, so getting this message and not the one about the key
    // shows that the source is looked at first.
    EXPECT_EQ(translate(config, " \n\t\u3000 ", mode, "C/C++").error(), "Paste some code first.");
  }
  EXPECT_EQ(key_lookups, 0);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TranslateLoop, HostedWithoutKeyAsksNothing) {
  ScriptedServer server([](size_t, const auto&) { return hosted_reply(GOOD); });
  use(server);
  EXPECT_EQ(translate(config, "int x;", "hosted", "C/C++").error(), NO_KEY);
  // One lookup and no search for cargo: the key is settled before the toolchain is touched.
  EXPECT_EQ(key_lookups, 1);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TranslateLoop, AnyModeButExactlyLocalIsHosted) {
  key = "sk-from-store";
  cargo_present = false;
  ScriptedServer server([](size_t, const auto&) { return hosted_reply(fenced(GOOD)); });
  use(server);
  // The comparison is exact: a different case or an empty mode goes to the hosted service, which
  // the path and the key header of each request confirm.
  for (const char* mode : {"Local", "LOCAL", "", "hosted"}) {
    const Result<std::string> r = translate(config, "int x;", mode, "C/C++");
    ASSERT_TRUE(r.ok()) << mode << ": " << r.error();
    EXPECT_EQ(r.value(), NOTE + with_header(GOOD));
  }
  for (const RecordedRequest& req : server.requests()) {
    EXPECT_EQ(req.path, "/v1/messages");
    EXPECT_EQ(req.header("x-api-key"), "sk-from-store");
  }
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(TranslateLoop, HostedUsesTheKeyStore) {
  ScopedEnv env;
  // The blanks and the newline around the key must be gone from the header; a newline can't be
  // sent inside a header value.
  env.set("ANTHROPIC_API_KEY", "  sk-env \n");
  config.lookup_key = nullptr;  // the real store
  cargo_present = false;
  ScriptedServer server([](size_t, const auto&) { return hosted_reply(GOOD); });
  use(server);
  ASSERT_TRUE(translate(config, "int x;", "hosted", "C/C++").ok());
  EXPECT_EQ(server.requests().at(0).header("x-api-key"), "sk-env");
}

struct UnsafeScratch {
  // Becomes the end of the test's name, and `PrintTo` shows it in place of a dump of the bytes.
  const char* name;
  std::function<void(const fs::path& scratch, const fs::path& elsewhere)> make;
  // Appended straight after the path in the expected error, hence the leading space in each case.
  const char* reason;
  friend void PrintTo(const UnsafeScratch& c, std::ostream* os) { *os << c.name; }
};

class UnsafeScratchFolder : public TranslateLoop,
                            public ::testing::WithParamInterface<UnsafeScratch> {};

TEST_P(UnsafeScratchFolder, IsRefusedBeforeAnythingRuns) {
  ScriptedServer server([](size_t, const auto&) { return local_reply(GOOD); });
  use(server);
  const fs::path scratch = *config.scratch_dir;
  const fs::path elsewhere = tmp / "elsewhere";
  // Makes the parent only. Each case then creates `scratch` itself in its own bad form, which for
  // the link needs the place to be free.
  fs::create_directories(scratch.parent_path());
  fs::create_directories(elsewhere);
  GetParam().make(scratch, elsewhere);
  const Result<std::string> r = translate(config, "int x;", "local", "C/C++");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not create scratch crate: " + scratch.string() + GetParam().reason);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(checks(), 0);
  // For the link, this shows that nothing was written through it. With no request and no check
  // either, the refusal came before any work.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(scratch / "Cargo.toml"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnsafeScratchFolder,
                         ::testing::Values(UnsafeScratch{"SymbolicLink",
                                                         [](const fs::path& s, const fs::path& e) {
                                                           fs::create_directory_symlink(e, s);
                                                         },
                                                         " is a symbolic link"},
                                           UnsafeScratch{"PlainFile",
                                                         [](const fs::path& s, const fs::path&) {
                                                           testing::write_file(s, "x");
                                                         },
                                                         " is not a folder"},
                                           UnsafeScratch{"OtherOwner",
                                                         [](const fs::path& s, const fs::path&) {
                                                           fs::create_directory(s);
                                                           // Private permissions, so the owner is the one thing
                                                           // wrong with this folder and the reason can't be the
                                                           // next case's.
                                                           fs::permissions(s, fs::perms::owner_all);
                                                           // Giving a folder to another user needs root or the
                                                           // matching capability on Linux, so this case depends
                                                           // on the account the tests run under.
                                                           ASSERT_EQ(
                                                               ::chown(s.c_str(), ::geteuid() + 1,
                                                                       ::getegid()),
                                                               0);
                                                         },
                                                         " belongs to another user"},
                                           UnsafeScratch{"WritableByOthers",
                                                         [](const fs::path& s, const fs::path&) {
                                                           fs::create_directory(s);
                                                           // Set explicitly because the mode given at creation
                                                           // is narrowed by the umask, which usually takes away
                                                           // the write permission this case is about.
                                                           fs::permissions(s, fs::perms::all);
                                                         },
                                                         " is writable by other users, whose "
                                                         "compiler settings there would apply; "
                                                         "set XDG_CACHE_HOME to a folder of your "
                                                         "own"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranslateLoop, DefaultScratchCrateLivesInThePrivateCacheFolder) {
  ScopedEnv env;
  env.set("XDG_CACHE_HOME", (tmp / "xdg-cache").string());
  // Without a folder of its own the translation derives one from XDG_CACHE_HOME, which points into
  // `tmp` so that the user's real cache stays untouched.
  config.scratch_dir.reset();
  ScriptedServer server([](size_t, const auto&) { return local_reply(GOOD); });
  use(server);
  ASSERT_TRUE(translate(config, "int x;", "local", "C/C++").ok());
  const fs::path crates = tmp / "xdg-cache" / "tarnwick" / "tarnwick_check";
  EXPECT_EQ(last_checked, GOOD);
  EXPECT_EQ(testing::file_mode(crates), 0700u);
  EXPECT_EQ(testing::file_mode(crates.parent_path()), 0700u);
  // The folder of crates outlives the translation, while the crate made in it does not.
  EXPECT_TRUE(fs::is_empty(crates));
}

TEST_F(TranslateLoop, NoCacheFolderWithoutHome) {
  ScopedEnv env;
  env.unset("HOME");
  env.unset("XDG_CACHE_HOME");
  config.scratch_dir.reset();
  ScriptedServer server([](size_t, const auto&) { return local_reply(GOOD); });
  use(server);
  const Result<std::string> r = translate(config, "int x;", "local", "C/C++");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Could not create scratch crate: ")) << r.error();
  // The exact reason is left open, but there has to be one after the prefix.
  EXPECT_GT(r.error().size(), std::string("Could not create scratch crate: ").size());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TranslateLoop, CargoThatCannotStartEndsTheTranslation) {
  // `find_cargo` still names the wrapper, so the translation takes cargo for present and learns
  // otherwise when it starts it. By then the one request has gone out, and its draft is not
  // returned.
  fs::remove(wrapper);
  ScriptedServer server([](size_t, const auto&) { return local_reply(GOOD); });
  use(server);
  EXPECT_EQ(translate(config, "int x;", "local", "C/C++").error(),
            "Could not run cargo: No such file or directory");
  EXPECT_EQ(server.request_count(), 1u);
}

// What the progress reports of one translation said, a line each.
std::vector<std::string> describe(const std::vector<Progress>& steps) {
  std::vector<std::string> lines;
  for (const Progress& p : steps) {
    if (p.step == Progress::Step::asking) lines.push_back("asking");
    if (p.step == Progress::Step::checking) lines.push_back("checking " + std::to_string(p.round));
    if (p.step == Progress::Step::checked)
      lines.push_back("checked " + std::to_string(p.round) +
                      (p.passed
                           ? " passed"
                           : " failed: " + std::to_string(p.errors.count) + " " + p.errors.first));
  }
  return lines;
}

struct Course {
  const char* name;
  // Counted from 0, so 2 means that the third reply compiles. 99 lies beyond the six replies a
  // translation can ask for.
  size_t good_from;  // the first reply that compiles; past six: none does
  std::vector<std::string> steps;
  friend void PrintTo(const Course& c, std::ostream* os) { *os << c.name; }
};

class Steps : public TranslateLoop, public ::testing::WithParamInterface<Course> {};

TEST_P(Steps, AreReportedInOrderWithEachRoundsDraftAndErrors) {
  const size_t good_from = GetParam().good_from;
  ScriptedServer server([good_from](size_t i, const auto&) {
    return local_reply(fenced(i >= good_from ? GOOD : broken(i)));
  });
  use(server);
  // Copies: the texts of a report are only valid while it is being made.
  std::vector<Progress> steps;
  std::vector<std::pair<std::string, std::string>> checked;  // draft, output
  config.on_progress = [&](const Progress& p) {
    steps.push_back(p);
    if (p.step == Progress::Step::checked) checked.emplace_back(p.draft, p.output);
  };
  // The result is ignored on purpose: the courses include one that fails, and the reports are what
  // is compared.
  translate(config, "int f(void);", "local", "C/C++");
  EXPECT_EQ(describe(steps), GetParam().steps);
  for (size_t i = 0; i < checked.size(); ++i) {
    // The drafts are checked in the order of the replies, so entry `i` belongs to reply `i`. A
    // draft reported with another round's errors or text would show here.
    EXPECT_EQ(checked[i].first, i >= good_from ? GOOD : broken(i));
    if (i < good_from) {
      EXPECT_NE(checked[i].second.find("error[E0308]"), std::string::npos);
    }
  }
}

// A string object and not a literal, so that `"checked 1" + MISMATCH` joins them; two literals
// can't be added.
const std::string MISMATCH = " failed: 1 E0308 mismatched types";
INSTANTIATE_TEST_SUITE_P(
    Courses, Steps,
    ::testing::Values(Course{"FirstTry", 0, {"asking", "checking 1", "checked 1 passed"}},
                      Course{"FixedInRoundThree",
                             2,
                             {"asking", "checking 1", "checked 1" + MISMATCH, "checking 2",
                              "checked 2" + MISMATCH, "checking 3", "checked 3 passed"}},
                      Course{"GivesUp",
                             99,
                             {"asking", "checking 1", "checked 1" + MISMATCH, "checking 2",
                              "checked 2" + MISMATCH, "checking 3", "checked 3" + MISMATCH,
                              "checking 4", "checked 4" + MISMATCH, "checking 5",
                              "checked 5" + MISMATCH}}),
    [](const auto& info) { return std::string(info.param.name); });

// A model server that answers its first `answered` requests with a broken draft and holds the
// next one open until the client goes, noting that it went.
class HoldingServer {
 public:
  // Replies with hand-written HTTP so that it can leave one request unanswered, which the scripted
  // server can't. With `answered` 0 the very first request is held; with 1 the first gets a broken
  // draft and the fix request is held. The length is taken from the body, since a wrong one would
  // leave the client waiting or cut the JSON.
  explicit HoldingServer(int answered)
      : server_([this, answered](int fd, const std::string&) {
          if (requests_++ < answered) {
            const std::string body = local_reply(fenced(broken(0))).body;
            faults::send_all(fd,
                             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 body);
            return true;
          }
          held_ = true;
          char byte;
          // Looks up every 50 milliseconds at the latest, so the handler also ends when the server
          // shuts down and no client ever leaves.
          while (!server_.stopping()) {
            pollfd p{fd, POLLIN, 0};
            // A readable socket with nothing to receive means that the client has closed it.
            // Leftover bytes are swallowed one at a time until then.
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, &byte, 1, 0) <= 0) {
              closed_ = true;
              break;
            }
          }
          return true;
        }) {}
  std::string url() const { return server_.url("/v1/chat/completions"); }
  bool held() const { return held_; }
  bool closed() const { return closed_; }

 private:
  std::atomic<int> requests_{0};
  std::atomic<bool> held_{false}, closed_{false};
  // Declared last, so it is built after the flags its handler writes and destroyed before them.
  faults::RawServer server_;
};

// Waits up to 600 times 50 milliseconds, 30 seconds in all, and returns as soon as the condition
// holds. The condition is asked once more at the end, so a change during the last sleep still
// counts.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 600 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

class Stopping : public TranslateLoop {
 protected:
  // Starts a translation, waits for `ready`, stops it; its outcome, within a generous bound
  // (the stop benchmark measures how fast).
  Result<std::string> stop_when(const std::function<bool()>& ready) {
    // The signal lives in the fixture, so it outlasts the translation on the other thread that
    // reads it.
    config.stop = &stop;
    auto running = std::async(
        std::launch::async, [this] { return translate(config, "int f(void);", "local", "C/C++"); });
    // EXPECT and not ASSERT, so that the stop is still requested when the moment never came and
    // the thread isn't left running.
    EXPECT_TRUE(eventually(ready));
    stop.request();
    if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the translation did not stop";
      // Ends the whole test program, because the future of `std::async` waits in its destructor:
      // returning from here would hang for as long as the translation does.
      std::abort();
    }
    return running.get();
  }
  // And the next translation runs as if nothing had happened.
  void next_translation_succeeds() {
    // The signal has been requested and would stop the next translation as well, so it is
    // detached. The addresses are set anew too, since they still point at the first server.
    config.stop = nullptr;
    ScriptedServer server([](size_t, const auto&) { return local_reply(fenced(GOOD)); });
    use(server);
    const Result<std::string> r = translate(config, "int f(void);", "local", "C/C++");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), with_header(GOOD));
  }
  platform::StopSignal stop;
};

TEST_F(Stopping, WhileTheFirstRequestIsOutSaysNothingWasProduced) {
  HoldingServer server(0);
  config.local_url = server.url();
  // The stop waits until the server holds the request, so it comes while the client waits for a
  // reply and not before the connection exists.
  const Result<std::string> r = stop_when([&] { return server.held(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), STOPPED_BEFORE_A_DRAFT);
  EXPECT_EQ(r.kind(), Failure::Kind::stopped);
  // Waited for, because the server notices the closed connection on its own thread, possibly after
  // the translation has returned.
  EXPECT_TRUE(eventually([&] { return server.closed(); })) << "the connection stayed open";
  EXPECT_EQ(checks(), 0);
  next_translation_succeeds();
}

TEST_F(Stopping, WhileCargoRunsShowsTheDraftItWasChecking) {
  // The compiler evaluates this constant itself and never finishes. The lint is allowed because
  // rustc would otherwise reject such a loop as an error, and the addition wraps so that an
  // overflow doesn't end it.
  const std::string endless =
      "#![allow(long_running_const_eval)]\npub const X: u32 = {\n    let mut i: u32 = 0;\n"
      "    loop {\n        i = i.wrapping_add(1);\n    }\n};";
  ScriptedServer server([&](size_t, const auto&) { return local_reply(fenced(endless)); });
  use(server);
  std::optional<testing::FolderId> crate;
  // Three things must hold before the stop: the check is logged, the crate was seen, and a process
  // works in it. The log line alone comes before cargo is running. The folder's identity is kept
  // from the first sighting, because its path can't be looked up once the crate is removed.
  const Result<std::string> r = stop_when([&] {
    const std::optional<fs::path> live = testing::live_crate(*config.scratch_dir);
    if (live && !crate) crate = testing::folder_id(*live);
    return checks() == 1 && crate && !testing::processes_now(*crate).empty();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Stopped during round 1 of 5, while cargo check ran. Here's the draft it "
            "was checking:\n\n" +
                with_header(endless));
  EXPECT_EQ(r.kind(), Failure::Kind::stopped);
  ASSERT_TRUE(crate.has_value());
  EXPECT_EQ(testing::processes_in(*crate), std::vector<int>{});
  EXPECT_EQ(server.request_count(), 1u);
  next_translation_succeeds();
}

TEST_F(Stopping, WhileAskingForAFixShowsTheLastDraft) {
  // The first reply is `broken(0)`, which is checked and fails; the second request is the one
  // held. So the stop falls after round 1, with one check made.
  HoldingServer server(1);
  config.local_url = server.url();
  const Result<std::string> r = stop_when([&] { return server.held(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Stopped after round 1 of 5, while asking for a fix. Here's the last "
            "draft:\n\n" +
                with_header(broken(0)));
  EXPECT_EQ(r.kind(), Failure::Kind::stopped);
  EXPECT_TRUE(eventually([&] { return server.closed(); })) << "the connection stayed open";
  EXPECT_EQ(checks(), 1);
  next_translation_succeeds();
}

// Replies cut at the token limit, busy services and the chosen models, as a translation sees
// them: each step reported, the loop going on.
ScriptedReply cut_local_reply(const std::string& text) {
  // `length` is how the chat completions format says that the token limit ended the text; the
  // hosted format below says the same with `max_tokens`.
  return {200,
          json{{"choices",
                json::array({{{"message", {{"content", text}}}, {"finish_reason", "length"}}})}}
              .dump()};
}
ScriptedReply cut_hosted_reply(const std::string& text) {
  return {200, json{{"content", json::array({{{"type", "text"}, {"text", text}}})},
                    {"stop_reason", "max_tokens"}}
                   .dump()};
}

// The replies and waits of a translation, a line each.
std::vector<std::string> replies_and_waits(const std::vector<Progress>& steps) {
  // The counterpart of `describe` for the other steps. A wait names the attempt that comes after
  // it, so the first wait for a request reads "then try 2".
  std::vector<std::string> lines;
  for (const Progress& p : steps) {
    if (p.step == Progress::Step::replied)
      lines.push_back("reply " + std::to_string(p.round) + (p.cut ? " cut" : ""));
    if (p.step == Progress::Step::waiting)
      lines.push_back("wait " + std::to_string(p.round) + " then try " + std::to_string(p.attempt) +
                      " of " + std::to_string(p.attempts));
  }
  return lines;
}

TEST_F(TranslateLoop, ACutReplyIsReportedAndTheLoopGoesOnInEachMode) {
  key = "sk-k";
  for (const bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "hosted");
    // A reply cut in the middle of a function does not compile; the fix is whole.
    const std::string half = "pub fn add(a: i32, b: i32) -> i32 {\n    a +";
    ScriptedServer server([&](size_t i, const auto&) {
      // The fence is closed although the code inside breaks off, so the cut can be known only from
      // the reason in the reply and not from a missing fence.
      if (i == 0) return local ? cut_local_reply(fenced(half)) : cut_hosted_reply(fenced(half));
      return local ? local_reply(fenced(GOOD)) : hosted_reply(fenced(GOOD));
    });
    use(server);
    std::vector<Progress> steps;
    config.on_progress = [&](const Progress& p) { steps.push_back(p); };
    const Result<std::string> r =
        translate(config, "int add(int, int);", local ? "local" : "hosted", "C/C++");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), with_header(GOOD));
    EXPECT_EQ(replies_and_waits(steps), (std::vector<std::string>{"reply 1 cut", "reply 2"}));
    EXPECT_EQ(server.request_count(), 2u);
  }
  // Two checks in each of the two modes, counted together because the log runs on through the
  // loop.
  EXPECT_EQ(checks(), 4);
}

TEST_F(TranslateLoop, ACutReplyWithoutCargoIsReportedToo) {
  cargo_present = false;
  // The text is whole and only marked as cut: the report follows the mark, and the translation
  // still succeeds.
  ScriptedServer server([](size_t, const auto&) { return cut_local_reply(fenced(GOOD)); });
  use(server);
  std::vector<Progress> steps;
  config.on_progress = [&](const Progress& p) { steps.push_back(p); };
  ASSERT_TRUE(translate(config, "int x;", "local", "C/C++").ok());
  EXPECT_EQ(replies_and_waits(steps), std::vector<std::string>{"reply 1 cut"});
}

TEST_F(TranslateLoop, ABusyHostedServiceIsWaitedForAndEachWaitReported) {
  key = "sk-k";
  // Shrinks the waits to a hundredth, so the retries run through in a short time.
  config.retry_wait_scale = 0.01;
  ScriptedServer server([](size_t i, const auto&) {
    // The first request is overloaded once; the fix request is limited twice.
    if (i == 0)
      return ScriptedReply{529, R"({"type":"error","error":{"type":"overloaded_error"}})"};
    if (i == 1) return hosted_reply(fenced(broken(0)));
    if (i < 4) return ScriptedReply{429, "slow down"};
    return hosted_reply(fenced(GOOD));
  });
  use(server);
  std::vector<Progress> steps;
  std::vector<std::string> reasons;
  config.on_progress = [&](const Progress& p) {
    steps.push_back(p);
    if (p.step == Progress::Step::waiting) reasons.emplace_back(p.reason);
  };
  const Result<std::string> r = translate(config, "int f(void);", "hosted", "C/C++");
  ASSERT_TRUE(r.ok()) << r.error();
  // The attempts start over with each question to the model: the fix begins at try 2 of 3 again
  // although the translation has used one retry. The number after "wait" is the reply waited for,
  // so it doesn't grow with the retries.
  EXPECT_EQ(replies_and_waits(steps),
            (std::vector<std::string>{"wait 1 then try 2 of 3", "reply 1", "wait 2 then try 2 of 3",
                                      "wait 2 then try 3 of 3", "reply 2"}));
  EXPECT_EQ(reasons, (std::vector<std::string>{"The hosted service is overloaded (529)",
                                               "The hosted service is limiting requests (429)",
                                               "The hosted service is limiting requests (429)"}));
  EXPECT_EQ(server.request_count(), 5u);
  // Refused requests bring no draft, so five requests lead to just two checks.
  EXPECT_EQ(checks(), 2);
}

TEST_F(TranslateLoop, TheChosenModelsReachEveryRequest) {
  key = "sk-k";
  config.local_model = "qwen2.5-coder:14b";
  config.hosted_model = "claude-other";
  ScriptedServer server([](size_t i, const auto& req) {
    const bool local = req.path == "/v1/chat/completions";
    // Even requests get a draft that fails, so each translation needs one fix: requests 0 and 1
    // are local, 2 and 3 hosted. That way the model's name is checked in the first request and in
    // the fix.
    const std::string code = i % 2 == 0 ? broken(i) : GOOD;
    return local ? local_reply(fenced(code)) : hosted_reply(fenced(code));
  });
  use(server);
  ASSERT_TRUE(translate(config, "int f(void);", "local", "C/C++").ok());
  ASSERT_TRUE(translate(config, "int f(void);", "hosted", "C/C++").ok());
  const std::vector<RecordedRequest> reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (size_t i = 0; i < reqs.size(); ++i)
    EXPECT_EQ(json::parse(reqs[i].body).at("model"), i < 2 ? "qwen2.5-coder:14b" : "claude-other");
}

TEST_F(Stopping, DuringAWaitForABusyServiceEndsAtOnce) {
  key = "sk-k";
  std::atomic<bool> waiting{false};
  config.on_progress = [&](const Progress& p) {
    // Set from the translation's thread and read by the test's, hence the atomic flag.
    if (p.step == Progress::Step::waiting) waiting = true;
  };
  ScriptedServer server([](size_t, const auto&) {
    return ScriptedReply{529, "busy", "text/plain"};
  });
  use(server);
  config.stop = &stop;
  config.retry_wait_scale = 100;  // a wait of a minute or more: a stop must not sit it out
  auto running = std::async(
      std::launch::async, [this] { return translate(config, "int f(void);", "hosted", "C/C++"); });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  stop.request();
  // Ten seconds is far below the wait that the scale produces, so meeting it means that the wait
  // was cut short and did not run out.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Result<std::string> r = running.get();
  EXPECT_EQ(r.error(), STOPPED_BEFORE_A_DRAFT);
  // No further attempt goes out after the stop, though the service would still have been tried
  // again.
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace tarnwick::translate
