// Scratch crates: each made fresh and private, written only by name, never through a link, and
// gone when its work ends, or at the next sweep when its process was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"
#include "translate/scratch.h"
#include "translate/test_support.h"

namespace tarnwick::translate {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Gives each test a temporary folder and the path below it where crates are to be made. The
// fixture doesn't create `root` or its parent, so the first `create` has to.
class Scratch : public ::testing::Test {
 protected:
  // Throws instead of returning an error, because a helper that returns a value can't use ASSERT;
  // GoogleTest reports the exception as a failure of the running test.
  ScratchCrate make() {
    Result<ScratchCrate> crate = ScratchCrate::create(root);
    if (!crate) throw std::runtime_error(crate.error());
    return std::move(crate.value());
  }
  // Declared before `root`, whose initializer reads it; members are initialized in the order of
  // declaration.
  TempDir tmp;
  const fs::path root = tmp / "cache" / "tarnwick_check";
};

TEST_F(Scratch, EachCrateIsFreshPrivateAndGoneWithItsWork) {
  fs::path dir;
  {
    ScratchCrate first = make();
    ScratchCrate second = make();
    dir = first.dir();
    EXPECT_NE(first.dir(), second.dir());
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{"Cargo.lock", "Cargo.toml", "src", "target"}));
    EXPECT_EQ(read_file(dir / "Cargo.toml"), SCRATCH_CARGO_TOML);
    EXPECT_EQ(read_file(dir / "Cargo.lock"), SCRATCH_CARGO_LOCK);
    EXPECT_EQ(read_file(dir / "src" / "lib.rs"), "");
    EXPECT_TRUE(fs::is_empty(dir / "target"));
    EXPECT_TRUE(fs::is_directory(first.home()));
    EXPECT_FALSE(first.home().string().starts_with(dir.string()));  // cargo's home is outside
    EXPECT_EQ(testing::file_mode(dir.parent_path()), 0700u);
    // Locals are destroyed in reverse order, so `moved` removes the crate first and `first` is
    // destroyed after it.
    ScratchCrate moved = std::move(first);  // the moved-from one removes nothing
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(Scratch, WritesNeverFollowALink) {
  ScratchCrate crate = make();
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(crate.dir() / "src");
  fs::create_directory_symlink(elsewhere, crate.dir() / "src");
  // The link's target doesn't exist. A write that followed the link would create `manifest`, and
  // the check that `elsewhere` is empty would catch it.
  fs::create_symlink(elsewhere / "manifest", crate.dir() / "Cargo.toml.new");
  EXPECT_FALSE(crate.write("src/lib.rs", "draft").ok());
  EXPECT_FALSE(crate.write("Cargo.toml.new", "x").ok());
  EXPECT_FALSE(crate.write("../escape", "x").ok());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(crate.dir().parent_path() / "escape"));
  // Removing the crate removes the links, not what they point to.
  write_file(elsewhere / "kept", "user's");
  { ScratchCrate gone = std::move(crate); }
  EXPECT_EQ(read_file(elsewhere / "kept"), "user's");
}

TEST_F(Scratch, AStrangerIsWhateverTheCrateWasNotGiven) {
  ScratchCrate crate = make();
  ASSERT_TRUE(crate.write("behaviour/original.c", "int f(void);").ok());
  write_file(crate.dir() / "target" / "debug" / "anything", "cargo's own");
  EXPECT_EQ(crate.stranger(), std::nullopt);
  // A folder is reported by its own name and not by the file inside: planting `.cargo/config.toml`
  // yields `.cargo`. Each entry is removed before the next is planted, so the answer can't be one
  // left from an earlier round.
  const struct {
    const char* path;
    std::function<void(const fs::path&)> plant;
  } planted[] = {
      {"build.rs", [](const fs::path& p) { write_file(p, "fn main() {}"); }},
      {".cargo", [](const fs::path& p) { write_file(p / "config.toml", "[build]\n"); }},
      {"behaviour/x.h", [](const fs::path& p) { write_file(p, "#define X 1"); }},
      {"src/link", [](const fs::path& p) { fs::create_symlink("/etc/hostname", p); }},
  };
  for (const auto& p : planted) {
    p.plant(crate.dir() / p.path);
    EXPECT_EQ(crate.stranger(), std::optional<std::string>(p.path)) << p.path;
    fs::remove_all(crate.dir() / p.path);
  }
}

TEST_F(Scratch, ASweepRemovesWhatAKilledRunLeftAndNothingAlive) {
  ScratchCrate alive = make();
  // A run killed while its crate existed, and an earlier version's single crate.
  const pid_t child = ::fork();
  if (child == 0) {
    // SIGKILL ends the child at once with no destructor run, so its crate stays on disk as a
    // killed run would leave it.
    Result<ScratchCrate> c = ScratchCrate::create(root);
    if (c) c.value().write("src/lib.rs", "killed mid-work").ok();
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  write_file(root / "Cargo.toml", "old");
  write_file(root / "target" / "debug" / "big", "old");
  const fs::path elsewhere = tmp / "elsewhere";
  write_file(elsewhere / "kept", "user's");
  fs::create_directory_symlink(elsewhere, root / "link");
  // The five entries are the live crate's folder, the killed child's, `Cargo.toml`, `target` and
  // `link`. The count proves that the child did create its crate before it died, without which the
  // sweep would have less to show.
  ASSERT_EQ(names_in(root).size(), 5u);

  remove_leftover_crates(root);
  // `dir()` is the package folder, one level below the crate's entry in `root`, hence the parent's
  // name.
  EXPECT_EQ(names_in(root), std::vector<std::string>{alive.dir().parent_path().filename()});
  EXPECT_EQ(read_file(alive.dir() / "Cargo.toml"), SCRATCH_CARGO_TOML);
  EXPECT_EQ(read_file(elsewhere / "kept"), "user's");
}

}  // namespace
}  // namespace tarnwick::translate
