// A handle its maker hands back through a `T **` parameter, beside a status: the check passes
// the address of a null handle, compares the status and whether a handle came back, and goes on
// with the sequence's calls on it, through the real front end, cc and cargo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "behaviour/real_c_fixture.h"
#include "behaviour/signatures.h"
#include "support/files.h"

namespace tarnwick::behaviour {
namespace {

// The same API under two names: `NAME_create(NAME_t **out, unsigned limit)` makes the handle,
// then add, total and a free that returns a status.
std::string c_api(const std::string& name) {
  std::string c =
      "typedef struct NAME { int *log; int total; unsigned limit; } NAME_t;\n"
      "int NAME_create(NAME_t **out, unsigned limit) { if (limit == 0 || limit > 1000) return "
      "-1; NAME_t *m = malloc(sizeof *m); m->log = calloc(1, sizeof(int)); m->total = 0; "
      "m->limit = limit; *out = m; return 0; }\n"
      "int NAME_add(NAME_t *m, int v) { if (v < 0 || (unsigned)v > m->limit) return -2; "
      "m->total += v; return m->total; }\n"
      "int NAME_total(const NAME_t *m) { return m->total; }\n"
      "int NAME_free(NAME_t *m) { free(m->log); free(m); return 0; }\n";
  for (size_t at = c.find("NAME"); at != std::string::npos; at = c.find("NAME", at))
    c.replace(at, 4, name);
  return c;
}

// The Rust of `meter` takes the handle's place as the skeleton spells a pointer to a pointer,
// `&mut *mut Meter`; that of `gauge` as `&mut Option<Box<Gauge>>`, that of `dial` as the
// skeleton spells one compared with NULL, `Option<&mut *mut Dial>` (and is always right).
// `add_limit` is the test meter's `add` makes of its argument; `made_up_to` the largest limit
// whose gauge maker hands a handle back.
std::string rust_api(const std::string& add_limit, const std::string& made_up_to) {
  return "pub struct Meter { total: i32, limit: u32 }\n"
         "pub fn meter_create(out: &mut *mut Meter, limit: u32) -> i32 { if limit == 0 || limit "
         "> 1000 { return -1; } *out = Box::into_raw(Box::new(Meter { total: 0, limit })); 0 }\n"
         "pub fn meter_add(m: &mut Meter, v: i32) -> i32 { if v < 0 || " +
         add_limit +
         " { return -2; } m.total += v; m.total }\n"
         "pub fn meter_total(m: &Meter) -> i32 { m.total }\n"
         "pub fn meter_free(m: *mut Meter) -> i32 { drop(unsafe { Box::from_raw(m) }); 0 }\n"
         "pub struct Gauge { total: i32, limit: u32 }\n"
         "pub fn gauge_create(out: &mut Option<Box<Gauge>>, limit: u32) -> i32 { if limit == 0 "
         "|| limit > 1000 { return -1; } if limit <= " +
         made_up_to +
         " { *out = Some(Box::new(Gauge { total: 0, limit })); } 0 }\n"
         "pub fn gauge_add(g: &mut Gauge, v: i32) -> i32 { if v < 0 || v as u32 > g.limit { "
         "return -2; } g.total += v; g.total }\n"
         "pub fn gauge_total(g: &Gauge) -> i32 { g.total }\n"
         "pub fn gauge_free(g: Box<Gauge>) -> i32 { drop(g); 0 }\n"
         "pub struct Dial { total: i32, limit: u32 }\n"
         "pub fn dial_create(out: Option<&mut *mut Dial>, limit: u32) -> i32 { let Some(out) = "
         "out else { return -1; }; if limit == 0 || limit > 1000 { return -1; } *out = "
         "Box::into_raw(Box::new(Dial { total: 0, limit })); 0 }\n"
         "pub fn dial_add(d: *mut Dial, v: i32) -> i32 { let d = unsafe { &mut *d }; if v < 0 || "
         "v as u32 > d.limit { return -2; } d.total += v; d.total }\n"
         "pub fn dial_total(d: &Dial) -> i32 { d.total }\n"
         "pub fn dial_free(d: *mut Dial) -> i32 { drop(unsafe { Box::from_raw(d) }); 0 }\n";
}

const std::string C = "#include <stdlib.h>\n" + c_api("meter") + c_api("gauge") + c_api("dial");

TEST_F(RealC, AHandleMadeThroughAPointerToAPointerIsCheckedAsASequence) {
  const Findings good = check(C, rust_api("v as u32 > m.limit", "1000"));
  for (const char* name : {"meter", "gauge", "dial"}) {
    const FunctionReport& line = of(good, std::string(name) + "_create");
    SCOPED_TRACE(line.line);
    EXPECT_EQ(line.status, FunctionReport::Status::agrees);
    const std::string n = name;
    EXPECT_TRUE(line.line.starts_with(n + "_create \u2192 " + n + "_add* \u2192 " + n +
                                      "_total* \u2192 " + n + "_free: agrees on 300 inputs"));
    EXPECT_EQ(line.covers, 4u);
  }
  EXPECT_EQ(good.report.notes.at(0), "Checked 12 of 12 functions.");
}

TEST_F(RealC, AWrongUseOfAMadeHandleAndAMissingHandleAreCaughtWithTheirSequences) {
  // meter_add refuses its limit itself; gauge_create makes no handle past 500 but says it did.
  const Findings bad = check(C, rust_api("v as u32 >= m.limit", "500"));
  struct Case {
    const char* maker;
    const char* call_shown;  // in each counterexample's calls
    const char* rust_shows;  // in each counterexample's Rust result
  };
  const Case cases[] = {
      {"meter_create", "meter_add(", "-2"},
      {"gauge_create", "gauge_create(&h, ", "no handle"},
  };
  for (const Case& c : cases) {
    const FunctionReport& line = of(bad, c.maker);
    SCOPED_TRACE(line.line);
    ASSERT_EQ(line.status, FunctionReport::Status::differs);
    ASSERT_FALSE(line.differences.empty());
    for (const std::string& d : line.differences) {
      EXPECT_TRUE(d.starts_with(std::string(c.maker) + "(&h, ")) << d;
      EXPECT_NE(d.find(c.call_shown), std::string::npos) << d;
      EXPECT_NE(d.substr(d.find(", Rust ")).find(c.rust_shows), std::string::npos) << d;
    }
  }
}

// A handle set up on memory the caller gives with its size, as a stream state is: the driver
// gives room for one, zeroed, and compares whether the maker said it set one up there.
const std::string SLAB_C =
    "#include <stddef.h>\n#include <string.h>\n"
    "typedef union slab_u { long long align; struct { int total, count; } s; } slab_t;\n"
    "slab_t *slab_init(void *buffer, size_t size) { if (buffer == NULL || size < sizeof(slab_t)) "
    "return NULL; memset(buffer, 0, sizeof(slab_t)); return (slab_t *)buffer; }\n"
    "int slab_add(slab_t *s, int v) { if (v < -1000 || v > 1000) return -1; s->s.total += v; "
    "s->s.count++; return s->s.total; }\n"
    "int slab_count(const slab_t *s) { return s->s.count; }\n";

// The Rust, which refuses memory smaller than `smallest`.
std::string slab_rust(const std::string& smallest) {
  return "pub struct SlabU { total: i32, count: i32 }\n"
         "pub fn slab_init(buffer: *mut std::ffi::c_void, size: usize) -> *mut SlabU { if "
         "buffer.is_null() || size < " +
         smallest +
         " { return std::ptr::null_mut(); } let s = buffer as *mut SlabU; unsafe { "
         "s.write(SlabU { total: 0, count: 0 }) }; s }\n"
         "pub fn slab_add(s: &mut SlabU, v: i32) -> i32 { if v < -1000 || v > 1000 { return -1; } "
         "s.total += v; s.count += 1; s.total }\n"
         "pub fn slab_count(s: &SlabU) -> i32 { s.count }\n";
}

TEST_F(RealC, AHandleSetUpOnTheCallersMemoryIsCheckedAsASequence) {
  const Findings right = check(SLAB_C, slab_rust("std::mem::size_of::<SlabU>()"));
  const FunctionReport& good = of(right, "slab_init");
  EXPECT_TRUE(
      good.line.starts_with("slab_init \u2192 slab_add* \u2192 slab_count*: agrees on 300 inputs"))
      << good.line;
  // Room for one is too small for this Rust: it sets up no handle where the C does.
  const Findings bad = check(SLAB_C, slab_rust("std::mem::size_of::<SlabU>() + 1"));
  const FunctionReport& line = of(bad, "slab_init");
  ASSERT_EQ(line.status, FunctionReport::Status::differs) << line.line;
  ASSERT_FALSE(line.differences.empty());
  for (const std::string& d : line.differences) {
    EXPECT_TRUE(d.starts_with("slab_init(room, sizeof room)")) << d;
    EXPECT_TRUE(d.ends_with(", Rust no handle")) << d;
  }
}

}  // namespace
}  // namespace tarnwick::behaviour
