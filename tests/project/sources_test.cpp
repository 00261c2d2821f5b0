/*
 * Builds small source trees in a temporary folder, hands find_sources either a folder or a
 * compile_commands.json, and compares the Result with exact values. On success that is a root,
 * source files with language and compiler arguments, and headers; file and header paths are
 * relative to the root, while include flags are absolute. On failure it is the full message text.
 * One test passes the result on to read_inventory, to show that the arguments gathered for each
 * file are enough to parse it.
 */
#include "project/sources.h"
#include "project/inventory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Flattens the files to path and language pairs in their given order, so that one comparison
// checks content, order and the absence of extras.
std::vector<std::pair<std::string, std::string>> listed(const ProjectSources& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const SourceFile& f : s.files) out.emplace_back(f.path.string(), f.language);
  return out;
}

// What a folder gives: sources by language, headers apart; hidden, version control and build
// folders skipped; links out of the folder not followed; a link loop taken once.
TEST(FindSources, FolderWalk) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  const fs::path outside = tmp / "elsewhere";
  // These are real C sources, so following a link out of the folder would show up as extra entries
  // in the list.
  write_file(outside / "far.c", "int far(void) { return 1; }\n");
  write_file(outside / "deep" / "deeper.c", "int deeper(void) { return 1; }\n");
  // The names carry the edge cases: a lone 0xE9 byte is not valid UTF-8 and must come through
  // unchanged, and a capital .C is expected to count as C, not C++.
  const std::vector<std::string> kept = {"src/a.c", "src/b.h",  "inc/c.h",   "lib/m.py",
                                         "cob/p.cob", "go/q.go", "cpp/r.cpp", "caf\xe9.c",
                                         "Upper.C"};
  const std::vector<std::string> skipped = {
      ".git/x.c",    ".hidden/y.c",  "build/z.c",   "target/t.c", "cmake-build-debug/d.c",
      "node_modules/n.c", "out/o.c", ".h.c",        "notes.txt",  "src/__pycache__/w.py"};
  // Every file gets the same text, even the Python and COBOL ones, so the expected languages can
  // only come from the file names.
  for (const std::string& f : kept) write_file(root / f, "int x;\n");
  for (const std::string& f : skipped) write_file(root / f, "int x;\n");
  fs::create_directory_symlink(outside, root / "linked_out");        // out of the folder
  fs::create_symlink(outside / "far.c", root / "src" / "far_link.c");  // out of the folder
  fs::create_directory_symlink("..", root / "src" / "loop");          // back to the root
  // l1 and l2 point at each other, so resolving either one fails; the walk must carry on past that
  // error.
  fs::create_symlink("l2", root / "l1");                              // a loop of links
  fs::create_symlink("l1", root / "l2");
  fs::create_symlink("a.c", root / "src" / "same.c");                 // one file, two names

  Result<ProjectSources> r = find_sources(root);
  ASSERT_TRUE(r.ok()) << r.error();
  // The temporary folder may itself be reached through a link, so the expected root is resolved
  // too.
  EXPECT_EQ(r.value().root, fs::canonical(root));
  // The order is by byte value: 'U' sorts before the lower-case names, and "caf" before "cob". The
  // index used for the Go file below relies on it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Upper.C", "c"},     {"caf\xe9.c", "c"},   {"cob/p.cob", "cobol"}, {"cpp/r.cpp", "cpp"},
      {"go/q.go", "go"},    {"lib/m.py", "python"}, {"src/a.c", "c"}};
  EXPECT_EQ(listed(r.value()), expected);
  // Headers are sorted as well: inc/c.h comes first although src/b.h was written earlier.
  EXPECT_EQ(r.value().headers, (std::vector<fs::path>{"inc/c.h", "src/b.h"}));
  // Without a compilation database every folder with a header is an include folder.
  const std::vector<std::string> includes = {"-I" + (fs::canonical(root) / "inc").string(),
                                             "-I" + (fs::canonical(root) / "src").string()};
  // The last file is src/a.c, a C source, so it gets the include folders.
  EXPECT_EQ(r.value().files.back().args, includes);
  EXPECT_TRUE(r.value().files[4].args.empty());  // Go
}

