// Files beneath a folder, on real folders: a link at any step, "..", a FIFO, a socket, a device
// and a file over the limit are refused by every call, naming the entry, without blocking and
// without touching anything outside; a replace stays atomic and a whole create is won once.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "platform/files.h"
#include "support/files.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Everything below `dir`: each entry's path, with what it is and a file's content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    if (e.is_symlink())
      seen[rel] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      seen[rel] = "file " + testing::read_file(e.path());
    else
      seen[rel] = e.is_directory() ? "folder" : "other";
  }
  return seen;
}

std::string refusal(const fs::path& root, const std::string& entry, const std::string& kind) {
  return (root / entry).string() + " is " + kind +
         "; Tarnwick reads and writes only plain files and folders in " + root.string() + ".";
}

// Each call on `relative` beneath `root`, as the line it failed with ("" when it did not).
struct Call {
  const char* name;
  std::function<std::string(const fs::path& root, const fs::path& relative)> run;
  bool final_link_is_fine;  // a link as the entry itself is handled, not refused
};

std::string line_of(const Status& s) {
  return s ? "" : s.error();
}

const Call CALLS[] = {
    {"read",
     [](const fs::path& root, const fs::path& rel) {
       const BeneathRead r = read_beneath(root, rel, 1 << 20);
       return r.kind == BeneathRead::Kind::read ? "" : r.error;
     },
     false},
    {"replace",
     [](const fs::path& root, const fs::path& rel) {
       return line_of(replace_beneath(root, rel, "new"));
     },
     false},
    {"write",
     [](const fs::path& root, const fs::path& rel) {
       return line_of(write_file_beneath(root, rel, "new"));
     },
     false},
    {"create whole",  // a name taken by a link is taken: false, nothing written
     [](const fs::path& root, const fs::path& rel) {
       const Result<bool> r = create_whole_beneath(root, rel, "new");
       return r ? (r.value() ? "created" : "") : r.error();
     },
     true},
    {"list",
     [](const fs::path& root, const fs::path& rel) {
       const Result<std::vector<std::string>> r = list_beneath(root, rel.parent_path());
       return r ? "" : r.error();
     },
     false},
    {"look",
     [](const fs::path& root, const fs::path& rel) {
       const Result<bool> r = file_beneath(root, rel);
       return r ? "" : r.error();
     },
     false},
    {"check",
     [](const fs::path& root, const fs::path& rel) {
       return line_of(check_beneath(root, *rel.begin()));
     },
     false},
    {"remove",  // the link itself goes
     [](const fs::path& root, const fs::path& rel) { return line_of(remove_beneath(root, rel)); },
     true},
};

TEST(FilesBeneath, ALinkAtAnyStepIsRefusedByEveryCallAndNothingOutsideChanges) {
  for (const char* step : {"a", "a/b", "a/b/c.txt"}) {
    for (const Call& call : CALLS) {
      SCOPED_TRACE(std::string(step) + ", " + call.name);
      TempDir tmp;
      const fs::path root = tmp / "root", outside = tmp / "outside";
      testing::write_file(root / "a/b/c.txt", "old");
      // The link points at a copy of what it replaces, so that following it would work.
      fs::create_directories((outside / step).parent_path());
      fs::copy(root / step, outside / step, fs::copy_options::recursive);
      fs::remove_all(root / step);
      fs::create_symlink(outside / step, root / step);
      const auto before = snapshot(outside);

      const std::string line = call.run(root, "a/b/c.txt");
      if (call.final_link_is_fine && std::string(step) == "a/b/c.txt")
        EXPECT_EQ(line, "");
      else
        EXPECT_EQ(line, refusal(root, step, "a symbolic link"));
      EXPECT_EQ(snapshot(outside), before);
    }
  }
}

