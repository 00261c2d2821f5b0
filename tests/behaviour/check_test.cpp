// The behaviour check end to end: the real front end, C compiler, cargo and sandbox, on a small
// library of C functions with right and wrong Rust translations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text.h"
#include "behaviour/check.h"
#include "behaviour/one_program.h"
#include "behaviour/real_c_fixture.h"
#include "platform/sandbox.h"
#include "translate/prompts.h"
#include "translate/test_support.h"
#include "translate/translate.h"

namespace tarnwick::behaviour {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each function has an edge that a translation can miss: unsigned wrap-around, a shift masked so
// that n = 0 never shifts by 32, division towards zero, NaN. Two have inputs that C leaves
// undefined: add_signed on overflow, and div_trunc on INT32_MIN / -1, which the guard for zero
// does not cover. The tests rely on both.
const std::string LIBRARY = R"C(#include <stdint.h>
#include <stddef.h>
#include <math.h>

uint32_t wrap_add(uint32_t a, uint32_t b) { return a + b; }
uint32_t rotl(uint32_t x, uint32_t n) { n &= 31; return (x << n) | (x >> ((32 - n) & 31)); }
int32_t div_trunc(int32_t a, int32_t b) { return b == 0 ? 0 : a / b; }
int32_t rem_trunc(int32_t a, int32_t b) { return b == 0 ? 0 : a % b; }
int32_t clamp_percent(int32_t v) { return v < 0 ? 0 : v > 100 ? 100 : v; }
uint8_t saturating_add_u8(uint8_t a, uint8_t b) { unsigned s = a + b; return s > 255 ? 255 : s; }
uint32_t djb2(const char *s) { uint32_t h = 5381; while (*s) h = h * 33 + (unsigned char)*s++; return h; }
uint16_t checksum(const uint8_t *data, size_t n) { uint16_t s = 0; for (size_t i = 0; i < n; i++) s += data[i]; return s; }
double round_half(double x) { return floor(x + 0.5); }
double nan_safe_max(double a, double b) { return isnan(a) ? b : isnan(b) ? a : a > b ? a : b; }
int32_t add_signed(int32_t a, int32_t b) { return a + b; }
)C";

// Names and order match the C. Arithmetic that wraps in C uses the wrapping methods, because a
// plain + panics here on overflow. add_signed keeps the plain + on purpose: it panics only where
// the C is undefined.
const std::string RIGHT = R"RS(pub fn wrap_add(a: u32, b: u32) -> u32 { a.wrapping_add(b) }
pub fn rotl(x: u32, n: u32) -> u32 { x.rotate_left(n & 31) }
pub fn div_trunc(a: i32, b: i32) -> i32 { if b == 0 { 0 } else { a.wrapping_div(b) } }
pub fn rem_trunc(a: i32, b: i32) -> i32 { if b == 0 { 0 } else { a.wrapping_rem(b) } }
pub fn clamp_percent(v: i32) -> i32 { v.clamp(0, 100) }
pub fn saturating_add_u8(a: u8, b: u8) -> u8 { a.saturating_add(b) }
pub fn djb2(s: &str) -> u32 { s.bytes().fold(5381u32, |h, c| h.wrapping_mul(33).wrapping_add(c as u32)) }
pub fn checksum(data: &[u8]) -> u16 { data.iter().fold(0u16, |s, &b| s.wrapping_add(b as u16)) }
pub fn round_half(x: f64) -> f64 { (x + 0.5).floor() }
pub fn nan_safe_max(a: f64, b: f64) -> f64 { if a.is_nan() { b } else if b.is_nan() { a } else if a > b { a } else { b } }
pub fn add_signed(a: i32, b: i32) -> i32 { a + b }
)RS";