TEST(FindSources, PlainFailures) {
  TempDir tmp;
  fs::create_directories(tmp / "empty");
  write_file(tmp / "docs" / "README.txt", "nothing to translate\n");
  // The folder is not empty, yet a hidden source does not count, so the expected message is the
  // one for no source rather than the one for an empty folder.
  write_file(tmp / "docs" / ".hidden.c", "int x;\n");
  write_file(tmp / "notes.txt", "text\n");
  write_file(tmp / "bad.json", "{ not json");
  // This is well-formed, unlike bad.json, but its one entry has no source extension, so it reaches
  // a later check.
  write_file(tmp / "none.json", "[{\"directory\": \"/x\", \"file\": \"readme.txt\"}]");
  // Databases that name a device, a named pipe, or a file as an include folder.
  fs::create_symlink("/dev/zero", tmp / "zero.c");
  // Opening a pipe for reading blocks until a writer comes, and none does here; reading /dev/zero
  // never ends. Both must be refused by file type before they are read, or the test would hang.
  ASSERT_EQ(::mkfifo((tmp / "pipe.c").c_str(), 0600), 0);
  write_file(tmp / "plain.c", "int x;\n");
  // Writes a database with one entry whose folder is the temporary one, so "zero.c" is reported as
  // the full path of zero.c there. The text is joined without JSON escaping, so arguments must
  // hold no quotes or backslashes.
  const auto database = [&](const std::string& name, const std::string& file,
                            const std::string& flag) {
    write_file(tmp / name, "[{\"directory\": \"" + tmp.path().string() + "\", \"file\": \"" + file +
                               "\", \"arguments\": [\"cc\", \"" + flag + "\", \"-c\", \"" + file +
                               "\"]}]");
  };
  database("device.json", "zero.c", "-DX");
  database("fifo.json", "pipe.c", "-DX");
  // The source itself is a regular file here, which leaves the include flag as the only reason to
  // fail.
  database("include.json", "plain.c", "-I" + (tmp / "plain.c").string());
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {tmp / "missing", "No such file or folder: " + (tmp / "missing").string()},
      {tmp / "empty", "The folder " + (tmp / "empty").string() + " is empty"},
      {tmp / "docs",
       "The folder " + (tmp / "docs").string() + " holds no C, C++, COBOL, Go or Python source"},
      {tmp / "notes.txt",
       (tmp / "notes.txt").string() + " is neither a folder nor a compile_commands.json"},
      {tmp / "bad.json", (tmp / "bad.json").string() +
                             " is not a compilation database: a JSON list of compile commands"},
      {tmp / "none.json", (tmp / "none.json").string() + " names no source file"},
      {tmp / "device.json", (tmp / "device.json").string() + " names " + (tmp / "zero.c").string() +
                                ", which is not a regular file"},
      {tmp / "fifo.json", (tmp / "fifo.json").string() + " names " + (tmp / "pipe.c").string() +
                              ", which is not a regular file"},
      {tmp / "include.json", (tmp / "include.json").string() + " names the include folder " +
                                 (tmp / "plain.c").string() + ", which is not a folder"},
  };
  for (const auto& [path, message] : cases) {
    Result<ProjectSources> r = find_sources(path);
    // Stops the test on an unexpected success, since error() is only meaningful for a failed
    // result.
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), message);
  }
}