TEST(FilesBeneath, APathThatClimbsOutOrIsAbsoluteIsRefused) {
  for (const char* rel : {"../x.txt", "a/../../x.txt", "a/..", "/x.txt"}) {
    for (const Call& call : CALLS) {
      SCOPED_TRACE(std::string(rel) + ", " + call.name);
      TempDir tmp;
      const fs::path root = tmp / "root";
      fs::create_directories(root / "a");
      testing::write_file(tmp / "x.txt", "outside");
      const auto before = snapshot(tmp.path());
      const std::string line = call.run(root, rel);
      // A listing or a check is handed the folder of `rel`, or its first step.
      if (std::string(call.name) != "list" && std::string(call.name) != "check") {
        EXPECT_NE(line, "");
      }
      EXPECT_EQ(line.find("Tarnwick reads"), std::string::npos) << line;  // a failure, no refusal
      EXPECT_EQ(snapshot(tmp.path()), before);
    }
  }
}

// A bound Unix socket at `path`.
void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// A FIFO, a socket, a device and a link to /dev/zero, where a file is read, replaced, listed or
// checked: refused at once, naming it, and left as it was. A read that waited on the FIFO would
// be let go by a writer after the deadline, and fail.
TEST(FilesBeneath, AFifoSocketDeviceOrLinkToDevZeroIsRefusedWithoutWaiting) {
  TempDir tmp;
  const fs::path root = tmp / "r";  // short: a socket's path has a limit
  struct Entry {
    const char* name;
    const char* kind;
    std::function<void(const fs::path&)> make;
  };
  const Entry entries[] = {
      {"fifo", "a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"zero", "a symbolic link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"sock", "a socket", make_socket},
      {"dev", "a device",
       [](const fs::path& p) {
         // Root may make device nodes; elsewhere /dev/zero's own link stands in.
         if (::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0)
           fs::create_symlink("/dev/zero", p);
       }},
  };
  for (const Entry& e : entries) {
    for (const Call& call : CALLS) {
      if (call.final_link_is_fine) continue;
      SCOPED_TRACE(std::string(e.name) + ", " + call.name);
      fs::remove_all(root);
      fs::create_directories(root / "d");
      e.make(root / "d" / e.name);
      const fs::path rel = fs::path("d") / e.name;
      const struct stat before = [&] {
        struct stat st {};
        ::lstat((root / rel).c_str(), &st);
        return st;
      }();
      auto done = std::async(std::launch::async, [&] { return call.run(root, rel); });
      if (done.wait_for(5s) != std::future_status::ready && std::string(e.name) == "fifo") {
        ADD_FAILURE() << "waited on the FIFO";
        std::thread([p = root / rel] { testing::write_file(p, "x"); }).detach();
      }
      const std::string line = done.get();
      if (S_ISCHR(before.st_mode))
        EXPECT_EQ(line, refusal(root, rel, "a device"));
      else if (std::string(e.name) == "dev")
        EXPECT_EQ(line, refusal(root, rel, "a symbolic link"));
      else
        EXPECT_EQ(line, refusal(root, rel, e.kind));
      struct stat after {};
      ASSERT_EQ(::lstat((root / rel).c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

TEST(FilesBeneath, AFileOverTheLimitIsRefusedAndOneAtItIsRead) {
  TempDir tmp;
  testing::write_file(tmp / "f.json", std::string(1000, 'x'));
  EXPECT_EQ(read_beneath(tmp.path(), "f.json", 1000).content, std::string(1000, 'x'));
  const BeneathRead over = read_beneath(tmp.path(), "f.json", 999);
  EXPECT_EQ(over.kind, BeneathRead::Kind::refused);
  EXPECT_EQ(over.error, (tmp / "f.json").string() + " is larger than 999 bytes, more than " +
                            "Tarnwick reads of a file in " + tmp.path().string() + ".");
  testing::write_file(tmp / "big.json", std::string(2u << 20, 'x'));
  EXPECT_NE(read_beneath(tmp.path(), "big.json", 1u << 20).error.find(" is larger than 1 MiB, "),
            std::string::npos);
  // Nothing there is no failure; a folder where a file is read is one.
  EXPECT_EQ(read_beneath(tmp.path(), "none/f.json", 10).kind, BeneathRead::Kind::missing);
  EXPECT_EQ(read_beneath(tmp / "none", "f.json", 10).kind, BeneathRead::Kind::missing);
  fs::create_directories(tmp / "folder");
  EXPECT_EQ(read_beneath(tmp.path(), "folder", 10).kind, BeneathRead::Kind::failed);
}

// Readers never see a half-written file while it is replaced over and over, the folders it
// needs are made owner-only, and no temporary file is left.
TEST(FilesBeneath, AReplaceIsAtomicAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path root = tmp / "out";
  const std::string big(200000, 'a'), small = "b";
  ASSERT_TRUE(replace_beneath(root, "s/t/f.json", small).ok());
  EXPECT_EQ(fs::status(root / "s" / "t").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(root / "s/t/f.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i)
      EXPECT_TRUE(replace_beneath(root, "s/t/f.json", i % 2 ? big : small).ok());
    writing = false;
  });
  int reads = 0;
  while (writing) {
    const BeneathRead r = read_beneath(root, "s/t/f.json", 1 << 20);
    ASSERT_EQ(r.kind, BeneathRead::Kind::read) << r.error;
    ASSERT_TRUE(r.content == big || r.content == small) << r.content.size();
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(testing::names_in(root / "s/t"), std::vector<std::string>{"f.json"});
  EXPECT_EQ(list_beneath(root, "s/t").value(), std::vector<std::string>{"f.json"});
  // A folder where the file should be: refused by the system, the folder left as it was.
  fs::create_directories(root / "s/t/g.json/inner");
  EXPECT_FALSE(replace_beneath(root, "s/t/g.json", small).ok());
  EXPECT_TRUE(fs::is_directory(root / "s/t/g.json/inner"));
  EXPECT_EQ(testing::names_in(root / "s/t"), (std::vector<std::string>{"f.json", "g.json"}));
}

TEST(FilesBeneath, OfManyCreatorsOfAWholeFileOneWins) {
  TempDir tmp;
  std::atomic<int> won{0}, failed{0};
  std::vector<std::thread> creators;
  for (int t = 0; t < 8; ++t)
    creators.emplace_back([&, t] {
      const Result<bool> r =
          create_whole_beneath(tmp.path(), "c/x.claim", std::to_string(t), false);
      if (!r)
        ++failed;
      else if (r.value())
        ++won;
    });
  for (std::thread& t : creators) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(testing::names_in(tmp / "c"), std::vector<std::string>{"x.claim"});
}

// A listing names regular files only and says which entry is anything else; a check walks a
// whole tree; a removal takes links away without following them.
TEST(FilesBeneath, ListCheckAndRemoveNeverFollowALink) {
  TempDir tmp;
  const fs::path root = tmp / "out", outside = tmp / "outside";
  testing::write_file(outside / "keep.txt", "keep");
  testing::write_file(root / "units/b.json", "b");
  testing::write_file(root / "units/a.json", "a");
  EXPECT_EQ(list_beneath(root, "units").value(), (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(list_beneath(root, "none").value(), std::vector<std::string>{});
  fs::create_directories(root / "units/sub");
  EXPECT_EQ(list_beneath(root, "units").error(),
            (root / "units/sub").string() + " is a folder where Tarnwick keeps a file.");
  fs::remove(root / "units/sub");

  testing::write_file(root / "tree/deep/er/file.rs", "x");
  EXPECT_TRUE(check_beneath(root, "tree").ok());
  EXPECT_TRUE(check_beneath(root, "nothing").ok());
  fs::create_symlink(outside, root / "tree/deep/er/away");
  EXPECT_EQ(check_beneath(root, "tree").error(),
            refusal(root, "tree/deep/er/away", "a symbolic link"));

  const auto before = snapshot(outside);
  fs::create_symlink(outside, root / "link");
  ASSERT_TRUE(remove_beneath(root, "tree").ok());
  ASSERT_TRUE(remove_beneath(root, "link").ok());
  ASSERT_TRUE(remove_beneath(root, "gone").ok());
  EXPECT_EQ(testing::names_in(root), std::vector<std::string>{"units"});
  EXPECT_EQ(snapshot(outside), before);
}

}  // namespace
}  // namespace tarnwick::platform
