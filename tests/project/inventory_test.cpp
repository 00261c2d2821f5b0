#include "project/inventory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "project_support.h"
#include "support/files.h"
#include "support/sanitizers.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

const Function* function(const Inventory& inv, const std::string& id) {
  for (const Function& f : inv.functions)
    if (f.id == id) return &f;
  return nullptr;
}

std::vector<const TypeDecl*> types_named(const Inventory& inv, const std::string& name) {
  std::vector<const TypeDecl*> found;
  for (const TypeDecl& t : inv.types)
    if (t.name == name) found.push_back(&t);
  return found;
}

const Constant* constant(const Inventory& inv, const std::string& name) {
  for (const Constant& k : inv.constants)
    if (k.name == name) return &k;
  return nullptr;
}

// The inventory of the folder `root`; none (and a failure) when it holds no sources.
Inventory inventory_of(const fs::path& root) {
  Result<ProjectSources> sources = find_sources(root);
  if (!sources) {
    ADD_FAILURE() << sources.error();
    return {};
  }
  return read_inventory(sources.value());
}

class FixtureInventory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<ProjectSources> sources = find_sources(PROJECT_FIXTURE);
    ASSERT_TRUE(sources.ok()) << sources.error();
    inventory = new Inventory(read_inventory(sources.value()));
  }
  static void TearDownTestSuite() { delete inventory; }
  static Inventory* inventory;
};
Inventory* FixtureInventory::inventory = nullptr;

TEST_F(FixtureInventory, EveryFileParses) {
  ASSERT_EQ(inventory->files.size(), 2u);
  EXPECT_EQ(inventory->files[0].file, "parse.c");
  EXPECT_EQ(inventory->files[1].file, "util.c");
  for (const FileReading& r : inventory->files) EXPECT_EQ(r.error, "") << r.file;
}

// Both files include util.h: its types are listed once, as the header's.
TEST_F(FixtureInventory, HeaderTypesOnceInTheHeader) {
  for (const std::string name : {"record", "record_t", "color"}) {
    const auto found = types_named(*inventory, name);
    ASSERT_EQ(found.size(), 1u) << name;
    EXPECT_EQ(found[0]->origin.file, "util.h") << name;
  }
  const TypeDecl& record = *types_named(*inventory, "record")[0];
  EXPECT_EQ(record.kind, TypeDecl::Kind::struct_);
  EXPECT_EQ(record.origin.line, 16);
  ASSERT_EQ(record.fields.size(), 3u);
  EXPECT_EQ(record.fields[0].name, "id");
  EXPECT_EQ(c::spelling(record.fields[0].type), "int");
  EXPECT_EQ(c::spelling(record.fields[1].type), "double");
  EXPECT_EQ(c::spelling(record.fields[2].type), "unsigned char");
  EXPECT_TRUE(record.c_text.starts_with("/* One entry of the table. */\nstruct record {"))
      << record.c_text;
  const TypeDecl& alias = *types_named(*inventory, "record_t")[0];
  EXPECT_EQ(alias.kind, TypeDecl::Kind::typedef_);
  EXPECT_EQ(c::spelling(alias.aliased), "struct record");
  EXPECT_EQ(alias.uses, Strings{"record"});
  // Used before its user.
  const auto position = [&](const std::string& name) {
    return std::find_if(inventory->types.begin(), inventory->types.end(),
                        [&](const TypeDecl& t) { return t.name == name; });
  };
  EXPECT_LT(position("record"), position("record_t"));
  const TypeDecl& color = *types_named(*inventory, "color")[0];
  EXPECT_EQ(color.kind, TypeDecl::Kind::enum_);
  EXPECT_EQ(c::spelling(color.aliased), "unsigned int");
  const std::vector<std::pair<std::string, long long>> values = {
      {"RED", 0}, {"GREEN", 5}, {"BLUE", 6}};
  EXPECT_EQ(color.enumerators, values);
}

