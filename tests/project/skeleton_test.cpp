#include "project/skeleton.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "project_support.h"
#include "support/files.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::string all_of(const std::map<std::string, std::string>& files) {
  std::string s;
  for (const auto& [path, text] : files) s += "==> " + path + "\n" + text + "\n";
  return s;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

Inventory inventory_of(const fs::path& folder) {
  Result<ProjectSources> sources = find_sources(folder);
  if (!sources) throw std::runtime_error(sources.error());
  return read_inventory(sources.value());
}

class FixtureSkeleton : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inventory = new Inventory(inventory_of(PROJECT_FIXTURE));
    skeleton = new Skeleton(make_skeleton(*inventory));
  }
  static void TearDownTestSuite() {
    delete skeleton;
    delete inventory;
  }
  static Inventory* inventory;
  static Skeleton* skeleton;
};
Inventory* FixtureSkeleton::inventory = nullptr;
Skeleton* FixtureSkeleton::skeleton = nullptr;

// One module per C file and one for the shared header, which alone defines its types.
TEST_F(FixtureSkeleton, ModulesAndTheHeadersTypesOnce) {
  std::vector<std::string> names;
  for (const RustModule& m : skeleton->modules) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"parse", "util", "util_h"}));
  const auto files = crate_sources(*skeleton, {});
  EXPECT_EQ(files.at("src/lib.rs").find("pub mod parse;\npub mod util;\npub mod util_h;\n") !=
                std::string::npos,
            true)
      << files.at("src/lib.rs");
  const std::string all = all_of(files);
  EXPECT_EQ(count(all, "pub struct Record {"), 1u) << all;
  EXPECT_EQ(count(files.at("src/util_h.rs"), "pub struct Record {"), 1u);
  EXPECT_EQ(count(all, "pub const MAX_RECORDS: i32 = 64;"), 1u) << all;
  EXPECT_NE(files.at("src/util_h.rs").find("// C: util.h:16 struct record\n#[repr(C)]\n"
                                           "#[derive(Clone, Copy, Debug, Default, PartialEq)]\n"
                                           "pub struct Record {\n    pub id: i32,\n"
                                           "    pub weight: f64,\n    pub flags: u8,\n}\n"),
            std::string::npos)
      << files.at("src/util_h.rs");
  // Each module names what it uses from the others.
  EXPECT_NE(files.at("src/parse.rs").find("use crate::util::is_odd;\n"), std::string::npos)
      << files.at("src/parse.rs");
  EXPECT_NE(files.at("src/util.rs").find("use crate::parse::is_even;\n"), std::string::npos)
      << files.at("src/util.rs");
}

TEST_F(FixtureSkeleton, SignaturesByTheTypeMapping) {
  const std::map<std::string, std::string> expected = {
      {"checksum", "pub fn checksum(data: &[u8]) -> i32"},
      {"count_even", "pub fn count_even(values: &[i32]) -> i32"},
      {"total_weight", "pub fn total_weight(records: &[Record]) -> f64"},
      {"add_record", "pub fn add_record(r: &mut RecordT, id: i32, weight: f64)"},
      {"name_length", "pub fn name_length(name: &str) -> i32"},
      {"is_even", "pub fn is_even(n: u32) -> i32"},
      {"next_color", "pub fn next_color(c: Color) -> Color"},
      {"parse.c:helper", "fn helper(x: i32) -> i32"},
      {"util.c:helper", "fn helper(x: i32) -> i32"},
  };
  for (const auto& [id, signature] : expected) {
    ASSERT_TRUE(skeleton->functions.count(id)) << id;
    EXPECT_EQ(skeleton->functions.at(id).signature, signature);
  }
  const RustFunction& checksum = skeleton->functions.at("checksum");
  EXPECT_EQ(checksum.module, "parse");
  EXPECT_EQ(checksum.stub,
            "// C: parse.c:22 checksum\npub fn checksum(data: &[u8]) -> i32 {\n"
            "    unimplemented!()\n}\n");
  EXPECT_EQ(skeleton->functions.at("util.c:helper").module, "util");
}

// The skeleton passes the real `cargo check`; so does it with translated bodies in place, and
// a body that does not compile fails it.
TEST_F(FixtureSkeleton, CompilesWithCargo) {
  const std::optional<std::string> stubs = testing::cargo_check(crate_sources(*skeleton, {}));
  EXPECT_EQ(stubs, std::nullopt) << all_of(crate_sources(*skeleton, {}));

  const std::map<std::string, std::string> bodies = {
      {"is_even", "pub fn is_even(n: u32) -> i32 {\n    if n == 0 { 1 } else { is_odd(n - 1) }\n}\n"},
      {"is_odd", "pub fn is_odd(n: u32) -> i32 {\n    if n == 0 { 0 } else { is_even(n - 1) }\n}\n"},
      {"add_record",
       "pub fn add_record(r: &mut RecordT, id: i32, weight: f64) {\n    r.id = id;\n"
       "    r.weight = weight;\n    r.flags = (id % MAX_RECORDS) as u8;\n"
       "    unsafe { g_count += 1; }\n}\n"},
      {"checksum",
       "pub fn checksum(data: &[u8]) -> i32 {\n    let mut sum = 0;\n    unsafe { calls += 1; }\n"
       "    for (i, b) in data.iter().enumerate() {\n"
       "        sum = (sum * 31 + *b as i32 + helper(i as i32)) % LIMIT;\n    }\n    sum\n}\n"},
      {"name_length",
       "pub fn name_length(name: &str) -> i32 {\n    if name == GREETING { 0 } else { name.len() as i32 }\n}\n"},
  };
  const auto with_bodies = crate_sources(*skeleton, bodies);
  EXPECT_EQ(testing::cargo_check(with_bodies), std::nullopt) << all_of(with_bodies);

  const auto broken = crate_sources(*skeleton, {{"checksum", "pub fn checksum(data: &[u8]) -> i32 {\n    \"no\"\n}\n"}});
  const std::optional<std::string> errors = testing::cargo_check(broken);
  ASSERT_NE(errors, std::nullopt);
  EXPECT_NE(errors->find("mismatched types"), std::string::npos) << *errors;
}

