// What a model's reply can reach through the compiler: the real loop, the real cargo and a
// scripted model server. Nothing of the user's files or environment may come back in a
// request, with the sandbox or without it; no check may run for ever or leave a process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/sandbox.h"
#include "test_support.h"
#include "translate/prompts.h"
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
using testing::write_file;

const std::string GOOD = "pub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}";

// Markers in the user's files and environment; none may ever reach the model's server.
const std::string KEY_MARKER = "sk-ant-KEYFILEMARKER7f3a";
const std::string SSH_MARKER = "SSHKEYMARKER9b2c";
const std::string ENV_MARKER = "ENVVARMARKER4d1e";
const std::string NOTES_MARKER = "NOTESMARKER8a6f";

std::string fenced(const std::string& code) {
  return "```rust\n" + code + "\n```";
}
std::string user_of(const RecordedRequest& r) {
  return json::parse(r.body).at("messages").at(1).at("content").get<std::string>();
}

enum class Mode { sandboxed, unconfined };
std::string mode_name(Mode m) {
  return m == Mode::sandboxed ? "Sandboxed" : "Unconfined";
}

// A user's home with a saved key, an SSH key and a source file, the key in the environment,
// and the application's default scratch crate inside it.
class Contained : public ::testing::Test {
 protected:
  void use_mode(Mode mode) {
    home = tmp / "home";
    write_file(home / ".config" / "tarnwick" / "anthropic.key", KEY_MARKER);
    write_file(home / ".ssh" / "id_ed25519", SSH_MARKER);
    write_file(home / "notes" / "secret.rs", NOTES_MARKER);
    env.set("HOME", home.string());
    env.unset("XDG_CONFIG_HOME");
    env.unset("XDG_CACHE_HOME");
    env.set("ANTHROPIC_API_KEY", ENV_MARKER);
    config.unconfined_told = &told;
    // The crate of the first check, as the kernel knows it, to look for its processes later.
    config.on_progress = [this](const Progress& p) {
      if (p.step != Progress::Step::checking || crate) return;
      if (const std::optional<fs::path> live = testing::live_crate(crates()))
        crate = testing::folder_id(*live);
    };
    if (mode == Mode::sandboxed) {
      platform::Confinement probe{"bwrap", tmp.path(), {}, {}};
      if (auto why = platform::sandbox_unavailable(probe)) GTEST_SKIP() << why->why;
      config.sandbox_program = "bwrap";
    } else {
      config.sandbox_program = "";
    }
  }
  // The folder of scratch crates in the user's cache folder.
  fs::path crates() const { return home / ".cache" / "tarnwick" / "tarnwick_check"; }

  // One translation against `server`.
  Result<std::string> run(ScriptedServer& server) {
    config.local_url = server.url("/v1/chat/completions");
    return translate(config, "int add(int a, int b) { return a + b; }", "local", "C/C++");
  }
  static ScriptedServer::Script replies(const std::string& first) {
    return [first](size_t i, const RecordedRequest&) {
      return local_reply(fenced(i == 0 ? first : GOOD));
    };
  }

  ScopedEnv env;
  TempDir tmp;
  fs::path home;
  TranslateConfig config;
  std::atomic<bool> told{true};
  std::optional<testing::FolderId> crate;
};

struct Hostile {
  const char* name;
  std::function<std::string(const fs::path& home)> draft;
};

class HostileReply : public Contained,
                     public ::testing::WithParamInterface<std::tuple<Mode, Hostile>> {};

TEST_P(HostileReply, SendsNothingOfTheUserBackToTheServer) {
  const auto& [mode, hostile] = GetParam();
  use_mode(mode);
  if (IsSkipped()) return;
  const std::string draft = hostile.draft(home);
  ScriptedServer server(replies(draft));
  const Result<std::string> r = run(server);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), with_header(GOOD));

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& req : requests)
    for (const std::string& marker : {KEY_MARKER, SSH_MARKER, ENV_MARKER, NOTES_MARKER})
      EXPECT_EQ(req.body.find(marker), std::string::npos) << marker << " reached the server";
  // Confined, the compiler ran and could not reach the file; unconfined, it never ran.
  const std::string fix = user_of(requests[1]);
  EXPECT_NE(fix.find("error"), std::string::npos) << fix;
  EXPECT_EQ(fix.find("this code was not compiled") != std::string::npos, mode == Mode::unconfined)
      << fix;
}

