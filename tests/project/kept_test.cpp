/*
 * Writes small C projects into a temporary folder, reads them into an inventory, turns that into
 * the skeleton of a Rust crate and has the resulting files checked with cargo. A function's id
 * ties the stages together: it finds the function in the inventory, its signature and stub in the
 * skeleton, and the Rust body handed to `crate_sources`. The assertions follow the same path, from
 * ids and callees through modules and signatures to a crate that must check as a whole. Each test
 * builds its own folder, so none depends on another's.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "project/skeleton.h"
#include "project/units.h"
#include "project_support.h"
#include "support/files.h"

// Every function of a project is kept, and its names stay as the C has them.
namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

using testing::inventory_of;

// The pointer is into `inv.functions`, so it holds only while `inv` lives unchanged; an unknown id
// gives null. The id must be the full one: a bare `helper` does not match `tool_a.c:helper`.
const Function* function(const Inventory& inv, const std::string& id) {
  for (const Function& f : inv.functions)
    if (f.id == id) return &f;
  return nullptr;
}

// The map iterates in path order, so the text is the same on every run. It serves as the failure
// message and, in the test of names, as one string to search across all modules.
std::string all_of(const std::map<std::string, std::string>& files) {
  std::string s;
  for (const auto& [path, text] : files) s += "==> " + path + "\n" + text + "\n";
  return s;
}

// Two programs, each with its `main` and a `helper` of its own, beside a library file that
// calls `helper` without defining one.
TEST(EveryFunctionKept, SameNamedDefinitionsInTwoFiles) {
  TempDir tmp;
  write_file(tmp / "tool_a.c",
             "int helper(void) { return 1; }\nint main(void) { return helper(); }\n");
  write_file(tmp / "tool_b.c",
             "int helper(void) { return 2; }\nint main(void) { return helper() + 1; }\n");
  write_file(tmp / "lib.c", "int helper(void);\nint shared(void) { return helper(); }\n");
  const Inventory inv = inventory_of(tmp.path());
  Strings ids;
  for (const Function& f : inv.functions) ids.push_back(f.id);
  // `helper` and `main` are defined twice, so their ids carry the file, though neither is static;
  // `shared` is defined once and keeps its bare name. The comparison also fixes the order.
  EXPECT_EQ(ids, (Strings{"shared", "tool_a.c:helper", "tool_a.c:main", "tool_b.c:helper",
                          "tool_b.c:main"}));
  const std::vector<std::pair<std::string, Strings>> calls = {
      {"tool_a.c:main", {"tool_a.c:helper"}},
      {"tool_b.c:main", {"tool_b.c:helper"}},
      {"shared", {"tool_a.c:helper"}},  // no own definition: the first one's
  };
  for (const auto& [id, callees] : calls) {
    ASSERT_NE(function(inv, id), nullptr) << id;
    EXPECT_EQ(function(inv, id)->callees, callees) << id;
  }
  // Each a unit of its own, named in its file's module as C names it.
  EXPECT_EQ(make_units(inv).size(), 5u);
  const Skeleton s = make_skeleton(inv);
  // The two helpers can share a signature because each lives in its own module. C's `int main`
  // becomes a `fn main()` without a result.
  const std::vector<std::vector<std::string>> expected = {
      // id, module, signature
      {"tool_a.c:helper", "tool_a", "pub fn helper() -> i32"},
      {"tool_b.c:helper", "tool_b", "pub fn helper() -> i32"},
      {"tool_b.c:main", "tool_b", "fn main()"},  // the bin src/bin/tool_b.rs
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(s.functions.count(e[0])) << e[0];
    EXPECT_EQ(s.functions.at(e[0]).module, e[1]) << e[0];
    EXPECT_EQ(s.functions.at(e[0]).signature, e[2]) << e[0];
  }
  // Only two functions get bodies here; the others must pass the check as stubs. Both bodies call
  // plain `helper()`, so the check also shows that the generated imports bring the name into scope
  // in the bin and in the module of `shared`. The bin hands C's return value to `exit`, as its
  // `main` returns nothing.
  const auto files =
      crate_sources(s, {{"tool_b.c:main", "fn main() { std::process::exit(helper() + 1) }\n"},
                        {"shared", "pub fn shared() -> i32 { helper() }\n"}});
  // `nullopt` is the passing result; the sources are printed when there is anything else.
  EXPECT_EQ(testing::cargo_check(files), std::nullopt) << all_of(files);
}

// Two programs with `main(argc, argv)` over one library: each main is a bin of its own that
// calls into the library, and its file's other functions stay in the library.
TEST(EveryFunctionKept, MainsBecomeBins) {
  TempDir tmp;
  write_file(tmp / "count.h", "typedef struct { int total; } tally;\nint add(tally *t, int v);\n");
  write_file(tmp / "count.c",
             "#include \"count.h\"\nint add(tally *t, int v) { return t->total += v; }\n");
  write_file(tmp / "tool_a.c",
             "#include \"count.h\"\nstatic int twice(int v) { return 2 * v; }\n"
             "int main(int argc, char **argv) { tally t = {0}; return add(&t, twice(argc)); }\n");
  write_file(tmp / "tool_b.c",
             "#include \"count.h\"\nint main(void) { tally t = {1}; return add(&t, 1); }\n");
  const Skeleton s = make_skeleton(inventory_of(tmp.path()));
  std::vector<Strings> bins;
  for (const RustBin& b : s.bins) bins.push_back({b.path, b.function, b.uses});
  // The bin is a separate crate from the library, so everything it calls is imported through
  // `checkproj`. The glob on its own file's module is what reaches `twice`, static in C; the type
  // comes from `count_h`, the module of the header that defines it.
  EXPECT_EQ(bins, (std::vector<Strings>{{"src/bin/tool_a.rs", "tool_a.c:main",
                                         "use checkproj::tool_a::*;\nuse checkproj::count::add;\n"
                                         "use checkproj::count_h::tally;\n"},
                                        {"src/bin/tool_b.rs", "tool_b.c:main",
                                         "use checkproj::tool_b::*;\nuse checkproj::count::add;\n"
                                         "use checkproj::count_h::tally;\n"}}));
  // `tool_b.c` declares `main(void)`, yet its stub is expected to mention the arguments too.
  for (const char* id : {"tool_a.c:main", "tool_b.c:main"}) {
    EXPECT_EQ(s.functions.at(id).signature, "fn main()") << id;
    EXPECT_NE(s.functions.at(id).stub.find("std::env::args()"), std::string::npos) << id;
  }
  // A main must not be listed in a library module as well as in its bin.
  for (const RustModule& m : s.modules)
    for (const std::string& id : m.functions) EXPECT_NE(id, "tool_a.c:main") << m.name;
  // `args().count()` includes the program's name, as `argc` does: run without arguments, it gives
  // 1, `twice` gives 2, and the exit status is 2.
  const std::string main_a =
      "fn main() {\n    let argc = std::env::args().count() as i32;\n"
      "    let mut t = tally { total: 0 };\n    std::process::exit(add(&mut t, twice(argc)));\n}\n";
  // The first round passes no bodies, so the crate is stubs alone; the second fills in one main
  // and leaves the other a stub. Both must check.
  for (const auto& bodies :
       std::vector<std::map<std::string, std::string>>{{}, {{"tool_a.c:main", main_a}}}) {
    const auto files = crate_sources(s, bodies);
    ASSERT_TRUE(files.count("src/bin/tool_a.rs") && files.count("src/bin/tool_b.rs"))
        << all_of(files);
    // Compares two truths: the body's text appears in the bin exactly when it was supplied.
    EXPECT_EQ(files.at("src/bin/tool_a.rs").find(main_a) != std::string::npos, !bodies.empty())
        << all_of(files);
    EXPECT_EQ(files.at("src/tool_a.rs").find("fn main"), std::string::npos) << all_of(files);
    EXPECT_EQ(testing::cargo_check(files), std::nullopt) << all_of(files);
  }
}

// A typedef nine headers repeat, a struct named in capitals, an old-style definition.
TEST(NamesKept, AsTheCSpellsThem) {
  TempDir tmp;
  std::string includes;
  // Each header repeats the same typedef, which C11 allows, and `md2.c` includes all nine, so one
  // reading meets `BYTE` nine times.
  for (int i = 1; i <= 9; ++i) {
    const std::string header = "h" + std::to_string(i) + ".h";
    write_file(tmp / header, "typedef unsigned char BYTE;\n");
    includes += "#include \"" + header + "\"\n";
  }
  write_file(tmp / "md2.c", includes +
                                "typedef struct { BYTE data[16]; BYTE state[48]; } MD2_CTX;\n"
                                "void md2_init(MD2_CTX *ctx) { ctx->data[0] = 0; }\n"
                                "int count() { return 3; }\n"
                                "int sum(int n, ...) { return n; }\n");
  const Inventory inv = inventory_of(tmp.path());
  size_t bytes = 0;
  // The comparison adds 1 for each match, so `bytes` counts the declarations of that name.
  for (const TypeDecl& t : inv.types) bytes += t.name == "BYTE";
  EXPECT_EQ(bytes, 1u);
  const Skeleton s = make_skeleton(inv);
  EXPECT_EQ(s.functions.at("md2_init").signature, "pub fn md2_init(ctx: &mut MD2_CTX)");
  // Empty parentheses in `count()` leave the parameters unspecified but do not make it variadic;
  // only the `...` of `sum` does.
  const std::vector<std::pair<std::string, bool>> variadic = {{"count", false}, {"sum", true}};
  for (const auto& [id, further] : variadic) {
    EXPECT_EQ(function(inv, id)->variadic, further) << id;
    EXPECT_EQ(s.functions.at(id).stub.find("further arguments") != std::string::npos, further)
        << s.functions.at(id).stub;
  }
  const auto files = crate_sources(s, {});
  const std::string all = all_of(files);
  // A repeat kept as a second type would need another name, such as this numbered one.
  EXPECT_EQ(all.find("BYTE_2"), std::string::npos) << all;
  EXPECT_NE(all.find("pub struct MD2_CTX {\n    pub data: [BYTE; 16],"), std::string::npos) << all;
  EXPECT_EQ(testing::cargo_check(files), std::nullopt) << all;
}

// A library of headers alone: each header is a source, its functions translated once each.
TEST(EveryFunctionKept, HeaderOnlyLibrary) {
  TempDir tmp;
  write_file(tmp / "include" / "base.h",
             "#pragma once\nstatic inline int sq(int x) { return x * x; }\n");
  // `base.h` is reached twice, as a source of its own and through this include, yet `sq` must
  // appear once, under `include/base.h`.
  write_file(tmp / "include" / "vec.h",
             "#pragma once\n#include \"base.h\"\n"
             "typedef struct { int x, y; } vec;\n"
             "static inline int vec_dot(vec a, vec b) { return a.x * b.x + a.y * b.y; }\n"
             "static inline int vec_norm2(vec a) { return sq(a.x) + sq(a.y); }\n");
  Result<ProjectSources> sources = find_sources(tmp.path());
  ASSERT_TRUE(sources.ok()) << sources.error();
  std::vector<std::pair<std::string, std::string>> files;
  // `generic_string` gives forward slashes on every platform, so the expected paths can be written
  // plainly.
  for (const SourceFile& f : sources.value().files) files.emplace_back(f.path.generic_string(), f.language);
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"include/base.h", "c"},
                                                                    {"include/vec.h", "c"}}));
  const Inventory inv = read_inventory(sources.value());
  for (const FileReading& r : inv.files) EXPECT_EQ(r.error, "") << r.file;
  Strings ids;
  for (const Function& f : inv.functions) ids.push_back(f.id);
  EXPECT_EQ(ids, (Strings{"include/base.h:sq", "include/vec.h:vec_dot", "include/vec.h:vec_norm2"}));
  const Skeleton s = make_skeleton(inv);
  EXPECT_EQ(s.functions.at("include/vec.h:vec_dot").signature,
            "pub fn vec_dot(a: vec, b: vec) -> i32");
  // `vec_norm2` calls `sq` from the other header's module, so the crate checks only if that import
  // was generated; `sq` and `vec_dot` stay stubs.
  const auto crate = crate_sources(s, {{"include/vec.h:vec_norm2",
                                        "pub fn vec_norm2(a: vec) -> i32 { sq(a.x) + sq(a.y) }\n"}});
  EXPECT_EQ(testing::cargo_check(crate), std::nullopt) << all_of(crate);
}

}  // namespace
}  // namespace tarnwick::project