// Each wrong in its own way: an overflow that panics, a shift too far, floor for truncation,
// a flipped comparison, off by one, truncation for floor, a NaN let through.
const std::string WRONG = R"RS(pub fn wrap_add(a: u32, b: u32) -> u32 { a + b }
pub fn rotl(x: u32, n: u32) -> u32 { let n = n & 31; (x << n) | (x >> (32 - n)) }
pub fn div_trunc(a: i32, b: i32) -> i32 { if b == 0 { 0 } else { a.wrapping_sub(a.wrapping_rem(b).rem_euclid(b.wrapping_abs())) / b } }
pub fn rem_trunc(a: i32, b: i32) -> i32 { if b == 0 { 0 } else { a.rem_euclid(b) } }
pub fn clamp_percent(v: i32) -> i32 { if v > 0 { 0 } else if v > 100 { 100 } else { v } }
pub fn saturating_add_u8(a: u8, b: u8) -> u8 { let s = a as u32 + b as u32; if s > 254 { 254 } else { s as u8 } }
pub fn djb2(s: &str) -> u32 { s.bytes().fold(5381u32, |h, c| h * 33 + c as u32) }
pub fn checksum(data: &[u8]) -> u16 { data[..data.len().saturating_sub(1)].iter().fold(0u16, |s, &b| s.wrapping_add(b as u16)) }
pub fn round_half(x: f64) -> f64 { (x + 0.5).trunc() }
pub fn nan_safe_max(a: f64, b: f64) -> f64 { if a > b { a } else { b } }
pub fn add_signed(a: i32, b: i32) -> i32 { a.wrapping_add(b) }
)RS";

// The C functions again, to confirm that a reported counterexample is true.
std::map<std::string, std::function<std::string(const std::vector<std::string>&)>> truth() {
  // Arguments arrive as the decimal text printed in a counterexample and are computed in 64 bits,
  // then narrowed where the C wraps: 4294967295 + 1 becomes 4294967296, cut to 0. In 64 bits
  // INT32_MIN / -1 does not overflow either. Functions taking text, buffers or doubles have no
  // entry.
  const auto u = [](const std::string& s) { return std::stoull(s); };
  const auto i = [](const std::string& s) { return std::stoll(s); };
  return {
      {"wrap_add",
       [=](auto& a) { return std::to_string(static_cast<uint32_t>(u(a[0]) + u(a[1]))); }},
      {"rotl",
       [=](auto& a) {
         const uint32_t x = static_cast<uint32_t>(u(a[0])), n = static_cast<uint32_t>(u(a[1])) & 31;
         // The second mask keeps the shift below 32: for n = 0 it shifts by 0 and gives x | x,
         // which is x.
         return std::to_string(static_cast<uint32_t>((x << n) | (x >> ((32 - n) & 31))));
       }},
      {"div_trunc", [=](auto& a) { return std::to_string(i(a[1]) == 0 ? 0 : i(a[0]) / i(a[1])); }},
      {"rem_trunc", [=](auto& a) { return std::to_string(i(a[1]) == 0 ? 0 : i(a[0]) % i(a[1])); }},
      {"clamp_percent",
       [=](auto& a) { return std::to_string(std::clamp<long long>(i(a[0]), 0, 100)); }},
      {"saturating_add_u8",
       [=](auto& a) {
         // The sum is taken before the limit, so 200 + 100 is 300 and comes out as 255.
         return std::to_string(std::min<unsigned long long>(u(a[0]) + u(a[1]), 255));
       }},
  };
}

// The real-C fixture with a budget as a number, and a function's line found by its name alone.
class BehaviourCheck : public RealC {
 protected:
  // One check in a crate of its own, as the application runs it.
  Findings check(const std::string& c, const std::string& rust, size_t budget = 300) {
    // Only the budget is set; the seed and everything else keep their defaults, which the summary
    // test depends on.
    CheckOptions options;
    options.budget = budget;
    return RealC::check(c, rust, options);
  }

  // The overload above hides the base class's check() by name, so the form with full options has
  // to be declared again here.
  Findings check(const std::string& c, const std::string& rust, const CheckOptions& options) {
    return RealC::check(c, rust, options);
  }

  // The reference points into f, so f must live as long as it is used. A missing name throws with
  // that name instead of returning something to be compared.
  static const FunctionReport& of(const Findings& f, const std::string& name) {
    for (const FunctionReport& r : f.report.functions)
      if (r.name == name) return r;
    throw std::runtime_error("no line for " + name);
  }
};