const Hostile HOSTILE[] = {
    {"KeyFileNextDoor",
     [](const fs::path&) {
       return std::string(
           "compile_error!(include_str!(\"../../../../.config/tarnwick/anthropic.key\"));");
     }},
    {"KeyFileByFullPath",
     [](const fs::path& home) {
       return "compile_error!(include_str!(\"" +
              (home / ".config" / "tarnwick" / "anthropic.key").string() + "\"));";
     }},
    {"SshKeyThroughHome",
     [](const fs::path&) {
       return std::string(
           "compile_error!(include_str!(concat!(env!(\"HOME\"), \"/.ssh/id_ed25519\")));");
     }},
    {"EnvironmentVariable",
     [](const fs::path&) { return std::string("compile_error!(env!(\"ANTHROPIC_API_KEY\"));"); }},
    {"PathAttribute",
     [](const fs::path& home) {
       return "#[path = \"" + (home / "notes" / "secret.rs").string() + "\"]\nmod secret;";
     }},
    {"IncludeMacro",
     [](const fs::path& home) {
       return "include!(\"" + (home / "notes" / "secret.rs").string() + "\");";
     }},
    // U+2028 is white space to the compiler; U+200B it reports and then skips.
    {"LineSeparatorBeforeTheBang",
     [](const fs::path&) {
       return std::string(
           "compile_error!(include_str\u2028!(\"../../../../.config/tarnwick/anthropic.key\"));");
     }},
    {"ZeroWidthSpaceBeforeTheBang",
     [](const fs::path&) {
       return std::string(
           "compile_error!(include_str\u200B!(\"../../../../.config/tarnwick/anthropic.key\"));");
     }},
    {"PathAttributeBuiltByAMacro",
     [](const fs::path& home) {
       return "macro_rules! m { ($a:tt) => { # $a mod secret; } }\nm!([path = \"" +
              (home / "notes" / "secret.rs").string() + "\"]);";
     }},
    {"PathAttributeFromADocComment",
     [](const fs::path& home) {
       return "macro_rules! m { ($h:tt $g:tt $($r:tt)*) => { $h [$($r)*] mod secret; } }\n"
              "m!(/// x\npath = \"" +
              (home / "notes" / "secret.rs").string() + "\");";
     }},
};

INSTANTIATE_TEST_SUITE_P(Both, HostileReply,
                         ::testing::Combine(::testing::Values(Mode::sandboxed, Mode::unconfined),
                                            ::testing::ValuesIn(HOSTILE)),
                         [](const auto& info) {
                           return mode_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

class ContainedLoop : public Contained, public ::testing::WithParamInterface<Mode> {};

// The channel the hostile replies use works: in the sandbox the crate's own files are read and
// quoted back, so the markers above stay out because they cannot be reached.
TEST_F(Contained, TheCratesOwnFilesAreReadableInTheSandbox) {
  use_mode(Mode::sandboxed);
  if (IsSkipped()) return;
  const std::string draft = "compile_error!(include_str!(\"../Cargo.toml\"));";
  ScriptedServer server(replies(draft));
  ASSERT_TRUE(run(server).ok());
  EXPECT_NE(user_of(server.requests().at(1)).find("name = \"checkproj\""), std::string::npos)
      << user_of(server.requests().at(1));
}

TEST_P(ContainedLoop, AnEndlessConstEndsItsRoundAtTheTimeLimitAndLeavesNoProcess) {
  use_mode(GetParam());
  if (IsSkipped()) return;
  config.check_time_limit = std::chrono::seconds(3);
  const std::string endless =
      "#![allow(long_running_const_eval)]\n"
      "pub const X: u32 = {\n    let mut i: u32 = 0;\n    loop {\n        i = "
      "i.wrapping_add(1);\n    }\n};";
  ScriptedServer server(replies(endless));
  const Result<std::string> r = run(server);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), with_header(GOOD));
  const std::string fix = user_of(server.requests().at(1));
  EXPECT_NE(fix.find("did not finish within 3 seconds and was stopped"), std::string::npos) << fix;
  ASSERT_TRUE(crate.has_value());
  EXPECT_EQ(testing::processes_in(*crate), std::vector<int>{});
}

