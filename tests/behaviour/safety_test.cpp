// Counting what steps outside safe Rust, and reading clippy's findings.
#include <gtest/gtest.h>

#include "behaviour/safety.h"

namespace tarnwick::behaviour {
namespace {

// Fixed text goes in and counts come out: Rust source through count_unsafety, cargo's JSON lines
// through read_clippy. A second step, unsafety_line or clippy_line, turns those counts into one
// sentence. The tests compare that sentence whole, so a change to its wording or punctuation fails
// here too. They share no state and can run in any order.
TEST(Unsafety, CountsTheCodeNotItsCommentsOrStrings) {
  // The two blocks are those around transmute and TABLE[0]; the two functions are raw and
  // exported, the extern "C" between the words making no difference. Were the comment and the
  // string counted too, there would be 4 blocks, 3 pointer types and 2 transmutes.
  const Unsafety u = count_unsafety(R"RS(
// unsafe { } in a comment, *mut u8 in a comment
static mut TABLE: [u8; 4] = [0; 4];
pub unsafe fn raw(p: *const u8, q: *mut u8) -> u8 { *q = *p; *p }
pub unsafe extern "C" fn exported() {}
pub fn safe() -> u32 {
    let text = "unsafe { transmute }";
    let x = unsafe { std::mem::transmute::<f32, u32>(1.0) };
    unsafe { TABLE[0] = 1; }
    x * 2 + text.len() as u32
}
)RS");
  EXPECT_EQ(u.unsafe_blocks, 2);
  EXPECT_EQ(u.unsafe_functions, 2);
  EXPECT_EQ(u.raw_pointer_types, 2);
  EXPECT_EQ(u.static_muts, 1);
  EXPECT_EQ(u.transmutes, 1);
  EXPECT_EQ(unsafety_line(u), "Safety: 2 unsafe blocks, 2 unsafe functions, 2 raw pointer types, "
                              "1 static mut, 1 transmute.");
  EXPECT_EQ(unsafety_line(count_unsafety("pub fn f() -> u8 { 1 }")),
            "Safety: no unsafe code, raw pointers, static mut or transmute.");
}

// Bodies still to translate count beside unsafe code, as calls only: a word in a comment, a
// string or a name (`todo_list`) is none.
TEST(Unsafety, CountsTheBodiesStillToTranslate) {
  struct Case {
    const char* rust;
    int todos, unimplementeds;
    const char* line;
  } cases[] = {
      {"pub fn f() { unimplemented!() }\npub fn g() -> u8 { todo!(\"later\") }\n"
       "pub fn h() { std::unimplemented!() }",
       1, 2,
       "Safety: no unsafe code, raw pointers, static mut or transmute; still to translate: "
       "1 todo!, 2 unimplemented!."},
      {"pub unsafe fn f(p: *const u8) { todo!() }", 1, 0,
       "Safety: 0 unsafe blocks, 1 unsafe function, 1 raw pointer type, 0 static muts, "
       "0 transmutes; still to translate: 1 todo!, 0 unimplemented!."},
      {"// todo!()\npub fn todo_list() { let s = \"unimplemented!()\"; let todo = 1; }", 0, 0,
       "Safety: no unsafe code, raw pointers, static mut or transmute."},
  };
  for (const Case& c : cases) {
    const Unsafety u = count_unsafety(c.rust);
    EXPECT_EQ(u.todos, c.todos) << c.rust;
    EXPECT_EQ(u.unimplementeds, c.unimplementeds) << c.rust;
    EXPECT_EQ(unsafety_line(u), c.line) << c.rust;
  }
}

TEST(Clippy, CountsWarningsAndNamesTheMostFrequentLints) {
  const auto warning = [](const char* lint) {
    return std::string(R"({"reason":"compiler-message","message":{"level":"warning","code":{"code":")") +
           lint + R"("},"message":"x"}})" + "\n";
  };
  // Three, two, one and one make the 7 warnings; the summary with a null code, the error and the
  // line that is not JSON add nothing.
  const std::string output =
      warning("clippy::needless_range_loop") + warning("clippy::ptr_arg") +
      warning("clippy::needless_range_loop") + warning("dead_code") + warning("clippy::ptr_arg") +
      warning("clippy::needless_range_loop") + warning("clippy::manual_memcpy") +
      R"({"reason":"compiler-message","message":{"level":"warning","code":null,"message":"7 warnings emitted"}})" "\n"
      R"({"reason":"compiler-message","message":{"level":"error","code":{"code":"E0308"}}})" "\n"
      R"({"reason":"build-finished","success":true})" "\nnot json\n";
  const ClippyFindings c = read_clippy(output);
  EXPECT_EQ(c.warnings, 7);
  // Three lints are named, without their clippy:: prefix. dead_code and manual_memcpy tie at one,
  // and the one that came first in the output is shown.
  EXPECT_EQ(clippy_line(c),
            "clippy: 7 warnings \u2014 needless_range_loop (3), ptr_arg (2), dead_code (1).");
  EXPECT_EQ(clippy_line(read_clippy("")), "clippy: no warnings.");
}

}  // namespace
}  // namespace tarnwick::behaviour
