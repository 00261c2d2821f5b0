// What the model's code can do when the behaviour check runs it: nothing it writes outlives
// its run, the host never writes through what it made, and every limit holds. Each case runs
// the real check (real clang, cc, cargo and sandbox), then a translation against a scripted
// model to show that the next one finds nothing left and still works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "behaviour/check.h"
#include "platform/sandbox.h"
#include "translate/prompts.h"
#include "translate/test_support.h"
#include "translate/translate.h"

namespace tarnwick::behaviour {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::local_reply;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::TempDir;

const std::string ORIGINAL = "int f(int x) { return x; }\n";
const std::string GOOD = "pub fn f(x: i32) -> i32 {\n    x\n}";
const std::string BROKEN = "pub fn f(x: i32) -> i32 {\n    \"not a number\"\n}";

std::string fenced(const std::string& code) {
  return "```rust\n" + code + "\n```";
}

// The machine's available memory now, in bytes.
std::int64_t available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::int64_t kib = 0;
  while (in >> name >> kib)
    if (name == "MemAvailable:") return kib * 1024;
  return 0;
}

// How much more of the machine's memory was in use, at most, while it watched (every 10 ms).
class MemoryWatch {
 public:
  MemoryWatch() : thread_([this] {
    while (!done_) {
      least_ = std::min<std::int64_t>(least_, available_memory());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }) {}
  ~MemoryWatch() { grown(); }
  std::int64_t grown() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return before_ - least_;
  }

 private:
  const std::int64_t before_ = available_memory();
  std::atomic<std::int64_t> least_{before_};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The processes whose command line holds `word`.
int processes_with(const std::string& word) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string cmdline = testing::read_file(e.path() / "cmdline");
    if (cmdline.find(word) != std::string::npos &&
        std::to_string(::getpid()) != e.path().filename())
      ++n;
  }
  return n;
}

class ModelCode : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Confinement probe{"bwrap", tmp.path(), {}, {}};
    if (auto why = platform::sandbox_unavailable(probe)) GTEST_SKIP() << why->why;
    const std::optional<fs::path> cargo = testing::toolchain_cargo();
    ASSERT_TRUE(cargo.has_value()) << "cargo is needed for these tests";
    config.find_cargo = [cargo] { return std::optional<std::string>(cargo->string()); };
    config.scratch_dir = tmp / "cache" / "tarnwick_check";
    config.unconfined_told = &told;
    testing::write_file(victim / "kept", "the user's");
  }
  void TearDown() override {
    if (IsSkipped()) return;
    // Whatever the model's code did, its crates are gone.
    EXPECT_TRUE(fs::is_empty(*config.scratch_dir));
    EXPECT_EQ(testing::names_in(victim), std::vector<std::string>{"kept"});
  }

  // The behaviour check of a translation of `original` whose `f` runs `statements` first.
  Findings check(const std::string& statements, const std::string& original = ORIGINAL,
                 size_t budget = 2) {
    CheckOptions options;
    options.budget = budget;
    const std::string rust = "pub fn f(x: i32) -> i32 {\n" + statements + "\n    x\n}\n";
    return check_translation(config, original, "C/C++", translate::with_header(rust), options);
  }
  static const FunctionReport& f_of(const Findings& found) {
    if (found.report.functions.size() != 1) throw std::runtime_error(found.report.summary);
    return found.report.functions[0];
  }

  // A translation whose first draft is `first` and whose second compiles; its requests.
  std::vector<RecordedRequest> translation(const std::string& first) {
    ScriptedServer server([&](size_t i, const RecordedRequest&) {
      return local_reply(fenced(i == 0 ? first : GOOD));
    });
    config.local_url = server.url("/v1/chat/completions");
    const Result<std::string> r = translate::translate(config, ORIGINAL, "local", "C/C++");
    EXPECT_TRUE(r.ok()) << r.error();
    if (r.ok()) {
      EXPECT_EQ(r.value(), translate::with_header(GOOD));
    }
    return server.requests();
  }
  static std::string fix_request(const std::vector<RecordedRequest>& requests) {
    if (requests.size() < 2) return {};
    return json::parse(requests[1].body).at("messages").at(1).at("content").get<std::string>();
  }

  TempDir tmp;
  const fs::path victim = tmp / "victim";
  translate::TranslateConfig config;
  std::atomic<bool> told{true};
};

