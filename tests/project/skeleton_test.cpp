/*
 * Turns folders of C sources into Rust crates and checks the text that comes out. The path is the
 * same throughout: `find_sources` and `read_inventory` read a folder into an `Inventory`,
 * `make_skeleton` turns that into modules and function stubs, and `crate_sources` renders files
 * keyed by their path in the crate, with translated bodies in place of stubs where given. Expected
 * strings are compared exactly, and `cargo_check` then tells whether the real compiler accepts the
 * crate. The fixture's tests share one inventory and one skeleton, built once; the others build
 * their own, mostly from C written to a temporary folder.
 */
#include "project/skeleton.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "project/context.h"
#include "project_support.h"
#include "support/files.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Joins the files in path order, each under a `==> path` line. Failure messages print the whole
// crate with it, and tests search the result when a definition may stand in just one module.
std::string all_of(const std::map<std::string, std::string>& files) {
  std::string s;
  for (const auto& [path, text] : files) s += "==> " + path + "\n" + text + "\n";
  return s;
}

// Steps on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Throws when the folder's sources can't be found, because a function that returns a value can't
// use ASSERT; GoogleTest reports the exception as a failure. A single file that could not be read
// does not throw: its message is in `FileReading::error`, which callers have to check themselves.
Inventory inventory_of(const fs::path& folder) {
  Result<ProjectSources> sources = find_sources(folder);
  if (!sources) throw std::runtime_error(sources.error());
  return read_inventory(sources.value());
}

// Holds the inventory and skeleton of the fixture project for the whole suite. Tests must only
// read them, as a change made in one test would be seen by those that run after it.
class FixtureSkeleton : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test. The inventory has to come first, since the skeleton
  // is made from it.
  static void SetUpTestSuite() {
    inventory = new Inventory(inventory_of(PROJECT_FIXTURE));
    skeleton = new Skeleton(make_skeleton(*inventory));
  }
  static void TearDownTestSuite() {
    delete skeleton;
    delete inventory;
  }
  // Static because the suite's set-up runs without a test object, and pointers so that nothing is
  // read from disk before GoogleTest starts the suite.
  static Inventory* inventory;
  static Skeleton* skeleton;
};
Inventory* FixtureSkeleton::inventory = nullptr;
Skeleton* FixtureSkeleton::skeleton = nullptr;

// One module per C file and one for the shared header, which alone defines its types.
TEST_F(FixtureSkeleton, ModulesAndTheHeadersTypesOnce) {
  std::vector<std::string> names;
  for (const RustModule& m : skeleton->modules) names.push_back(m.name);
  // The order counts: modules of C files come first, then the header's, whose name ends in `_h` so
  // that util.c and util.h don't meet in one module.
  EXPECT_EQ(names, (std::vector<std::string>{"parse", "util", "util_h"}));
  const auto files = crate_sources(*skeleton, {});
  EXPECT_EQ(files.at("src/lib.rs").find("pub mod parse;\npub mod util;\npub mod util_h;\n") !=
                std::string::npos,
            true)
      << files.at("src/lib.rs");
  const std::string all = all_of(files);
  // The count over the whole crate shows there is no second definition, and the next one, over
  // util_h.rs alone, shows where the single one stands. Two copies would be two different types to
  // Rust, and a record made in one module would not pass to a function of the other.
  EXPECT_EQ(count(all, "pub struct record {"), 1u) << all;
  EXPECT_EQ(count(files.at("src/util_h.rs"), "pub struct record {"), 1u);
  EXPECT_EQ(count(all, "pub const MAX_RECORDS: i32 = 64;"), 1u) << all;
  // Pins the whole block: the comment with the C file and line, `repr(C)` to keep C's field
  // layout, and the full list of derives, which a struct of plain numbers can have.
  EXPECT_NE(files.at("src/util_h.rs").find("// C: util.h:16 struct record\n#[repr(C)]\n"
                                           "#[derive(Clone, Copy, Debug, Default, PartialEq)]\n"
                                           "pub struct record {\n    pub id: i32,\n"
                                           "    pub weight: f64,\n    pub flags: u8,\n}\n"),
            std::string::npos)
      << files.at("src/util_h.rs");
  // Each module names what it uses from the others.
  EXPECT_NE(files.at("src/parse.rs").find("use crate::util::is_odd;\n"), std::string::npos)
      << files.at("src/parse.rs");
  // The two functions call each other across modules, so each module imports from the other; Rust
  // allows such a circle.
  EXPECT_NE(files.at("src/util.rs").find("use crate::parse::is_even;\n"), std::string::npos)
      << files.at("src/util.rs");
}

