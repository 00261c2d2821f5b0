#include "cli/options.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

TEST(TranslateArgs, ReadsValuesBothWaysAndEndsOptionsAtDoubleDash) {
  const Result<TranslateArgs> a = read_translate_args({"--hosted", "--model=big", "--", "-odd.c"});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a.value().file, "-odd.c");
  EXPECT_EQ(a.value().mode, "hosted");
  EXPECT_EQ(a.value().model, "big");
  const Result<TranslateArgs> b = read_translate_args({"x.c", "--model", "small"});
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b.value().mode, "local");
  EXPECT_EQ(b.value().model, "small");
}

TEST(ProjectArgs, ReadsEveryOption) {
  const Result<ProjectArgs> a = read_project_args(
      {"src", "--out=build/rust", "--jobs", "4", "--local", "--model", "m", "--force"});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a.value().source, "src");
  EXPECT_EQ(a.value().out, "build/rust");
  EXPECT_EQ(a.value().jobs, 4);
  EXPECT_EQ(a.value().mode, "local");
  EXPECT_EQ(a.value().model, "m");
  EXPECT_TRUE(a.value().force);
  const Result<ProjectArgs> b = read_project_args({"src", "--out", "o"});
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b.value().jobs, 0);
  EXPECT_FALSE(b.value().force);
}

TEST(Args, RefuseWhatIsWrongWithOneLineNamingIt) {
  const struct {
    bool project;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {false, {}, "no FILE given"},
      {false, {"a.c", "b.c"}, "\"b.c\" is one too many"},
      {false, {"a.c", "--fast"}, "unknown option \"--fast\""},
      {false, {"a.c", "--model"}, "--model needs a value"},
      {false, {"a.c", "--model="}, "--model needs a value"},
      {false, {"a.c", "--local", "--hosted"}, "choose one of --local and --hosted"},
      {false, {"a.c", "--local=yes"}, "--local takes no value"},
      {true, {"src"}, "--out DIR is needed"},
      {true, {"--out", "o"}, "no SRC given"},
      {true, {"src", "--out", "o", "--jobs", "0"}, "--jobs takes a whole number from 1 to 256, not \"0\""},
      {true, {"src", "--out", "o", "--jobs", "four"}, "not \"four\""},
      {true, {"src", "--out", "o", "--jobs=4x"}, "not \"4x\""},
      {true, {"src", "--out", "o", "--jobs", "257"}, "not \"257\""},
      {true, {"src", "--out", "o", "--jobs", "-3"}, "not \"-3\""},
      {true, {"src", "--out"}, "--out needs a value"},
  };
  for (const auto& c : cases) {
    const std::string error = c.project ? read_project_args(c.args).error()
                                        : read_translate_args(c.args).error();
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(Args, HelpWinsOverAnythingWrongButNotAfterDoubleDash) {
  EXPECT_TRUE(read_translate_args({"--fast", "--help"}).value().help);
  EXPECT_TRUE(read_project_args({"-h", "--jobs", "x"}).value().help);
  const Result<TranslateArgs> file = read_translate_args({"--", "--help"});
  ASSERT_TRUE(file);
  EXPECT_EQ(file.value().file, "--help");
}

}  // namespace
}  // namespace tarnwick::cli
