// The real executable's command line, run as a child process with no display (DISPLAY and
// WAYLAND_DISPLAY unset), a home of its own whose settings.json points Local mode at a scripted
// model on 127.0.0.1, and the real cargo.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include "faults/raw_server.h"
#include "project/claims.h"
#include "project/state.h"
#include "support/files.h"
#include "translate/test_support.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

struct Ran {
  int status = -1;  // the exit status; 128 + the signal's number when one ended it
  std::string out;
  std::string err;
};

// The executable started with `args` and exactly the environment `env`, in the folder `cwd`
// (empty: ours), its output read as it comes.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const fs::path& cwd = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argv_text{TARNWICK_EXECUTABLE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int failed = ::posix_spawn(&pid_, TARNWICK_EXECUTABLE, &actions, nullptr, argv.data(),
                                     envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (failed) throw std::runtime_error("cannot start " TARNWICK_EXECUTABLE);
    reader_ = std::thread([this] { read_all(); });
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
  }

  void signal(int signum) { ::kill(pid_, signum); }

  // Waits for the end (at most `limit`, then kills it) and answers what it did.
  Ran finish(std::chrono::seconds limit = 300s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) ::kill(pid_, SIGKILL);
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    reader_.join();
    ::close(out_);
    ::close(err_);
    ran_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran_;
  }

  // Standard error so far.
  std::string err_so_far() {
    std::lock_guard lock(mutex_);
    return ran_.err;
  }

 private:
  void read_all() {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          fds[i].fd = -1;
          --open;
          continue;
        }
        std::lock_guard lock(mutex_);
        (i == 0 ? ran_.out : ran_.err).append(buf, static_cast<size_t>(n));
      }
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  Ran ran_;
};

