#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "keystore/keystore.h"
#include "translate/test_support.h"

namespace tarnwick::keystore {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// No D-Bus session: the session bus's address names a socket that is not there, so no keyring
// answers and the key file is used.
class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string());
    env.set("XDG_CONFIG_HOME", config_home().string());
    env.set("HOME", (tmp / "home").string());
    env.unset("ANTHROPIC_API_KEY");
  }
  fs::path config_home() const { return tmp / "config"; }
  fs::path folder() const { return config_home() / "tarnwick"; }
  fs::path key_file() const { return folder() / "anthropic.key"; }
  std::vector<std::string> folder_entries() const { return testing::names_in(folder()); }

  ScopedEnv env;
  TempDir tmp;
};

TEST_F(KeyStore, KeyFileLivesInTheConfigFolder) {
  EXPECT_EQ(key_file_path(), key_file());
  env.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(key_file_path(), tmp / "home" / ".config" / "tarnwick" / "anthropic.key");
}

TEST_F(KeyStore, SavesTheTrimmedKeyOwnerOnly) {
  ASSERT_TRUE(save_key(" \t sk-ant-123\r\n ").ok());
  EXPECT_EQ(read_file(key_file()), "sk-ant-123");
  EXPECT_EQ(lookup_key(), "sk-ant-123");
  EXPECT_TRUE(has_key());
  EXPECT_EQ(testing::file_mode(key_file()), 0600u);
  EXPECT_EQ(testing::file_mode(folder()), 0700u);
  EXPECT_EQ(testing::file_mode(config_home()), 0700u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"anthropic.key"});

  ASSERT_TRUE(save_key("sk-second").ok());
  EXPECT_EQ(read_file(key_file()), "sk-second");
  EXPECT_EQ(testing::file_mode(key_file()), 0600u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"anthropic.key"});
}

TEST_F(KeyStore, ThePanelSaysWhereTheKeyIsKept) {
  const std::string path = key_file().string();
  EXPECT_EQ(key_place().place, "file");
  EXPECT_EQ(key_place().text, "A key you save is kept in a file only you can read: " + path);
  ASSERT_TRUE(save_key("sk-ant-saved").ok());
  EXPECT_EQ(key_place().text, "Your key is kept in a file only you can read: " + path);
  env.set("ANTHROPIC_API_KEY", "sk-env");
  EXPECT_EQ(key_place().text,
            "ANTHROPIC_API_KEY is set and comes first. Your key is kept in a file only you can "
            "read: " + path);
  env.unset("ANTHROPIC_API_KEY");
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  EXPECT_EQ(key_place().place, "none");
  EXPECT_EQ(key_place().text, "Couldn't find a home directory.");
}

TEST_F(KeyStore, BlankKeyIsRefusedAndTheOldOneKept) {
  ASSERT_TRUE(save_key("sk-old").ok());
  for (const char* blank : {"", "  ", "\n\t\r", "\u3000\u00a0 "}) {
    const Status s = save_key(blank);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "That key is empty.");
  }
  EXPECT_EQ(read_file(key_file()), "sk-old");
}

TEST_F(KeyStore, EnvironmentComesFirstEvenRightAfterASave) {
  write_file(key_file(), "sk-file");
  env.set("ANTHROPIC_API_KEY", " sk-env\n");
  EXPECT_EQ(lookup_key(), "sk-env");
  ASSERT_TRUE(save_key("sk-saved").ok());
  EXPECT_EQ(lookup_key(), "sk-env");
  EXPECT_EQ(read_file(key_file()), "sk-saved");
}

TEST_F(KeyStore, BlankOrInvalidEnvironmentFallsBackToTheFile) {
  write_file(key_file(), "sk-file\n");  // edited by hand, with a line break
  for (const char* value : {"", "   ", "\xff\xfe"}) {
    env.set("ANTHROPIC_API_KEY", value);
    EXPECT_EQ(lookup_key(), "sk-file") << value;
  }
}

TEST_F(KeyStore, UnreadableOrBlankFileIsNoKey) {
  EXPECT_FALSE(has_key());  // no file yet
  write_file(key_file(), "sk-\xff\xfe-key");
  EXPECT_EQ(lookup_key(), std::nullopt);
  EXPECT_FALSE(has_key());
  write_file(key_file(), " \n ");
  EXPECT_FALSE(has_key());
  fs::remove(key_file());
  fs::create_directory(key_file());
  EXPECT_FALSE(has_key());
}

TEST_F(KeyStore, WithoutConfigFolderSavingFailsButTheEnvironmentStillCounts) {
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  EXPECT_EQ(key_file_path(), std::nullopt);
  EXPECT_EQ(save_key("sk-x").error(), "Couldn't find a home directory.");
  EXPECT_FALSE(has_key());
  env.set("ANTHROPIC_API_KEY", "sk-env");
  EXPECT_TRUE(has_key());
}

TEST_F(KeyStore, ConfigFolderThatIsAFileCannotBeCreated) {
  write_file(config_home(), "not a folder");
  const Status s = save_key("sk-x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't create config dir: Not a directory");
  EXPECT_EQ(read_file(config_home()), "not a folder");
}

TEST_F(KeyStore, KeyPathThatIsAFolderCannotBeReplaced) {
  fs::create_directories(key_file() / "inside");
  write_file(key_file() / "inside" / "data", "kept");
  const Status s = save_key("sk-x");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("Couldn't save key: ")) << s.error();
  EXPECT_GT(s.error().size(), std::string("Couldn't save key: ").size());
  EXPECT_EQ(read_file(key_file() / "inside" / "data"), "kept");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"anthropic.key"});  // no temporary left
}

// A write that fails halfway (here: the file size limit, which binds root too) must leave the
// old key exactly as it was.
TEST_F(KeyStore, FailedWriteKeepsTheOldKeyByteForByte) {
  ASSERT_TRUE(save_key("sk-old-key-0123456789").ok());
  const std::string before = read_file(key_file());

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status s = save_key(std::string(200, 'k'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't save key: File too large");
  EXPECT_EQ(read_file(key_file()), before);
  EXPECT_EQ(lookup_key(), "sk-old-key-0123456789");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"anthropic.key"});
}

}  // namespace
}  // namespace tarnwick::keystore