// A compilation database: its files, their include folders made absolute against each entry's
// folder, their defines; the root holds the sources and the project's include folders.
TEST(FindSources, CompileCommands) {
  TempDir tmp;
  const fs::path proj = tmp / "proj";
  write_file(proj / "include" / "defs.h", "struct pair { int a, b; };\n#define WIDTH 3\n");
  // The function exists only when FOO is non-zero and compiles only when defs.h is found, so
  // reading it proves that both flags arrived.
  write_file(proj / "src" / "main.c",
             "#include \"defs.h\"\n#if FOO\nint on(struct pair p) { return p.a + WIDTH; }\n"
             "#endif\n");
  // This one needs BAR undefined and NAME defined as a string, which a different entry supplies.
  write_file(proj / "src" / "util.c",
             "#include <defs.h>\n#ifndef BAR\nconst char *name(void) { return NAME; }\n#endif\n");
  using nlohmann::json;
  // The entries cover both forms: a ready argument list, and a command string that must be split
  // by shell quoting. "../include" is given from build and from src, and both lead to
  // proj/include. The third entry repeats util.c without flags and must not replace the second.
  const json db = json::array(
      {{{"directory", (proj / "build").string()},
        {"file", "../src/main.c"},
        {"arguments", {"cc", "-I../include", "-DFOO=1", "-std=c99", "-O2", "-c", "../src/main.c"}}},
       {{"directory", (proj / "src").string()},
        {"file", "util.c"},
        {"command", "cc -I ../include -D 'NAME=\"x y\"' -UBAR -o util.o -c util.c"}},
       {{"directory", (proj / "src").string()},
        {"file", "util.c"},
        {"command", "cc -c util.c"}}});
  write_file(proj / "build" / "compile_commands.json", db.dump());

  Result<ProjectSources> r = find_sources(proj / "build" / "compile_commands.json");
  ASSERT_TRUE(r.ok()) << r.error();
  const ProjectSources& s = r.value();
  // The sources alone share proj/src; the include folder beside it widens the root to proj.
  EXPECT_EQ(s.root, proj);
  ASSERT_EQ(s.files.size(), 2u);  // util.c once
  EXPECT_EQ(s.files[0].path, "src/main.c");
  // The compiler name, -O2, -c and the input file are dropped; only flags that affect parsing
  // stay.
  EXPECT_EQ(s.files[0].args, (std::vector<std::string>{"-I" + (proj / "include").string(),
                                                       "-DFOO=1", "-std=c99"}));
  EXPECT_EQ(s.files[1].path, "src/util.c");
  // Flags written with a space are joined to their value, the single quotes are gone, the double
  // quotes inside them remain, and "-o util.o" is dropped whole.
  EXPECT_EQ(s.files[1].args, (std::vector<std::string>{"-I" + (proj / "include").string(),
                                                       "-DNAME=\"x y\"", "-UBAR"}));
  EXPECT_EQ(s.headers, std::vector<fs::path>{"include/defs.h"});

  // The inventory reads each file with its own arguments.
  const Inventory inv = read_inventory(s);
  for (const FileReading& f : inv.files) EXPECT_EQ(f.error, "") << f.file;
  ASSERT_EQ(inv.functions.size(), 2u);
  EXPECT_EQ(inv.functions[0].name, "on");
  EXPECT_EQ(inv.functions[0].types_used, std::vector<std::string>{"pair"});
  EXPECT_EQ(inv.functions[0].constants_used, std::vector<std::string>{"WIDTH"});
  EXPECT_EQ(inv.functions[1].name, "name");
  // Both sources include defs.h, yet struct pair is listed once, under the header's path relative
  // to the root.
  ASSERT_EQ(inv.types.size(), 1u);
  EXPECT_EQ(inv.types[0].origin.file, "include/defs.h");
}

}  // namespace
// A compilation database in a build folder outside the sources, whose entries include that
// folder (generated headers): the root stays the sources' own common folder, widened only by
// the project's include folders.
TEST(FindSources, CompileCommandsOutsideTheSourcesKeepTheirRoot) {
  TempDir tmp;
  const fs::path proj = tmp / "proj";
  // The build folder sits beside proj rather than in it, so a root that covered both would be the
  // temporary folder itself.
  const fs::path build = tmp / "builds" / "proj";
  write_file(proj / "include" / "defs.h", "#define WIDTH 3\n");
  write_file(proj / "src" / "main.c", "#include \"defs.h\"\nint w(void) { return WIDTH; }\n");
  // Writing this header also creates the gen folder, so the include flag names a real folder.
  write_file(build / "gen" / "config.h", "#define ON 1\n");
  // With only the build's folder, the root is that of the single source, proj/src; adding
  // proj/include lifts it to proj. The first case has no flag that leads to defs.h, so success
  // there does not depend on includes being found.
  const struct {
    const char* name;
    std::vector<std::string> includes;
    fs::path root;
  } cases[] = {
      {"the build's own include folder", {"-I" + (build / "gen").string()}, proj / "src"},
      {"and the project's",
       {"-I" + (build / "gen").string(), "-I" + (proj / "include").string()},
       proj},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The braces make a JSON array of one string, which the calls below can append to.
    nlohmann::json args = {"cc"};
    for (const std::string& i : c.includes) args.push_back(i);
    args.push_back("-c");
    args.push_back((proj / "src" / "main.c").string());
    // Both cases use the same path, so the database is written anew before each call.
    write_file(build / "compile_commands.json",
               nlohmann::json::array({{{"directory", build.string()},
                                       {"file", (proj / "src" / "main.c").string()},
                                       {"arguments", args}}})
                   .dump());
    Result<ProjectSources> r = find_sources(build / "compile_commands.json");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().root, c.root);
  }
}

}  // namespace tarnwick::project