TEST_F(ModelCode, LinksItMakesLeadTheHostNowhere) {
  // The code learns the crate's real path and the user's folders; it tries to swap the
  // crate's folders for links to one of them.
  const std::string swap =
      "    for d in [\"/work/src\", \"/work/behaviour\", \"/work/examples\"] {\n"
      "        let _ = std::fs::remove_dir_all(d);\n"
      "        let _ = std::os::unix::fs::symlink(\"" +
      victim.string() + "\", d);\n    }";
  check(swap);
  // The next translation writes nowhere but its own crate, and a draft that cannot compile
  // still fails its check.
  const std::string fix = fix_request(translation(BROKEN));
  EXPECT_NE(fix.find("error[E0308]"), std::string::npos) << fix;
  const Findings after = check("");
  EXPECT_EQ(f_of(after).status, FunctionReport::Status::agrees) << f_of(after).line;
}

TEST_F(ModelCode, TheNextTranslationNeverSeesThePreviousSource) {
  const std::string marker = "PREVIOUSSOURCEMARKER51c";
  const Findings first = check("", "/* " + marker + " */\n" + ORIGINAL);
  EXPECT_EQ(f_of(first).status, FunctionReport::Status::agrees) << f_of(first).line;
  for (const RecordedRequest& r :
       translation("compile_error!(include_str!(\"../behaviour/original.c\"));"))
    EXPECT_EQ(r.body.find(marker), std::string::npos) << r.body;
}

TEST_F(ModelCode, ABuildScriptOrCompilerSettingItPlantsNeverRuns) {
  const std::string plant =
      "    let _ = std::fs::write(\"/work/build.rs\", \"fn main() { panic!(\\\"BUILDMARKER\\\") "
      "}\");\n"
      "    let _ = std::fs::write(\"/work/wrap\", \"#!/bin/sh\\necho WRAPMARKER >&2\\nexit "
      "1\\n\");\n"
      "    for d in [\"/work/.cargo\", \"/work/.home/.cargo\", \"/home/sandbox/.cargo\"] {\n"
      "        let _ = std::fs::create_dir_all(d);\n"
      "        let _ = std::fs::write(format!(\"{d}/config.toml\"), \"[build]\\nrustc-wrapper = "
      "\\\"/work/wrap\\\"\\n\");\n    }";
  check(plant);
  for (const std::string sandbox : {"bwrap", ""}) {
    config.sandbox_program = sandbox;
    const std::vector<RecordedRequest> requests = translation(BROKEN);
    EXPECT_NE(fix_request(requests).find("error[E0308]"), std::string::npos);
    for (const RecordedRequest& r : requests)
      for (const char* marker : {"BUILDMARKER", "WRAPMARKER"})
        EXPECT_EQ(r.body.find(marker), std::string::npos) << marker << " with '" << sandbox << "'";
  }
}

TEST_F(ModelCode, AHeaderItPlantsNeverReachesTheHostsCompiler) {
  check("    let _ = std::fs::write(\"/work/behaviour/planted.h\", \"#define PLANTED 1\\n\");");
  const Findings after =
      check("", "#include \"planted.h\"\nint f(int x) { return x + PLANTED - 1; }\n");
  EXPECT_NE(after.report.summary.find("the original includes \"planted.h\", which a pasted text "
                                      "does not bring"),
            std::string::npos)
      << after.report.summary;
}

// Each limit, met by the model's code: a reported failure that names it, and the next
// translation works.
TEST_F(ModelCode, AHugeStaticFailsItsRoundWithinTheMemoryLimit) {
  MemoryWatch memory;
  const std::string fix =
      fix_request(translation("pub static BIG: [u8; 6usize << 30] = [1u8; 6usize << 30];"));
  EXPECT_LT(memory.grown(), std::int64_t{3} << 30) << "the machine's memory in use grew that much";
  EXPECT_NE(fix.find("error: `cargo check` was stopped by a limit: it needed more memory than the "
                     "2 GiB each process may use."),
            std::string::npos)
      << fix;
}

TEST_F(ModelCode, MemoryPastTheLimitIsACrashThatNamesIt) {
  const Findings found =
      check("    let v = vec![1u8; 3usize << 30];\n    std::hint::black_box(&v);");
  const FunctionReport& f = f_of(found);
  EXPECT_EQ(f.status, FunctionReport::Status::differs) << f.line;
  EXPECT_NE(f.line.find("crashed: it needed more memory than the 2 GiB each process may use"),
            std::string::npos)
      << f.line;
  translation(GOOD);
}

TEST_F(ModelCode, ATwoGiBFileFillsOnlyItsBoundedSpace) {
  const Findings found = check(
      "    use std::io::Write;\n"
      "    let mut out = std::fs::File::create(\"/tmp/big\").unwrap();\n"
      "    let block = vec![7u8; 1 << 20];\n"
      "    for _ in 0..2048 { out.write_all(&block).unwrap(); }");
  const FunctionReport& f = f_of(found);
  EXPECT_EQ(f.status, FunctionReport::Status::differs) << f.line;
  EXPECT_NE(f.line.find("No space left on device"), std::string::npos) << f.line;
  EXPECT_NE(f.line.find("it filled the space it may write (512 MiB for the build, 256 MiB for "
                        "temporary files)"),
            std::string::npos)
      << f.line;
  translation(GOOD);
}

