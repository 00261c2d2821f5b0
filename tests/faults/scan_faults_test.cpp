// A drive that goes away while its root folder is being scanned: files deleted under the
// scanner, the root folder removed, the file system unmounted. The scan ends with the files
// it had collected (at least the one it was reading), each exactly as it was on the drive.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "translate/test_support.h"
#include "usb/scanner.h"

namespace tarnwick::faults {
namespace {

using namespace tarnwick::testing;

constexpr int FILES = 60;  // more than one event takes

// Accepted files of a few hundred kilobytes each, every one with its own content.
std::map<std::string, std::string> fill_drive(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < FILES; ++i) {
    const std::string name = "src" + std::to_string(i) + ".c";
    std::string content = "// " + name + "\n" + std::string(300 * 1024, 'a' + i % 26) + "\n";
    write_file(root / name, content);
    files.emplace(name, std::move(content));
  }
  return files;
}

// What any scan of the drive may answer, however much of it was gone.
void expect_collected_from(const std::vector<usb::UsbFile>& got,
                           const std::map<std::string, std::string>& on_drive,
                           const std::string& root) {
  EXPECT_LE(got.size(), usb::USB_MAX_FILES);
  std::set<std::string> seen;
  for (const usb::UsbFile& f : got) {
    ASSERT_TRUE(on_drive.contains(f.name)) << f.name;
    EXPECT_TRUE(seen.insert(f.name).second) << "collected twice: " << f.name;
    EXPECT_EQ(f.path, root + "/" + f.name);
    EXPECT_TRUE(f.content == on_drive.at(f.name)) << "content of " << f.name << " changed";
  }
}

// Runs the scan and, as soon as it opens its first file on the drive, lets `remove` take the
// drive away on another thread. Every wait is bounded.
std::vector<usb::UsbFile> scan_while(const fs::path& root, const std::function<void()>& remove) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || ::inotify_add_watch(watch, root.c_str(), IN_OPEN) < 0) std::abort();
  std::thread remover([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool opened = false;
    while (!opened && std::chrono::steady_clock::now() < deadline) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      alignas(inotify_event) char buf[4096];
      const ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        // The folder's own opening (the listing) has no name; a file's has.
        if (e->len > 0 && std::string_view(e->name).ends_with(".c")) opened = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    remove();
  });
  std::vector<usb::UsbFile> got = usb::collect_usb_files(root.string());
  remover.join();
  ::close(watch);
  return got;
}

TEST(DriveRemovedDuringScan, FilesDeletedWhileListed) {
  for (int round = 0; round < 5; ++round) {
    TempDir tmp;
    const std::string root = tmp.path().string();
    const auto on_drive = fill_drive(tmp.path());
    const auto got = scan_while(tmp.path(), [&] {
      for (const auto& [name, content] : on_drive) fs::remove(tmp / name);
    });
    expect_collected_from(got, on_drive, root);
    // The file being read when the others went is still read whole.
    EXPECT_GE(got.size(), 1u);
  }
}

TEST(DriveRemovedDuringScan, RootFolderRemoved) {
  for (int round = 0; round < 5; ++round) {
    TempDir tmp;
    const fs::path drive = tmp / "drive";
    const auto on_drive = fill_drive(drive);
    const auto got = scan_while(drive, [&] { fs::remove_all(drive); });
    expect_collected_from(got, on_drive, drive.string());
    EXPECT_GE(got.size(), 1u);
    EXPECT_TRUE(usb::collect_usb_files(drive.string()).empty());
  }
}

TEST(DriveRemovedDuringScan, FileSystemUnmounted) {
  TempDir tmp;
  const fs::path drive = tmp / "drive";
  fs::create_directory(drive);
  if (::mount("tarnwick-test", drive.c_str(), "tmpfs", 0, "size=64m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const auto on_drive = fill_drive(drive);
  bool unmounted = false;
  const auto got =
      scan_while(drive, [&] { unmounted = ::umount2(drive.c_str(), MNT_DETACH) == 0; });
  if (!unmounted) ::umount2(drive.c_str(), MNT_DETACH);
  EXPECT_TRUE(unmounted) << std::strerror(errno);
  expect_collected_from(got, on_drive, drive.string());
  EXPECT_GE(got.size(), 1u);
  EXPECT_TRUE(usb::collect_usb_files(drive.string()).empty());
}

}  // namespace
}  // namespace tarnwick::faults