TEST_F(FixtureInventory, ConstantsFromMacrosAndEnums) {
  const std::vector<std::vector<std::string>> expected = {
      // name, c_type, value, file
      {"MAX_RECORDS", "int", "64", "util.h"},
      {"SCALE", "double", "2.5", "util.h"},
      {"GREETING", "const char *", "\"hello\"", "util.h"},
      {"LIMIT", "int", "128", "util.h"},
      {"RED", "enum color", "0", "util.h"},
      {"GREEN", "enum color", "5", "util.h"},
      {"BLUE", "enum color", "6", "util.h"},
  };
  for (const auto& e : expected) {
    const Constant* k = constant(*inventory, e[0]);
    ASSERT_NE(k, nullptr) << e[0];
    EXPECT_EQ(c::spelling(k->type), e[1]) << e[0];
    EXPECT_EQ(k->value, e[2]) << e[0];
    EXPECT_EQ(k->origin.file, e[3]) << e[0];
  }
  // The include guard has no value and is no constant; each constant is listed once.
  EXPECT_EQ(constant(*inventory, "UTIL_H"), nullptr);
  EXPECT_EQ(inventory->constants.size(), expected.size());
}

TEST_F(FixtureInventory, GlobalsWithStaticOnesByFile) {
  ASSERT_EQ(inventory->globals.size(), 2u);
  std::map<std::string, const Global*> by_id;
  for (const Global& g : inventory->globals) by_id[g.id] = &g;
  ASSERT_TRUE(by_id.count("g_count"));
  EXPECT_EQ(by_id["g_count"]->origin.file, "util.c");
  EXPECT_EQ(c::spelling(by_id["g_count"]->type), "int");
  EXPECT_EQ(by_id["g_count"]->initializer, "0");
  EXPECT_FALSE(by_id["g_count"]->is_static);
  ASSERT_TRUE(by_id.count("parse.c:calls"));
  EXPECT_TRUE(by_id["parse.c:calls"]->is_static);
}

TEST_F(FixtureInventory, StaticFunctionsOfOneNameStayDistinct) {
  const Function* a = function(*inventory, "parse.c:helper");
  const Function* b = function(*inventory, "util.c:helper");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->name, "helper");
  EXPECT_TRUE(a->is_static);
  EXPECT_NE(a->c_text, b->c_text);
  EXPECT_TRUE(a->c_text.starts_with("/* Doubles; this file's own, named as util.c's. */\n"))
      << a->c_text;
  EXPECT_TRUE(b->c_text.find("return x + 1;") != std::string::npos);
  EXPECT_EQ(function(*inventory, "helper"), nullptr);
  // Each file's calls go to its own.
  EXPECT_EQ(function(*inventory, "checksum")->callees, Strings{"parse.c:helper"});
  EXPECT_EQ(function(*inventory, "scaled")->callees, Strings{"util.c:helper"});
}

// What each function calls and uses, the mutual recursion across the two files included.
TEST_F(FixtureInventory, CallGraphAndUses) {
  struct Case {
    std::string id;
    Strings callees, types, globals, constants;
  };
  const std::vector<Case> cases = {
      {"is_even", {"is_odd"}, {}, {}, {}},
      {"is_odd", {"is_even"}, {}, {}, {}},
      {"count_even", {"is_even"}, {}, {}, {}},
      {"checksum", {"parse.c:helper"}, {}, {"parse.c:calls"}, {"LIMIT"}},
      {"scaled", {"util.c:helper"}, {}, {}, {"SCALE"}},
      {"add_record", {}, {"record_t"}, {"g_count"}, {"MAX_RECORDS"}},
      {"total_weight", {}, {"record"}, {}, {}},
      {"next_color", {}, {"color"}, {}, {"BLUE", "RED"}},
      {"name_length", {}, {}, {}, {"GREETING"}},
  };
  for (const Case& c : cases) {
    const Function* f = function(*inventory, c.id);
    ASSERT_NE(f, nullptr) << c.id;
    EXPECT_EQ(f->callees, c.callees) << c.id;
    EXPECT_EQ(f->types_used, c.types) << c.id;
    EXPECT_EQ(f->globals_used, c.globals) << c.id;
    EXPECT_EQ(f->constants_used, c.constants) << c.id;
  }
  EXPECT_EQ(inventory->functions.size(), 11u);
}

