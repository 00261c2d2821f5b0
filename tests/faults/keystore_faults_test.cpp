// The key's folder on a full or read-only file system, or past the process's file size limit:
// save_key fails with "Couldn't save key: …" and the key saved before is untouched.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "keystore/keystore.h"
#include "support/tmpfs.h"
#include "translate/test_support.h"

namespace tarnwick::faults {
namespace {

using namespace tarnwick::testing;

constexpr const char* OLD_KEY = "sk-ant-old-key-0123456789";
const std::string NEW_KEY = "sk-ant-new-key-" + std::string(200, 'n');

// The configuration folder on a small tmpfs of its own, mounted for the test.
class KeyOnTmpfs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted())
      GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error()
                   << "); the file-size limit case still runs";
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string());  // no keyring
    env.set("XDG_CONFIG_HOME", mount_point.string());
    ASSERT_TRUE(keystore::save_key(OLD_KEY).ok());
    key_file = *keystore::key_file_path();
  }
  void expect_old_key_kept() {
    EXPECT_EQ(read_file(key_file), OLD_KEY);
    EXPECT_EQ(file_mode(key_file), 0600u);
    // No temporary file left behind beside it.
    EXPECT_EQ(names_in(key_file.parent_path()), std::vector<std::string>{"anthropic.key"});
  }

  TempDir tmp;
  Tmpfs disk{tmp / "config", "size=256k,mode=0700"};
  const fs::path& mount_point = disk.path();
  ScopedEnv env;
  fs::path key_file;
};

TEST_F(KeyOnTmpfs, FullFileSystem) {
  {
    std::ofstream filler(mount_point / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  const Status s = keystore::save_key(NEW_KEY);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't save key: No space left on device");
  expect_old_key_kept();
}

TEST_F(KeyOnTmpfs, ReadOnlyFileSystem) {
  ASSERT_EQ(disk.make_read_only(), "");
  const Status s = keystore::save_key(NEW_KEY);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't save key: Read-only file system");
  expect_old_key_kept();
}

TEST_F(KeyOnTmpfs, ReadOnlyFileSystemBeforeTheFolderExists) {
  fs::remove_all(key_file.parent_path());
  ASSERT_EQ(disk.make_read_only(), "");
  const Status s = keystore::save_key(NEW_KEY);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't create config dir: Read-only file system");
}

// Runs everywhere: the process may not write files larger than a few bytes.
TEST(KeyPastFileSizeLimit, FailsAndKeepsTheOldKey) {
  TempDir tmp;
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string());  // no keyring
  env.set("XDG_CONFIG_HOME", tmp.path().string());
  ASSERT_TRUE(keystore::save_key(OLD_KEY).ok());
  const fs::path key_file = *keystore::key_file_path();

  // Past the limit a write fails with EFBIG instead of the process getting SIGXFSZ.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 64;  // room for the old key, not for the new one
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status s = keystore::save_key(NEW_KEY);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't save key: File too large");
  EXPECT_EQ(read_file(key_file), OLD_KEY);
  EXPECT_EQ(names_in(key_file.parent_path()), std::vector<std::string>{"anthropic.key"});
}

}  // namespace
}  // namespace tarnwick::faults