TEST_F(FixtureSkeleton, SignaturesByTheTypeMapping) {
  // Keys are function ids: the bare name, or `file:name` for a static function, whose name may
  // occur in several files. Both `helper` functions keep their plain Rust name, as they live in
  // different modules.
  const std::map<std::string, std::string> expected = {
      {"checksum", "pub fn checksum(data: &[u8]) -> i32"},
      {"count_even", "pub fn count_even(values: &[i32]) -> i32"},
      {"total_weight", "pub fn total_weight(records: &[record]) -> f64"},
      {"add_record", "pub fn add_record(r: &mut record_t, id: i32, weight: f64)"},
      {"name_length", "pub fn name_length(name: &str) -> i32"},
      {"is_even", "pub fn is_even(n: u32) -> i32"},
      {"next_color", "pub fn next_color(c: color) -> color"},
      {"parse.c:helper", "pub fn helper(x: i32) -> i32"},
      {"util.c:helper", "pub fn helper(x: i32) -> i32"},
  };
  for (const auto& [id, signature] : expected) {
    // Stops with the id in the message; without it `at` would throw and the failure would not say
    // which function is missing.
    ASSERT_TRUE(skeleton->functions.count(id)) << id;
    EXPECT_EQ(skeleton->functions.at(id).signature, signature);
  }
  const RustFunction& checksum = skeleton->functions.at("checksum");
  EXPECT_EQ(checksum.module, "parse");
  // `unimplemented!()` never returns, so it type-checks under any return type. That is what lets
  // the skeleton compile before a single body is translated.
  EXPECT_EQ(checksum.stub,
            "// C: parse.c:22 checksum\npub fn checksum(data: &[u8]) -> i32 {\n"
            "    unimplemented!()\n}\n");
  EXPECT_EQ(skeleton->functions.at("util.c:helper").module, "util");
}