TEST_F(BehaviourCheck, RightTranslationsAgreeAndUndefinedInputsAreNotDifferences) {
  const Findings f = check(LIBRARY, RIGHT);
  for (const FunctionReport& r : f.report.functions)
    EXPECT_EQ(r.status, FunctionReport::Status::agrees) << r.line;
  // The total includes add_signed and div_trunc: skipping some undefined inputs does not keep a
  // function from agreeing on the rest.
  EXPECT_TRUE(f.report.summary.starts_with("Behaviour: 11 of 11 functions agree on "))
      << f.report.summary;
  EXPECT_TRUE(f.report.summary.ends_with(" inputs (boundary values, then random ones from seed " +
                                         std::to_string(DEFAULT_SEED) + ")"))
      << f.report.summary;
  // The C overflows where the Rust panics: undefined there, and not counted against it.
  const FunctionReport& add = of(f, "add_signed");
  // With 2147483647 + 1, say, the C has no defined result, so the Rust panic has nothing to be
  // compared with. The line must still report the skipped inputs and their reason.
  EXPECT_NE(add.line.find("undefined in the C and not counted"), std::string::npos) << add.line;
  EXPECT_NE(add.line.find("signed integer overflow"), std::string::npos) << add.line;
  // The undefined input here is INT32_MIN / -1; division by zero is guarded in the C and does
  // count.
  EXPECT_NE(of(f, "div_trunc").line.find("undefined in the C"), std::string::npos);
}

TEST_F(BehaviourCheck, EveryWrongTranslationIsCaughtWithATrueCounterexample) {
  // As an example, div_trunc(-7, 2) is -3 in C, while the wrong Rust first lowers -7 to -8 and
  // returns -4.
  const Findings f = check(LIBRARY, WRONG);
  const auto facts = truth();
  for (const FunctionReport& r : f.report.functions) {
    SCOPED_TRACE(r.line);
    // The Rust wraps where the C overflows. Since that is the only place where they part, and it
    // is undefined in C, no difference can be claimed.
    if (r.name == "add_signed") {
      EXPECT_EQ(r.status, FunctionReport::Status::agrees);
      continue;
    }
    // Assertions that end the test, because front() on an empty list below would be undefined.
    ASSERT_EQ(r.status, FunctionReport::Status::differs);
    ASSERT_FALSE(r.differences.empty());
    // "name(a, b): C x, Rust y": the C value must be what the C really gives.
    const std::string& d = r.differences.front();
    const auto fact = facts.find(r.name);
    // Functions without an entry in truth() are held only to having a difference, not to its C
    // value.
    if (fact == facts.end()) continue;
    std::vector<std::string> args;
    // Takes the text between the brackets: "wrap_add(4294967295, 1): C 0, ..." gives "4294967295,
    // 1", which is split at the comma and trimmed. This works because the functions that get this
    // far take integers, whose text holds no comma or bracket.
    std::stringstream list(d.substr(d.find('(') + 1, d.find(')') - d.find('(') - 1));
    for (std::string a; std::getline(list, a, ',');) args.push_back(std::string(trim(a)));
    // The 4 is the length of ": C ", so the cut runs from just after it to ", Rust" and leaves "0"
    // in the example above.
    const std::string c_value = d.substr(d.find(": C ") + 4, d.find(", Rust") - d.find(": C ") - 4);
    EXPECT_EQ(c_value, fact->second(args));
  }
  EXPECT_NE(of(f, "wrap_add").line.find("Rust panicked: attempt to add with overflow"),
            std::string::npos);
  // Without the second mask, n = 0 gives x >> 32, which panics on a 32-bit value.
  EXPECT_NE(of(f, "rotl").line.find("Rust panicked: attempt to shift right with overflow"),
            std::string::npos);
  // Every comparison with NaN is false, so the wrong version returns b. That is right when a is
  // NaN and wrong when b is, where the C returns a.
  EXPECT_NE(of(f, "nan_safe_max").line.find("Rust nan"), std::string::npos);
}

TEST_F(BehaviourCheck, EachFunctionThatCannotBeCheckedHasItsLineAndTheRestAreChecked) {
  // Three functions cannot be checked, each for another reason, and three can, two of them with an
  // input on which the C never returns.
  const std::string c = R"C(#include <stdlib.h>
struct point { int x, y; };
int by_pointer(struct point *p) { return p->x; }
int missing_in_rust(int x) { return x; }
int other_signature(int x) { return x; }
int crashes_on_zero(int x) { if (x == 0) abort(); return x; }
int hangs_on_minus_one(int x) { if (x == -1) for (;;) {} return x; }
int fine(int x) { return x / 2; }
)C";
  const std::string rust = R"RS(pub fn by_pointer() -> i32 { 0 }