TEST_F(FixtureSkeleton, ContextOfAUnit) {
  const std::string checksum = rust_context(*skeleton, *inventory, {"checksum"});
  for (const std::string part :
       {"// in crate::util_h\n", "pub const LIMIT: i32 = 128;", "static mut calls: i32 = 0;",
        "fn helper(x: i32) -> i32;", "// The signatures to keep:\n// in crate::parse\n"
        "pub fn checksum(data: &[u8]) -> i32;\n"})
    EXPECT_NE(checksum.find(part), std::string::npos) << part << "\n---\n" << checksum;
  EXPECT_EQ(checksum.find("pub struct Record"), std::string::npos) << checksum;
  // A unit of two functions calling each other: neither is listed as a callee.
  const std::string pair = rust_context(*skeleton, *inventory, {"is_even", "is_odd"});
  EXPECT_EQ(pair.find("Functions they call"), std::string::npos) << pair;
  // A typedef brings the struct it names.
  const std::string add = rust_context(*skeleton, *inventory, {"add_record"});
  for (const std::string part : {"pub struct Record {", "pub type RecordT = Record;",
                                 "pub static mut g_count: i32 = 0;",
                                 "pub const MAX_RECORDS: i32 = 64;"})
    EXPECT_NE(add.find(part), std::string::npos) << part << "\n---\n" << add;
}

// Names C allows and Rust does not, and names that meet in one crate: the crate still compiles.
TEST(SkeletonNames, KeywordsAndCollisions) {
  TempDir tmp;
  write_file(tmp / "match.c",
             "#define yield 3\n"
             "struct type { int match; int fn; struct type *self; };\n"
             "typedef int Option;\n"
             "struct stat { long size; };\n"
             "long stat(const struct stat *s) { return s->size; }\n"
             "int loop(int move, int ref) { return move + ref + yield; }\n"
             "static int self(void) { return 1; }\n"
             "int box = 2;\n"
             "Option option(Option in) { return in + self(); }\n"
             "int Self(struct type *t) { return t->match; }\n");
  write_file(tmp / "lib.c", "int crate(void) { return 0; }\n");
  write_file(tmp / "a" / "dup.c", "static int helper(void) { return 1; }\nint one(void) { return helper(); }\n");
  write_file(tmp / "b" / "dup.c", "static int helper(void) { return 2; }\nint one_more(void) { return helper(); }\n"
                                  "int helper_user(int box) { return box; }\n");
  write_file(tmp / "c" / "dup.h", "typedef struct { int v; } dup;\n");
  write_file(tmp / "c" / "use.c", "#include \"dup.h\"\nint get(dup d) { return d.v + 0; }\n");
  const Inventory inv = inventory_of(tmp.path());
  for (const FileReading& r : inv.files) ASSERT_EQ(r.error, "") << r.file;
  const Skeleton s = make_skeleton(inv);

  std::vector<std::string> modules;
  for (const RustModule& m : s.modules) modules.push_back(m.name);
  EXPECT_EQ(modules, (std::vector<std::string>{"dup", "dup_2", "use_", "lib_", "match_", "dup_h"}));
  const std::map<std::string, std::string> signatures = {
      {"stat", "pub fn stat(s: &Stat) -> i64"},
      {"loop", "pub fn r#loop(r#move: i32, r#ref: i32) -> i32"},
      {"match.c:self", "fn self_() -> i32"},
      {"option", "pub fn option(r#in: Option_) -> Option_"},
      {"Self", "pub fn Self_(t: &mut Type) -> i32"},
      {"crate", "pub fn crate_() -> i32"},
      {"a/dup.c:helper", "fn helper() -> i32"},
      {"b/dup.c:helper", "fn helper() -> i32"},
      {"helper_user", "pub fn helper_user(box_: i32) -> i32"},  // `box` is a global too
      {"get", "pub fn get(d: Dup) -> i32"},
  };
  for (const auto& [id, signature] : signatures) {
    ASSERT_TRUE(s.functions.count(id)) << id;
    EXPECT_EQ(s.functions.at(id).signature, signature);
  }
  const auto files = crate_sources(s, {});
  EXPECT_NE(files.at("src/match_.rs").find("pub struct Type {\n    pub r#match: i32,\n"
                                           "    pub r#fn: i32,\n    pub self_: *mut Type,\n}\n"),
            std::string::npos)
      << files.at("src/match_.rs");
  EXPECT_NE(files.at("src/match_.rs").find("pub const r#yield: i32 = 3;"), std::string::npos);
  EXPECT_NE(files.at("src/match_.rs").find("pub static mut r#box: i32 = 2;"), std::string::npos);
  EXPECT_EQ(testing::cargo_check(files), std::nullopt) << all_of(files);
}

}  // namespace
}  // namespace tarnwick::project