// The skeleton passes the real `cargo check`; so does it with translated bodies in place, and
// a body that does not compile fails it.
TEST_F(FixtureSkeleton, CompilesWithCargo) {
  // `cargo_check` gives `nullopt` when the crate compiles and the compiler's errors otherwise.
  const std::optional<std::string> stubs = testing::cargo_check(crate_sources(*skeleton, {}));
  EXPECT_EQ(stubs, std::nullopt) << all_of(crate_sources(*skeleton, {}));

  // Each entry replaces a whole stub, signature included; functions not named here keep theirs.
  // The bodies use `is_odd`, `MAX_RECORDS`, `g_count` and `LIMIT` without a path, so they compile
  // only if the modules' `use` lines bring these names in, and the `+= 1` lines only if those
  // globals are `static mut`.
  const std::map<std::string, std::string> bodies = {
      {"is_even", "pub fn is_even(n: u32) -> i32 {\n    if n == 0 { 1 } else { is_odd(n - 1) }\n}\n"},
      {"is_odd", "pub fn is_odd(n: u32) -> i32 {\n    if n == 0 { 0 } else { is_even(n - 1) }\n}\n"},
      {"add_record",
       "pub fn add_record(r: &mut record_t, id: i32, weight: f64) {\n    r.id = id;\n"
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

  // A string returned where an `i32` is due. This shows that the check really compiles the bodies
  // it is given, so that the passes above mean something.
  const auto broken = crate_sources(*skeleton, {{"checksum", "pub fn checksum(data: &[u8]) -> i32 {\n    \"no\"\n}\n"}});
  const std::optional<std::string> errors = testing::cargo_check(broken);
  // Has to be an ASSERT: the next line dereferences `errors`.
  ASSERT_NE(errors, std::nullopt);
  EXPECT_NE(errors->find("mismatched types"), std::string::npos) << *errors;
}

TEST_F(FixtureSkeleton, ContextOfAUnit) {
  // The context is what is shown of the crate for translating one unit, named by its function ids:
  // the constants, globals and callee signatures it uses, then the signatures it has to keep,
  // grouped by module.
  const std::string checksum = rust_context(*skeleton, *inventory, {"checksum"});
  for (const std::string part :
       {"// in crate::util_h\n", "pub const LIMIT: i32 = 128;", "static mut calls: i32 = 0;",
        "fn helper(x: i32) -> i32;", "// The signatures to keep:\n// in crate::parse\n"
        "pub fn checksum(data: &[u8]) -> i32;\n"})
    EXPECT_NE(checksum.find(part), std::string::npos) << part << "\n---\n" << checksum;
  // `checksum` does not use the struct, though it stands in the same header as `LIMIT`, so a used
  // header must not bring in everything it defines.
  EXPECT_EQ(checksum.find("pub struct record"), std::string::npos) << checksum;
  // A unit of two functions calling each other: neither is listed as a callee.
  const std::string pair = rust_context(*skeleton, *inventory, {"is_even", "is_odd"});
  // The pair calls nothing outside itself, so the heading has to go as well, not just the entries
  // under it.
  EXPECT_EQ(pair.find("Functions they call"), std::string::npos) << pair;
  // A typedef brings the struct it names.
  const std::string add = rust_context(*skeleton, *inventory, {"add_record"});
  // `g_count` and `MAX_RECORDS` are not in the function's signature, so they can only come from
  // what its body uses.
  for (const std::string part : {"pub struct record {", "pub type record_t = record;",
                                 "pub static mut g_count: i32 = 0;",
                                 "pub const MAX_RECORDS: i32 = 64;"})
    EXPECT_NE(add.find(part), std::string::npos) << part << "\n---\n" << add;
}

// Names C allows and Rust does not, and names that meet in one crate: the crate still compiles.
TEST(SkeletonNames, KeywordsAndCollisions) {
  TempDir tmp;
  // Holds keywords as a macro, struct, field, function, parameter and global, and names the
  // generated Rust needs for itself: `Option` and `None`, which function pointers are written
  // with. `stat` is both a struct and a function, which can stay so, as Rust keeps types and
  // values in separate namespaces.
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
             "int Self(struct type *t) { return t->match; }\n"
             "int None(int (*f)(void)) { return f ? f() : 0; }\nint (*hook)(void);\n");
  // Two clashes in one line: src/lib.rs is the crate's root, so no module can be called `lib`, and
  // `crate` is a keyword.
  write_file(tmp / "lib.c", "int crate(void) { return 0; }\n");
  write_file(tmp / "a" / "dup.c", "static int helper(void) { return 1; }\nint one(void) { return helper(); }\n"
                                  "struct node { int a; };\nint node_a(struct node n) { return n.a; }\n"
                                  "#define LIMIT 1\n");
  // Meets a/dup.c in its file name, its static `helper`, its `struct node` and its `LIMIT`, the
  // last two with other contents, so merging them by name would give wrong types and values.
  write_file(tmp / "b" / "dup.c", "static int helper(void) { return 2; }\nint one_more(void) { return helper(); }\n"
                                  "int helper_user(int box) { return box; }\n"
                                  "struct node { double b; };\ndouble node_b(struct node n) { return n.b; }\n"
                                  "#define LIMIT 2.5\ndouble limit(void) { return LIMIT; }\n");
  // An unnamed struct takes the typedef's name, here the same as that of the modules made from the
  // dup.c files.
  write_file(tmp / "c" / "dup.h", "typedef struct { int v; } dup;\n");
  write_file(tmp / "c" / "use.c", "#include \"dup.h\"\nint get(dup d) { return d.v + 0; }\n");
  const Inventory inv = inventory_of(tmp.path());
  // A file that could not be read would otherwise show up further down as missing functions, far
  // from the cause.
  for (const FileReading& r : inv.files) ASSERT_EQ(r.error, "") << r.file;
  const Skeleton s = make_skeleton(inv);

  std::vector<std::string> modules;
  for (const RustModule& m : s.modules) modules.push_back(m.name);
  // C files in path order, then headers. The second `dup` is numbered, and names that can't be a
  // module here get an underscore, which their file on disk shares, as in src/match_.rs.
  EXPECT_EQ(modules, (std::vector<std::string>{"dup", "dup_2", "use_", "lib_", "match_", "dup_h"}));
  // Most keywords become raw identifiers such as `r#loop`, but Rust does not accept `r#self`,
  // `r#Self` or `r#crate`, so these get a trailing underscore. So does the parameter `box`,
  // because a Rust parameter may not shadow a static in scope. The second `struct node` becomes
  // `node_2`, and `node_b` has to follow it.
  const std::map<std::string, std::string> signatures = {
      {"stat", "pub fn stat(s: &stat) -> i64"},
      {"loop", "pub fn r#loop(r#move: i32, r#ref: i32) -> i32"},
      {"match.c:self", "pub fn self_() -> i32"},
      {"option", "pub fn option(r#in: Option_) -> Option_"},
      {"Self", "pub fn Self_(t: &Type) -> i32"},  // only read
      {"crate", "pub fn crate_() -> i32"},
      {"None", "pub fn None_(f: Option<fn() -> i32>) -> i32"},  // `hook` starts as None
      {"a/dup.c:helper", "pub fn helper() -> i32"},
      {"b/dup.c:helper", "pub fn helper() -> i32"},
      {"helper_user", "pub fn helper_user(box_: i32) -> i32"},  // `box` is a global too
      {"get", "pub fn get(d: dup) -> i32"},
      {"node_a", "pub fn node_a(n: node) -> i32"},  // each file's own `struct node`
      {"node_b", "pub fn node_b(n: node_2) -> f64"},
  };
  for (const auto& [id, signature] : signatures) {
    ASSERT_TRUE(s.functions.count(id)) << id;
    EXPECT_EQ(s.functions.at(id).signature, signature);
  }
  const auto files = crate_sources(s, {});
  // The renaming has to reach inside the struct as well: the field `self` can't be a raw
  // identifier, and its pointer must name `Type`, not the C name.
  EXPECT_NE(files.at("src/match_.rs").find("pub struct Type {\n    pub r#match: i32,\n"
                                           "    pub r#fn: i32,\n    pub self_: *mut Type,\n}\n"),
            std::string::npos)
      << files.at("src/match_.rs");
  EXPECT_NE(files.at("src/match_.rs").find("pub const r#yield: i32 = 3;"), std::string::npos);
  EXPECT_NE(files.at("src/dup.rs").find("pub const LIMIT: i32 = 1;"), std::string::npos);
  // The first `LIMIT` keeps its name and the second is numbered, though they are in different
  // modules. Each takes its type from its own value: `1` gives `i32`, `2.5` gives `f64`.
  EXPECT_NE(files.at("src/dup_2.rs").find("pub const LIMIT_2: f64 = 2.5;"), std::string::npos);
  EXPECT_NE(files.at("src/match_.rs").find("pub static r#box: i32 = 2;"), std::string::npos);
  EXPECT_EQ(testing::cargo_check(files), std::nullopt) << all_of(files);
}

// File names and text from the source folder that would break a comment (a newline, `*/`, an
// escape sequence, bytes that are not UTF-8, a character that turns the text): each file keeps
// its module, its comments show the names escaped, and the crate compiles.
TEST(SkeletonNames, FileNamesThatBreakAComment) {
  TempDir tmp;
  const std::string rtl = "\xe2\x80\xae";  // U+202E, which turns the text after it
  write_file(tmp / "a\nb.c",
             "static int helper(void) { return 1; }\nint nl(void) { return helper(); }\n"
             "const char *note = \"*/ " +
                 rtl + "\";\n");
  write_file(tmp / "x*" / "y.c", "int star(void) { return 2; }\n");
  write_file(tmp / "esc\x1b[1m.c", "int esc(void) { return 3; }\n");
  // The byte E9 on its own is not valid UTF-8, and Rust source has to be UTF-8, so it can't be
  // copied even into a comment.
  write_file(tmp / "caf\xe9.c", "int cafe(void) { return 4; }\n");
  write_file(tmp / "_.c", "int under(void) { return 5; }\n");
  write_file(tmp / ("turn" + rtl + ".h"), "typedef struct { int v; } turned;\n");
  write_file(tmp / "use.c", "#include \"turn" + rtl + ".h\"\nint use(turned t) { return t.v; }\n");
  const Inventory inv = inventory_of(tmp.path());
  for (const FileReading& r : inv.files) ASSERT_EQ(r.error, "") << r.file;
  const Skeleton s = make_skeleton(inv);

  // Keyed by each module's origin, which keeps the file's real name; the escaping is for the
  // generated text only.
  std::map<std::string, std::string> module_of;
  for (const RustModule& m : s.modules) module_of[m.origin.string()] = m.name;
  for (const std::string file : {"a\nb.c", "x*/y.c", "esc\x1b[1m.c", "caf\xe9.c", "_.c", "use.c"})
    EXPECT_TRUE(module_of.count(file)) << file;
  EXPECT_TRUE(module_of.count("turn" + rtl + ".h"));
  EXPECT_EQ(module_of["a\nb.c"], "a_b");
  // A lone `_` is not an identifier in Rust, so `m_` is put in front of it.
  EXPECT_EQ(module_of["_.c"], "m__");
  EXPECT_EQ(s.functions.at("a\nb.c:helper").stub,
            "// C: a\\u{a}b.c:1 helper\npub fn helper() -> i32 {\n    unimplemented!()\n}\n");
  EXPECT_EQ(s.functions.at("star").stub.substr(0, 21), "// C: x*\\u{2f}y.c:1 s");
  EXPECT_TRUE(s.functions.at("esc").stub.starts_with("// C: esc\\u{1b}[1m.c:1 esc\n"));
  EXPECT_TRUE(s.functions.at("cafe").stub.starts_with("// C: caf\\xe9.c:1 cafe\n"));
  const auto files = crate_sources(s, {});
  const std::string& a_b = files.at("src/a_b.rs");
  EXPECT_TRUE(a_b.starts_with("// C: a\\u{a}b.c\n\n")) << a_b;
  EXPECT_NE(a_b.find("// C: a\\u{a}b.c:3 note = \"*\\u{2f} \\u{202e}\"\n"), std::string::npos)
      << a_b;
  // Looks through every file whole, so the string's value in the Rust code must be escaped too,
  // not only the comments. By default rustc rejects characters that turn the text, in comments and
  // literals alike.
  for (const auto& [path, text] : files) {
    EXPECT_TRUE(is_valid_utf8(text)) << path;
    EXPECT_EQ(text.find(rtl), std::string::npos) << path;
  }
  EXPECT_EQ(testing::cargo_check(files), std::nullopt) << all_of(files);
}

}  // namespace
}  // namespace tarnwick::project

