// The settings file: defaults, what is kept, what is damaged, and saves that meet.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "support/tmpfs.h"
#include "translate/test_support.h"

namespace tarnwick::settings {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::names_in;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::Tmpfs;

// Gives each test its own temporary folder as the XDG configuration folder, so a test starts
// without a settings file and the user's own is not touched. Tests then either write raw content
// by hand or go through save_settings(), and read back with load_settings().
class SettingsFile : public ::testing::Test {
 protected:
  // The settings code looks the variable up when it is called, not once at start:
  // LivesInTheConfigFolderAndIsAbsentUntilSaved unsets it midway and gets a different path.
  // Setting it here, before the test body runs, is therefore early enough.
  void SetUp() override { env.set("XDG_CONFIG_HOME", tmp.path().string()); }
  // Spelled out instead of calling settings_file_path(), so that a moved or renamed file fails the
  // first test instead of going unnoticed.
  fs::path file() const { return tmp / "tarnwick" / "settings.json"; }
  // Several tests call this while the tarnwick folder does not exist yet, so it relies on
  // write_file creating missing parent folders.
  void write(const std::string& content) { testing::write_file(file(), content); }
  // A file of `content`, changed in the window and saved, loads as it was saved: the members
  // edited by hand are kept.
  void expect_a_save_keeps(const std::string& content) {
    write(content);
    Settings changed = load_settings().settings;
    // One member is changed so that the save has something to write. Comparing the whole Settings
    // afterwards also covers the prices or limits that came from the hand-written content.
    changed.local_model = "m";
    // An ASSERT in a helper leaves only the helper: the calling test goes on, already marked as
    // failed.
    ASSERT_TRUE(save_settings(changed).ok());
    EXPECT_EQ(load_settings().settings, changed);
  }

