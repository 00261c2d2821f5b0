// The key store with the desktop's keyring: a real gnome-keyring-daemon on a session bus of the
// test's own, its login keyring unlocked with a test password. The bus is this process's session
// bus from the first test to the last; each test starts a keyring of its own on it.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>

#include "keystore/keystore.h"
#include "support/keyring_session.h"
#include "translate/test_support.h"

namespace tarnwick::keystore {
namespace {

namespace fs = std::filesystem;
using platform::KeyringAnswer;
using testing::KeyringSession;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The bus lives from the first test that needs it to the end of the process.
KeyringSession& session() {
  static TempDir dir;
  static KeyringSession bus(dir.path());
  static const bool pointed = ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1) == 0;
  (void)pointed;
  return bus;
}

// The items of the key's schema as the keyring holds them, read with libsecret itself.
std::vector<std::string> keys_in_keyring() {
  const platform::KeyringItem item = keyring_item();
  SecretSchema schema{};
  schema.name = item.schema.c_str();
  schema.attributes[0] = {item.attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>(item.attribute.c_str()),
                      const_cast<char*>(item.value.c_str()));
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  std::vector<std::string> keys;
  GList* items =
      service ? secret_service_search_sync(
                    service, &schema, attributes,
                    static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                    nullptr, nullptr)
              : nullptr;
  for (GList* i = items; i; i = i->next) {
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(i->data));
    keys.push_back(value ? secret_value_get_text(value) : "(locked)");
    if (value) secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  if (service) g_object_unref(service);
  g_hash_table_unref(attributes);
  return keys;
}

// Whether `text` stands in any file under `dir`.
bool written_in_the_clear(const fs::path& dir, const std::string& text) {
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && read_file(entry.path()).find(text) != std::string::npos)
      return true;
  return false;
}

class KeyWithKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    session();
    env.set("XDG_CONFIG_HOME", (tmp / "config").string());
    env.unset("ANTHROPIC_API_KEY");
    session().start_keyring(keyrings());
  }
  void TearDown() override { session().stop_keyring(); }
  void restart_keyring() {
    session().stop_keyring();
    session().start_keyring(keyrings());
  }
  void fresh_keyring() {
    session().stop_keyring();
    fs::remove_all(keyrings());
    session().start_keyring(keyrings());
  }
  fs::path keyrings() const { return tmp / "keyrings"; }
  fs::path key_file() const { return tmp / "config" / "tarnwick" / "anthropic.key"; }
  std::string file_place() const {
    return "Your key is kept in a file only you can read: " + key_file().string();
  }

  ScopedEnv env;
  TempDir tmp;
};

TEST_F(KeyWithKeyring, SavedKeyOutlivesARestartIsReplacedAndNeverLiesInTheClear) {
  EXPECT_FALSE(has_key());
  EXPECT_EQ(key_place().text, "A key you save is kept in your keyring.");

  ASSERT_TRUE(save_key(" \t sk-ant-first-0123\n").ok());
  EXPECT_EQ(keys_in_keyring(), std::vector<std::string>{"sk-ant-first-0123"});
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_TRUE(has_key());
  EXPECT_EQ(key_place().place, "keyring");
  EXPECT_EQ(key_place().text, "Your key is kept in your keyring.");

  restart_keyring();
  EXPECT_EQ(lookup_key(), "sk-ant-first-0123");
  EXPECT_FALSE(written_in_the_clear(tmp.path(), "sk-ant-first-0123"));

  ASSERT_TRUE(save_key("sk-ant-second-4567").ok());
  EXPECT_EQ(keys_in_keyring(), std::vector<std::string>{"sk-ant-second-4567"});
  EXPECT_EQ(lookup_key(), "sk-ant-second-4567");

  // The environment still comes first, and the panel says so.
  env.set("ANTHROPIC_API_KEY", "sk-ant-env");
  EXPECT_EQ(lookup_key(), "sk-ant-env");
  EXPECT_EQ(key_place().text,
            "ANTHROPIC_API_KEY is set and comes first. Your key is kept in your keyring.");
}

