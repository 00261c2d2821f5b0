#include "files/source_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/files.h"

namespace tarnwick::files {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_file;

TEST(LanguageFor, FollowsTheExtensionInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"main.c", "C/C++"},
      {"util.h", "C/C++"},
      {"lib.cc", "C/C++"},
      {"app.cpp", "C/C++"},
      {"old.cxx", "C/C++"},
      {"api.hpp", "C/C++"},
      {"MAIN.C", "C/C++"},
      {"Util.CpP", "C/C++"},
      {"pay.cob", "COBOL"},
      {"PAYROLL.CBL", "COBOL"},
      {"rec.cpy", "COBOL"},
      {"main.go", "Go"},
      {"TOOL.GO", "Go"},
      {"run.py", "Python"},
      {".x.py", "Python"},
      {"a.b.c", "C/C++"},
      // Nothing else names a language.
      {"notes.txt", ""},
      {"x.c++", ""},
      {"x.pyw", ""},
      {"x.cobol", ""},
      {"x.c.txt", ""},
      {".c", ""},
      {"c", ""},
      {"Makefile", ""},
      {"trailing.", ""},
      {"x.c ", ""},
      {"x.\xEF\xBD\x83", ""},  // fullwidth c: only ASCII letters fold
  };
  for (const auto& [name, language] : cases) EXPECT_EQ(language_for(name), language) << name;
}

// Each case plants one entry in a fresh folder and opens it.
TEST(OpenSourceFile, ReadsUnderTheDrivesRulesOrSaysWhyNot) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;  // makes the entry at the path
    std::string content;                         // expected content, when it opens
    std::string language;
    std::string error;  // expected failure, when it does not
  };
  const auto file = [](std::string bytes) {
    return [bytes](const fs::path& p) { write_file(p, bytes); };
  };
  const std::string limit(MAX_SOURCE_BYTES, 'x');
  const std::string cobol =
      "\xEF\xBB\xBF       IDENTIFICATION DIVISION.\r\n       PROGRAM-ID. PAY.\r\n";
  const Case cases[] = {
      {"main.c", file("int main(void) { return 0; }\n"), "int main(void) { return 0; }\n", "C/C++",
       ""},
      {"PAY.CBL", file(cobol), cobol, "COBOL", ""},
      {"main.go", file("package main\n"), "package main\n", "Go", ""},
      {"tool.py", file("print('hi')\n"), "print('hi')\n", "Python", ""},
      {"notes.txt", file("int x;\n"), "int x;\n", "", ""},
      {"exact.c", file(limit), limit, "C/C++", ""},
      {"big.c", file(limit + "x"), "", "", "Couldn't open big.c: it is larger than 2 MiB"},
      {"latin.c", file("char* s = \"caf\xE9\";\n"), "", "",
       "Couldn't open latin.c: it is not UTF-8 text"},
      {"empty.c", file(""), "", "", "Couldn't open empty.c: it is empty"},
      {"blank.py", file(" \n\t\r\n"), "", "", "Couldn't open blank.py: it is empty"},
      {"pipe.c", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "", "",
       "Couldn't open pipe.c: it is not a regular file"},
      {"folder.c", [](const fs::path& p) { fs::create_directory(p); }, "", "",
       "Couldn't open folder.c: it is not a regular file"},
      {"missing.go", [](const fs::path&) {}, "", "",
       "Couldn't open missing.go: No such file or directory"},
      // A link is followed: the user picked it.
      {"link.cpp",
       [](const fs::path& p) {
         write_file(p.parent_path() / "real.txt", "int real;\n");
         fs::create_symlink("real.txt", p);
       },
       "int real;\n", "C/C++", ""},
      {"dangling.c", [](const fs::path& p) { fs::create_symlink("nowhere.c", p); }, "", "",
       "Couldn't open dangling.c: No such file or directory"},
      {"to-pipe.c",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.parent_path() / "fifo").c_str(), 0600), 0);
         fs::create_symlink("fifo", p);
       },
       "", "", "Couldn't open to-pipe.c: it is not a regular file"},
      {"device.c", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "", "",
       "Couldn't open device.c: it is not a regular file"},
      {"caf\xE9.c", file("int cafe;\n"), "int cafe;\n", "C/C++", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / c.name;
    c.plant(path);
    const Result<SourceFile> r = open_source_file(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().content, c.content);
    EXPECT_EQ(r.value().language, c.language);
    EXPECT_EQ(r.value().path, to_utf8_lossy(path.native()));
    EXPECT_EQ(r.value().name, to_utf8_lossy(c.name));
  }
}

TEST(OpenSourceFile, AFileTheUserCannotReadIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  write_file(dir / "secret.c", "int s;\n");
  fs::permissions(dir / "secret.c", fs::perms::none);
  const Result<SourceFile> r = open_source_file(dir / "secret.c");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't open secret.c: Permission denied");
}

}  // namespace
}  // namespace tarnwick::files