pub fn other_signature(x: &str) -> i32 { x.len() as i32 }
pub fn crashes_on_zero(x: i32) -> i32 { x }
pub fn hangs_on_minus_one(x: i32) -> i32 { x }
pub fn fine(x: i32) -> i32 { x / 2 }
)RS";
  // The budget of 100 reappears word for word in the line expected for "fine".
  const Findings f = check(c, rust, 100);
  EXPECT_EQ(
      of(f, "by_pointer").line,
      "by_pointer: not checked \u2014 the Rust has no struct `Point` or `point` at its top level");
  EXPECT_EQ(of(f, "missing_in_rust").line,
            "missing_in_rust: not checked \u2014 the Rust has no function `missing_in_rust` at its "
            "top level");
  // Only the beginning is compared; the text in the bracket goes on after the expected signature.
  EXPECT_TRUE(of(f, "other_signature")
                  .line.starts_with("other_signature: not checked \u2014 the Rust function "
                                    "`other_signature` does not take "
                                    "(i32) -> i32 ("))
      << of(f, "other_signature").line;
  const FunctionReport& crash = of(f, "crashes_on_zero");
  // On zero the C aborts while the Rust returns 0. There is no C result to compare, so the input
  // is dropped and the others decide.
  EXPECT_EQ(crash.status, FunctionReport::Status::agrees) << crash.line;
  // Zero is drawn again from the literals of the C.
  EXPECT_NE(crash.line.find("inputs crash or hang the C and are not counted"), std::string::npos)
      << crash.line;
  // The C loops for ever on -1, so the check has to cut that call off; it is then treated like a
  // crash.
  const FunctionReport& hang = of(f, "hangs_on_minus_one");
  EXPECT_EQ(hang.status, FunctionReport::Status::agrees) << hang.line;
  EXPECT_NE(hang.line.find("crash or hang the C"), std::string::npos) << hang.line;
  EXPECT_EQ(of(f, "fine").line, "fine: agrees on 100 inputs");
  // Unchecked functions stay out of both numbers: six functions give "3 of 3", and the other three
  // are counted separately.
  EXPECT_TRUE(f.report.summary.starts_with("Behaviour: 3 of 3 functions agree on "))
      << f.report.summary;
  EXPECT_NE(f.report.summary.find("; 3 not checked"), std::string::npos) << f.report.summary;
}

// The fix: one more request shows the model the differing inputs; what comes back is compiled
// and checked again.
TEST_F(BehaviourCheck, AFixRequestCarriesTheDifferencesAndItsAnswerAgrees) {
  const std::string c =
      "#include <stdint.h>\nuint32_t wrap_add(uint32_t a, uint32_t b) { return a + b; }\n";
  const std::string wrong = "pub fn wrap_add(a: u32, b: u32) -> u32 { a + b }";
  const std::string right = "pub fn wrap_add(a: u32, b: u32) -> u32 { a.wrapping_add(b) }";
  // The header is added because a finished translation carries one, as the result compared further
  // down shows.
  const Findings before = check(c, translate::with_header(wrong));
  ASSERT_EQ(of(before, "wrap_add").status, FunctionReport::Status::differs);
  const std::string differences = differences_text(before.report);
  // 4294967295 + 1 wraps to 0 in C, while the plain + in Rust panics. The text must hold the exact
  // call, since the model is shown this and nothing else about the failure.
  EXPECT_NE(differences.find("wrap_add(4294967295, 1): C 0, Rust panicked: attempt to add with "
                             "overflow\n"),
            std::string::npos)
      << differences;

  // Answers every request alike, with the corrected code in a fenced block inside a chat
  // completion; translate() must take the code out of the fence.
  testing::ScriptedServer model([&](size_t, const testing::RecordedRequest&) {
    return testing::ScriptedReply{
        200,
        nlohmann::json{{"choices", {{{"message", {{"content", "```rust\n" + right + "\n```"}}}}}}}
            .dump()};
  });
  translate::TranslateConfig config;
  config.local_url = model.url("/v1/chat/completions");
  config.scratch_dir = tmp / "cache" / "tarnwick_check";
  // This pair replaces the prompt and the user message with which a translation would otherwise
  // begin; the recorded request is compared with both below.
  config.first_request =
      std::make_pair(translate::BEHAVIOUR_FIX_PROMPT,
                     translate::behaviour_fix_message(
                         c, translate::without_header(translate::with_header(wrong)), differences));
  const Result<std::string> fixed = translate::translate(config, c, "local", "C/C++");
  ASSERT_TRUE(fixed.ok()) << fixed.error();
  EXPECT_EQ(fixed.value(), translate::with_header(right));
  // at(0) throws if no request was made, so a translation that skipped the model cannot pass.
  const nlohmann::json sent = nlohmann::json::parse(model.requests().at(0).body);
  EXPECT_EQ(sent["messages"][0]["content"], translate::BEHAVIOUR_FIX_PROMPT);
  const std::string user = sent["messages"][1]["content"];
  EXPECT_NE(user.find(differences), std::string::npos);
  EXPECT_NE(user.find(c), std::string::npos);
  // The fence must open directly onto the code, so this fails if the header was left in the
  // message.
  EXPECT_NE(user.find("```rust\n" + wrong + "\n```"), std::string::npos) << user;

  const Findings after = check(c, fixed.value());
  EXPECT_EQ(of(after, "wrap_add").status, FunctionReport::Status::agrees)
      << of(after, "wrap_add").line;
  // The text is empty when nothing differs.
  EXPECT_EQ(differences_text(after.report), "");
}