TEST_F(FixtureInventory, SignaturesAsSpelled) {
  const Function* f = function(*inventory, "total_weight");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->origin.file, "util.c");
  EXPECT_EQ(f->origin.line, 15);
  EXPECT_EQ(c::spelling(f->result), "double");
  ASSERT_EQ(f->params.size(), 2u);
  EXPECT_EQ(f->params[0].name, "records");
  EXPECT_EQ(c::spelling(f->params[0].type), "const struct record *");
  EXPECT_EQ(c::spelling(f->params[1].type), "size_t");
  EXPECT_EQ(c::spelling(function(*inventory, "add_record")->params[0].type), "record_t *");
  EXPECT_EQ(c::spelling(function(*inventory, "next_color")->result), "enum color");
  EXPECT_EQ(c::spelling(function(*inventory, "name_length")->params[0].type), "const char *");
}

// The fixture read through a compilation database gives the same items as the folder.
TEST_F(FixtureInventory, SameThroughCompileCommands) {
  TempDir tmp;
  Result<ProjectSources> sources = find_sources(testing::fixture_with_compile_commands(tmp.path()));
  ASSERT_TRUE(sources.ok()) << sources.error();
  EXPECT_EQ(sources.value().root, tmp / "src");
  ASSERT_EQ(sources.value().files.size(), 2u);
  EXPECT_EQ(sources.value().files[0].args,
            (Strings{"-I" + (tmp / "src").string(), "-DNDEBUG", "-std=c11"}));
  const Inventory inv = read_inventory(sources.value());
  ASSERT_EQ(inv.functions.size(), inventory->functions.size());
  for (size_t i = 0; i < inv.functions.size(); ++i) {
    EXPECT_EQ(inv.functions[i].id, inventory->functions[i].id);
    EXPECT_EQ(inv.functions[i].callees, inventory->functions[i].callees);
    EXPECT_EQ(inv.functions[i].c_text, inventory->functions[i].c_text);
  }
  EXPECT_EQ(inv.types.size(), inventory->types.size());
  EXPECT_EQ(inv.constants.size(), inventory->constants.size());
}

// The values of object-like macros: literals, other macros (defined before or after), casts,
// arithmetic in C's types; what is not a constant is left out.
TEST(MacroConstants, Evaluated) {
  TempDir tmp;
  write_file(tmp / "m.c",
             "#include <stddef.h>\n#include <limits.h>\n"
             "#define A 42\n#define B 0x10u\n#define C (-A)\n#define D (A * 2 + 1)\n"
             "#define E 1.5f\n#define F (E * 2)\n#define G \"a\" \"b\\n\"\n"
             "#define H ((unsigned char)300)\n#define I (1L << 40)\n#define J ~0u\n"
             "#define K (LATER + 1)\n#define LATER 2\n#define CH 'A'\n#define NEG_U (0u - 1)\n"
             "#define BYTES \"caf\\351\"\n#define SZ ((size_t)8)\n#define BIG INT_MAX\n"
             "#define OCT 017\n#define HUGE 3000000000\n#define DBL 1e3\n"
             "#define FN(x) (x)\n#define EMPTY\n#define CALL f()\n#define SELF SELF\n"
             "#define DIV (1 / 0)\n#define STR_PLUS (\"a\" + 1)\n"
             "int f(void) { return A; }\n");
  const Inventory inv = inventory_of(tmp.path());
  ASSERT_EQ(inv.files.at(0).error, "");
  const std::vector<std::vector<std::string>> expected = {
      {"A", "int", "42"},
      {"B", "unsigned int", "16"},
      {"C", "int", "-42"},
      {"D", "int", "85"},
      {"E", "float", "1.5"},
      {"F", "float", "3.0"},
      {"G", "const char *", "\"ab\\n\""},
      {"H", "unsigned char", "44"},
      {"I", "long", "1099511627776"},
      {"J", "unsigned int", "4294967295"},
      {"K", "int", "3"},
      {"LATER", "int", "2"},
      {"CH", "int", "65"},
      {"NEG_U", "unsigned int", "4294967295"},
      {"BYTES", "const char *", "\"caf\\351\""},
      {"SZ", "size_t", "8"},
      {"BIG", "int", "2147483647"},
      {"OCT", "int", "15"},
      {"HUGE", "long", "3000000000"},
      {"DBL", "double", "1000.0"},
  };
  for (const auto& e : expected) {
    const Constant* k = constant(inv, e[0]);
    ASSERT_NE(k, nullptr) << e[0];
    EXPECT_EQ(c::spelling(k->type), e[1]) << e[0];
    EXPECT_EQ(k->value, e[2]) << e[0];
  }
  for (const std::string none : {"FN", "EMPTY", "CALL", "SELF", "DIV", "STR_PLUS", "INT_MAX"})
    EXPECT_EQ(constant(inv, none), nullptr) << none;
}

