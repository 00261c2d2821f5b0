/*
 * Checks how function-like macros are found, which functions expand them, and how their
 * definitions reach the request text. One inventory, read from three small C files, is built once
 * and shared by the tests. They follow the data from the names a body uses, to the recorded
 * definitions, to the context made from both.
 */
#include "project/macros.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/context.h"
#include "project/skeleton.h"
#include "project_support.h"
#include "support/files.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

using testing::inventory_of;

// The reference points into `inv`, which must outlive it. An unknown id throws, which GoogleTest
// reports as a failure of the calling test.
const Function& function(const Inventory& inv, const std::string& id) {
  for (const Function& f : inv.functions)
    if (f.id == id) return f;
  throw std::runtime_error("no function " + id);
}

// A header's function-like macros used by functions of two files, one of them naming another
// macro, one spread over two lines; a source's own macro; an object-like one among them.
class MacroProject : public ::testing::Test {
 protected:
  // Runs once before the suite's tests, so these must leave the shared inventory unchanged.
  static void SetUpTestSuite() {
    dir = new TempDir;
    write_file(*dir / "out.h",
               "#define WIDTH 8\n"
               "#define put_byte(b, c) ((b)[0] = (unsigned char)(c))\n"
               "/* two bytes, low first */\n"
               "  #  define put_short(b, w) { put_byte(b, (w) & 0xff); \\\n"
               "                           put_byte((b) + 1, (w) >> 8); }\n"
               "#define SQUARE(x) ((x) * (x))\n");
    // `area` nests a header's macro in one of the file's own and adds WIDTH, so one body covers
    // both origins and both kinds.
    write_file(*dir / "a.c",
               "#include \"out.h\"\n"
               "#define TWICE(x) ((x) + (x))\n"
               "void emit(unsigned char *b, int w) { put_short(b, w); }\n"
               "int area(int x) { return TWICE(SQUARE(x)) + WIDTH; }\n"
               "int plain(int x) { return x; }\n");
    write_file(*dir / "b.c",
               "#include \"out.h\"\n"
               "void mark(unsigned char *b) { put_byte(b, 1); }\n");
    inventory = new Inventory(inventory_of(dir->path()));
  }
  static void TearDownTestSuite() {
    delete inventory;
    delete dir;
  }
  static TempDir* dir;
  static Inventory* inventory;
};
TempDir* MacroProject::dir = nullptr;
Inventory* MacroProject::inventory = nullptr;

TEST_F(MacroProject, EachFunctionNamesTheMacrosItsBodyExpands) {
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"emit", {"put_short"}},
      {"area", {"SQUARE", "TWICE"}},
      {"plain", {}},
      {"mark", {"put_byte"}},
  };
  // Order counts: `area` writes TWICE before SQUARE yet lists SQUARE first. `emit` lists put_short
  // but not the put_byte inside it.
  for (const auto& [id, macros] : cases) EXPECT_EQ(function(*inventory, id).macros_used, macros) << id;
  // An object-like macro stays a constant.
  EXPECT_EQ(function(*inventory, "area").constants_used, Strings{"WIDTH"});
}

TEST_F(MacroProject, DefinitionsAsWrittenOncePerFile) {
  Strings names;
  for (const Macro& m : inventory->macros) names.push_back(m.origin.file.string() + ":" + m.name);
  // As the first file read meets them: the header it includes, then its own.
  EXPECT_EQ(names, (Strings{"out.h:put_byte", "out.h:put_short", "out.h:SQUARE", "a.c:TWICE"}));
  const Macro& twice = inventory->macros[3];
  EXPECT_EQ(twice.c_text, "#define TWICE(x) ((x) + (x))");
  // Lines count from one, and the #include is the first.
  EXPECT_EQ(twice.origin.line, 2);
  const Macro& put_short = inventory->macros[1];
  // The blanks before `#` are dropped; those after it, the backslash, the line break and the next
  // line's indent stay.
  EXPECT_EQ(put_short.c_text,
            "#  define put_short(b, w) { put_byte(b, (w) & 0xff); \\\n"
            "                           put_byte((b) + 1, (w) >> 8); }");
}

// A unit's request holds the #defines it expands, those they expand in turn, and no others.
TEST_F(MacroProject, TheRequestCarriesTheDefinitions) {
  const std::vector<std::pair<Strings, Strings>> cases = {
      {{"emit"}, {"#define put_byte(b, c)", "put_short(b, w) {"}},
      {{"area"}, {"#define SQUARE(x)", "#define TWICE(x)"}},
      {{"plain", "mark"}, {"#define put_byte(b, c)"}},
  };
  const Skeleton skeleton = make_skeleton(*inventory);
  for (const auto& [ids, wanted] : cases) {
    const std::string context = rust_context(skeleton, *inventory, ids);
    size_t defines = 0;
    // Searching for "define " without the `#` also counts put_short's `#  define`. Equality with
    // the number of wanted parts then rules out extra definitions: `emit` needs two, as put_short
    // names put_byte.
    for (size_t at = context.find("define "); at != std::string::npos;
         at = context.find("define ", at + 1))
      ++defines;
    EXPECT_EQ(defines, wanted.size()) << ids[0] << "\n" << context;
    for (const std::string& part : wanted)
      EXPECT_NE(context.find(part), std::string::npos) << ids[0] << ": " << part << "\n" << context;
  }
  EXPECT_EQ(macro_definitions(*inventory, {"plain"}), "");
}

}  // namespace
}  // namespace tarnwick::project