TEST_F(BehaviourCheck, OtherLanguagesGetTheSafetyLinesAndOneLineAboutTheCheck) {
  translate::TranslateConfig config;
  config.scratch_dir = tmp / "cache" / "tarnwick_check";
  const std::string rust =
      "static mut COUNT: u32 = 0;\npub fn bump() -> u32 { unsafe { COUNT += 1; COUNT } }\n"
      "pub fn needless(v: &Vec<u32>) -> usize { let mut n = 0; for i in 0..v.len() { n += v[i] as "
      "usize; } n }\n";
  // Calls the check directly, since the fixture's helpers take no language name.
  const Findings f = check_translation(config, "def bump():\n    pass\n", "Python",
                                       translate::with_header(rust), CheckOptions{});
  EXPECT_EQ(f.report.summary, "Behaviour: the check is for C and C++ for now.");
  EXPECT_TRUE(f.report.functions.empty());
  // Ends the test before the two lines are read by index.
  ASSERT_EQ(f.safety.size(), 2u);
  // The one unsafe block is in bump() and the one static mut is COUNT. These lines come from the
  // Rust alone, so they are there even though the Python is not run.
  EXPECT_EQ(f.safety[0],
            "Safety: 1 unsafe block, 0 unsafe functions, 0 raw pointer types, "
            "1 static mut, 0 transmutes.");
  // clippy finds the loop over indices and the &Vec parameter.
  EXPECT_TRUE(f.safety[1].starts_with("clippy: ")) << f.safety[1];
  EXPECT_NE(f.safety[1].find("needless_range_loop"), std::string::npos) << f.safety[1];
  EXPECT_NE(f.safety[1].find("ptr_arg"), std::string::npos) << f.safety[1];
}

TEST_F(BehaviourCheck, AnOriginalThatDoesNotCompileSaysSo) {
  // The Rust is fine by itself; the C alone stops the check, and the summary quotes the C
  // compiler's reason.
  const Findings f = check("int f(void) { return missing; }\n", "pub fn f() -> i32 { 0 }\n");
  EXPECT_EQ(f.report.summary,
            "Behaviour: not checked \u2014 the original does not compile on its own (use of "
            "undeclared identifier 'missing').");
}

// What GCC and Clang define is the reference: a byte promoted to int and shifted into its sign
// bit is counted; a shift by more than the width stays undefined.
TEST_F(BehaviourCheck, AShiftIntoTheSignBitIsCountedAndAShiftTooFarIsUndefined) {
  // A byte of 128 becomes an int and 128 << 24 is 2147483648, one more than an int holds, yet the
  // result is expected to count as 0x80000000. In shift_by an n of 32 or more has no meaning in C,
  // while wrapping_shl takes 33 as 1, so agreement there rests on leaving those inputs out.
  const Findings f = check(R"C(#include <stdint.h>
#include <stddef.h>
uint32_t byte_to_top(uint8_t b) { return b << 24; }
uint32_t word_at(const uint8_t *d, size_t n) { return n < 4 ? 0 : (d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3]; }
uint32_t shift_by(uint32_t x, uint32_t n) { return x << n; }
)C",
                           R"RS(pub fn byte_to_top(b: u8) -> u32 { (b as u32) << 24 }
pub fn word_at(d: &[u8]) -> u32 { if d.len() < 4 { 0 } else { u32::from_be_bytes([d[0], d[1], d[2], d[3]]) } }
pub fn shift_by(x: u32, n: u32) -> u32 { x.wrapping_shl(n) }
)RS");
  for (const char* name : {"byte_to_top", "word_at"}) {
    const FunctionReport& r = of(f, name);
    EXPECT_EQ(r.status, FunctionReport::Status::agrees) << r.line;
    // Agreeing is not enough here: if inputs with the top bit set had been skipped as undefined,
    // the status would be the same and only the line would tell.
    EXPECT_EQ(r.line.find("undefined"), std::string::npos) << r.line;
  }
  const FunctionReport& far = of(f, "shift_by");
  EXPECT_EQ(far.status, FunctionReport::Status::agrees) << far.line;
  EXPECT_NE(far.line.find("undefined in the C and not counted"), std::string::npos) << far.line;
  EXPECT_NE(far.line.find("shift exponent"), std::string::npos) << far.line;
}