constexpr const char* ADD_C = "int add(int a, int b) { return a + b; }\n";
constexpr const char* ADD_RUST = "pub fn add(a: i32, b: i32) -> i32 {\n    a.wrapping_add(b)\n}";
constexpr const char* BROKEN_RUST = "pub fn add(a: i32, b: i32) -> i32 { a + }";
// Compiles, and panics with a message that would retitle and colour a terminal and, in a
// Markdown code block, end the block and start a heading of its own (its backticks made as it
// runs, as the reply's own fence would end at them).
constexpr const char* PANICKING_RUST = R"(pub fn add(a: i32, b: i32) -> i32 {
    if a == 0 {
        panic!("\u{1b}]0;title\u{7}\u{1b}[31mred\n{}\n# Heading", "`".repeat(3));
    }
    a.wrapping_add(b)
})";

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    cargo_ = toolchain_cargo();
    if (!cargo_) GTEST_SKIP() << "no Rust toolchain";
    write_file(tmp_ / "add.c", ADD_C);
    write_file(tmp_ / "empty.c", " \n\n");
    write_file(tmp_ / "binary.c", std::string("\x7f" "ELF\x02\x01\x01\0\0\xff\xfe", 11));
    write_file(tmp_ / "notes.txt", "int x;\n");
    std::filesystem::create_directories(tmp_ / "empty-project");
    settings(false);
  }
  // A request still waiting in the scripted model ends now, so the server can stop.
  void TearDown() override { release_ = true; }

  // settings.json of the child's home: Local mode asks the scripted model.
  void settings(bool behaviour_check) {
    const nlohmann::json s = {{"localUrl", server_.url("/v1/chat/completions")},
                              {"behaviourCheck", behaviour_check}};
    write_file(tmp_ / "config" / "tarnwick" / "settings.json", s.dump());
  }

  // Only what the child needs: no display of any kind, no key, no session bus.
  std::vector<std::string> environment() const {
    std::vector<std::string> env = {
        "HOME=" + (tmp_ / "home").string(),
        "XDG_CONFIG_HOME=" + (tmp_ / "config").string(),
        "XDG_CACHE_HOME=" + (tmp_ / "cache").string(),
        "PATH=" + cargo_->parent_path().string() + ":/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
    };
    for (const char* name : {"RUSTUP_HOME", "CARGO_HOME", "RUSTUP_TOOLCHAIN"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
  }

  Ran run(const std::vector<std::string>& args) { return Child(args, environment()).finish(); }

  fs::path scratch_root() const { return tmp_ / "cache" / "tarnwick" / "tarnwick_check"; }

  // What the scripted model answers: `draft` to every request, after `delay` (ended early once
  // `release` is set).
  std::string draft_ = ADD_RUST;
  std::chrono::milliseconds delay_{0};
  std::atomic<bool> release_{false};
  TempDir tmp_;
  std::optional<fs::path> cargo_;
  ScriptedServer server_{[this](size_t, const RecordedRequest&) {
    for (auto waited = 0ms; waited < delay_ && !release_; waited += 20ms)
      std::this_thread::sleep_for(20ms);
    return local_reply("```rust\n" + draft_ + "\n```");
  }};
};

struct Case {
  const char* what;
  std::vector<std::string> args;  // "@" stands for the test's folder
  const char* draft;              // what the model answers
  int status;
  const char* out;  // standard output holds this; "" means it is empty
  std::vector<const char*> err;  // standard error holds each
  size_t requests;
};

TEST_F(CommandLine, ExitStatusesAndMessages) {
  const Case cases[] = {
      {"a translation that compiles", {"translate", "@/add.c", "--model", "tiny-coder"}, ADD_RUST,
       0, "a.wrapping_add(b)",
       {"Translating add.c (C/C++) with the local model tiny-coder.",
        "Round 1 of 5: cargo check passed."},
       1},
      {"a draft that never compiles", {"translate", "@/add.c"}, BROKEN_RUST, 1, "{ a + }",
       {"Round 5 of 5: cargo check found",
        "Couldn't reach a clean compile in 5 attempts. Here's the last draft (on standard output)."},
       6},
      {"a missing file", {"translate", "@/missing.c"}, ADD_RUST, 2, "", {"Couldn't open missing.c"}, 0},
      {"an empty file", {"translate", "@/empty.c"}, ADD_RUST, 2, "",
       {"Couldn't open empty.c: it is empty"}, 0},
      {"a binary file", {"translate", "@/binary.c"}, ADD_RUST, 2, "",
       {"Couldn't open binary.c: it is not UTF-8 text"}, 0},
      {"a folder", {"translate", "@"}, ADD_RUST, 2, "", {"it is not a regular file"}, 0},
      {"an unknown language", {"translate", "@/notes.txt"}, ADD_RUST, 2, "",
       {"Couldn't tell the language of notes.txt"}, 0},
      {"an unknown option", {"translate", "@/add.c", "--fast"}, ADD_RUST, 2, "",
       {"tarnwick translate: unknown option \"--fast\". See \"tarnwick translate --help\"."}, 0},
      {"no argument", {"translate"}, ADD_RUST, 2, "",
       {"tarnwick translate: no FILE given. See \"tarnwick translate --help\"."}, 0},
      {"both modes", {"translate", "@/add.c", "--local", "--hosted"}, ADD_RUST, 2, "",
       {"choose one of --local and --hosted"}, 0},
      {"--hosted without a key", {"translate", "@/add.c", "--hosted"}, ADD_RUST, 2, "",
       {"No Anthropic key for --hosted: set ANTHROPIC_API_KEY"}, 0},
      {"project without --out", {"project", "@/empty-project"}, ADD_RUST, 2, "",
       {"tarnwick project: --out DIR is needed"}, 0},
      {"project with a bad --jobs", {"project", "@/empty-project", "--out", "@/o", "--jobs", "x"},
       ADD_RUST, 2, "", {"tarnwick project: --jobs takes a whole number from 1 to 256, not \"x\""},
       0},
      {"project of an empty folder", {"project", "@/empty-project", "--out", "@/o"}, ADD_RUST, 2, "",
       {}, 0},
      {"the program's help", {"--help"}, ADD_RUST, 0, "tarnwick project SRC --out DIR", {}, 0},
      {"help", {"help"}, ADD_RUST, 0, "tarnwick translate FILE", {}, 0},
      {"translate's help", {"translate", "--help"}, ADD_RUST, 0, "Exit status: 0 when the Rust compiles",
       {}, 0},
      {"project's help", {"help", "project"}, ADD_RUST, 0, "resumes where a run stopped", {}, 0},
      {"help on nothing", {"help", "nothing"}, ADD_RUST, 2, "", {"there is no command \"nothing\""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    draft_ = c.draft;
    const size_t before = server_.request_count();
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a.rfind("@", 0) == 0) a = tmp_.path().string() + a.substr(1);
      args.push_back(a);
    }
    const Ran r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.out)
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.out, "");
    for (const char* line : c.err) EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    if (c.status == 2 && *c.out == '\0') {
      // Bad input: one line, and nothing asked of the model.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(server_.request_count() - before, c.requests);
    // A child that touched a display would have failed: there is none.
    EXPECT_EQ(r.err.find("display"), std::string::npos) << r.err;
  }
  // --model reached the request.
  const std::vector<RecordedRequest> sent = server_.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(nlohmann::json::parse(sent.front().body).value("model", ""), "tiny-coder");
  EXPECT_EQ(live_crate(scratch_root()), std::nullopt);
}