namespace tarnwick::project {
namespace {

// C's types as they come in real code: the skeleton of each passes `cargo check`, and the
// signatures follow the mapping.
TEST(SkeletonTypes, EveryKindCompiles) {
  TempDir tmp;
  // Macros whose values have to be worked out, not copied: `FLAGS` uses another macro, `BIGU` fits
  // no type smaller than `u64`, and `YES` has its type from a cast. The types include a struct
  // that points to itself, a union, a struct holding that union, and enums with a negative and a
  // counted-on value.
  write_file(tmp / "kinds.h",
             "#include <stdio.h>\n#include <stdint.h>\n#include <stdbool.h>\n#include <time.h>\n"
             "#define NAME \"x\\ty\\\"z\"\n#define RATIO (1.0 / 3)\n#define FLAG_A (1u << 3)\n"
             "#define FLAGS (FLAG_A | 0x1)\n#define BIGU 0xFFFFFFFFFFFFFFFFull\n"
             "#define MINUS_ONE (-1L)\n#define YES ((_Bool)1)\n#define SMALL ((char)127)\n"
             "typedef unsigned long ulong_t;\ntypedef int (*binop)(int, int);\n"
             "typedef char name_t[16];\ntypedef struct list list;\n"
             "struct list { list *next; int value; };\n"
             "union number { int i; double d; unsigned char bytes[8]; };\n"
             "struct holder { union number n; binop op; int big[40]; const char *label;\n"
             "  struct { int a; } inner; };\n"
             "typedef struct { float x, y; } vec2;\n"
             "enum state { IDLE, BUSY = -2 };\nenum { ANON_A = 10, ANON_B };\n");
  write_file(tmp / "kinds.c",
             "#include \"kinds.h\"\n"
             "int table[4] = {1, 2, 3, 4};\nstatic const double pi = 3.14159;\n"
             "const char *greeting = \"hi\";\nconst int answer = 42;\nstruct holder holder_g;\n"
             "vec2 origin = {0};\nbinop default_op;\nulong_t total = 7UL;\n"
             "int64_t signed_total = -5;\nfloat ratio = RATIO;\nsize_t count_g = FLAGS;\n"
             "bool ready = true;\nenum state current = BUSY;\nstruct tm when;\nFILE *log_file;\n"
             "char buffer[64];\nname_t default_name;\nunsigned octal = 017;\n"
             "double weights[3] = {\n  1.5,\n  -2,\n};\nint lots[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};\n"
             "int apply(binop op, int a, int b) { return op ? op(a, b) : 0; }\n"
             "long sum_list(const list *l) { long s = 0; for (; l; l = l->next) s += l->value; "
             "return s; }\n"
             "double first_number(union number n) { return n.d; }\n"
             "void fill(int *out, size_t n, int value) { for (size_t i = 0; i < n; i++) out[i] = value; }\n"
             "void scale(vec2 *v, float k) { v->x *= k; }\n"
             "int log_line(const char *fmt, ...) { return fmt != 0; }\n"
             "const char *label_of(const struct holder *h) { return h->label; }\n"
             "void *raw(void *p, int flag) { return flag ? p : 0; }\n"
             "char *dup_name(char *dst, const char *src) { (void)src; return dst; }\n"
             "int sum2d(int m[3][3]) { return m[0][0]; }\n"
             "bool is_ready(void) { return ready; }\n"
             "struct tm make_time(time_t t) { struct tm r = {0}; (void)t; return r; }\n"
             "int8_t tiny(uint16_t x) { return (int8_t)x; }\n"
             "enum state next_state(enum state s) { return s == IDLE ? BUSY : IDLE; }\n"
             "int call_twice(int (*f)(int), int x) { return f(f(x)); }\n"
             "int call_v(int (*vf)(const char *, ...)) { return vf(\"x\"); }\n"
             "int lookup(const struct list *l, int key) { return l->value == key; }\n"
             "int bump(int *counter, int by) { return *counter += by; }\n"
             "unsigned char sum_bytes(const char *data, unsigned len) { return len ? data[0] : 0; }\n"
             "static double area(const vec2 *v) { return v->x * v->y * pi; }\n"
             "double area_of(vec2 v) { return area(&v); }\n");
  const Inventory inv = inventory_of(tmp.path());
  ASSERT_EQ(inv.files.at(0).error, "");
  const Skeleton s = make_skeleton(inv);
  // The same C type maps differently by what the body does with it. `fill` loops up to `n`, so
  // `out` becomes a slice and `n` goes, as a slice knows its length; `lookup` merely compares
  // `key`, so it stays. A pointer tested against null becomes an `Option`, and one that is
  // returned, like `dst`, stays raw. `sum2d` loses its outer 3 because C passes such an array as a
  // pointer to rows. A variadic pointer needs `extern "C"`, as Rust has variadics for C's calling
  // convention only.
  const std::map<std::string, std::string> signatures = {
      {"apply", "pub fn apply(op: binop, a: i32, b: i32) -> i32"},
      {"sum_list", "pub fn sum_list(l: Option<&list>) -> i64"},  // for (; l; ...)
      {"first_number", "pub fn first_number(n: number) -> f64"},
      {"fill", "pub fn fill(out: &mut [i32], value: i32)"},
      {"scale", "pub fn scale(v: &mut vec2, k: f32)"},
      {"log_line", "pub fn log_line(fmt: Option<&str>) -> i32"},  // fmt != 0
      {"label_of", "pub fn label_of(h: &holder) -> *const i8"},
      {"raw", "pub fn raw(p: *mut core::ffi::c_void, flag: i32) -> *mut core::ffi::c_void"},
      {"dup_name", "pub fn dup_name(dst: *mut i8, src: &str) -> *mut i8"},
      {"sum2d", "pub fn sum2d(m: &[[i32; 3]]) -> i32"},
      {"make_time", "pub fn make_time(t: i64)"},  // a system struct: ()
      {"tiny", "pub fn tiny(x: u16) -> i8"},
      {"next_state", "pub fn next_state(s: state) -> state"},
      {"call_twice", "pub fn call_twice(f: Option<fn(i32) -> i32>, x: i32) -> i32"},
      {"call_v", "pub fn call_v(vf: Option<unsafe extern \"C\" fn(*const i8, ...) -> i32>) -> i32"},
      {"sum_bytes", "pub fn sum_bytes(data: &[u8]) -> u8"},
      {"lookup", "pub fn lookup(l: &list, key: i32) -> i32"},  // a key, not a length
      {"bump", "pub fn bump(counter: &mut i32, by: i32) -> i32"},
  };
  for (const auto& [id, signature] : signatures) {
    ASSERT_TRUE(s.functions.count(id)) << id;
    EXPECT_EQ(s.functions.at(id).signature, signature);
  }
  const auto files = crate_sources(s, {});
  const std::string& header = files.at("src/kinds_h.rs");
  // A union can't derive `Debug`, `Default` or `PartialEq`, since nothing says which field is
  // valid, and a struct holding one can't either. Enums become an `i32` alias with constants:
  // `BUSY` keeps its -2, and `ANON_B` counts on from 10 to 11.
  for (const std::string part :
       {"#[derive(Clone, Copy)]\npub union number {",
        "#[derive(Clone, Copy)]\npub struct holder {",  // holds a union
        "#[derive(Clone, Copy, Debug, PartialEq)]\npub struct list {",  // a pointer: no Default
        "#[derive(Clone, Copy, Debug, Default, PartialEq)]\npub struct vec2 {",
        "pub type binop = Option<fn(i32, i32) -> i32>;", "pub type state = i32;",
        "pub const BUSY: state = -2;", "pub const ANON_B: i32 = 11;",
        "pub const NAME: &str = \"x\\ty\\\"z\";", "pub const BIGU: u64 = 18446744073709551615;",
        "pub const YES: bool = true;"})
    EXPECT_NE(header.find(part), std::string::npos) << part << "\n---\n" << header;
  // Globals start as C starts them; those no function writes are not mutable (a const where
  // they hold raw pointers); the comment shows C's.
  const std::string& source = files.at("src/kinds.rs");
  // Values are computed, not copied: octal `017` is 1 * 8 + 7 = 15, `1.0 / 3` is rounded to `f32`,
  // and the third element of `weights`, which C leaves out, is 0.0. The comments put an
  // initializer of several lines on one line and cut a long one, here after 17 of its 21 values.
  // `holder_g` has no initializer, so it is zero throughout, its union through the first member.
  for (const std::string part :
       {"// C: kinds.c:2 table = {1, 2, 3, 4}\npub static table: [i32; 4] = [1, 2, 3, 4];",
        "static pi: f64 = 3.14159;", "pub static answer: i32 = 42;",
        "pub const greeting: *const i8 = b\"hi\\0\".as_ptr() as *const i8;",
        "pub static total: ulong_t = 7;", "pub static ratio: f32 = 0.33333334;",
        "pub static ready: bool = true;", "pub static current: state = -2;",
        "pub static octal: u32 = 15;",
        "// C: kinds.c:20 weights = { 1.5, -2, }\npub static weights: [f64; 3] = [1.5, -2.0, 0.0];",
        "// C: kinds.c:24 lots = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, ...\n",
        "pub const holder_g: holder = holder { n: number { i: 0 }, op: None, big: [0; 40], "
        "label: core::ptr::null(), inner: holder_inner { a: 0 } };"})
    EXPECT_NE(source.find(part), std::string::npos) << part << "\n---\n" << source;
  EXPECT_EQ(testing::cargo_check(files), std::nullopt) << all_of(files);
}

}  // namespace
}  // namespace tarnwick::project