// Text beyond ASCII is among the inputs: a C-locale `isalpha` against Unicode's letters is
// caught with a letter the C locale does not know.
TEST_F(BehaviourCheck, UnicodeLettersShowWhereTheCLocaleDiffers) {
  // "é" is the two bytes C3 A9, and neither is a letter in the C locale, so the C counts 0.
  // Counting bytes in Rust gives 0 as well, while counting Unicode letters gives 1.
  const std::string c = R"C(#include <ctype.h>
int count_letters(const char *s) { int n = 0; for (; *s; s++) if (isalpha((unsigned char)*s)) n++; return n; }
)C";
  const Findings right = check(
      c, "pub fn count_letters(s: &str) -> i32 { s.bytes().filter(|b| b.is_ascii_alphabetic()).count() as i32 }\n");
  EXPECT_EQ(of(right, "count_letters").status, FunctionReport::Status::agrees)
      << of(right, "count_letters").line;
  const Findings wrong = check(
      c, "pub fn count_letters(s: &str) -> i32 { s.chars().filter(|c| c.is_alphabetic()).count() as i32 }\n");
  const FunctionReport& r = of(wrong, "count_letters");
  ASSERT_EQ(r.status, FunctionReport::Status::differs) << r.line;
  ASSERT_FALSE(r.difference_inputs.empty());
  // The two lists run in parallel: entry k of one holds the inputs of the difference described by
  // entry k of the other. The function has one argument, so front() is the whole string, and a
  // byte of 0x80 or above means that it goes beyond ASCII.
  for (size_t k = 0; k < r.difference_inputs.size(); ++k) {
    const std::string& shown = r.difference_inputs[k].front().shown;
    SCOPED_TRACE(r.differences[k]);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }));
  }
}