TEST_F(CommandLine, ChecksBehaviourAfterACleanCompileWhenTheSettingsSaySo) {
  settings(true);
  const Ran r = run({"translate", (tmp_ / "add.c").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("a.wrapping_add(b)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Behaviour check: building both programs"), std::string::npos) << r.err;
  // The report: its summary and the function's line, in agreement.
  EXPECT_NE(r.err.find("Behaviour: 1 of 1 function agrees"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Behaviour"), std::string::npos) << r.out;
}

TEST_F(CommandLine, WithoutCargoTheDraftComesUncheckedAndDoesNotCount) {
  std::vector<std::string> env;
  for (const std::string& e : environment())
    if (e.rfind("PATH=", 0) != 0 && e.rfind("CARGO_HOME=", 0) != 0) env.push_back(e);
  env.push_back("PATH=/usr/bin:/bin");
  if (::access("/usr/bin/cargo", X_OK) == 0) GTEST_SKIP() << "cargo is installed system-wide";
  const Ran r = Child({"translate", (tmp_ / "add.c").string()}, env).finish();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("a.wrapping_add(b)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Not compile-checked: cargo was not found."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cargo check"), std::string::npos) << r.err;
}

// The headings of REPORT.md as Markdown reads it: lines that start with `#` (after at most three
// spaces) outside its code blocks. A block opens with a line of three or more backticks and
// closes with a line of as many or more and nothing else.
std::vector<std::string> headings_outside_blocks(const std::string& md) {
  std::vector<std::string> headings;
  size_t fence = 0;  // the open block's, 0 outside a block
  std::stringstream lines(md);
  for (std::string line; std::getline(lines, line);) {
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (indent > 3) continue;
    const size_t run = std::min(line.find_first_not_of('`', indent), line.size()) - indent;
    const size_t after = indent + run;
    if (fence == 0 && run >= 3 && line.find('`', after) == std::string::npos)
      fence = run;
    else if (fence > 0 && run >= fence && line.find_first_not_of(' ', after) == std::string::npos)
      fence = 0;
    else if (fence == 0 && line[indent] == '#')
      headings.push_back(line);
  }
  return headings;
}

// What the model's code prints reaches the terminal and the report as text: a panic message
// that would retitle and colour the terminal is shown escaped, on one line, in the behaviour
// check's line of `translate` and in the unit's line of `project`, and REPORT.md quotes it in a
// block that its backticks cannot close.
TEST_F(CommandLine, WhatTheModelsCodePrintsIsShownAsText) {
  settings(true);
  draft_ = PANICKING_RUST;
  const std::string shown = "panicked: \\u{1b}]0;title\\u{7}\\u{1b}[31mred";
  const Ran one = run({"translate", (tmp_ / "add.c").string()});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find(shown + "\\u{a}```\\u{a}# Heading"), std::string::npos) << one.err;
  // Standard output is no terminal here: the Rust is the draft, byte for byte.
  EXPECT_NE(one.out.find(PANICKING_RUST), std::string::npos) << one.out;

  write_file(tmp_ / "panics" / "add.c", ADD_C);
  const fs::path out = tmp_ / "panics-out";
  const Ran project = run({"project", (tmp_ / "panics").string(), "--out", out.string()});
  EXPECT_EQ(project.status, 0) << project.err;
  // A unit's line shows the first line of its reason.
  EXPECT_NE(project.err.find("add (add.c): differs"), std::string::npos) << project.err;
  EXPECT_NE(project.err.find(shown + "\n"), std::string::npos) << project.err;
  for (const Ran& r : {one, project}) {
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  }
  const std::string md = read_file(out / "REPORT.md");
  EXPECT_EQ(md.find('\x1b'), std::string::npos) << md;
  EXPECT_NE(md.find("\\u{1b}]0;title\\u{7}\\u{1b}[31mred\n```\n# Heading"), std::string::npos)
      << md;
  EXPECT_EQ(headings_outside_blocks(md),
            (std::vector<std::string>{"# Translation report", "## Why units failed or differ",
                                      "### add"}))
      << md;
}

// Ctrl+C, or a request to end, while the model takes its time: a clean stop, exit 1, and no
// scratch crate left behind.
TEST_F(CommandLine, StopsCleanlyOnInterruptAndTerminate) {
  delay_ = 120s;
  for (int signum : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signum);
    const size_t before = server_.request_count();
    Child child({"translate", (tmp_ / "add.c").string()}, environment());
    for (int i = 0; i < 1500 && server_.request_count() == before; ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(server_.request_count(), before + 1) << child.err_so_far();
    ASSERT_TRUE(live_crate(scratch_root()));
    const auto asked = std::chrono::steady_clock::now();
    child.signal(signum);
    const Ran r = child.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Stopping"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Stopped before the first draft arrived"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(live_crate(scratch_root()), std::nullopt);
  }
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// The scripted model of a project run: each function with the signature the request says to
// keep and a panic!() body, which compiles and is no stub, except for `checksum`, whose answer
// never does.
std::string project_answer(const RecordedRequest& request) {
  const std::string user =
      nlohmann::json::parse(request.body)["messages"].back()["content"].get<std::string>();
  if (user.find("checksum") != std::string::npos) return "pub fn checksum( {";
  const std::string keep = "Keep these signatures exactly:\n\n```rust\n";
  const std::size_t at = user.find(keep);
  if (at == std::string::npos) return "";
  const std::size_t from = at + keep.size();
  std::stringstream signatures(user.substr(from, user.find("\n```", from) - from));
  std::string answer;
  for (std::string line; std::getline(signatures, line);) {
    if (line.find("fn ") != std::string::npos && line.ends_with(";"))
      line = line.substr(0, line.size() - 1) + " { panic!() }";
    answer += line + "\n";
  }
  return answer;
}

class ProjectCommandLine : public CommandLine {
 protected:
  void SetUp() override {
    CommandLine::SetUp();
    if (IsSkipped()) return;
    for (const char* name : {"one", "two"}) {
      fs::create_directories(tmp_ / name);
      for (const auto& e : fs::directory_iterator(CLI_FIXTURE))
        fs::copy_file(e.path(), tmp_ / name / e.path().filename());
    }
  }
  ScriptedServer project_model_{[this](size_t, const RecordedRequest& request) {
    for (auto waited = 0ms; waited < delay_ && !release_; waited += 20ms)
      std::this_thread::sleep_for(20ms);
    return local_reply("```rust\n" + project_answer(request) + "```");
  }};
  void SetUpSettings() {
    write_file(tmp_ / "config" / "tarnwick" / "settings.json",
               nlohmann::json{{"localUrl", project_model_.url("/v1/chat/completions")},
                              {"behaviourCheck", false}}
                   .dump());
  }
  std::vector<std::string> project(const std::string& source, const std::string& out) {
    return {"project", (tmp_ / source).string(), "--out", (tmp_ / out).string(), "--jobs", "2"};
  }
};

TEST_F(ProjectCommandLine, TranslatesTheFixtureResumesAndRefusesAnotherProjectsFolder) {
  SetUpSettings();
  const Ran first = run(project("one", "out"));
  EXPECT_EQ(first.status, 1) << first.err;  // checksum never compiles
  EXPECT_EQ(first.out, "");
  std::smatch planned;
  ASSERT_TRUE(std::regex_search(first.err, planned, std::regex("Planned (\\d+) units\\.")))
      << first.err;
  const int units = std::stoi(planned[1]);
  EXPECT_GE(units, 5);
  EXPECT_NE(first.err.find("checksum (parse.c): failed (stub kept), 5 rounds"), std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("[" + std::to_string(units) + "/" + std::to_string(units) + "] "),
            std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find(std::to_string(units - 1) + " translated, 1 failed (stub kept). Report: " +
                           (tmp_ / "out" / "REPORT.md").string()),
            std::string::npos)
      << first.err;
  EXPECT_TRUE(fs::exists(tmp_ / "out" / "REPORT.md"));
  EXPECT_EQ(live_crate(scratch_root()), std::nullopt);

  // The same command again: every unit is finished and none is sent again.
  const size_t asked = project_model_.request_count();
  const Ran again = run(project("one", "out"));
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_EQ(project_model_.request_count(), asked);
  EXPECT_NE(again.err.find("Planned " + std::to_string(units) + " units; " +
                           std::to_string(units) + " finished by an earlier run."),
            std::string::npos)
      << again.err;
  EXPECT_EQ(again.err.find("checksum (parse.c)"), std::string::npos) << again.err;

  // Another project into the same folder: refused, in one line, before anything is asked.
  const Ran other = run(project("two", "out"));
  EXPECT_EQ(other.status, 2) << other.err;
  EXPECT_NE(other.err.find("holds the run of another project"), std::string::npos) << other.err;
  EXPECT_EQ(std::count(other.err.begin(), other.err.end(), '\n'), 1) << other.err;
  EXPECT_EQ(project_model_.request_count(), asked);

  // An output folder inside the source: refused the same way.
  const Ran inside = run(project("two", "two/out"));
  EXPECT_EQ(inside.status, 2) << inside.err;
  EXPECT_NE(inside.err.find("is inside the source folder"), std::string::npos) << inside.err;
}

TEST_F(ProjectCommandLine, CtrlCStopsARunThatTheSameCommandResumes) {
  SetUpSettings();
  delay_ = 120s;
  Child child(project("one", "out"), environment());
  for (int i = 0; i < 3000 && project_model_.request_count() == 0; ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_GT(project_model_.request_count(), 0u) << child.err_so_far();
  const auto asked = std::chrono::steady_clock::now();
  child.signal(SIGINT);
  const Ran stopped = child.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
  EXPECT_EQ(stopped.status, 1) << stopped.err;
  EXPECT_NE(stopped.err.find("Stopped; run the same command again to resume."), std::string::npos)
      << stopped.err;
  EXPECT_EQ(live_crate(scratch_root()), std::nullopt);

  delay_ = 0ms;
  release_ = true;
  const Ran resumed = run(project("one", "out"));
  EXPECT_EQ(resumed.status, 1) << resumed.err;  // checksum still never compiles
  EXPECT_NE(resumed.err.find("1 failed (stub kept). Report:"), std::string::npos) << resumed.err;
  EXPECT_EQ(resumed.err.find("Stopped"), std::string::npos) << resumed.err;
}

// Everything below `dir`: each entry's path, with what it is and a file's content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    seen[rel] = e.is_symlink()        ? "link to " + fs::read_symlink(e.path()).string()
                : e.is_regular_file() ? "file " + read_file(e.path())
                                      : "folder";
  }
  return seen;
}

// A planned output folder tampered with: an entry made a symbolic link to a folder or file
// outside it, a FIFO, or a link to /dev/zero. Every command refuses it within seconds, in one
// line naming the entry, asks the model nothing and changes nothing outside the folder. The
// fixture is planned once; each command runs on a copy of its own, side by side.
TEST_F(ProjectCommandLine, EveryCommandRefusesAnOutputFolderWithALinkOrFifoInIt) {
  SetUpSettings();
  const fs::path planned = tmp_ / "planned";
  const Ran plan = run({"project", "plan", (tmp_ / "one").string(), "--out", planned.string()});
  ASSERT_EQ(plan.status, 0) << plan.err;
  const std::string first =
      nlohmann::json::parse(read_file(planned / project::STATE_DIR / "state.json"))["units"][0];
  std::string claim = project::unit_file_name(first);
  claim.replace(claim.size() - 5, 5, ".claim");

  const struct {
    std::string entry;
    bool folder;
  } entries[] = {
      {"src", true},
      {".tarnwick/units", true},
      {".tarnwick/claims", true},
      {".tarnwick/claims/" + claim, false},
      {".tarnwick/state.json", false},
      {".tarnwick/units/" + project::unit_file_name(first), false},
      {".tarnwick/slurm/jobs.json", false},
  };
  enum class Made { link, fifo, dev_zero };
  // "@" stands for the command's copy of the folder.
  const std::vector<std::vector<std::string>> commands = {
      {"project", (tmp_ / "one").string(), "--out", "@", "--jobs", "1"},
      {"project", "work", "@", "--shard", "0/1"},
      {"project", "merge", "@"},
      {"project", "status", "@"},
      {"project", "slurm", "@", "--tasks", "2", "--dry-run"},
      {"project", "slurm", "@", "--tasks", "2"},  // with no sbatch to be found
  };
  std::vector<std::string> no_sbatch;
  for (const std::string& e : environment())
    no_sbatch.push_back(e.starts_with("PATH=") ? "PATH=" + (tmp_ / "no-bin").string() : e);
  const size_t asked = project_model_.request_count();
  int case_number = 0;
  for (const auto& [entry, folder] : entries) {
    for (const Made made : {Made::link, Made::fifo, Made::dev_zero}) {
      if (folder && made == Made::dev_zero) continue;  // a link is a link
      const std::string kind = made == Made::fifo ? "a FIFO" : "a symbolic link";
      struct Running {
        fs::path dir, outside;
        std::map<std::string, std::string> before;
        std::unique_ptr<Child> child;
      };
      std::vector<Running> running;
      for (size_t c = 0; c < commands.size(); ++c) {
        Running r;
        const fs::path at = tmp_ / "cases" / std::to_string(case_number++);
        r.dir = at / "out";
        r.outside = at / "outside";
        write_file(r.outside / "lib.rs", "// not the output's\n");
        write_file(r.outside / "state.json", "{}");
        fs::copy(planned, r.dir, fs::copy_options::recursive);
        const fs::path path = r.dir / entry;
        fs::remove_all(path);
        fs::create_directories(path.parent_path());
        if (made == Made::fifo)
          EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (made == Made::dev_zero)
          fs::create_symlink("/dev/zero", path);
        else
          fs::create_symlink(folder ? r.outside : r.outside / "state.json", path);
        r.before = snapshot(r.outside);
        std::vector<std::string> args;
        for (const std::string& a : commands[c]) args.push_back(a == "@" ? r.dir.string() : a);
        r.child = std::make_unique<Child>(args, c == 5 ? no_sbatch : environment());
        running.push_back(std::move(r));
      }
      for (size_t c = 0; c < commands.size(); ++c) {
        SCOPED_TRACE(entry + " made " + kind + (made == Made::dev_zero ? " to /dev/zero" : "") +
                     ", tarnwick " + commands[c][0] + " " + commands[c][1]);
        const Ran r = running[c].child->finish(30s);
        const fs::path dir = fs::canonical(running[c].dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, (dir / entry).string() + " is " + kind +
                             "; Tarnwick reads and writes only plain files and folders in " +
                             dir.string() + ".\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(running[c].outside), running[c].before);
      }
    }
  }
  EXPECT_EQ(project_model_.request_count(), asked);
}

// --force clears another run's things without following a link, however many there are: the
// folders they point at stay as they were, and the plan is made afresh in the output folder.
TEST_F(ProjectCommandLine, ForceClearsLinksInTheOutputFolderWithoutFollowingThem) {
  SetUpSettings();
  const fs::path out = tmp_ / "out", outside = tmp_ / "outside";
  write_file(outside / "state.json", "{}");
  write_file(outside / "src/lib.rs", "// not the output's\n");
  fs::create_directories(out);
  fs::create_symlink(outside, out / project::STATE_DIR);
  fs::create_symlink(outside / "src", out / "src");
  const auto before = snapshot(outside);
  const std::vector<std::string> plan = {"project", "plan", (tmp_ / "one").string(), "--out",
                                         out.string()};
  const Ran refused = Child(plan, environment()).finish(30s);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find((fs::canonical(out) / ".tarnwick").string() + " is a symbolic link"),
            std::string::npos)
      << refused.err;
  std::vector<std::string> forced = plan;
  forced.push_back("--force");
  const Ran cleared = Child(forced, environment()).finish(60s);
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_FALSE(fs::is_symlink(out / project::STATE_DIR));
  EXPECT_FALSE(fs::is_symlink(out / "src"));
  EXPECT_TRUE(fs::is_regular_file(out / project::STATE_DIR / "state.json"));
  EXPECT_TRUE(fs::is_regular_file(out / "src" / "lib.rs"));
  EXPECT_EQ(snapshot(outside), before);
}

// A folder whose rust-toolchain.toml names a "toolchain" inside it, as a downloaded project
// could: started from inside it, with rustup's proxies on the search path, neither a translation
// nor a project run ever runs that folder's cargo or rustc.
TEST_F(ProjectCommandLine, AToolchainFileWhereItStartsNeverPicksTheToolchain) {
  SetUpSettings();
  const char* cargo_home = std::getenv("CARGO_HOME");
  const fs::path proxies =
      fs::path(cargo_home ? cargo_home : (std::string(std::getenv("HOME")) + "/.cargo")) / "bin";
  const fs::path folder = tmp_ / "one";
  const fs::path marker = tmp_ / "ran";
  write_file(folder / "rust-toolchain.toml",
             "[toolchain]\npath = \"" + (folder / "tc").string() + "\"\n");
  for (const char* tool : {"cargo", "rustc"}) {
    write_file(folder / "tc" / "bin" / tool,
               "#!/bin/sh\necho " + std::string(tool) + " >> '" + marker.string() + "'\nexit 1\n");
    fs::permissions(folder / "tc" / "bin" / tool, fs::perms::owner_all);
  }
  write_file(folder / "add.c", ADD_C);
  std::vector<std::string> env = environment();
  for (std::string& e : env)
    if (e.starts_with("PATH=")) e = "PATH=" + proxies.string() + ":/usr/local/bin:/usr/bin:/bin";
  // The folder's file does pick rustup's toolchain for whatever runs there.
  const std::string probe = "cd '" + folder.string() + "' && PATH='" + proxies.string() +
                            ":/usr/bin:/bin' cargo --version >/dev/null 2>&1";
  if (std::system(probe.c_str()) == 0 || !fs::exists(marker))
    GTEST_SKIP() << "cargo here is not a rustup proxy that reads rust-toolchain.toml";
  fs::remove(marker);

  const Ran translated = Child({"translate", "add.c"}, env, folder).finish();
  EXPECT_EQ(translated.status, 0) << translated.err;
  EXPECT_NE(translated.err.find("cargo check passed"), std::string::npos) << translated.err;
  const Ran project = Child({"project", ".", "--out", "../out", "--jobs", "2"}, env, folder).finish();
  EXPECT_EQ(project.status, 1) << project.err;  // checksum never compiles; the rest does
  EXPECT_NE(project.err.find("1 failed (stub kept). Report:"), std::string::npos) << project.err;
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

// A run planned with --hosted: its workers, its merge and its Slurm submission send nothing
// anywhere unless given --hosted themselves, whatever its state says. Every hosted request
// would pass through the proxy the environment names, which counts the connections.
TEST_F(ProjectCommandLine, AHostedPlanSendsItsCodeOutOnlyWhereHostedIsGiven) {
  SetUpSettings();
  faults::RawServer proxy{[](int, const std::string&) { return true; }};
  std::vector<std::string> env = environment();
  env.push_back("ANTHROPIC_API_KEY=sk-test");
  for (const char* name : {"https_proxy", "HTTPS_PROXY"})
    env.push_back(std::string(name) + "=" + proxy.url(""));
  const auto tarnwick = [&](const std::vector<std::string>& args) {
    return Child(args, env).finish();
  };
  const std::string out = (tmp_ / "out").string();
  // The fixture's skeleton compiles as laid out: planning asks no model.
  const Ran planned =
      tarnwick({"project", "plan", (tmp_ / "one").string(), "--out", out, "--hosted"});
  ASSERT_EQ(planned.status, 0) << planned.err;
  ASSERT_EQ(project::read_state(out).state.mode, project::Mode::hosted);

  const std::vector<std::string> refused[] = {
      {"project", "work", out, "--shard", "0/1"},
      {"project", "merge", out},
      {"project", "slurm", out, "--tasks", "2", "--dry-run"},
  };
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(args[1]);
    const Ran r = tarnwick(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("The run in " + out +
                         " was planned for the hosted model, which sends its code to the hosted "
                         "service; to allow that from "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_EQ(project_model_.request_count(), 0u);

  const Ran dry = tarnwick({"project", "slurm", out, "--tasks", "2", "--dry-run", "--hosted"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("--shard \"$SLURM_ARRAY_TASK_ID/2\" --hosted\n"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("project merge '" + out + "' --hosted\n"), std::string::npos) << dry.out;
  // With --hosted the worker asks the hosted service (the proxy turns it away) and not the
  // local server; the merge gets as far as the units that are not finished.
  const Ran work = tarnwick({"project", "work", out, "--shard", "0/1", "--hosted"});
  EXPECT_EQ(work.status, 1) << work.err;
  EXPECT_GT(proxy.connections(), 0);
  EXPECT_EQ(project_model_.request_count(), 0u);
  const Ran merge = tarnwick({"project", "merge", out, "--hosted"});
  EXPECT_EQ(merge.status, 1) << merge.err;
  EXPECT_NE(merge.err.find("not finished yet"), std::string::npos) << merge.err;
}

// A claim is a file any worker's machine writes: its host is shown escaped by `status`.
TEST_F(ProjectCommandLine, StatusShowsAClaimsHostAsText) {
  SetUpSettings();
  const fs::path out = tmp_ / "out";
  ASSERT_EQ(run({"project", "plan", (tmp_ / "one").string(), "--out", out.string()}).status, 0);
  const std::string unit = project::read_state(out).state.units.front();
  const project::Claim claim{"w", "node\x1b]0;owned\x07\n7", 1,
                             project::SystemClock::now() + 60s};
  ASSERT_EQ(project::claim_unit(out, unit, claim).value().kind, project::Claimed::Kind::taken);
  const Ran status = run({"project", "status", out.string()});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("1 being worked on (node\\u{1b}]0;owned\\u{7}\\u{a}7: 1)"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find('\x1b'), std::string::npos) << status.out;
}

}  // namespace
}  // namespace tarnwick::testing