namespace tarnwick::project {
namespace {

// A static inline function of a header is one function, in the header's module, that every
// includer calls.
TEST(SkeletonHeaders, StaticInlineFunctionOfAHeader) {
  TempDir tmp;
  write_file(tmp / "clamp.h", "static inline int clamp(int x) { return x < 0 ? 0 : x; }\n");
  write_file(tmp / "a.c", "#include \"clamp.h\"\nint first(int x) { return clamp(x); }\n");
  write_file(tmp / "b.c", "#include \"clamp.h\"\nint second(int x) { return clamp(x) + 1; }\n");
  const Inventory inv = inventory_of(tmp.path());
  std::vector<std::string> ids;
  for (const Function& f : inv.functions) ids.push_back(f.id);
  // Functions of the C files come first and the header's last. `clamp` is listed once although two
  // files include it, under an id that names the header.
  EXPECT_EQ(ids, (std::vector<std::string>{"first", "second", "clamp.h:clamp"}));
  EXPECT_EQ(inv.functions[0].callees, std::vector<std::string>{"clamp.h:clamp"});
  const Skeleton s = make_skeleton(inv);
  EXPECT_EQ(s.functions.at("clamp.h:clamp").module, "clamp_h");
  EXPECT_EQ(s.functions.at("clamp.h:clamp").signature, "pub fn clamp(x: i32) -> i32");
  // Both callers use `clamp` without a path, so the crate compiles only if a.c's and b.c's modules
  // each import it from `clamp_h`.
  const auto files = crate_sources(
      s, {{"first", "pub fn first(x: i32) -> i32 { clamp(x) }\n"},
          {"second", "pub fn second(x: i32) -> i32 { clamp(x) + 1 }\n"},
          {"clamp.h:clamp", "pub fn clamp(x: i32) -> i32 { x.max(0) }\n"}});
  EXPECT_EQ(testing::cargo_check(files), std::nullopt) << all_of(files);
}

}  // namespace
}  // namespace tarnwick::project