// A file clang cannot read gets its first error and gives nothing; the others are read.
TEST(Inventory, FileThatDoesNotParse) {
  TempDir tmp;
  testing::copy_fixture(tmp.path());
  write_file(tmp / "broken.c", "#include \"util.h\"\nint broken(int x) {\n  return x +;\n}\n");
  write_file(tmp / "lost.c", "#include \"missing.h\"\nint lost(void) { return 1; }\n");
  const Inventory inv = inventory_of(tmp.path());
  ASSERT_EQ(inv.files.size(), 4u);
  std::map<fs::path, std::string> errors;
  for (const FileReading& r : inv.files) errors[r.file] = r.error;
  EXPECT_EQ(errors["broken.c"], "broken.c:3: expected expression");
  EXPECT_EQ(errors["lost.c"], "lost.c:1: 'missing.h' file not found");
  EXPECT_EQ(errors["parse.c"], "");
  EXPECT_EQ(errors["util.c"], "");
  EXPECT_EQ(function(inv, "broken"), nullptr);
  EXPECT_EQ(function(inv, "lost"), nullptr);
  EXPECT_NE(function(inv, "checksum"), nullptr);
  EXPECT_EQ(types_named(inv, "record").size(), 1u);
}

// Bytes that are not UTF-8 in a comment and a string: the file is read and its text kept
// with the bad bytes replaced.
TEST(Inventory, FileNotUtf8) {
  TempDir tmp;
  write_file(tmp / "latin.c",
             "/* caf\xe9 */\nconst char *name(void) { return \"na\xefve\"; }\n"
             "#define WORD \"\xe9t\xe9\"\n");
  const Inventory inv = inventory_of(tmp.path());
  ASSERT_EQ(inv.files.at(0).error, "");
  const Function* f = function(inv, "name");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(is_valid_utf8(f->c_text));
  EXPECT_EQ(f->c_text,
            "/* caf\xEF\xBF\xBD */\nconst char *name(void) { return \"na\xEF\xBF\xBDve\"; }");
  const Constant* word = constant(inv, "WORD");
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->value, "\"\\351t\\351\"");
}

