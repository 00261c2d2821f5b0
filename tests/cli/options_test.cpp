/*
 * Pins down how command line words become argument structs, and what message comes back when they
 * cannot. The parsing tests hand a reader the words that follow the command name, then look at
 * value() or error() of the Result it returns. Refusals sit in tables pairing arguments with a
 * fragment of the message, so another refusal is one more row. The help test compares literal
 * text, spacing included, so a change to an option's name, order or wording can need edits there
 * as well as in the parsing tests.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

TEST(TranslateArgs, ReadsValuesBothWaysAndEndsOptionsAtDoubleDash) {
  const Result<TranslateArgs> a = read_translate_args({"--hosted", "--model=big", "--", "-odd.c"});
  // ASSERT rather than EXPECT: the lines below read value(), which is there only on success, so
  // the test has to stop here. The message after << is evaluated only when the check fails.
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a.value().file, "-odd.c");
  EXPECT_EQ(a.value().mode, "hosted");
  EXPECT_EQ(a.value().model, "big");
  // The file may come before the options, and with neither --local nor --hosted the mode is
  // "local".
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
  // 0 stands for "no --jobs given". It cannot be confused with a typed number, since the accepted
  // range starts at 1 and a typed 0 is refused.
  EXPECT_EQ(b.value().jobs, 0);
  EXPECT_FALSE(b.value().force);
}

TEST(Args, RefuseWhatIsWrongWithOneLineNamingIt) {
  const struct {
    bool project;
    std::vector<std::string> args;
    // A fragment to be found anywhere in the message. The first --jobs row spells out the whole
    // range; the later ones check only that the offending word is quoted back. "--model=" counts
    // as having no value, just like --model at the end, and "-3" is taken as the value of --jobs,
    // not as an option.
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
    // error() is read without checking for failure first, so a row belongs here only if its reader
    // refuses it.
    const std::string error = c.project ? read_project_args(c.args).error()
                                        : read_translate_args(c.args).error();
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(Args, HelpWinsOverAnythingWrongButNotAfterDoubleDash) {
  // The unknown --fast comes first and no file is given, yet the result is a success with help
  // set: an earlier mistake must not hide a later --help.
  EXPECT_TRUE(read_translate_args({"--fast", "--help"}).value().help);
  EXPECT_TRUE(read_project_args({"-h", "--jobs", "x"}).value().help);
  const Result<TranslateArgs> file = read_translate_args({"--", "--help"});
  ASSERT_TRUE(file);
  EXPECT_EQ(file.value().file, "--help");
}

// The commands of a run shared by workers: what each reads, and one line for what is wrong.
TEST(ShardedRunArgs, ReadTheirOptionsAndRefuseWhatIsWrong) {
  // The shard index counts from 0: 3/8 gives shard 3 of 8, and the last one would be 7/8. 8/8
  // would be refused, as 2/2 is in the table below.
  const Result<WorkArgs> work = read_work_args({"out", "--shard=3/8", "--lease", "30"});
  ASSERT_TRUE(work) << work.error();
  EXPECT_EQ(work.value().dir, "out");
  EXPECT_EQ(work.value().shard, 3);
  EXPECT_EQ(work.value().shards, 8);
  EXPECT_EQ(work.value().lease, 30);
  EXPECT_EQ(read_work_args({"out", "--shard", "0/1"}).value().lease, 120);
  const Result<SlurmArgs> slurm = read_slurm_args(
      {"out", "--tasks", "64", "--partition", "batch", "--time=2:00:00", "--dry-run"});
  ASSERT_TRUE(slurm) << slurm.error();
  EXPECT_EQ(slurm.value().tasks, 64);
  EXPECT_EQ(slurm.value().partition, "batch");
  EXPECT_EQ(slurm.value().time, "2:00:00");
  // Left empty when not given, unlike the work command's lease, which is filled in with 120. A
  // caller can thus tell an absent --lease from a typed one.
  EXPECT_FALSE(slurm.value().lease.has_value());
  EXPECT_TRUE(slurm.value().dry_run);
  EXPECT_EQ(read_folder_args({"out"}).value().dir, "out");
  // --hosted: the consent a hosted plan needs from its workers, its merge and its submission.
  EXPECT_FALSE(work.value().hosted);
  EXPECT_FALSE(slurm.value().hosted);
  EXPECT_TRUE(read_work_args({"out", "--shard", "0/1", "--hosted"}).value().hosted);
  EXPECT_TRUE(read_slurm_args({"out", "--tasks", "2", "--hosted"}).value().hosted);
  EXPECT_TRUE(read_merge_args({"--hosted", "out"}).value().hosted);
  EXPECT_FALSE(read_merge_args({"out"}).value().hosted);
  // Planning fills the same ProjectArgs as a project run, so the choice shows up as the mode
  // string and not as a hosted flag.
  const Result<ProjectArgs> plan = read_plan_args({"src", "--out", "o", "--hosted"});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan.value().mode, "hosted");

  const struct {
    const char* command;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"work", {"--shard", "0/2"}, "no DIR given"},
      {"work", {"out"}, "--shard I/N is needed"},
      {"work", {"out", "--shard", "2/2"}, "--shard takes I/N with 0 <= I < N, as 0/4, not \"2/2\""},
      {"work", {"out", "--shard", "1"}, "not \"1\""},
      {"work", {"out", "--shard", "a/4"}, "not \"a/4\""},
      {"work", {"out", "--shard", "0/0"}, "not \"0/0\""},
      {"work", {"out", "--shard", "-1/4"}, "not \"-1/4\""},
      {"work", {"out", "--shard", "0/4", "--lease", "1"}, "--lease takes a whole number from 3"},
      {"slurm", {"out"}, "--tasks N is needed"},
      {"slurm", {"out", "--tasks", "0"}, "--tasks takes a whole number from 1"},
      {"slurm", {"out", "other", "--tasks", "2"}, "\"other\" is one too many"},
      {"slurm", {"out", "--tasks", "2", "--dry-run=yes"}, "--dry-run takes no value"},
      {"merge", {}, "no DIR given"},
      {"merge", {"out", "--jobs", "2"}, "unknown option \"--jobs\""},
      {"merge", {"out", "--local"}, "unknown option \"--local\""},
      {"work", {"out", "--shard", "0/1", "--hosted=yes"}, "--hosted takes no value"},
      {"status", {"out", "--hosted"}, "unknown option \"--hosted\""},
      {"plan", {"src", "--out", "o", "--jobs", "4"}, "unknown option \"--jobs\""},
  };
  for (const auto& c : cases) {
    // Names the failing row by its command and last word. The merge row with no arguments is why
    // empty() is tested first: back() on an empty vector is undefined.
    SCOPED_TRACE(std::string(c.command) + " " + (c.args.empty() ? "" : c.args.back()));
    // Made a std::string so that == below compares text; on two const char* it would compare
    // addresses.
    const std::string command = c.command;
    // Whatever matches no name here goes to read_folder_args, which is how "status" gets there. A
    // row for another command needs its own branch, or it would exercise the wrong reader.
    const std::string error = command == "work"    ? read_work_args(c.args).error()
                              : command == "slurm" ? read_slurm_args(c.args).error()
                              : command == "plan"  ? read_plan_args(c.args).error()
                              : command == "merge" ? read_merge_args(c.args).error()
                                                   : read_folder_args(c.args).error();
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// Each command's --help is drawn from the options it takes: its usage line, broken where it
// would be too long, and its list of options in one column.
TEST(HelpText, ShowsTheOptionsEachCommandTakes) {
  // A continued usage line is indented to start under the first word after the command: 24 spaces
  // for "Usage: tarnwick project ", 30 for the slurm one. The rows also bracket the width: plan
  // keeps a line of 95 characters, while slurm breaks before [--hosted], which would have made 99.
  const struct {
    Command command;
    const char* usage;
  } cases[] = {
      {Command::translate, "Usage: tarnwick translate FILE [--local|--hosted] [--model NAME]"},
      {Command::project,
       "Usage: tarnwick project SRC --out DIR [--jobs N] [--local|--hosted] [--model NAME]\n"
       "                        [--budget DOLLARS] [--leave-out LIST] [--force]"},
      {Command::plan,
       "Usage: tarnwick project plan SRC --out DIR [--local|--hosted] [--model NAME] [--leave-out "
       "LIST]\n"
       "                             [--force]"},
      {Command::work, "Usage: tarnwick project work DIR --shard I/N [--lease SECONDS] [--hosted]"},
      {Command::merge, "Usage: tarnwick project merge DIR [--hosted]"},
      {Command::slurm,
       "Usage: tarnwick project slurm DIR --tasks N [--partition P] [--time T] [--lease SECONDS]\n"
       "                              [--hosted] [--dry-run]"},
      {Command::status, "Usage: tarnwick project status DIR"},
  };
  for (const auto& c : cases) {
    const std::string help = help_text(c.command);
    // The usage ends at the first blank line. Searching for two newlines keeps the single ones
    // inside a broken usage line.
    EXPECT_EQ(help.substr(0, help.find("\n\n")), c.usage);
  }
  // The leading blank line ties the match to the start of the list, so order and padding count
  // too. The longest entry, "--partition P", sets the column: 2 spaces, 13 characters and 2 more
  // put descriptions, and their continued lines, 17 characters in.
  EXPECT_NE(help_text(Command::slurm)
                .find("\n\n"
                      "  --partition P  the partition to run in (default: the cluster's)\n"
                      "  --time T       each task's time limit, as sbatch takes it (default: the "
                      "partition's)\n"
                      "  --lease S      the workers' claim lease in seconds (default 120)\n"
                      "  --hosted       needed for a run planned with --hosted: its tasks and "
                      "merge are given\n"
                      "                 --hosted, and send the code to the hosted service\n"
                      "  --dry-run      print the two scripts instead of submitting them\n"),
            std::string::npos)
      << help_text(Command::slurm);
  const std::string work = help_text(Command::work);
  // The same 120 that read_work_args fills in when --lease is absent; the two must change
  // together.
  EXPECT_NE(work.find("(default 120)"), std::string::npos) << work;
  EXPECT_NE(work.find("\n\n  --hosted  allow a run planned with --hosted to send its code to the "
                      "hosted service, with\n            your Anthropic key;"),
            std::string::npos)
      << work;
  // Plan's help has no option list. The pattern wants exactly two spaces before the dashes, so the
  // deeply indented "[--force]" of its usage does not match.
  EXPECT_EQ(help_text(Command::plan).find("\n  --"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::cli