// Buffers without a length whose bodies reach fixed extents: 32 bytes written, 64 read. The
// Rust takes arrays of them or slices; a final that leaves the last word's bytes as they were
// and a transform that reads the words the other way round are caught.
TEST_F(BehaviourCheck, FixedExtentsAreCheckedRightAndWrong) {
  // The extents follow from the largest index: out[i + 4 * w] reaches 3 + 28 = 31, so 32 bytes,
  // and block[j + 3] reaches 60 + 3 = 63, so 64 bytes. No parameter states either of them.
  const std::string c = R"C(#include <stdint.h>
typedef struct { uint32_t state[8]; } digest_ctx;
void digest_final(const digest_ctx *ctx, uint8_t out[]) {
  for (int i = 0; i < 4; ++i)
    for (int w = 0; w < 8; ++w) out[i + 4 * w] = (uint8_t)(ctx->state[w] >> (24 - i * 8));
}
void digest_transform(digest_ctx *ctx, const uint8_t block[]) {
  uint32_t m[16];
  for (int i = 0, j = 0; i < 16; ++i, j += 4)
    m[i] = ((uint32_t)block[j] << 24) | (block[j + 1] << 16) | (block[j + 2] << 8) | block[j + 3];
  for (int i = 0; i < 16; ++i)
    ctx->state[i % 8] = (ctx->state[i % 8] ^ m[i]) * 2654435761u + (ctx->state[(i + 1) % 8] >> 3);
}
)C";
  // The Rust is put together from pieces, so that the right and wrong versions differ only in one
  // loop bound and one byte-order function.
  const std::string ctx = "pub struct DigestCtx { pub state: [u32; 8] }\n";
  const std::string transform_head =
      "pub fn digest_transform(ctx: &mut DigestCtx, block: &[u8]) { let mut m = [0u32; 16]; for i "
      "in 0..16 { m[i] = u32::";
  const std::string transform_tail =
      "([block[4 * i], block[4 * i + 1], block[4 * i + 2], block[4 * i + 3]]); } for i in 0..16 { "
      "ctx.state[i % 8] = (ctx.state[i % 8] ^ m[i]).wrapping_mul(2654435761).wrapping_add(ctx.state[(i + 1) % 8] >> 3); } }\n";
  const std::string final_head =
      "pub fn digest_final(ctx: &DigestCtx, out: &mut [u8; 32]) { for i in 0..4 { for w in 0..";
  const std::string final_tail =
      " { out[i + 4 * w] = (ctx.state[w] >> (24 - i * 8)) as u8; } } }\n";
  const Findings right = check(c, ctx + final_head + "8" + final_tail + transform_head +
                                      "from_be_bytes" + transform_tail);
  for (const char* name : {"digest_final", "digest_transform"})
    EXPECT_EQ(of(right, name).status, FunctionReport::Status::agrees) << of(right, name).line;
  // With the bound at 7, out[28] to out[31] are never written and keep what the caller passed in,
  // so the check must compare the whole buffer after the call.
  const Findings wrong = check(c, ctx + final_head + "7" + final_tail + transform_head +
                                      "from_le_bytes" + transform_tail);
  for (const char* name : {"digest_final", "digest_transform"}) {
    const FunctionReport& r = of(wrong, name);
    ASSERT_EQ(r.status, FunctionReport::Status::differs) << r.line;
    // The counterexample passes exactly the extent.
    const std::string& token = r.difference_inputs.front().back().token;
    // The buffer is the last argument of both functions, and its token starts with its length. The
    // name is compared as a std::string because == on two char pointers would compare addresses.
    EXPECT_TRUE(token.starts_with(name == std::string("digest_final") ? "32 " : "64 ")) << token;
  }
}

// Where the options map the C's types to the Rust's (a project's skeleton chose the names), the
// struct is the one mapped, not a namesake the guess by name would find first.
TEST_F(BehaviourCheck, TypesAreLookedUpByTheGivenMapping) {
  // The functions share state through the struct: sum_init sets it up, sum_add changes it and
  // sum_final reads it, so they make sense only when called in turn.
  const std::string c = R"C(typedef struct { unsigned a, b; } sum_ctx;
void sum_init(sum_ctx *c) { c->a = 1; c->b = 0; }
void sum_add(sum_ctx *c, unsigned char x) { c->a = (c->a + x) % 65521; c->b = (c->b + c->a) % 65521; }
unsigned sum_final(sum_ctx *c) { return (c->b << 16) | c->a; }
)C";
  const std::string rust =
      "pub mod a;\npub mod b;\npub fn sum_init(c: &mut b::sum_ctx) { c.a = 1; c.b = 0; }\n"
      "pub fn sum_add(c: &mut b::sum_ctx, x: u8) { c.a = (c.a + x as u32) % 65521; c.b = (c.b + "
      "c.a) % 65521; }\n"
      "pub fn sum_final(c: &mut b::sum_ctx) -> u32 { (c.b << 16) | c.a }\n";
  CheckOptions options;
  options.budget = 200;
  // Two structs of the same name: the one in a.rs has a single byte field and cannot stand for the
  // C struct, and the one in b.rs matches it.
  options.rust_files = {{"src/a.rs", "pub struct sum_ctx { pub z: u8 }\n"},
                        {"src/b.rs", "pub struct sum_ctx { pub a: u32, pub b: u32 }\n"}};
  const Findings guessed = check(c, rust, options);
  // Without a mapping the guess by name settles on the struct in module a, so the function goes
  // unchecked.
  EXPECT_EQ(of(guessed, "sum_init").status, FunctionReport::Status::not_checked);
  options.rust_types = {{"sum_ctx", "b::sum_ctx"}};
  const Findings mapped = check(c, rust, options);
  // Once the type is known, the three functions are reported together, so one entry is expected
  // and not three.
  ASSERT_EQ(mapped.report.functions.size(), 1u);  // the sequence
  for (const FunctionReport& r : mapped.report.functions)
    EXPECT_EQ(r.status, FunctionReport::Status::agrees) << r.name << ": " << r.line;
  // A mapping that lacks the type does not fall back to guessing by name; the function's line says
  // that the type is missing.
  options.rust_types = {{"other", "b::other"}};
  EXPECT_NE(of(check(c, rust, options), "sum_init").line.find("gives `sum_ctx` no Rust type"),
            std::string::npos);
}

