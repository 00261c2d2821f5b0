// State a public handle holds in a field (a stream's internal struct inside its public union):
// a function that takes that state is called in the handle's sequence on the field, in C and in
// the Rust alike, through the real front end, cc and cargo.
#include <gtest/gtest.h>

#include <string>

#include "behaviour/real_c_fixture.h"

namespace tarnwick::behaviour {
namespace {

const std::string C =
    "#include <stdlib.h>\n"
    "struct tally_state { const int *last; int total; int count; };\n"
    "typedef union tally_u { long long align; struct tally_state state; } tally_t;\n"
    "tally_t *tally_create(void) { return calloc(1, sizeof(tally_t)); }\n"
    "static int tally_state_add(struct tally_state *s, int v) { if (v < -1000 || v > 1000) "
    "return -1; s->last = 0; s->total += v; s->count++; return s->total; }\n"
    "int tally_add(tally_t *t, int v) { return tally_state_add(&t->state, v / 2); }\n"
    "int tally_count(const tally_t *t) { return t->state.count; }\n"
    "void tally_free(tally_t *t) { free(t); }\n";

// The Rust, its union's field for the state named `field`, and the state's add refusing what
// `refused` says.
std::string rust(const std::string& field, const std::string& refused) {
  return "#[derive(Clone, Copy)]\n"
         "pub struct TallyState { pub last: *const i32, pub total: i32, pub count: i32 }\n"
         "pub union TallyU { pub align: i64, pub " +
         field +
         ": TallyState }\n"
         "pub fn tally_create() -> Box<TallyU> { Box::new(TallyU { " +
         field +
         ": TallyState { last: std::ptr::null(), total: 0, count: 0 } }) }\n"
         "pub fn tally_state_add(s: &mut TallyState, v: i32) -> i32 { if " +
         refused +
         " { return -1; } s.last = std::ptr::null(); s.total += v; s.count += 1; s.total }\n"
         "pub fn tally_add(t: &mut TallyU, v: i32) -> i32 { tally_state_add(unsafe { &mut t." +
         field +
         " }, v / 2) }\n"
         "pub fn tally_count(t: &TallyU) -> i32 { unsafe { t." +
         field +
         ".count } }\n"
         "pub fn tally_free(_t: Box<TallyU>) {}\n";
}

const std::string RIGHT = "v < -1000 || v > 1000";

TEST_F(RealC, StateInsideAHandleIsCheckedInItsSequence) {
  const Findings right = check(C, rust("state", RIGHT));
  const FunctionReport& line = of(right, "tally_create");
  EXPECT_EQ(line.status, FunctionReport::Status::agrees) << line.line;
  EXPECT_TRUE(
      line.line.starts_with("tally_create \u2192 tally_state_add* \u2192 tally_add* \u2192 "
                            "tally_count* \u2192 tally_free: agrees on 300 inputs"))
      << line.line;
  EXPECT_EQ(right.report.notes.at(0), "Checked 5 of 5 functions.");

  // The state's add refuses its own limit: caught where the sequence calls it on the field.
  const Findings wrong = check(C, rust("state", "v < -1000 || v >= 1000"));
  const FunctionReport& bad = of(wrong, "tally_create");
  ASSERT_EQ(bad.status, FunctionReport::Status::differs) << bad.line;
  ASSERT_FALSE(bad.differences.empty());
  for (const std::string& d : bad.differences)
    EXPECT_NE(d.find("tally_state_add(1000)"), std::string::npos) << d;
}

// A Rust that keeps the state under another name: the function on it is not checked, with the
// reason, and the rest of the handle's API still is.
TEST_F(RealC, StateTheRustHoldsUnderAnotherNameIsNotChecked) {
  const Findings f = check(C, rust("st", RIGHT));
  const FunctionReport& state = of(f, "tally_state_add");
  EXPECT_EQ(state.status, FunctionReport::Status::not_checked);
  EXPECT_NE(state.line.find("the state inside `tally_u` (its field `state`)"), std::string::npos)
      << state.line;
  const FunctionReport& rest = of(f, "tally_create");
  EXPECT_EQ(rest.status, FunctionReport::Status::agrees) << rest.line;
  EXPECT_TRUE(
      rest.line.starts_with("tally_create \u2192 tally_add* \u2192 tally_count* \u2192 "
                            "tally_free"))
      << rest.line;
}

}  // namespace
}  // namespace tarnwick::behaviour
