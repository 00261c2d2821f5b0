/*
 * Checks that the layout a C project's records get in Rust is the one the C compiler gives them.
 * One table of C records drives the tests: its definitions become a header, the header is read
 * into an inventory, and the skeleton's Rust is made from that. The tests then compare the
 * inventory with the output of a C probe program, search the Rust for the expected text and run
 * cargo on it, damage it to see the check fail, and compare the bytes a C and a Rust program
 * write. The Records fixture builds the inventory and skeleton once and its tests only read them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/process.h"
#include "project/context.h"
#include "project/inventory.h"
#include "project/skeleton.h"
#include "project_support.h"
#include "support/files.h"

// Records laid out in Rust as the C compiler lays them out: the inventory's numbers are the
// compiler's, the skeleton's Rust asserts them, and the real cargo holds it to them.
namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using platform::ProcessResult;
using platform::run_process;
using testing::TempDir;
using testing::write_file;

// The name does more than label a failure: it looks the record up in the inventory, begins the
// lines of both layout listings and finds the record's part of the generated Rust. It must
// therefore equal the tag in the C definition exactly.
struct RecordCase {
  const char* name;               // the record's tag, which names it in the C below
  const char* c;                  // its definition
  std::vector<std::string> rust;  // parts of the skeleton's Rust for it, in order
};

// One C construct a case, each with the Rust that keeps its layout.
const std::vector<RecordCase>& record_cases() {
  // Order matters here. The definitions go into the header in this order, so struct al has to
  // stand before holds and pal, which contain it by value, and the expected layout notes further
  // down follow the same order. The numbers are those of the C layout: in bits, a, b, c and s fill
  // bits 0 to 35, z takes byte 5, and w, being 40 bits wide, would cross the 8-byte boundary from
  // bit 48 and so starts at byte 8.
  static const std::vector<RecordCase> cases = {
      {"pk",
       "struct __attribute__((packed)) pk { char c; int i; int j; };",
       {"#[repr(C, packed)]\n#[derive(Clone, Copy, Debug, Default, PartialEq)]\npub struct pk {\n"
        "    pub c: i8,\n    pub i: i32,\n    pub j: i32,\n}\n",
        "size_of::<pk>() == 9);", "align_of::<pk>() == 1);", "offset_of!(pk, j) == 5);"}},
      {"bits",
       "struct bits { unsigned a:3, b:5; unsigned c:24; int s:4; char z; "
       "unsigned long long w:40; _Bool on:1; };",
       {"#[repr(C, align(8))]",
        "    // bit-fields a: 3 b: 5 c: 24 s: 4\n    pub _bitfield_1: [u8; 5],\n",
        "    pub z: i8,\n", "    pub _bitfield_2: [u8; 8],\n", "    pub fn a(&self) -> u32 {",
        "    pub fn set_s(&mut self, value: i32) {", "    pub fn w(&self) -> u64 {",
        "    pub fn on(&self) -> bool {", "size_of::<bits>() == 16);", "offset_of!(bits, z) == 5);",
        "offset_of!(bits, _bitfield_2) == 8);"}},
      {"ld",
       "struct ld { char c; long double x; };",
       {"#[repr(C)]", "    // long double: its 16 bytes\n    pub x: u128,\n",
        "size_of::<ld>() == 32);", "align_of::<ld>() == 16);", "offset_of!(ld, x) == 16);"}},
      {"al",
       "struct al { char c; _Alignas(16) int x; };",
       {"#[repr(C, align(16))]", "    pub _pad_1: [u8; 15],\n    pub x: i32,\n",
        "size_of::<al>() == 32);", "offset_of!(al, x) == 16);"}},
      {"ov",
       "union ov { char c; _Alignas(32) double d; };",
       {"#[repr(C, align(32))]\n#[derive(Clone, Copy)]\npub union ov {", "size_of::<ov>() == 32);",
        "align_of::<ov>() == 32);"}},
      {"holds",
       "union holds { struct al a; int i; };",
       {"#[repr(C)]\n#[derive(Clone, Copy)]\npub union holds {\n    pub a: al,\n",
        "align_of::<holds>() == 16);"}},
      {"fam",
       "struct fam { int n; double d[]; };",
       {"    pub d: [f64; 0],\n", "size_of::<fam>() == 8);", "offset_of!(fam, d) == 8);"}},
      {"ctx",
       "struct ctx { jmp_buf jb; va_list ap; int k; };",
       {"    // struct __jmp_buf_tag [1]: its 200 bytes\n    pub jb: [u64; 25],\n",
        "    // struct __va_list_tag [1]: its 24 bytes\n    pub ap: [u64; 3],\n",
        "size_of::<ctx>() == 232);", "offset_of!(ctx, k) == 224);"}},
      {"p2",
       "#pragma pack(push, 2)\nstruct p2 { char c; int i; };\n#pragma pack(pop)",
       {"#[repr(C, packed(2))]", "size_of::<p2>() == 6);", "offset_of!(p2, i) == 2);"}},
      {"pa",
       "struct __attribute__((packed, aligned(4))) pa { char c; int i; };",
       {"#[repr(C, align(4))]", "    // int at offset 1: its 4 bytes\n    pub i: [u8; 4],\n",
        "size_of::<pa>() == 8);", "offset_of!(pa, i) == 1);"}},
      {"pal",
       "struct __attribute__((packed)) pal { char c; struct al a; };",
       {"#[repr(C, packed)]", "    pub a: [u8; 32],\n", "size_of::<pal>() == 33);"}},
      {"ub",
       "union ub { unsigned f:3; unsigned char raw; };",
       {"pub union ub {\n    // bit-fields f: 3\n    pub _bitfield_1: [u8; 1],\n    pub raw: u8,\n",
        "let storage = unsafe { self._bitfield_1 };", "size_of::<ub>() == 4);"}},
      // Anonymous members: each a field of a type of its own, named after the record and its
      // position.
      {"anon",
       "struct anon { int k; union { int a; float b; }; char z; struct { char c; double d; }; };",
       {"    // C's anonymous union: its members are reached through it, C's `v.a` as "
        "`v.anon_1.a`\n    pub anon_1: anon_anon_1,\n    pub z: i8,\n",
        "    // C's anonymous struct: its members are reached through it, C's `v.c` as "
        "`v.anon_2.c`\n    pub anon_2: anon_anon_2,\n",
        "size_of::<anon>() == 32);", "offset_of!(anon, anon_1) == 4);",
        "offset_of!(anon, z) == 8);", "offset_of!(anon, anon_2) == 16);"}},
      {"nest",
       "struct nest { char c; union { struct { short lo, hi; }; int all; }; };",
       {"    // C's anonymous union: its members are reached through it, C's `v.lo` as "
        "`v.anon_1.anon_1.lo`\n    pub anon_1: nest_anon_1,\n",
        "size_of::<nest>() == 8);", "offset_of!(nest, anon_1) == 4);"}},
      {"gap",
       "struct gap { char c; int : 12; short s; unsigned t : 2; };",
       {"    pub s: i16,\n", "    pub fn t(&self) -> u32 {", "offset_of!(gap, s) == 4);"}},
  };
  return cases;
}

// Every case in one header (and a source using it, so the project has one).
fs::path write_cases(const fs::path& root) {
  // The two system headers supply jmp_buf and va_list, which the ctx record holds.
  std::string h = "#include <setjmp.h>\n#include <stdarg.h>\n";
  for (const RecordCase& c : record_cases()) h += std::string(c.c) + "\n";
  write_file(root / "records.h", h);
  write_file(root / "use.c",
             "#include \"records.h\"\nint size_of_pk(void) { return sizeof(struct pk); }\n");
  return root;
}

// Failure is thrown, not asserted, because gtest's ASSERT macros return without a value and so
// cannot be used in a function that returns one.
Inventory inventory_of(const fs::path& folder) {
  Result<ProjectSources> sources = find_sources(folder);
  if (!sources) throw std::runtime_error(sources.error());
  return read_inventory(sources.value());
}

// The result refers into the inventory's own list, so the inventory must outlive it. An unknown
// name throws, which keeps a record the inventory missed from passing unnoticed.
const TypeDecl& type_named(const Inventory& inv, const std::string& name) {
  for (const TypeDecl& t : inv.types)
    if (t.name == name) return t;
  throw std::runtime_error("no type " + name);
}

// Where a field goes and how big its record is, as the C compiler itself tells at run time:
// "record size align", then "record.field offset-in-bits width" (a bit-field found by setting it
// to all ones in a zeroed record).
std::string compiler_layout(const fs::path& dir, const Inventory& inv) {
  // The probe's helper numbers bits from the lowest bit of the first byte, so bit i is bit i % 8
  // of byte i / 8. It prints the first set bit and how many are set: for s in the bits record,
  // which holds bits 32 to 35, the line is "bits.s 32 4".
  std::string program =
      "#include <stdio.h>\n#include <stddef.h>\n#include <string.h>\n"
      "#include \"records.h\"\n"
      "static void bits(const char *name, const unsigned char *p, size_t n) {\n"
      "  int first = -1, count = 0;\n"
      "  for (size_t i = 0; i < n * 8; i++)\n"
      "    if (p[i / 8] >> (i % 8) & 1) { if (first < 0) first = (int)i; count++; }\n"
      "  printf(\"%s %d %d\\n\", name, first, count);\n}\n"
      "int main(void) {\n";
  for (const RecordCase& c : record_cases()) {
    const TypeDecl& t = type_named(inv, c.name);
    // The records have tags but no typedefs, so C needs the keyword before the name.
    const std::string type = (t.kind == TypeDecl::Kind::union_ ? "union " : "struct ") + t.name;
    program +=
        "  printf(\"" + t.name + " %zu %zu\\n\", sizeof(" + type + "), _Alignof(" + type + "));\n";
    for (const TypeDecl::Field& f : t.fields) {
      // A field without a name can be neither given to offsetof nor assigned. The inventory's
      // listing skips the same fields, so the two texts stay line for line alike.
      if (f.name.empty()) continue;
      const std::string label = t.name + "." + f.name;
      // An anonymous member is where C puts its first named member.
      std::string record = t.name, member = f.name;
      // C has no name for an anonymous member, but offsetof accepts the members inside it. The
      // loop steps into the first field until it meets one with a real name, building the nested
      // type's name as it goes. For nest it passes through nest_anon_1 and the struct within that,
      // ends at lo, and asks for offsetof(struct nest, lo) * 8, which is 32. An anonymous type
      // must have at least one field for this to work.
      for (bool anonymous = f.anonymous; anonymous;) {
        record += "_" + member;
        const TypeDecl::Field& first = type_named(inv, record).fields.front();
        member = first.name;
        anonymous = first.anonymous;
      }
      // A negative width marks an ordinary field. Its byte offset is multiplied by 8, since both
      // listings count in bits: z in bits, at byte 5, prints as "bits.z 40 -1".
      if (f.bit_width < 0) {
        program +=
            "  printf(\"" + label + " %zu -1\\n\", offsetof(" + type + ", " + member + ") * 8);\n";
      } else {
        // offsetof cannot be applied to a bit-field, so its place is found from memory. Assigning
        // -1 sets each bit of an integer bit-field whatever its width, and becomes 1 in a _Bool.
        program += "  { " + type + " v; memset(&v, 0, sizeof v); v." + f.name + " = -1; bits(\"" +
                   label + "\", (const unsigned char *)&v, sizeof v); }\n";
      }
    }
  }
  write_file(dir / "layout.c", program + "  return 0;\n}\n");
  // A failed build is returned as text in place of the layout, so the caller's comparison fails
  // and shows the compiler's message. The test of cc comes first because its value may be read
  // only when the process could be run.
  Result<ProcessResult> cc =
      run_process("cc", {"-std=gnu11", "-w", "-I", dir.string(), "-o", (dir / "layout").string(),
                         (dir / "layout.c").string()});
  if (!cc || cc.value().exit_code != 0)
    return "cc failed: " + (cc ? cc.value().err.bytes : cc.error());
  Result<ProcessResult> run = run_process((dir / "layout").string(), {});
  if (!run) return run.error();
  return run.value().out.bytes;
}

// The inventory's numbers for the same lines.
std::string inventory_layout(const Inventory& inv) {
  // This text is compared whole with the probe's output, so order, spacing and line ends must
  // match it. The first record gives "pk 9 1", "pk.c 0 -1", "pk.i 8 -1" and "pk.j 40 -1".
  std::string out;
  for (const RecordCase& c : record_cases()) {
    const TypeDecl& t = type_named(inv, c.name);
    out += t.name + " " + std::to_string(t.size) + " " + std::to_string(t.align) + "\n";
    for (const TypeDecl::Field& f : t.fields)
      if (!f.name.empty())
        out += t.name + "." + f.name + " " + std::to_string(f.offset) + " " +
               std::to_string(f.bit_width) + "\n";
  }
  return out;
}

class Records : public ::testing::Test {
 protected:
  // The order is fixed: the inventory is read from the files in the directory, and the skeleton is
  // made from the inventory.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    inventory_ = new Inventory(inventory_of(write_cases(dir_->path())));
    skeleton_ = new Skeleton(make_skeleton(*inventory_));
  }
  static void TearDownTestSuite() {
    delete skeleton_;
    delete inventory_;
    delete dir_;
  }
  // The empty map passes no function bodies. Each call builds the sources anew and returns a copy,
  // so a caller may change its text without touching the shared skeleton.
  static std::string header() { return crate_sources(*skeleton_, {}).at("src/records_h.rs"); }
  static TempDir* dir_;
  static Inventory* inventory_;
  static Skeleton* skeleton_;
};
// Starting as null makes the deletes in the tear-down harmless for an object that set-up did not
// reach.
TempDir* Records::dir_ = nullptr;
Inventory* Records::inventory_ = nullptr;
Skeleton* Records::skeleton_ = nullptr;

TEST_F(Records, InventoryHasTheCompilersLayout) {
  // Read errors are checked first, so that a header read only in part is reported as such and not
  // as a layout difference.
  for (const FileReading& r : inventory_->files) ASSERT_EQ(r.error, "") << r.file;
  // The probe is built in a directory of its own, apart from the sources the inventory was read
  // from.
  TempDir build;
  write_cases(build.path());
  EXPECT_EQ(inventory_layout(*inventory_), compiler_layout(build.path(), *inventory_));
}

// Each construct gets its Rust, and the whole table passes cargo check with its assertions.
TEST_F(Records, RustKeepsEachLayoutAndCompiles) {
  const std::string rust = header();
  for (const RecordCase& c : record_cases()) {
    // Its own part of the module: from its origin comment to the next.
    const size_t begin = rust.find(" struct " + std::string(c.name) + "\n") != std::string::npos
                             ? rust.find(" struct " + std::string(c.name) + "\n")
                             : rust.find(" union " + std::string(c.name) + "\n");
    ASSERT_NE(begin, std::string::npos) << c.name << "\n" << rust;
    // The leading space and the line end in the search keep pa from matching pal. For the last
    // record no further origin comment exists, so find gives npos; the length is then huge and
    // substr stops at the end of the text.
    const std::string own = rust.substr(begin, rust.find("// C: ", begin) - begin);
    // The search resumes after each part found, which is what enforces their order. A missing part
    // leaves the position as it was, so the parts after it are still checked.
    size_t at = 0;
    for (const std::string& part : c.rust) {
      const size_t found = own.find(part, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << part << "\n---\n" << own;
      if (found != std::string::npos) at = found + part.size();
    }
  }
  // What the report will say of the members kept as their bytes.
  EXPECT_EQ(skeleton_->layout_notes,
            (std::vector<std::string>{
                "struct ld: field x (long double) is kept as its 16 bytes",
                "struct ctx: field jb (struct __jmp_buf_tag [1]) is kept as its 200 bytes",
                "struct ctx: field ap (struct __va_list_tag [1]) is kept as its 24 bytes",
                "struct pa: field i (int at offset 1) is kept as its 4 bytes",
                "struct pal: field a (struct al at offset 1) is kept as its 32 bytes"}));
  const std::optional<std::string> errors = testing::cargo_check(crate_sources(*skeleton_, {}));
  // The message is evaluated only when the check fails, which is just when the optional holds a
  // text to dereference.
  EXPECT_EQ(errors, std::nullopt) << *errors;
}

// A function reading a member of an anonymous union, as the C names it: its request shows the
// member's field and type, and a body that reaches it through that field compiles.
TEST(AnonymousMembers, AFunctionReachesThemThroughTheirField) {
  TempDir dir;
  write_file(dir / "shape.c",
             "struct shape { int kind; union { int side; double radius; }; };\n"
             "double radius_of(const struct shape *s) { return s->kind ? s->radius : 0; }\n");
  const Inventory inv = inventory_of(dir.path());
  const Skeleton skeleton = make_skeleton(inv);
  const std::string context = rust_context(skeleton, inv, {"radius_of"});
  for (const char* part : {"pub union shape_anon_1 {\n    pub side: i32,\n    pub radius: f64,\n}",
                           "C's `v.side` as `v.anon_1.side`\n    pub anon_1: shape_anon_1,\n"})
    EXPECT_NE(context.find(part), std::string::npos) << part << "\n" << context;
  const RustFunction& f = skeleton.functions.at("radius_of");
  // The body below is built on this signature and names its parameter, so the test stops here if
  // it differs.
  ASSERT_EQ(f.signature, "pub fn radius_of(s: &shape) -> f64");
  // Reading a union's field needs an unsafe block in Rust. C converts the integer 0 to double by
  // itself, while Rust needs 0.0 for both branches to have one type.
  const std::string body =
      f.signature + " {\n    if s.kind != 0 { unsafe { s.anon_1.radius } } else { 0.0 }\n}\n";
  EXPECT_EQ(testing::cargo_check(crate_sources(skeleton, {{"radius_of", body}})), std::nullopt);
}

// The assertions are real: a record laid out unlike its C, or an assertion one number off,
// fails the check.
TEST_F(Records, AWrongLayoutFailsTheCheck) {
  // The first case drops the packing, so pk grows from 9 bytes to 12 and its size assertion no
  // longer holds. The second keeps the layout, with j at offset 5, and changes the assertion to 8.
  const struct {
    std::string right, wrong, error;
  } cases[] = {
      {"#[repr(C, packed)]\n#[derive(Clone, Copy, Debug, Default, PartialEq)]\npub struct pk",
       "#[repr(C)]\n#[derive(Clone, Copy, Debug, Default, PartialEq)]\npub struct pk",
       "size_of::<pk>() == 9"},
      {"offset_of!(pk, j) == 5);", "offset_of!(pk, j) == 8);", "offset_of!(pk, j) == 8"},
  };
  for (const auto& c : cases) {
    // Each case starts from fresh sources, so the damage done by one does not carry into the next.
    auto files = crate_sources(*skeleton_, {});
    std::string& rust = files.at("src/records_h.rs");
    const size_t at = rust.find(c.right);
    ASSERT_NE(at, std::string::npos) << rust;
    rust.replace(at, c.right.size(), c.wrong);
    const std::optional<std::string> errors = testing::cargo_check(files);
    ASSERT_NE(errors, std::nullopt) << c.wrong;
    // Finding the assertion's own text shows that the check failed for the intended reason and not
    // from some unrelated compile error.
    EXPECT_NE(errors->find(c.error), std::string::npos) << *errors;
  }
}

// Values written through the bit-fields' accessors land in the bytes where the C compiler puts
// them, and read back as written (sign-extended where the bit-field is signed).
TEST_F(Records, BitFieldsAccessorsMatchTheCompiler) {
  struct Value {
    std::string field, c, rust;
  };
  // Each value fits its field, and s shows the sign at work: -3 in 4 bits is 1101, which would
  // read back as 13 without sign extension. C and Rust spellings are kept apart because on takes 1
  // in one and true in the other.
  const std::vector<std::pair<std::string, std::vector<Value>>> cases = {
      {"bits",
       {{"a", "5", "5"},
        {"b", "17", "17"},
        {"c", "0xABCDEF", "0xABCDEF"},
        {"s", "-3", "-3"},
        {"z", "7", "7"},
        {"w", "0x123456789A", "0x123456789A"},
        {"on", "1", "true"}}},
      {"gap", {{"c", "-1", "-1"}, {"s", "-2", "-2"}, {"t", "3", "3"}}},
  };
  std::string c_main =
      "#include <stdio.h>\n#include <string.h>\n#include \"records.h\"\nint main(void) {\n";
  std::string rust_main = "fn main() {\n";
  for (const auto& [record, values] : cases) {
    const TypeDecl& t = type_named(*inventory_, record);
    const std::string& name = record;  // a C name Rust accepts is kept
    c_main += "  { struct " + record + " v; memset(&v, 0, sizeof v);\n";
    rust_main += "  { let mut v = " + name + "::default();\n";
    for (const Value& v : values) {
      bool bit_field = false;
      // Bit-fields have no Rust field of their own and are written through a setter, while
      // ordinary fields are assigned directly.
      for (const TypeDecl::Field& f : t.fields) bit_field |= f.name == v.field && f.bit_width >= 0;
      c_main += "    v." + v.field + " = " + v.c + ";\n";
      rust_main += bit_field ? "    v.set_" + v.field + "(" + v.rust + ");\n"
                             : "    v." + v.field + " = " + v.rust + ";\n";
    }
    // Reading back waits until the whole record is written, so a setter that disturbs a
    // neighbour's bits is caught too.
    for (const Value& v : values) {
      bool bit_field = false;
      for (const TypeDecl::Field& f : t.fields) bit_field |= f.name == v.field && f.bit_width >= 0;
      // Casting both sides to i128 lets one form of assertion serve bool, signed and unsigned
      // accessors without losing a sign or a bit.
      if (bit_field)
        rust_main += "    assert!(v." + v.field + "() as i128 == " + v.rust + " as i128);\n";
    }
    c_main +=
        "    for (size_t i = 0; i < sizeof v; i++) printf(\"%02x\", ((unsigned char *)&v)[i]);\n"
        "    printf(\"\\n\"); }\n";
    // transmute demands equal sizes, hence an array as long as the record. The hex format and the
    // line end match the C program's, since the outputs are compared as text.
    rust_main += "    let bytes: [u8; core::mem::size_of::<" + name +
                 ">()] = unsafe { core::mem::transmute(v) };\n"
                 "    for b in bytes { print!(\"{:02x}\", b); }\n    println!(); }\n";
  }
  TempDir build;
  write_cases(build.path());
  write_file(build / "main.c", c_main + "  return 0;\n}\n");
  // The inner attribute has to come before any item, so it goes ahead of the records' module text.
  // The program is a single file, built by rustc directly without a crate.
  write_file(build / "main.rs", "#![allow(dead_code)]\n" + header() + rust_main + "}\n");
  const std::optional<std::string> cargo = translate::find_cargo();
  ASSERT_TRUE(cargo);
  // The rustc next to the cargo that was found is used, not whichever comes first on the path.
  const std::string rustc = (fs::path(*cargo).parent_path() / "rustc").string();
  const std::vector<std::pair<std::string, std::vector<std::string>>> builds = {
      {"cc", {"-std=gnu11", "-w", "-o", (build / "c").string(), (build / "main.c").string()}},
      {rustc,
       {"--edition", "2021", "-o", (build / "rust").string(), (build / "main.rs").string()}}};
  for (const auto& [program, args] : builds) {
    Result<ProcessResult> r = run_process(program, args);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r.value().exit_code, 0) << program << ": " << r.value().err.bytes;
  }
  Result<ProcessResult> c = run_process((build / "c").string(), {});
  Result<ProcessResult> rust = run_process((build / "rust").string(), {});
  ASSERT_TRUE(c && rust);
  // A failed assert! in the Rust program panics, which gives a non-zero exit code and leaves its
  // message on stderr.
  EXPECT_EQ(rust.value().exit_code, 0) << rust.value().err.bytes;
  EXPECT_EQ(rust.value().out.bytes, c.value().out.bytes);
  // Equal outputs could both be empty, so the length is checked as well: two hex digits for each
  // of the 16 bytes of bits and the 8 of gap, plus two line ends, makes 50.
  EXPECT_EQ(c.value().out.bytes.size(), 2 * (16 + 8) + 2u);
}

}  // namespace
}  // namespace tarnwick::project