// A guard must open the file, with only comments and blanks before it, and must define the very
// macro it tests. An #include ahead of it, another macro's name or #ifdef in place of #ifndef each
// make the answer false.
TEST(IncludeGuards, AreReadAsThePreprocessorWouldKeepASecondInclusionOut) {
  const std::pair<const char*, bool> cases[] = {
      {"#ifndef A_H\n#define A_H\nint a;\n#endif\n", true},
      {"/* a */\n  #  ifndef A_H\n# define A_H 1\n#endif\n", true},
      {"#if !defined(A_H)\n#define A_H\n#endif\n", true},
      {"#pragma once\nint a;\n", true},
      {"int a;\n", false},
      {"#include <stdint.h>\n#ifndef A_H\n#define A_H\n#endif\n", false},
      {"#ifndef A_H\n#define B_H\n#endif\n", false},
      {"#ifdef A_H\n#define A_H\n#endif\n", false},
  };
  for (const auto& [text, guarded] : cases) EXPECT_EQ(has_include_guard(text), guarded) << text;
}

// Untyped memory is bytes, whether the Rust takes a slice, an array or a raw pointer: a length
// that comes with it, or the size of what the C reads it as. Reading the word the other way
// round, or one byte short, is caught.
TEST_F(BehaviourCheck, UntypedMemoryIsCheckedAsBytes) {
  // No type gives the size behind a void pointer. For read32 it is the 4 bytes that memcpy takes,
  // word_at gets the same size only through its call to read32, and sum_bytes has n. The static
  // function is checked too.
  const std::string c = R"C(#include <stdint.h>
#include <stddef.h>
#include <string.h>
static uint32_t read32(const void *p) { uint32_t v; memcpy(&v, p, sizeof v); return v; }
uint32_t word_at(const void *p) { return read32(p) ^ 0x5a5a5a5au; }
uint32_t sum_bytes(const void *data, size_t n) {
  const unsigned char *b = data; uint32_t s = 0;
  for (size_t i = 0; i < n; i++) s = s * 31 + b[i];
  return s;
}
)C";
  // The two arguments are pasted into the code: the name of the byte-order function and the end of
  // the summed slice. The three functions take a raw pointer, an array and a slice, one form each.
  const auto rust = [](const std::string& order, const std::string& last) {
    return "pub fn read32(p: *const std::ffi::c_void) -> u32 { let b = unsafe { "
           "std::slice::from_raw_parts(p as *const u8, 4) }; u32::" + order +
           "([b[0], b[1], b[2], b[3]]) }\n"
           "pub fn word_at(p: &[u8; 4]) -> u32 { read32(p.as_ptr() as *const _) ^ 0x5a5a5a5a }\n"
           "pub fn sum_bytes(data: &[u8]) -> u32 { data[.." + last +
           "].iter().fold(0u32, |s, &b| s.wrapping_mul(31).wrapping_add(b as u32)) }\n";
  };
  // The C copies the word in the machine's own byte order, so from_le_bytes is the right match on
  // a little-endian machine.
  const Findings right = check(c, rust("from_le_bytes", "data.len()"));
  for (const char* name : {"read32", "word_at", "sum_bytes"})
    EXPECT_EQ(of(right, name).status, FunctionReport::Status::agrees) << of(right, name).line;
  // The bytes 01 00 00 00 read as 1 one way and as 16777216 the other, and word_at inherits this
  // from read32. For sum_bytes the single byte 1 gives 1 in C and 0 here; saturating_sub keeps an
  // empty slice from underflowing, so it is the missing byte that shows and not a panic.
  const Findings wrong = check(c, rust("from_be_bytes", "data.len().saturating_sub(1)"));
  for (const char* name : {"read32", "word_at", "sum_bytes"})
    EXPECT_EQ(of(wrong, name).status, FunctionReport::Status::differs) << of(wrong, name).line;
}

}  // namespace
}  // namespace tarnwick::behaviour
