#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"
#include "update/update.h"

namespace tarnwick::update {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::wait_for;
using testing::write_file;

// A stand-in `xdg-open` on a private search path. It records its pid and arguments, then
// stays alive until the test releases it (or half a minute passes) and marks that it ended.
class OpenPage : public testing::EnvFixture {
 protected:
  void SetUp() override {
    EnvFixture::SetUp();
    bin_ = dir_.path() / "bin";
    std::filesystem::create_directory(bin_);
    const std::string d = dir_.path().string();
    write_launcher(
        "#!/bin/sh\n"
        "{ echo $$; echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
            d +
            "/record.tmp'\n"
            "mv '" +
            d + "/record.tmp' '" + d +
            "/record'\n"
            "i=0\n"
            "while [ ! -e '" +
            d +
            "/release' ] && [ $i -lt 300 ]; do sleep 0.1; "
            "i=$((i+1)); done\n"
            "touch '" +
            d + "/ended'\n",
        0755);
    setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    write_file(dir_.path() / "release", "");
    for (const auto& child : testing::children_of_self())
      wait_for([&] { return !std::filesystem::exists("/proc/" + std::to_string(child.pid)); });
    EnvFixture::TearDown();
  }

  void write_launcher(const std::string& text, mode_t mode) {
    const auto path = bin_ / "xdg-open";
    std::filesystem::remove_all(path);
    write_file(path, text);
    chmod(path.c_str(), mode);
  }
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }

  TempDir dir_;
  std::filesystem::path bin_;
};

TEST_F(OpenPage, RefusedPagesStartNothing) {
  const std::string root = UPDATE_SITE_ROOT;
  const std::string refused[] = {
      "",
      "https://example.org/tarnwick",
      "https://updates.tarnwick.org",
      "https://updates.tarnwick.org.example/x",
      "HTTPS://updates.tarnwick.org/x",
      "http://updates.tarnwick.org/x",
      " https://updates.tarnwick.org/x",
      root + "a b",
      root + "a\tb",
      root + "a\nb",
      root + "a\rb",
      root + std::string("a\0b", 3),
      root +
          "a\x7f"
          "b",
      root +
          "a\xC2\x85"
          "b",  // NEL, a C1 control
      root +
          "a\xC2\xA0"
          "b",  // no-break space
      root +
          "a\xE2\x80\xA8"
          "b",  // line separator
      root +
          "a\xE3\x80\x80"
          "b",  // ideographic space
      root +
          "a\xFF"
          "b",
  };
  for (const std::string& page : refused) {
    SCOPED_TRACE(page);
    EXPECT_FALSE(open_update_page(page));
  }
  EXPECT_TRUE(testing::children_of_self().empty());
  EXPECT_FALSE(std::filesystem::exists(file("record")));
}

TEST_F(OpenPage, AcceptedPageStartsTheLauncherWithoutWaitingAndLeavesNoZombie) {
  // Text a shell would act on must reach the launcher as one unchanged argument.
  const std::string page =
      std::string(UPDATE_SITE_ROOT) + "d/0.1.2?a=1&b='$(touch${IFS}x)';`id`|\"q\"#\xC3\xA9";
  ASSERT_TRUE(open_update_page(page));
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(file("record")); }));
  // The launcher is still waiting to be released, so the call did not wait for it.
  EXPECT_FALSE(std::filesystem::exists(file("ended")));

  std::istringstream record(read_file(file("record")));
  pid_t pid = 0;
  int argc = 0;
  std::string arg;
  record >> pid >> argc;
  record.ignore(1);
  std::getline(record, arg);
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(arg, page);
  const auto launcher = testing::proc_entry(pid);
  ASSERT_TRUE(launcher.has_value());
  EXPECT_EQ(launcher->parent, getpid());

  write_file(file("release"), "");
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(file("ended")); }));
  // Once it ends it must be reaped, not left behind as a zombie.
  EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
  EXPECT_TRUE(wait_for([] {
    for (const auto& child : testing::children_of_self())
      if (child.state == 'Z') return false;
    return true;
  }));
}

TEST_F(OpenPage, LauncherThatCannotStartGivesFalse) {
  const std::string page = std::string(UPDATE_SITE_ROOT) + "download/0.1.2";
  const struct {
    std::string name;
    std::function<void()> arrange;
  } cases[] = {
      {"not on the search path", [&] { std::filesystem::remove(bin_ / "xdg-open"); }},
      {"not executable",
       [&] { write_launcher("#!/bin/sh\ntouch '" + file("ran").string() + "'\n", 0644); }},
      {"missing interpreter", [&] { write_launcher("#!/nonexistent/sh\n", 0755); }},
      {"a folder",
       [&] {
         std::filesystem::remove(bin_ / "xdg-open");
         std::filesystem::create_directory(bin_ / "xdg-open");
       }},
  };
  // Only the stand-in's folder is searched, so no real launcher is found instead.
  setenv("PATH", bin_.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_FALSE(open_update_page(page));
    EXPECT_TRUE(testing::children_of_self().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(file("ran")));
}

}  // namespace
}  // namespace tarnwick::update