  // Members are destroyed in reverse order, so env goes first and the folder its variable points
  // at goes after it.
  TempDir tmp;
  ScopedEnv env;
};

// The three texts each differ from their default, so a save writes them. The members not named
// here keep their defaults and stay out of the file, which is why the expected contents below have
// exactly three members.
const Settings CHOSEN{"http://127.0.0.1:11434/v1/chat/completions", "qwen2.5-coder:7b",
                      "claude-other"};

TEST_F(SettingsFile, LivesInTheConfigFolderAndIsAbsentUntilSaved) {
  EXPECT_EQ(settings_file_path(), file());
  const Loaded loaded = load_settings();
  EXPECT_EQ(loaded.settings, Settings{});
  EXPECT_EQ(loaded.notice, "");
  // Written as literals, not as the translate constants, so changing a default there fails here
  // and has to be a deliberate change.
  EXPECT_EQ(loaded.settings.local_url, "http://localhost:1234/v1/chat/completions");
  EXPECT_EQ(loaded.settings.local_model, "local-model");
  EXPECT_EQ(loaded.settings.hosted_model, "claude-sonnet-5");
  // Neither asking for the path nor loading may create anything, not even the folder.
  EXPECT_FALSE(fs::exists(file().parent_path()));

  // Both variables have to go, because the XDG convention falls back to a folder under HOME. With
  // neither there is no path: loading still yields the defaults, while saving must report an
  // error, since nothing could be kept.
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  EXPECT_EQ(settings_file_path(), std::nullopt);
  EXPECT_EQ(load_settings().settings, Settings{});
  EXPECT_EQ(save_settings(CHOSEN).error(), "Couldn't find a home directory.");
}

TEST_F(SettingsFile, RoundTripsOwnerOnlyAndLeavesDefaultsOut) {
  ASSERT_TRUE(save_settings(CHOSEN).ok());
  // The exact bytes are pinned: two-space indent, this member order and a final newline. Anyone
  // changing the writer's layout has to change this text as well.
  EXPECT_EQ(read_file(file()),
            "{\n  \"localUrl\": \"http://127.0.0.1:11434/v1/chat/completions\",\n"
            "  \"localModel\": \"qwen2.5-coder:7b\",\n  \"hostedModel\": \"claude-other\"\n}\n");
  // This save created both the file and its folder, so the two modes come from the saving code: no
  // access for group or others.
  EXPECT_EQ(file_mode(file()), 0600u);
  EXPECT_EQ(file_mode(file().parent_path()), 0700u);
  EXPECT_EQ(load_settings().settings, CHOSEN);
  EXPECT_EQ(load_settings().notice, "");

  // Back to a default: the member goes, so a later default applies to it.
  Settings some = CHOSEN;
  // A member counts as default by its value: naming the default model explicitly is the same as
  // not choosing one, and the member already in the file is removed.
  some.hosted_model = std::string(translate::HOSTED_MODEL);
  ASSERT_TRUE(save_settings(some).ok());
  EXPECT_EQ(load_settings().settings, some);
  EXPECT_FALSE(nlohmann::json::parse(read_file(file())).contains("hostedModel"));
  // With nothing left that differs from the defaults, the file becomes an empty object; it is not
  // deleted.
  ASSERT_TRUE(save_settings(Settings{}).ok());
  EXPECT_EQ(read_file(file()), "{}\n");
  // Three saves have run by now, so a temporary or lock file left behind by one of them would be
  // listed here.
  EXPECT_EQ(names_in(file().parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, KeepsMembersItDoesNotKnowWhereTheyWere) {
  // The known member sits between unknown ones, to show that its position is kept as well as its
  // neighbours.
  write(
      "{\"theme\": \"dark\", \"localModel\": \"old\",\n \"window\": {\"w\": [800, 600]},"
      " \"note\": \"caf\u00e9 \u2699\"}");
  ASSERT_TRUE(save_settings(CHOSEN).ok());
  // localModel is replaced in second place, while localUrl and hostedModel, which the file lacked,
  // are added at the end. This needs an order-keeping JSON type: plain nlohmann::json sorts keys
  // and would put hostedModel first. Layout is not preserved, as the one-line array is spread out,
  // and the accented text must stay UTF-8 instead of turning into escapes.
  EXPECT_EQ(read_file(file()),
            "{\n  \"theme\": \"dark\",\n  \"localModel\": \"qwen2.5-coder:7b\",\n"
            "  \"window\": {\n    \"w\": [\n      800,\n      600\n    ]\n  },\n"
            "  \"note\": \"caf\u00e9 \u2699\",\n"
            "  \"localUrl\": \"http://127.0.0.1:11434/v1/chat/completions\",\n"
            "  \"hostedModel\": \"claude-other\"\n}\n");
}

TEST_F(SettingsFile, ReadsHandEditsTrimmedWithBlanksMeaningDefaults) {
  // The literal is raw, so \t reaches the parser as a JSON escape and becomes a real tab:
  // hostedModel is a space and a tab, blank once trimmed. A blank is a way of asking for the
  // default and not damage, so no notice is given.
  write(R"({"localUrl": "  http://gpu.lan:8000/v1/chat/completions ", "localModel": "",
            "hostedModel": " \t"})");
  const Loaded loaded = load_settings();
  EXPECT_EQ(loaded.notice, "");
  EXPECT_EQ(loaded.settings.local_url, "http://gpu.lan:8000/v1/chat/completions");
  EXPECT_EQ(loaded.settings.local_model, "local-model");
  EXPECT_EQ(loaded.settings.hosted_model, "claude-sonnet-5");
}

// One damaged file and what loading it must give. The form of notice selects the check: starting
// with a comma it concerns a single member and the path is preceded by "In "; otherwise it follows
// the path directly; empty means only the start of the notice is compared, since the rest is the
// parser's wording.
struct Damage {
  const char* name;
  std::string content;
  Settings settings;   // what is used
  std::string notice;  // after the file's path
};

// Damage has two reaches. A file that is no JSON object loses everything to the defaults, while a
// single bad member loses only itself: with localModel 7 and hostedModel "claude-x", the second is
// still used.
TEST_F(SettingsFile, ADamagedFileMeansDefaultsANoticeAndIsLeftUntilSaved) {
  const std::string until = " until you save the settings in \u2699.";
  // In the first case the stray brace is the 20th character of {"localModel": "a",}, hence column
  // 20. The text in brackets is nlohmann's own message without its leading exception tag, so a
  // library release that words it differently would fail this case.
  const std::vector<Damage> cases = {
      {"not JSON",
       "{\"localModel\": \"a\",}",
       {},
       " is damaged (parse error at line 1, column 20: syntax error while parsing object key - "
       "unexpected '}'; expected string literal) \u2014 using the default settings" +
           until},
      {"cut short", "{\"localModel\": \"a", {}, ""},
      {"empty", "", {}, ""},
      {"not an object",
       "[\"localModel\"]",
       {},
       " is damaged (it is not a JSON object) \u2014 using the default settings" + until},
      {"a member not a text",
       R"({"localModel": 7, "hostedModel": "claude-x"})",
       {std::string(translate::LOCAL_URL), std::string(translate::LOCAL_MODEL), "claude-x"},
       ", localModel is not a text \u2014 using its default" + until},
      {"not a web address",
       R"({"localUrl": "localhost:1234", "localModel": "m"})",
       {std::string(translate::LOCAL_URL), "m", std::string(translate::HOSTED_MODEL)},
       ", localUrl is not an http:// or https:// address \u2014 using its default" + until},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.content);
    const Loaded loaded = load_settings();
    EXPECT_EQ(loaded.settings, c.settings);
    const bool member = c.notice.starts_with(",");
    if (!c.notice.empty()) {
      EXPECT_EQ(loaded.notice, (member ? "In " : "") + file().string() + c.notice);
    } else {
      EXPECT_TRUE(loaded.notice.starts_with(file().string() + " is damaged (")) << loaded.notice;
    }
    // The notice may carry text from the parser, so it is checked for line breaks in each case.
    EXPECT_EQ(loaded.notice.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(read_file(file()), c.content);  // reading changes nothing

    // A save must succeed over damage too: where nothing could be parsed there is nothing to merge
    // with, and where one member was bad the chosen value replaces it. The empty notice afterwards
    // shows that the damage is gone from the file.
    ASSERT_TRUE(save_settings(CHOSEN).ok());
    EXPECT_EQ(load_settings().settings, CHOSEN);
    EXPECT_EQ(load_settings().notice, "");
  }
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsSaidSo) {
  // On Linux a folder can be opened for reading and only the read fails, so the loader has to
  // check the read as well as the open. Unlike a file without read permission, this also fails for
  // root. The notice does not promise that saving will help, unlike those for damaged content.
  fs::create_directories(file());  // a folder where the file should be
  const Loaded loaded = load_settings();
  EXPECT_EQ(loaded.settings, Settings{});
  EXPECT_EQ(loaded.notice, "Couldn't read " + file().string() +
                               ": Is a directory \u2014 using the default settings.");
}

TEST_F(SettingsFile, TheBehaviourCheckIsOnWithAThousandInputsUnlessTheFileSaysOtherwise) {
  // Both members are moved off their defaults, because a member at its default would not be
  // written and the round trip would prove nothing about it.
  Settings off;
  off.behaviour_check = false;
  off.behaviour_inputs = 250;
  ASSERT_TRUE(save_settings(off).ok());
  // The values are stored as a JSON boolean and a number, not as texts; the first case below shows
  // that a text in place of the boolean is refused.
  EXPECT_EQ(read_file(file()), "{\n  \"behaviourCheck\": false,\n  \"behaviourInputs\": 250\n}\n");
  EXPECT_EQ(load_settings().settings, off);
  // The numbers lie just outside the range, 0 below 1 and 100001 above 100000, plus a fraction. A
  // refused value goes back to the default and is not moved to the nearest allowed one: 100001
  // does not become 100000, nor 2.5 become 2.
  for (const auto& [content, notice] : std::vector<std::pair<std::string, std::string>>{
           {R"({"behaviourCheck": "no"})", "behaviourCheck is not true or false"},
           {R"({"behaviourInputs": 0})", "behaviourInputs is not a whole number from 1 to 100000"},
           {R"({"behaviourInputs": 2.5})", "behaviourInputs is not a whole number from 1 to 100000"},
           {R"({"behaviourInputs": 100001})", "behaviourInputs is not a whole number from 1 to 100000"}}) {
    SCOPED_TRACE(content);
    write(content);
    EXPECT_EQ(load_settings().settings, Settings{});
    EXPECT_EQ(load_settings().notice, "In " + file().string() + ", " + notice +
                                          " \u2014 using its default until you save the settings "
                                          "in \u2699.");
  }
}

// Prices per model: the hosted default's without a file, hand-edited entries beside it or over
// it, damaged entries left at their default with a notice, and a save that keeps them.
TEST_F(SettingsFile, PricesAreTheDefaultsWithTheFilesEntriesOverThem) {
  EXPECT_EQ(load_settings().settings.prices,
            (std::map<std::string, Price>{{"claude-sonnet-5", Price{3, 15}}}));
  // One notice stands for the whole member, however many entries are bad, and it does not name
  // them.
  const std::string damaged = "In " + file().string() +
                              ", prices is not a price list like {\"model\": {\"input\": 3, "
                              "\"output\": 15}} for the entries that are not \u2014 using its "
                              "default until you save the settings in \u2699.";
  // prices is the complete merged map that is expected, not just the file's entries. In the third
  // case "a" is dropped for its negative input and "b" is kept, giving the default 3/15 for
  // claude-sonnet-5 plus 1/2 for "b". An entry lacking output is dropped as a whole, not filled
  // in.
  struct Case {
    std::string content;
    std::map<std::string, Price> prices;
    std::string notice;
  } cases[] = {
      {R"({"prices": {"other": {"input": 0.5, "output": 2}}})",
       {{"claude-sonnet-5", {3, 15}}, {"other", {0.5, 2}}}, ""},
      {R"({"prices": {"claude-sonnet-5": {"input": 1, "output": 5}}})",
       {{"claude-sonnet-5", {1, 5}}}, ""},
      {R"({"prices": {"a": {"input": -1, "output": 2}, "b": {"input": 1, "output": 2}}})",
       {{"claude-sonnet-5", {3, 15}}, {"b", {1, 2}}}, damaged},
      {R"({"prices": {"a": {"input": 1}}})", {{"claude-sonnet-5", {3, 15}}}, damaged},
      {R"({"prices": [1, 2]})", {{"claude-sonnet-5", {3, 15}}}, damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write(c.content);
    const Loaded loaded = load_settings();
    EXPECT_EQ(loaded.settings.prices, c.prices);
    EXPECT_EQ(loaded.notice, c.notice);
  }
  // The saved change is to local_model, so this shows that an unrelated save does not lose a price
  // entered by hand.
  expect_a_save_keeps(R"({"prices": {"other": {"input": 0.5, "output": 2}}})");
}

// Limits per model: the defaults without a file, hand-edited entries beside them or over them,
// damaged entries (not whole numbers, an answer as large as the whole context) left at their
// default with a notice, a model named nowhere at UNKNOWN_LIMITS, and a save that keeps them.
TEST_F(SettingsFile, LimitsAreTheDefaultsWithTheFilesEntriesOverThem) {
  const std::map<std::string, ModelLimits> defaults = default_limits();
  EXPECT_EQ(load_settings().settings.limits, defaults);
  // Pins one shipped pair, context 200000 and answer 32000, since the other comparisons use
  // default_limits() itself and would follow a wrong value there.
  EXPECT_EQ(limits_of(defaults, "claude-sonnet-5"), (ModelLimits{200000, 32000}));
  EXPECT_EQ(limits_of(defaults, "never-heard-of"), UNKNOWN_LIMITS);
  const std::string damaged = "In " + file().string() +
                              ", limits is not a list of limits like {\"model\": {\"context\": "
                              "32768, \"answer\": 8192}} for the entries that are not \u2014 "
                              "using its default until you save the settings in \u2699.";
  // Builds the expected map from the file's entries plus the defaults. emplace does nothing when
  // the key exists, so an entry passed in extra wins over a default for the same model, as the
  // file's entry must.
  const auto with = [&](std::map<std::string, ModelLimits> extra) {
    for (const auto& [model, l] : defaults) extra.emplace(model, l);
    return extra;
  };
  // The bounds are tight on purpose: an answer of 4096 in a context of 4096 is refused because it
  // must be smaller, while 9 and 1 are accepted, so no larger minimum applies. A fraction, a zero,
  // a negative or an absent number drops the entry.
  struct Case {
    std::string content;
    std::map<std::string, ModelLimits> limits;
    std::string notice;
  } cases[] = {
      {R"({"limits": {"small": {"context": 4096, "answer": 1024}}})",
       with({{"small", {4096, 1024}}}), ""},
      {R"({"limits": {"local-model": {"context": 131072, "answer": 16384}}})",
       with({{"local-model", {131072, 16384}}}), ""},
      {R"({"limits": {"a": {"context": 4096, "answer": 4096}, "b": {"context": 9, "answer": 1}}})",
       with({{"b", {9, 1}}}), damaged},
      {R"({"limits": {"a": {"context": 4096.5, "answer": 10}}})", defaults, damaged},
      {R"({"limits": {"a": {"context": 0, "answer": -1}}})", defaults, damaged},
      {R"({"limits": {"a": {"answer": 10}}})", defaults, damaged},
      {R"({"limits": 8192})", defaults, damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write(c.content);
    EXPECT_EQ(load_settings().settings.limits, c.limits);
    EXPECT_EQ(load_settings().notice, c.notice);
  }
  expect_a_save_keeps(R"({"limits": {"small": {"context": 4096, "answer": 1024}}})");
}

// settings_from() takes what was typed as texts and touches no file, hence no fixture. Blank
// fields follow the file's rule, but a wrong value is an error to show, where load_settings()
// would fall back to the default with a notice.
TEST(TypedSettings, AreTrimmedWithBlanksMeaningDefaultsAndOnlyWebAddresses) {
  const Result<Settings> typed =
      settings_from(" http://localhost:8080/v1/chat/completions\n", "  llama3 ", "\t");
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed.value(), (Settings{"http://localhost:8080/v1/chat/completions", "llama3",
                                     std::string(translate::HOSTED_MODEL)}));
  EXPECT_EQ(settings_from("", "", "").value(), Settings{});
  // The fourth and fifth texts are the behaviour check and its number of inputs. The number is
  // trimmed before it is read, and the next line shows that leaving it blank is accepted.
  EXPECT_EQ(settings_from("", "", "", "false", " 250 ").value().behaviour_inputs, 250);
  EXPECT_FALSE(settings_from("", "", "", "false", "").value().behaviour_check);
  // The whole text must be a number in range: "1.5" is not cut down to 1, and 100001 is refused,
  // not capped.
  for (const char* bad : {"0", "-5", "1.5", "100001", "many"})
    EXPECT_EQ(settings_from("", "", "", "true", bad).error(),
              "Inputs per function must be a whole number from 1 to 100000.")
        << bad;
  for (const char* bad : {"localhost:1234/v1/chat/completions", "ftp://localhost/x",
                          "file:///etc/passwd", "http://", "javascript:alert(1)"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(settings_from(bad, "m", "h").error(),
              "The local server address must be an http:// or https:// address, such as "
              "http://localhost:1234/v1/chat/completions.");
  }
}

// The configuration folder on a small file system of its own, mounted for the test.
TEST(SettingsOnReadOnlyFolder, FailsAndKeepsTheFileAsItWas) {
  TempDir tmp;
  ScopedEnv env;
  // Declared last and therefore destroyed first, before the folder it is mounted in.
  const Tmpfs disk(tmp / "config", "size=256k,mode=0700");
  // Mounting needs rights that a build machine or container may not give, so the test is skipped
  // there instead of failing.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << ")";
  env.set("XDG_CONFIG_HOME", disk.path().string());
  ASSERT_TRUE(save_settings(CHOSEN).ok());
  const fs::path file = *settings_file_path();
  const std::string before = read_file(file);
  ASSERT_EQ(disk.make_read_only(), "");
  // Saving the defaults would turn the file into "{}", so a write that got through would show as a
  // difference from before.
  const Status s = save_settings(Settings{});
  const std::string after = read_file(file);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't save settings: Read-only file system");
  EXPECT_EQ(after, before);
}

// A folder the user may read but not write, for a user who is not root.
TEST(SettingsOnReadOnlyFolder, AnUnwritableFolderIsRefusedByTheSystem) {
  TempDir tmp;
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", tmp.path().string());
  ASSERT_TRUE(save_settings(CHOSEN).ok());
  const fs::path file = *settings_file_path();
  const std::string before = read_file(file);
  // Without write permission on the folder no entry can be created or renamed in it, yet the file
  // itself is still writable by its owner. The refusal expected below thus depends on saves going
  // through a new entry in the folder and not rewriting the file in place.
  fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  const Status s = save_settings(Settings{});
  // Permissions come back before any check, so that a failing one cannot leave a folder that the
  // clean-up is unable to empty.
  fs::permissions(file.parent_path(), fs::perms::owner_all);
  if (::geteuid() == 0) {
    // Root writes anyway; the save must then be whole.
    EXPECT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_file(file), "{}\n");
  } else {
    EXPECT_EQ(s.error(), "Couldn't save settings: Permission denied");
    EXPECT_EQ(read_file(file), before);
  }
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.json"});
}

// Two windows of the application, each its own process, saving at the same time while a
// third reads: every read finds a whole file that keeps what neither knows, and the last
// save of one of them is what remains.
TEST_F(SettingsFile, SavesFromTwoProcessesAtOnceEachWriteWhole) {
  write(R"({"theme": "dark"})");
  constexpr int SAVES = 150;
  // Runs in a forked child and leaves through _exit, so the child neither returns into the test
  // runner nor runs the parent's destructors, which would remove the shared folder. A failed save
  // becomes exit code 1.
  const auto saver = [&](const std::string& who) {
    for (int i = 0; i < SAVES; ++i) {
      // The address, model and name of one save belong together, so a file mixing two saves can be
      // recognised at the end.
      const Settings s{"http://localhost:" + std::to_string(2000 + i) + "/v1/chat/completions",
                       who + "-" + std::to_string(i), who};
      if (!save_settings(s).ok()) ::_exit(1);
    }
    ::_exit(0);
  };
  std::vector<pid_t> children;
  for (const char* who : {"first", "second"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) saver(who);
    children.push_back(pid);
  }
  int reads = 0, whole = 0;
  std::vector<int> statuses;
  // WNOHANG keeps the parent reading instead of waiting while the children save. A child that has
  // ended is marked with 0 so it is not waited for again, and the loop ends once both statuses are
  // in.
  while (statuses.size() < children.size()) {
    for (pid_t& pid : children) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        statuses.push_back(status);
        pid = 0;
      }
    }
    // With exceptions turned off, a partial or empty read gives a discarded value, which is
    // counted as not whole instead of ending the test.
    const nlohmann::json parsed = nlohmann::json::parse(read_file(file()), nullptr, false);
    ++reads;
    whole += !parsed.is_discarded() && parsed.value("theme", "") == "dark";
  }
  EXPECT_EQ(statuses, (std::vector<int>{0, 0})) << "a save failed";
  EXPECT_EQ(whole, reads);
  const Loaded last = load_settings();
  EXPECT_EQ(last.notice, "");
  const std::string who = last.settings.hosted_model;
  ASSERT_TRUE(who == "first" || who == "second") << who;
  // Whichever process wrote last, that write was its own final one, with i at 149. So the model
  // ends in -149 and the port is 2000 + 149 = 2149.
  EXPECT_EQ(last.settings.local_model, who + "-" + std::to_string(SAVES - 1));
  EXPECT_EQ(last.settings.local_url, "http://localhost:2149/v1/chat/completions");
  EXPECT_EQ(names_in(file().parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(TranslateConfig, WithDefaultSettingsIsTheShippedOne) {
  // The reference is a default-constructed config, so the settings' defaults and the translator's
  // own cannot drift apart unnoticed. The literals further down pin the values themselves, in case
  // both change together.
  const translate::TranslateConfig shipped;
  const translate::TranslateConfig config = translate_config(Settings{});
  EXPECT_EQ(config.local_url, shipped.local_url);
  EXPECT_EQ(config.hosted_url, shipped.hosted_url);
  EXPECT_EQ(config.local_model, shipped.local_model);
  EXPECT_EQ(config.hosted_model, shipped.hosted_model);
  EXPECT_EQ(config.retry_wait_scale, 1.0);
  EXPECT_EQ(config.local_url, "http://localhost:1234/v1/chat/completions");
  EXPECT_EQ(config.local_model, "local-model");
  EXPECT_EQ(config.hosted_model, "claude-sonnet-5");

  // The braces build a Settings from its first three members. It offers no choice of hosted
  // address, so hosted_url must stay the shipped one whatever else is chosen.
  const translate::TranslateConfig chosen =
      translate_config({"http://127.0.0.1:8080/v1/chat/completions", "llama3", "claude-x"});
  EXPECT_EQ(chosen.local_url, "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(chosen.local_model, "llama3");
  EXPECT_EQ(chosen.hosted_model, "claude-x");
  EXPECT_EQ(chosen.hosted_url, shipped.hosted_url);
}

}  // namespace
}  // namespace tarnwick::settings