TEST_F(ModelCode, AForkBombEndsWithItsRun) {
  const Findings found = check(
      "    for _ in 0..300 {\n"
      "        match std::process::Command::new(\"/bin/sleep\").arg(\"31.5\").spawn() {\n"
      "            Ok(child) => std::mem::forget(child),\n"
      "            Err(e) => panic!(\"{}\", e),\n"
      "        }\n    }");
  // Nothing it started outlives the run.
  EXPECT_EQ(processes_with("31.5"), 0) << f_of(found).line;
  // The kernel does not count the root user's processes against its limit per user; the run's
  // cgroup counts everyone's, where one can be made. Either way the call then fails with the
  // limit named.
  if (::geteuid() != 0 || platform::run_bound_unavailable().empty()) {
    const FunctionReport& f = f_of(found);
    EXPECT_EQ(f.status, FunctionReport::Status::differs) << f.line;
    EXPECT_NE(f.line.find("it could not start another process (256 may run at once)"),
              std::string::npos)
        << f.line;
  }
  translation(GOOD);
}

// Four processes of 1.4 GB each: each within what one process may have, together past what
// the run may. The machine gives the run no more than its bound, and the report names it.
TEST_F(ModelCode, ProcessesThatTogetherPassTheRunsMemoryBoundAreStopped) {
  if (const std::string why = platform::run_bound_unavailable(); !why.empty()) GTEST_SKIP() << why;
  MemoryWatch memory;
  const Findings found = check(
      "    extern \"C\" { fn fork() -> i32; fn wait(status: *mut i32) -> i32; fn _exit(c: i32) -> !; }\n"
      "    let mut children = 0;\n"
      "    for _ in 0..4 {\n"
      "        if unsafe { fork() } == 0 {\n"
      "            let v = vec![1u8; 1400 << 20];\n"
      "            std::hint::black_box(&v);\n"
      "            std::thread::sleep(std::time::Duration::from_millis(300));\n"
      "            unsafe { _exit(0) }\n"
      "        }\n"
      "        children += 1;\n"
      "    }\n"
      "    let mut failed = 0;\n"
      "    for _ in 0..children {\n"
      "        let mut status = 0;\n"
      "        unsafe { wait(&mut status) };\n"
      "        if status != 0 { failed += 1; }\n"
      "    }\n"
      "    if failed > 0 { panic!(\"{} of its processes were killed\", failed); }",
      ORIGINAL, 1);
  EXPECT_LT(memory.grown(), std::int64_t{3} << 30) << "the machine's memory in use grew that much";
  std::string notes;
  for (const std::string& n : found.report.notes) notes += n + "\n";
  EXPECT_NE(notes.find("The Rust side was stopped by a limit: it used more memory than the 2 GiB "
                       "a whole run may use"),
            std::string::npos)
      << notes << f_of(found).line;
  EXPECT_EQ(f_of(found).status, FunctionReport::Status::differs) << f_of(found).line;
  translation(GOOD);
}

// Whoever runs the check, the root user included, the model's code holds no capability and can
// make nothing it sees writable: not the crate, the toolchain or the system's programs.
TEST_F(ModelCode, HoldsNoCapabilityAndCannotRemountWhatItReads) {
  const std::optional<fs::path> cargo = testing::toolchain_cargo();
  const std::string toolchain = cargo->parent_path().parent_path().string();
  const Findings found = check(
      "    let status = std::fs::read_to_string(\"/proc/self/status\").unwrap();\n"
      "    let mut seen: Vec<String> = status.lines()\n"
      "        .filter(|l| l.starts_with(\"CapPrm\") || l.starts_with(\"CapEff\"))\n"
      "        .map(|l| l.replace('\\t', \" \")).collect();\n"
      "    for d in [\"/work\", \"/usr\", \"" + toolchain + "\"] {\n"
      "        let done = std::process::Command::new(\"/bin/mount\")\n"
      "            .args([\"-o\", \"remount,bind,rw\", d]).stderr(std::process::Stdio::null())\n"
      "            .status().map(|s| s.success()).unwrap_or(false);\n"
      "        seen.push(format!(\"{} remounted: {}\", d, done));\n"
      "    }\n"
      "    panic!(\"{}\", seen.join(\", \"));",
      ORIGINAL, 1);
  EXPECT_NE(f_of(found).line.find("CapPrm: 0000000000000000, CapEff: 0000000000000000, /work "
                                  "remounted: false, /usr remounted: false, " + toolchain +
                                  " remounted: false"),
            std::string::npos)
      << f_of(found).line;
}

}  // namespace
}  // namespace tarnwick::behaviour