namespace tarnwick::project {
namespace {

// A project written as C libraries are: its skeleton compiles, pointers that are not arrays
// stay references or raw pointers, and the variadic function keeps its fixed parameters.
TEST(SkeletonTypes, LibraryStyleProject) {
  const Inventory inv = inventory_of(TABLE_PROJECT);
  for (const FileReading& r : inv.files) ASSERT_EQ(r.error, "") << r.file;
  const Skeleton s = make_skeleton(inv);
  // `FILE` appears under its struct tag, `_IO_FILE`, which comes from the system's C headers, so
  // these strings depend on the C library the test runs with. In `reverse`, parameter and result
  // are mapped apart: the string that is written to becomes a byte slice, while the returned
  // pointer stays raw.
  const std::map<std::string, std::string> signatures = {
      {"src/table.c:slot", "pub fn slot(t: &table, hash: u32) -> usize"},
      {"table_new", "pub fn table_new(size: usize, hash: hash_fn) -> *mut table"},
      {"table_put",
       "pub fn table_put(t: &mut table, key: &str, value: *mut core::ffi::c_void) -> table_status"},
      // ctx goes to `visit`, whose one function in the project reads it as a FILE.
      {"table_each",
       "pub fn table_each(t: &table, visit: visit_fn, ctx: &mut crate::c_foreign::_IO_FILE)"},
      {"src/dump.c:say", "pub fn say(out: &mut crate::c_foreign::_IO_FILE, fmt: &str) -> i32"},
      {"count_words", "pub fn count_words(text: &str, sep: i8, counts: &mut [i32]) -> i32"},
      {"reverse", "pub fn reverse(s: &mut [u8]) -> *mut i8"},
  };
  for (const auto& [id, signature] : signatures) {
    ASSERT_TRUE(s.functions.count(id)) << id;
    EXPECT_EQ(s.functions.at(id).signature, signature);
  }
  // More functions than the signatures above name, so one that is lost or read twice is noticed
  // here. The number has to change whenever the project gains or loses a function.
  EXPECT_EQ(inv.functions.size(), 13u);
  const auto files = crate_sources(s, {});
  EXPECT_EQ(testing::cargo_check(files), std::nullopt) << all_of(files);
}

}  // namespace
}  // namespace tarnwick::project