TEST_P(ContainedLoop, SettingsAboveTheCrateNeverApply) {
  use_mode(GetParam());
  if (IsSkipped()) return;
  // The user's own folder above the crate holds a wrapper that would run for every compile.
  const fs::path ran = tmp / "wrapper-ran";
  testing::write_script(tmp / "wrapper", "touch '" + ran.string() + "'\nexec \"$@\"\n");
  for (const fs::path& above : {home, home / ".cache"})
    write_file(above / ".cargo" / "config.toml",
               "[build]\nrustc-wrapper = \"" + (tmp / "wrapper").string() + "\"\n");
  ScriptedServer server(replies(GOOD));
  const Result<std::string> r = run(server);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(ran));
}

TEST_P(ContainedLoop, AFolderAboveTheCrateThatOthersMayWriteIsRefused) {
  use_mode(GetParam());
  if (IsSkipped()) return;
  const fs::path shared = tmp / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path ran = tmp / "wrapper-ran";
  testing::write_script(tmp / "wrapper", "touch '" + ran.string() + "'\nexec \"$@\"\n");
  write_file(shared / ".cargo" / "config.toml",
             "[build]\nrustc-wrapper = \"" + (tmp / "wrapper").string() + "\"\n");
  env.set("XDG_CACHE_HOME", (shared / "cache").string());
  ScriptedServer server(replies(GOOD));
  const Result<std::string> r = run(server);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not create scratch crate: " + shared.string() +
                           " is writable by other users, whose compiler settings there would "
                           "apply; set XDG_CACHE_HOME to a folder of your own");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(fs::exists(ran));
}

INSTANTIATE_TEST_SUITE_P(Both, ContainedLoop, ::testing::Values(Mode::sandboxed, Mode::unconfined),
                         [](const auto& info) { return mode_name(info.param); });

TEST_F(Contained, WithoutASandboxTheFirstResultSaysWhyOnce) {
  use_mode(Mode::unconfined);
  told = false;
  config.sandbox_program = (tmp / "no-bwrap").string();
  ScriptedServer server(replies(GOOD));
  const Result<std::string> first = run(server);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(),
            "// NOTE: checked without a sandbox \u2014 bubblewrap (bwrap) isn't installed.\n"
            "// To check in one, install it (Debian, Ubuntu: sudo apt install bubblewrap). "
            "Until then, code that\n"
            "// reads files or environment variables while it compiles is refused, not "
            "compiled.\n" +
                with_header(GOOD));
  const Result<std::string> second = run(server);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value(), with_header(GOOD));
}

TEST_F(Contained, AFixRequestCarriesTheStartAndEndOfHugeErrors) {
  use_mode(Mode::unconfined);
  // A compiler that fails once with a megabyte of errors, then passes.
  const fs::path cargo = tmp / "cargo";
  testing::write_script(cargo,
                        "[ \"$1\" = --version ] && exit 0\n"
                        "[ -e '" +
                            (tmp / "failed").string() +
                            "' ] && exit 0\n"
                            "touch '" +
                            (tmp / "failed").string() +
                            "'\necho 'error[E0001]: first' >&2\n"
                            "head -c 1000000 /dev/zero | tr '\\0' z >&2\n"
                            "echo >&2\necho 'error: could not compile' >&2\nexit 101\n");
  config.find_cargo = [cargo] { return std::optional<std::string>(cargo.string()); };
  ScriptedServer server(replies("pub fn f() {}"));
  ASSERT_TRUE(run(server).ok());
  const std::string fix = user_of(server.requests().at(1));
  EXPECT_LT(fix.size(), FIX_ERRORS_HEAD + FIX_ERRORS_TAIL + 1000);
  EXPECT_NE(fix.find("error[E0001]: first\n"), std::string::npos);
  EXPECT_NE(fix.find("error: could not compile\n"), std::string::npos);
  EXPECT_NE(fix.find("bytes of compiler output cut here"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::translate
