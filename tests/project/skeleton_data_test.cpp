#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "project/skeleton.h"
#include "project/sources.h"
#include "project_support.h"
#include "support/files.h"

// Every global's data, as the C initializes it, in the skeleton's Rust: one project holds a
// case per construct, its crate passes the real `cargo check`.
namespace tarnwick::project {
namespace {

using testing::TempDir;
using testing::write_file;

const char* DATA_C = R"(#include <stddef.h>
#include <stdlib.h>
#include <string.h>
struct point { int x, y, z; };
struct cmd { const char *name; int (*run)(int); };
union num { int i; float f; };
static int twice(int x) { return 2 * x; }
int len(const char *s) { return s != 0; }
static const unsigned char sbox[2][3] = {{1, 2, 3}, {4, 5}};
int flat[2][2] = {1, 2, 3};
const char *const names[] = {"zero", "one", NULL};
char greeting[] = "hi";
char padded[5] = "ab";
unsigned char magic[4] = "\x89PN";
const char nul_inside[4] = "a\0b";
const struct cmd cmds[] = {{"twice", twice}, {0}};
struct point p = {.z = 3, .x = 1};
int sparse[300] = {[299] = 7, [1] = 2, 3};
struct point corners[2] = {[1].y = 9, [0] = {0}};
struct point nested[2] = {[1].y = 9, 4};
union num u = {.f = 1.5f};
struct shape { int kind; union { int side; double radius; }; struct { short lo, hi; }; };
struct shape square = {1, {2}, {3, 4}};
struct shape circle = {.kind = 2, .radius = 1.5, .hi = 7};
void *(*alloc_fn)(size_t) = malloc;
void (*free_fn)(void *) = free;
size_t sizes[] = {sizeof(struct point), offsetof(struct point, z), (size_t)-1};
unsigned char wrapped = (unsigned char)300;
double half = 1 / 2.0;
int truncated = (int)2.75;
int counter;
int *counter_at = &counter;
int table[4] = {1, 2, 3, 4};
const int *third = &table[2];
int hits;
int limit = 5;
int buf[4];
struct point origin;
int (*cmp)(const char *, const char *) = strcmp;
int (*len_fn)(const char *) = len;
void hit(void) { hits++; }
int get_limit(void) { return limit + flat[0][1]; }
void clear(void) { memset(buf, 0, sizeof buf); }
void move_origin(void) { origin.x = 1; }
)";

TEST(SkeletonData, EveryInitializerCarriedOver) {
  TempDir tmp;
  write_file(tmp / "data.c", DATA_C);
  Result<ProjectSources> sources = find_sources(tmp.path());
  ASSERT_TRUE(sources) << sources.error();
  const Inventory inv = read_inventory(sources.value());
  ASSERT_EQ(inv.files.at(0).error, "");
  const Skeleton s = make_skeleton(inv);
  const auto files = crate_sources(s, {});
  const std::string& rust = files.at("src/data.rs");
  const std::string sparse = "pub static sparse: [i32; 300] = [0, 2, 3, 0, 0, ";
  const std::vector<std::string> expected = {
      // Nested aggregates, their missing elements zero; const and unwritten data not mutable.
      "static sbox: [[u8; 3]; 2] = [[1, 2, 3], [4, 5, 0]];",
      "pub static flat: [[i32; 2]; 2] = [[1, 2], [3, 0]];",
      // Strings: pointers to them (a const: raw pointers are not Sync), and char arrays.
      "pub const names: [*const i8; 3] = [b\"zero\\0\".as_ptr() as *const i8, "
      "b\"one\\0\".as_ptr() as *const i8, core::ptr::null()];",
      "pub static greeting: [i8; 3] = unsafe { core::mem::transmute::<[u8; 3], [i8; 3]>("
      "*b\"hi\\0\") };",
      "pub static padded: [i8; 5] = unsafe { core::mem::transmute::<[u8; 5], [i8; 5]>("
      "*b\"ab\\0\\0\\0\") };",
      "pub static magic: [u8; 4] = *b\"\\x89PN\\0\";",
      "pub static nul_inside: [i8; 4] = unsafe { core::mem::transmute::<[u8; 4], [i8; 4]>("
      "*b\"a\\0b\\0\") };",
      // Structs with function pointers, designators, unions.
      "pub const cmds: [cmd; 2] = [cmd { name: b\"twice\\0\".as_ptr() as *const i8, "
      "run: Some(crate::data::twice) }, cmd { name: core::ptr::null(), run: None }];",
      "pub static p: point = point { x: 1, y: 0, z: 3 };",
      sparse,
      "pub static corners: [point; 2] = [point { x: 0, y: 0, z: 0 }, point { x: 0, y: 9, z: 0 }];",
      "pub static nested: [point; 2] = [point { x: 0, y: 0, z: 0 }; 2];",
      "pub static u: num = num { f: 1.5 };",
      // Anonymous members, in order or by their members' names.
      "pub static square: shape = shape { kind: 1, anon_1: shape_anon_1 { side: 2 }, anon_2: "
      "shape_anon_2 { lo: 3, hi: 4 } };",
      "pub static circle: shape = shape { kind: 2, anon_1: shape_anon_1 { radius: 1.5 }, anon_2: "
      "shape_anon_2 { lo: 0, hi: 7 } };",
      // The allocator's counterparts.
      "pub static alloc_fn: Option<fn(usize) -> *mut core::ffi::c_void> = "
      "Some(crate::c_alloc::malloc);",
      "pub static free_fn: Option<fn(*mut core::ffi::c_void)> = Some(crate::c_alloc::free);",
      // Constant expressions worked out as C converts them.
      "pub static sizes: [usize; 3] = [12, 8, 18446744073709551615];",
      "pub static wrapped: u8 = 44;",
      "pub static half: f64 = 0.5;",
      "pub static truncated: i32 = 2;",
      // Addresses: what data points at stays mutable, as a pointer to it may write it.
      "pub static mut counter: i32 = 0;",
      "pub static mut counter_at: *mut i32 = (&raw mut crate::data::counter as *mut i32);",
      "pub static mut table: [i32; 4] = [1, 2, 3, 4];",
      "pub static mut third: *const i32 = (&raw mut crate::data::table as *const i32)"
      ".wrapping_offset(2);",
      // What the functions write stays mutable, what they only read does not.
      "pub static mut hits: i32 = 0;",
      "pub static limit: i32 = 5;",
      "pub static mut buf: [i32; 4] = [0; 4];",
      "pub static mut origin: point = point { x: 0, y: 0, z: 0 };",
      // What cannot be carried over starts as zero.
      "pub static cmp: Option<fn(*const i8, *const i8) -> i32> = None;",
      // A function named as a value and its pointer type take the role its body gives.
      "pub static len_fn: Option<fn(Option<&str>) -> i32> = Some(crate::data::len);",
  };
  for (const std::string& part : expected)
    EXPECT_NE(rust.find(part), std::string::npos) << part << "\n---\n" << rust;
  const size_t at = rust.find(sparse);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(rust.substr(rust.find("];", at) - 4, 6), "0, 7];");
  std::map<std::string, std::string> lost;
  for (const LostData& l : s.data_lost) lost[l.global] = l.what;
  EXPECT_EQ(lost, (std::map<std::string, std::string>{
                      {"cmp", "strcmp, a function outside the project"},
                      {"nested", "4 (follows a designator of a member's member)"}}));
  EXPECT_EQ(testing::cargo_check(files), std::nullopt) << rust << files.at("src/c_alloc.rs");
}

}  // namespace
}  // namespace tarnwick::project