// Standard input replaced, while it lives, by a pipe that holds `text` and never ends (its
// write end stays open): whatever reads it to its end waits for ever.
class EndlessInput {
 public:
  explicit EndlessInput(const std::string& text) : saved_(::dup(STDIN_FILENO)) {
    if (::pipe(pipe_) != 0 || ::write(pipe_[1], text.data(), text.size()) < 0) std::abort();
    ::dup2(pipe_[0], STDIN_FILENO);
  }
  ~EndlessInput() {
    ::dup2(saved_, STDIN_FILENO);
    for (const int fd : {saved_, pipe_[0], pipe_[1]}) ::close(fd);
  }
  // What is still in the pipe, unread.
  std::string left() const {
    ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    char buf[256];
    const ssize_t n = ::read(pipe_[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  int saved_;
  int pipe_[2] = {-1, -1};
};

// What reading `root`, `jobs` files at a time, with `limits` gives: each file's error, by name,
// and the inventory.
std::pair<std::map<std::string, std::string>, Inventory> errors_reading(const fs::path& root,
                                                                        int jobs,
                                                                        const ReadLimits& limits) {
  Result<ProjectSources> sources = find_sources(root);
  if (!sources) throw std::runtime_error(sources.error());
  Inventory inv = read_inventory(sources.value(), jobs, limits);
  std::map<std::string, std::string> errors;
  for (const FileReading& r : inv.files) errors[r.file.string()] = r.error;
  return {std::move(errors), std::move(inv)};
}

// Files that would read a device, a pipe or a file outside the project, or take without end:
// each is refused or stopped at a bound, with its reason, and the ordinary files are read all
// the same; our own standard input is never read.
TEST(Inventory, HostileFilesCostBoundedTimeAndMemory) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  fs::create_directories(root);
  testing::copy_fixture(root);  // parse.c and util.c, which are read
  write_file(tmp / "elsewhere" / "secret.h", "int secret;\n");
  // 2^40 tokens, which a macro's argument holds all at once.
  std::string bomb = "#define A0 1+1\n";
  for (int i = 1; i <= 40; ++i)
    bomb += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A" +
            std::to_string(i - 1) + "\n";
  const std::string secret = (tmp / "elsewhere" / "secret.h").string();
  std::map<std::string, std::pair<std::string, std::string>> hostile = {
      {"stdin.c",
       {"#include \"/dev/stdin\"\n", "includes /dev/stdin, which is not a regular file"}},
      {"zero.c", {"#include \"/dev/zero\"\n", "needed more than 256 MiB to read"}},
      {"bomb.c",
       {bomb + "#define ID(x) x\nint v = ID(A40);\n", "needed more than 256 MiB to read"}},
      {"outside.c",
       {"#include \"" + secret + "\"\n",
        "includes " + secret + ", which is outside the project and the system's include folders"}},
  };
  if (testing::SANITIZER_ALLOCATOR) {  // it reports what these two make fail
    hostile.erase("zero.c");
    hostile.erase("bomb.c");
  }
  const auto write_hostile = [](const fs::path& file, const std::string& text) {
    write_file(file, text + "int in_" + file.stem().string() + "(void) { return 1; }\n");
  };
  for (const auto& [file, c] : hostile) write_hostile(root / file, c.first);

  const EndlessInput input("int stolen;\n");
  // The memory bound is met long before the time's. Two reading processes share the files, and
  // one that ends on a file is followed by another for the files left.
  const auto [errors, inv] = errors_reading(root, 2, {std::chrono::seconds(60), 256 << 20});
  EXPECT_EQ(input.left(), "int stolen;\n");
  ASSERT_EQ(errors.size(), hostile.size() + 2);
  for (const auto& [file, c] : hostile) {
    EXPECT_EQ(errors.at(file), c.second) << file;
    EXPECT_EQ(function(inv, "in_" + fs::path(file).stem().string()), nullptr) << file;
  }
  EXPECT_EQ(errors.at("parse.c"), "");
  EXPECT_EQ(errors.at("util.c"), "");
  for (const std::string id : {"checksum", "is_even", "is_odd", "parse.c:helper", "util.c:helper"})
    EXPECT_NE(function(inv, id), nullptr) << id;
  EXPECT_EQ(types_named(inv, "record").size(), 1u);

  // A named pipe in the project, which no one writes: reading it waits until the time's bound.
  // One process at a time, which reads fifo.c first.
  const fs::path piped = tmp / "piped";
  fs::create_directories(piped);
  testing::copy_fixture(piped);
  ASSERT_EQ(::mkfifo((piped / "pipe.h").c_str(), 0600), 0);
  write_hostile(piped / "fifo.c", "#include \"pipe.h\"\n");
  const auto [waited, read] =
      errors_reading(piped, 1, {std::chrono::seconds(1), READ_MEMORY_LIMIT});
  EXPECT_EQ(waited.at("fifo.c"), "took longer than 1 s to read");
  EXPECT_EQ(waited.at("parse.c"), "");
  EXPECT_EQ(waited.at("util.c"), "");
  EXPECT_NE(function(read, "checksum"), nullptr);
  EXPECT_NE(function(read, "is_odd"), nullptr);
}

// Types without a tag of their own, function pointers and typedefs of the system.
TEST(Inventory, TypeSpellings) {
  TempDir tmp;
  write_file(tmp / "t.h",
             "#include <stdint.h>\n#include <stdio.h>\n"
             "typedef struct { int x, y; } point;\n"
             "typedef struct node node;\n"
             "struct node { node *next; point at; uint8_t tag; char name[8]; };\n"
             "typedef int (*compare_fn)(const void *, const void *);\n"
             "typedef enum { LOW = -1, HIGH = 1 } level;\n"
             "enum { SOLO = 7 };\n"
             "struct outer { struct inner { int x; } in; struct { double d; } pair[2];\n"
             "  enum { ON, OFF } mode; };\n");
  write_file(tmp / "t.c",
             "#include \"t.h\"\n"
             "int sort(point *const p, compare_fn cmp, FILE *out, level l, int (*f)(int, ...)) {\n"
             "  return p->x + SOLO;\n}\n");
  const Inventory inv = inventory_of(tmp.path());
  ASSERT_EQ(inv.files.at(0).error, "");
  ASSERT_EQ(types_named(inv, "point").size(), 1u);
  EXPECT_EQ(types_named(inv, "point")[0]->kind, TypeDecl::Kind::struct_);
  ASSERT_EQ(types_named(inv, "node").size(), 1u);  // the typedef repeats the tag: one type
  const TypeDecl& node = *types_named(inv, "node")[0];
  ASSERT_EQ(node.fields.size(), 4u);
  EXPECT_EQ(c::spelling(node.fields[0].type), "struct node *");
  EXPECT_EQ(c::spelling(node.fields[1].type), "point");
  EXPECT_EQ(c::spelling(node.fields[2].type), "uint8_t");
  EXPECT_EQ(c::spelling(node.fields[3].type), "char [8]");
  EXPECT_EQ(c::spelling(types_named(inv, "compare_fn").at(0)->aliased),
            "int (*)(const void *, const void *)");
  EXPECT_EQ(types_named(inv, "level").at(0)->kind, TypeDecl::Kind::enum_);
  EXPECT_EQ(c::spelling(types_named(inv, "level").at(0)->aliased), "int");
  EXPECT_EQ(c::spelling(constant(inv, "LOW")->type), "level");  // no tag: its typedef's name
  EXPECT_EQ(c::spelling(constant(inv, "SOLO")->type), "int");
  // Types defined inside a struct: a named one by its name, one without by the struct's and
  // the field's.
  const TypeDecl& outer = *types_named(inv, "outer").at(0);
  ASSERT_EQ(outer.fields.size(), 3u);
  EXPECT_EQ(c::spelling(outer.fields[0].type), "struct inner");
  EXPECT_EQ(c::spelling(outer.fields[1].type), "outer_pair [2]");
  EXPECT_EQ(c::spelling(outer.fields[2].type), "outer_mode");
  EXPECT_EQ(outer.uses, (Strings{"inner", "outer_mode", "outer_pair"}));
  EXPECT_EQ(c::spelling(types_named(inv, "inner").at(0)->fields.at(0).type), "int");
  EXPECT_EQ(c::spelling(types_named(inv, "outer_pair").at(0)->fields.at(0).type), "double");
  EXPECT_EQ(c::spelling(constant(inv, "OFF")->type), "outer_mode");
  const Function* sort = function(inv, "sort");
  ASSERT_NE(sort, nullptr);
  std::vector<std::string> params;
  for (const auto& p : sort->params) params.push_back(c::spelling(p.type));
  EXPECT_EQ(params, (Strings{"point * const", "compare_fn", "struct _IO_FILE *", "level",
                             "int (*)(int, ...)"}));
  EXPECT_EQ(sort->types_used, (Strings{"compare_fn", "level", "point"}));
  EXPECT_EQ(sort->constants_used, Strings{"SOLO"});
}

// The model behind the spellings, as it crosses from the reading process: kinds, sizes and
// signs, extents, what a pointer points to, a function pointer's parts, and fields' offsets.
constexpr const char* MODELLED =
    "#include <stddef.h>\n"
    "struct s { char c; int i; double d[3]; const struct s *next; unsigned bits : 3; };\n"
    "typedef struct s s_t;\n"
    "long apply(size_t n, const s_t *p, long (*f)(int, ...), unsigned char b[]) {\n"
    "  return f((int)n, p->i, b[0]);\n}\n";

TEST(Inventory, TypesAsTheModelHoldsThem) {
  TempDir tmp;
  write_file(tmp / "m.c", MODELLED);
  const Inventory inv = inventory_of(tmp.path());
  ASSERT_EQ(inv.files.at(0).error, "");
  using Kind = c::Type::Kind;
  const TypeDecl& s = *types_named(inv, "s").at(0);
  ASSERT_EQ(s.fields.size(), 5u);
  const std::vector<long long> offsets = {0, 32, 64, 256, 320};
  for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(s.fields[i].offset, offsets[i]) << i;
  const c::Type& c = s.fields[0].type;
  EXPECT_EQ(c.kind, Kind::builtin);
  EXPECT_EQ(c.bits, 8);
  EXPECT_TRUE(c.is_signed);  // plain char, on this platform
  const c::Type& d = s.fields[2].type;
  ASSERT_EQ(d.kind, Kind::array);
  EXPECT_EQ(d.extent, 3);
  EXPECT_EQ(d.pointee().name, "double");
  EXPECT_EQ(d.pointee().bits, 64);
  const c::Type& next = s.fields[3].type;
  ASSERT_EQ(next.kind, Kind::pointer);
  EXPECT_FALSE(next.is_const);
  EXPECT_EQ(next.pointee().kind, Kind::struct_);
  EXPECT_TRUE(next.pointee().tagged);
  EXPECT_TRUE(next.pointee().is_const);
  EXPECT_EQ(next.pointee().name, "s");
  EXPECT_EQ(s.fields[4].type.name, "unsigned int");
  EXPECT_FALSE(s.fields[4].type.is_signed);

  const Function& f = *function(inv, "apply");
  EXPECT_EQ(f.result.kind, Kind::builtin);
  EXPECT_EQ(f.result.bits, 64);
  ASSERT_EQ(f.params.size(), 4u);
  const c::Type& n = f.params[0].type;
  EXPECT_EQ(n.kind, Kind::std_typedef);
  EXPECT_EQ(n.name, "size_t");
  EXPECT_EQ(n.bits, 64);
  EXPECT_FALSE(n.is_signed);
  const c::Type& p = f.params[1].type;
  ASSERT_EQ(p.kind, Kind::pointer);
  EXPECT_EQ(p.pointee().kind, Kind::typedef_);
  EXPECT_EQ(p.pointee().name, "s_t");
  EXPECT_TRUE(p.pointee().is_const);
  const c::Type& fp = f.params[2].type;
  ASSERT_TRUE(fp.is_function_pointer());
  const c::Type& fn = fp.pointee();
  EXPECT_TRUE(fn.variadic);
  ASSERT_EQ(fn.inner.size(), 2u);  // the result, then the one parameter
  EXPECT_EQ(fn.result().name, "long");
  EXPECT_EQ(fn.inner[1].name, "int");
  // A parameter declared as an array is the pointer it is.
  const c::Type& b = f.params[3].type;
  ASSERT_EQ(b.kind, Kind::pointer);
  EXPECT_EQ(b.pointee().name, "unsigned char");
  EXPECT_EQ(c::spelling(b), "unsigned char *");
  EXPECT_EQ(c::spelling(fp), "long (*)(int, ...)");
}

}  // namespace
}  // namespace tarnwick::project
