/*
 * Checks how drive mount points are picked out of a mountinfo table and how a single file is read
 * from a drive. Most of the table tests write their own text to a temporary folder and pass its
 * path to list_drive_roots, which keeps them independent of what is mounted. One test calls it
 * without a path and can check only a property of the result, because that table differs between
 * machines. The read_drive_file test tells a refusal, nullopt, apart from an empty file, which
 * gives an empty string.
 */
#include "platform/mounts.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace tarnwick::platform {
namespace {

using usb::testing::TempDir;
using usb::testing::write_file;

// The mount point is the fifth blank-separated field. The folder prefix has to end at a slash, so
// /mediadisk/x is refused, and so is /media\040x/y, which stands for "/media x/y".
TEST(ListDriveRoots, TakesUnescapedMountPointsStrictlyBelowTheMediaFolders) {
  struct Case {
    std::string line;
    // Without a value the line has to be passed over and add nothing to the set.
    std::optional<std::string> root;
  } cases[] = {
      {"31 22 8:17 / /media/anna/STICK rw,nosuid shared:3 - vfat /dev/sdb1 rw",
       "/media/anna/STICK"},
      {"32 22 8:33 / /run/media/anna/CARD rw - exfat /dev/sdc1 rw", "/run/media/anna/CARD"},
      {"33 22 8:49 / /mnt/disc rw master:1 - iso9660 /dev/sr0 ro", "/mnt/disc"},
      // Blanks, tabs, line breaks and backslashes arrive as octal escapes.
      {"34 22 8:65 / /media/anna/MY\\040STICK rw - vfat /dev/sdd1 rw", "/media/anna/MY STICK"},
      {"35 22 8:66 / /media/anna/a\\011b\\012c rw - vfat /dev/sdd2 rw", "/media/anna/a\tb\nc"},
      {"36 22 8:67 / /mnt/back\\134slash rw - vfat /dev/sdd3 rw", "/mnt/back\\slash"},
      {"37 22 8:68 / /media/x\\1y rw - vfat /dev/sdd4 rw", "/media/x\\1y"},  // not an escape
      // Labels outside ASCII stand as they are.
      {"38 22 8:81 / /run/media/anna/\xC3\x9Cnic\xC3\xB6"
       "de\xE2\x9C\xA6 rw - exfat /dev/sde1 rw",
       "/run/media/anna/\xC3\x9Cnic\xC3\xB6"
       "de\xE2\x9C\xA6"},
      // Nested below a drive, or below a user folder, is still below the media folder.
      {"39 34 8:69 / /media/anna/MY\\040STICK/inner rw - vfat /dev/sdd5 rw",
       "/media/anna/MY STICK/inner"},
      {"40 22 0:50 /sub /mnt/a/b/c rw - ext4 /dev/sdf1 rw", "/mnt/a/b/c"},
      // The media folders themselves and everything outside them are not drives.
      {"41 22 0:25 / /media rw shared:2 - tmpfs tmpfs rw", std::nullopt},
      {"42 22 0:26 / /run/media rw - tmpfs tmpfs rw", std::nullopt},
      {"43 22 0:27 / /mnt rw - tmpfs tmpfs rw", std::nullopt},
      {"44 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw", std::nullopt},
      {"45 22 8:97 / /home/anna/media rw - ext4 /dev/sdg1 rw", std::nullopt},
      {"46 22 8:98 / /mediadisk/x rw - ext4 /dev/sdg2 rw", std::nullopt},
      {"47 22 0:44 / /run/user/1000 rw - tmpfs tmpfs rw", std::nullopt},
      {"48 22 8:99 / /srv/media/x rw - ext4 /dev/sdg3 rw", std::nullopt},
      {"49 22 8:100 / /media\\040x/y rw - ext4 /dev/sdg4 rw", std::nullopt},
      {"truncated line /media/anna/X", std::nullopt},
      {"", std::nullopt},
  };
  // Each line gets a table of its own, so a root found in one case cannot hide a failure in
  // another.
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.path() / "mountinfo", c.line + "\n");
    std::set<std::string> expected;
    if (c.root) expected.insert(*c.root);
    EXPECT_EQ(list_drive_roots(dir.path() / "mountinfo"), expected) << c.line;
  }
}

TEST(ListDriveRoots, ReadsAWholeTableAndKeepsEachRootOnce) {
  TempDir dir;
  // The two STICK lines differ only in their first field and have to collapse into one root. The
  // last line ends at the end of the file, and that must not disturb the roots gathered before it.
  write_file(dir.path() / "mountinfo",
             "22 1 8:1 / / rw - ext4 /dev/vda rw\n"
             "31 22 8:17 / /media/anna/STICK rw - vfat /dev/sdb1 rw\n"
             "32 22 8:17 / /media/anna/STICK rw - vfat /dev/sdb1 rw\n"
             "33 22 8:33 / /run/media/anna/CARD rw - vfat /dev/sdc1 rw\n"
             "34 22 0:45 / /proc rw - proc proc rw");  // no final line break
  EXPECT_EQ(list_drive_roots(dir.path() / "mountinfo"),
            (std::set<std::string>{"/media/anna/STICK", "/run/media/anna/CARD"}));
}

TEST(ListDriveRoots, AMissingTableHasNoRoots) {
  TempDir dir;
  // A table that cannot be opened gives an empty set, not an exception.
  EXPECT_TRUE(list_drive_roots(dir.path() / "absent").empty());
}

TEST(ListDriveRoots, TheSystemTableGivesOnlyRootsBelowTheMediaFolders) {
  // An empty result passes too, as on a machine with nothing mounted below these folders.
  for (const std::string& root : list_drive_roots()) {
    EXPECT_TRUE(root.starts_with("/media/") || root.starts_with("/run/media/") ||
                root.starts_with("/mnt/"))
        << root;
  }
}

TEST(ReadDriveFile, ReadsRegularFilesUpToTheBoundAndRefusesEverythingElse) {
  TempDir dir;
  const auto p = dir.path();
  write_file(p / "ten.c", "0123456789");
  write_file(p / "empty.c", "");
  // The target is a regular file that reads well under its own name, so the refusal further down
  // can only be due to the link.
  std::filesystem::create_symlink(p / "ten.c", p / "link.c");
  // Asserted because a pipe that was not created would also read as nullopt, and the check on it
  // would then pass for the wrong reason.
  ASSERT_EQ(mkfifo((p / "pipe.c").c_str(), 0600), 0);
  std::filesystem::create_directory(p / "dir.c");

  // The bound is inclusive: ten bytes pass with a bound of 10, while a bound of 9 gives nullopt
  // and not the first nine bytes.
  EXPECT_EQ(read_drive_file(p / "ten.c", 10), "0123456789");
  EXPECT_EQ(read_drive_file(p / "ten.c", 1000), "0123456789");
  EXPECT_EQ(read_drive_file(p / "ten.c", 9), std::nullopt);  // grew past the bound
  // A bound of zero still admits a file with no bytes.
  EXPECT_EQ(read_drive_file(p / "empty.c", 0), "");
  EXPECT_EQ(read_drive_file(p / "link.c", 100), std::nullopt);  // the link itself is refused
  EXPECT_EQ(read_drive_file(p / "pipe.c", 100), std::nullopt);  // and nothing waits on a writer
  EXPECT_EQ(read_drive_file(p / "dir.c", 100), std::nullopt);
  EXPECT_EQ(read_drive_file(p / "missing.c", 100), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::platform