TEST_F(KeyWithKeyring, SavingMovesTheKeyOutOfTheFile) {
  write_file(key_file(), "sk-ant-from-file\n");
  EXPECT_EQ(lookup_key(), "sk-ant-from-file");
  EXPECT_EQ(key_place().place, "file");
  EXPECT_EQ(key_place().text, file_place());

  ASSERT_TRUE(save_key("sk-ant-moved").ok());
  EXPECT_EQ(keys_in_keyring(), std::vector<std::string>{"sk-ant-moved"});
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_TRUE(fs::is_directory(key_file().parent_path()));  // only the file goes
  EXPECT_EQ(lookup_key(), "sk-ant-moved");
  EXPECT_EQ(key_place().text, "Your key is kept in your keyring.");
}

// A locked keyring whose unlock prompt gets no yes: the save fails with one line that says
// where the old key stays, and the old key is still there, wherever it was.
TEST_F(KeyWithKeyring, ALockedKeyringThatRefusesLosesNothing) {
  struct Case {
    const char* old_key_in;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"file", "Couldn't save key: your keyring stayed locked. Your old key stays in its file."},
      {"keyring",
       "Couldn't save key: your keyring stayed locked. Your old key stays in your keyring."},
      {"nowhere", "Couldn't save key: your keyring stayed locked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_key_in);
    fresh_keyring();
    fs::remove_all(tmp / "config");
    const std::string old_key = std::string("sk-ant-old-in-") + c.old_key_in;
    if (c.old_key_in == std::string("file")) write_file(key_file(), old_key);
    if (c.old_key_in == std::string("keyring")) {
      ASSERT_TRUE(save_key(old_key).ok());
    }
    session().lock_keyring();

    const Status s = save_key("sk-ant-new");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);

    if (c.old_key_in == std::string("file")) {
      EXPECT_EQ(read_file(key_file()), old_key);
      EXPECT_EQ(lookup_key(), old_key);
      EXPECT_EQ(key_place().text, file_place());
    } else {
      EXPECT_FALSE(fs::exists(key_file()));
    }
    restart_keyring();  // unlocked again with the password
    if (c.old_key_in == std::string("keyring"))
      EXPECT_EQ(keys_in_keyring(), std::vector<std::string>{old_key});
    else
      EXPECT_EQ(keys_in_keyring(), std::vector<std::string>{});
  }
}

TEST_F(KeyWithKeyring, AKeyringThatStopsAnsweringIsGivenUp) {
  using namespace std::chrono_literals;
  const platform::KeyringItem item = keyring_item();
  ASSERT_TRUE(platform::keyring_store(item, "sk-ant-kept").answer == KeyringAnswer::answered);

  session().pause_keyring();
  EXPECT_EQ(platform::keyring_find(item, 300ms).answer, KeyringAnswer::silent);
  EXPECT_EQ(platform::keyring_read(item, 300ms).answer, KeyringAnswer::silent);
  EXPECT_EQ(platform::keyring_store(item, "sk-ant-lost", 300ms).answer, KeyringAnswer::silent);
  session().resume_keyring();

  const platform::KeyringReply read = platform::keyring_read(item);
  EXPECT_EQ(read.answer, KeyringAnswer::answered);
  EXPECT_EQ(read.secret, "sk-ant-kept");
}

// The bus is up but no Secret Service is on it: the key file, as without a session bus.
TEST(KeyWithoutSecretService, GoesToTheFile) {
  session();
  ScopedEnv env;
  TempDir tmp;
  env.set("XDG_CONFIG_HOME", tmp.path().string());
  env.unset("ANTHROPIC_API_KEY");
  const fs::path key_file = tmp / "tarnwick" / "anthropic.key";
  EXPECT_EQ(platform::keyring_find(keyring_item()).answer, KeyringAnswer::none);
  EXPECT_EQ(key_place().text,
            "A key you save is kept in a file only you can read: " + key_file.string());
  ASSERT_TRUE(save_key("sk-ant-in-file").ok());
  EXPECT_EQ(read_file(key_file), "sk-ant-in-file");
  EXPECT_EQ(testing::file_mode(key_file), 0600u);
  EXPECT_EQ(lookup_key(), "sk-ant-in-file");
  EXPECT_EQ(key_place().place, "file");
}

}  // namespace
}  // namespace tarnwick::keystore
