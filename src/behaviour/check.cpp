#include "behaviour/check.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <set>
#include <thread>

#include "base/text.h"
#include "behaviour/drivers.h"
#include "behaviour/grouping.h"
#include "behaviour/one_program.h"
#include "behaviour/rust_records.h"
#include "behaviour/safety.h"
#include "behaviour/signatures.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "translate/prompts.h"
#include "translate/rust_items.h"
#include "translate/rust_names.h"

namespace tarnwick::behaviour {
namespace fs = std::filesystem;
namespace {

constexpr const char* DRIVER = "tarnwick_driver";
constexpr const char* UBSAN = "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=0:exitcode=77";

bool stopped(const CheckOptions& o) {
  return o.stop && o.stop->requested();
}

void progress(const CheckOptions& o, const std::string& phase) {
  if (o.on_progress) o.on_progress(phase);
}

// `program args`, run in the checker's sandbox, where the crate is SANDBOX_WORK_DIR.
Result<platform::BoundedRun> in_sandbox(const translate::Checker& checker,
                                           const std::string& program,
                                           const std::vector<std::string>& args,
                                           const CheckOptions& options,
                                           std::vector<std::string> extra_env = {}) {
  platform::Confinement c = *checker.sandbox;
  c.env.insert(c.env.end(), extra_env.begin(), extra_env.end());
  platform::ProcessOptions p;
  p.stdout_limit = {64u << 20, 0};
  p.stderr_limit = {256u << 10, 64u << 10};
  p.time_limit = options.run_limit;
  p.stop = options.stop;
  return platform::run_confined(c, program, args, p);
}

std::string first_line(std::string text) {
  text = std::string(trim(text));
  if (const size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text;
}

// The compiler's first complaint: an error, or the linker's undefined reference.
std::string first_error(const std::string& output) {
  const std::string text = to_utf8_lossy(output);
  for (const char* mark : {"error: ", "undefined reference to "}) {
    const size_t at = text.find(mark);
    if (at == std::string::npos) continue;
    const size_t from = std::string_view(mark) == "error: " ? at + 7 : at;
    return first_line(text.substr(from));
  }
  return first_line(text);
}

std::string signature_of(const CFunction& f) {
  std::string s = "(";
  for (size_t i = 0; i < f.params.size(); ++i) s += (i ? ", " : "") + rust_type(f.params[i].type);
  if (!f.returns) return s + ")";
  // A handle is made as a Box, though the check takes the struct itself or an Option too.
  return s + ") -> " +
         (f.result.kind == CType::Kind::handle
              ? "Box<" + translate::rust_type_name(f.result.tag) + ">"
              : rust_type(f.result));
}

// Builds the C driver `driver`, written beside the original in the crate's behaviour folder,
// outside the sandbox: the original is the user's own code, compiling runs none of it, and no
// sandbox can write that folder. Empty when it built; else the compiler's first complaint.
// The original's folder and its own arguments, as the front end and the compiler get them; a
// -std for the other language is left out.
std::vector<std::string> original_args(bool cplusplus, const CheckOptions& options) {
  std::vector<std::string> args;
  if (!options.source_dir.empty()) {
    args.push_back("-I");
    args.push_back(options.source_dir.string());
  }
  std::vector<std::string> given = options.c_args;
  for (const CheckOptions::MoreSource& more : options.more_sources)
    given.insert(given.end(), more.args.begin(), more.args.end());
  for (const std::string& a : given)
    if (!a.starts_with("-std=") || (a.find("++") != std::string::npos) == cplusplus)
      args.push_back(a);
  return args;
}

// The folders a file's -I and -iquote arguments name.
void include_folders(const std::vector<std::string>& args, std::vector<fs::path>& out) {
  for (size_t k = 0; k < args.size(); ++k) {
    if ((args[k] == "-I" || args[k] == "-iquote") && k + 1 < args.size()) out.push_back(args[++k]);
    else if (args[k].starts_with("-I") && args[k].size() > 2) out.push_back(args[k].substr(2));
  }
}

// What the C driver includes: the original's copy alone, or a file of the crate that includes
// copies of it and of each of the more sources, made one program (one_program.h); `folders`
// then gets the -iquote arguments that find what the copies include where it is. Fails with the
// reason when a file could not be read or written.
Result<fs::path> included_sources(translate::ScratchCrate& crate, bool cplusplus,
                                  const CheckOptions& options, std::vector<std::string>& folders) {
  const fs::path original = crate.dir() / "behaviour" / (cplusplus ? "original.cpp" : "original.c");
  if (options.more_sources.empty()) return original;
  std::vector<OneProgramFile> files;
  std::vector<fs::path> search;
  if (!options.source_dir.empty()) search.push_back(options.source_dir);
  include_folders(options.c_args, search);
  const std::optional<std::string> copy = platform::read_file(original);
  if (!copy) return Failure{"the copy of the original could not be read"};
  files.push_back({options.source_dir / original.filename(), *copy});
  for (const CheckOptions::MoreSource& more : options.more_sources) {
    const std::optional<std::string> text = platform::read_file(more.path);
    if (!text) return Failure{more.path.string() + " could not be read"};
    files.push_back({more.path, *text});
    include_folders(more.args, search);
  }
  const Result<OneProgram> one = copy_as_one_program(crate, files, search, "part_", cplusplus);
  if (!one) return one.failure();
  std::string text;
  for (const std::string& copy : one.value().copies) text += "#include \"" + copy + "\"\n";
  for (const fs::path& folder : one.value().folders) {
    folders.push_back("-iquote");
    folders.push_back(folder.string());
  }
  const std::string name = std::string("behaviour/sources") + (cplusplus ? ".cpp" : ".c");
  if (Status s = crate.write(name, text); !s) return Failure{s.error()};
  return crate.dir() / name;
}

// The files that bring `options.c_link` into the C driver's build, by their place in the
// crate: each includes one of them with its `main` renamed. Fails with the reason when a name
// could not stand in an #include line.
Result<std::vector<std::pair<std::string, std::string>>> linked_sources(
    bool cplusplus, const CheckOptions& options) {
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t k = 0; k < options.c_link.size(); ++k) {
    const std::string path = options.c_link[k].string();
    if (path.find_first_of("\"\\\n\r") != std::string::npos)
      return Failure{"the name of " + path + " cannot be included"};
    const std::string name = "behaviour/linked_" + std::to_string(k) + (cplusplus ? ".cpp" : ".c");
    files.push_back({name, "#define main tarnwick_linked_main_" + std::to_string(k) +
                               "\n#include \"" + path + "\"\n"});
  }
  return files;
}

// The sanitizer checks whose operations GCC and Clang define, each with the manual's reason:
// the C's result there is what every real build of it computes, so the Rust must match it.
struct DefinedByCompilers {
  const char* sanitizer;
  const char* reason;
};
constexpr DefinedByCompilers DEFINED_BY_COMPILERS[] = {
    {"shift-base",
     "GCC does not use the latitude given in C99 and C11 only to treat certain aspects of "
     "signed '<<' as undefined (GCC manual, Integers implementation)"},
};

std::string build_c(bool cplusplus, const fs::path& driver, const CheckOptions& options) {
  platform::ProcessOptions p;
  p.keep_stdout = false;
  p.stderr_limit = {64u << 10, 0};
  p.time_limit = options.run_limit;
  p.stop = options.stop;
  // Every undefined behaviour the comparison relies on stops the call: a float converted to an
  // integer that cannot hold it too, which -fsanitize=undefined leaves out. What the compilers
  // define is the reference, not a stop.
  std::vector<std::string> args = {cplusplus ? "-std=gnu++17" : "-std=gnu17", "-O0", "-w",
                                   "-fsanitize=undefined,float-cast-overflow",
                                   "-fno-sanitize-recover=undefined,float-cast-overflow"};
  for (const DefinedByCompilers& d : DEFINED_BY_COMPILERS)
    args.push_back(std::string("-fno-sanitize=") + d.sanitizer);
  for (const std::string& a : original_args(cplusplus, options)) args.push_back(a);
  for (const std::string& a :
       {std::string("-o"), (driver.parent_path() / "c_driver").string(), driver.string()})
    args.push_back(a);
  for (size_t k = 0; k < options.c_link.size(); ++k)
    args.push_back((driver.parent_path() / ("linked_" + std::to_string(k) +
                                            (cplusplus ? ".cpp" : ".c"))).string());
  args.push_back("-lm");
  const Result<platform::ProcessResult> r =
      platform::run_process(cplusplus ? options.cxx_compiler : options.c_compiler, args, p);
  if (!r) return "the C compiler could not be started: " + r.error();
  if (r.value().exit_code != 0) return first_error(r.value().err.bytes);
  return {};
}

// What a driver printed, and whether its run met its memory bound (the kernel then killed
// whichever of its calls it chose).
struct DriverOutput {
  std::string out;
  bool out_of_memory = false;
};

DriverOutput driver_output(const platform::BoundedRun& r) {
  return {r.process.out.bytes, r.hit == platform::BoundedRun::Hit::memory};
}

// The Rust driver's inputs: the calls of the functions it includes, numbered as it numbers them.
std::string rust_inputs(const std::vector<Checked>& checked) {
  std::string text;
  size_t number = 0;
  for (const Checked& c : checked) {
    if (!c.included) continue;
    for (size_t i = 0; i < c.calls.size(); ++i) {
      text += c.ids[i] + " " + std::to_string(number);
      for (const Arg& a : c.calls[i]) text += " " + a.token;
      text += "\n";
    }
    ++number;
  }
  return text;
}

// Builds the Rust driver and runs it on the inputs, in one sandboxed run: whatever it writes
// goes with the run. A function whose call does not compile is left out (no longer
// `included`) with the compiler's words as its `why`, and the run is tried again without it.
// Answers the driver's output; fails with why nothing could be run.
Result<DriverOutput> run_rust(const translate::Checker& checker, translate::ScratchCrate& crate,
                              std::vector<Checked>& checked, const CheckOptions& options) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<CFunction> in;
    std::vector<std::string> in_names;
    std::vector<Checked*> index;
    for (Checked& c : checked)
      if (c.included) {
        in.push_back(c.function);
        in_names.push_back(c.rust_name);
        index.push_back(&c);
      }
    if (in.empty()) return DriverOutput{};
    const RustDriver driver = rust_driver(in, in_names);
    if (Status s = crate.write("examples/" + std::string(DRIVER) + ".rs", driver.code); !s)
      return Failure{s.error()};
    if (Status s = crate.write("behaviour/rust_inputs.txt", rust_inputs(checked)); !s)
      return Failure{s.error()};
    const Result<platform::BoundedRun> ran =
        in_sandbox(checker, checker.cargo.string(),
                   {"run", "--example", DRIVER, "--quiet", "--message-format=short", "--",
                    std::string(platform::SANDBOX_WORK_DIR) + "/behaviour/rust_inputs.txt"},
                   options);
    if (!ran) return Failure{"cargo could not be started: " + ran.error()};
    if (stopped(options)) return Failure{"stopped"};
    const platform::ProcessResult& r = ran.value().process;
    // Cargo ends with 101 when the driver did not build; the driver itself never does.
    if (r.exit_code != 101 || !r.out.bytes.empty()) return driver_output(ran.value());
    // examples/tarnwick_driver.rs:57:21: error[E0308]: mismatched types
    bool placed = false;
    const std::string err = to_utf8_lossy(r.err.bytes);
    const std::string mark = "examples/" + std::string(DRIVER) + ".rs:";
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
      const int line = std::atoi(err.c_str() + at + mark.size());
      const size_t e = err.find("error", at);
      const size_t nl = err.find('\n', at);
      if (e == std::string::npos || (nl != std::string::npos && e > nl)) continue;
      std::string message = err.substr(e, nl == std::string::npos ? std::string::npos : nl - e);
      if (const size_t colon = message.find(": "); colon != std::string::npos)
        message.erase(0, colon + 2);
      for (size_t k = 0; k < in.size(); ++k) {
        if (line < driver.lines[k].first || line > driver.lines[k].second) continue;
        placed = true;
        if (index[k]->included) {
          index[k]->included = false;
          if (!in[k].sequence.empty()) {
            std::string list;
            for (size_t j = 0; j < in[k].sequence.size(); ++j)
              if (!in[k].sequence_rust[j].empty())
                list += (list.empty() ? "`" : ", `") + in[k].sequence_rust[j] + "` " +
                        signature_of(in[k].sequence[j]);
            index[k]->why = "the Rust functions do not take " + list + " (" + message + ")";
          } else {
            index[k]->why = "the Rust function `" + in_names[k] + "` does not take " +
                            signature_of(in[k]) + " (" + message + ")";
          }
        }
      }
    }
    if (!placed) {
      std::string hit = platform::bound_text(checker.sandbox->limits, ran.value().hit);
      if (hit.empty()) hit = platform::limit_hit(checker.sandbox->limits, err);
      return Failure{"the Rust side could not be built: " +
                     (hit.empty() ? first_error(r.err.bytes) : hit)};
    }
  }
  return Failure{"the Rust side could not be built"};
}

// The Rust function `name` at the top level of `rust` as its signature spells it: how many
// parameters it takes and the tokens of its result (none for `()`).
struct RustSignature {
  bool found = false;
  size_t params = 0;
  std::string result;  // "Option<i32>", "(i32,i32)", "String": the tokens without spaces
  size_t tuple = 0;    // the result's elements when it is one parenthesized type or tuple
};

// How many parts the commas outside brackets and angles make in the group opened at token
// `open`; an empty part (after a trailing comma) does not count.
size_t comma_parts(const translate::RustItems& read, size_t open) {
  size_t parts = 0;
  bool part = false;
  for (const size_t k : translate::outer_tokens(read, open + 1, read.closes[open], true)) {
    const bool comma =
        read.tokens()[k].kind == translate::Token::punct && read.tokens()[k].text == ",";
    parts += comma && part;
    part = !comma;
  }
  return parts + part;
}

RustSignature rust_signature(const std::string& name, const std::string& rust) {
  const translate::RustItems read = translate::rust_items(rust);
  const translate::RustItem* f = translate::top_level_function(read, name);
  RustSignature sig;
  if (!f) return sig;
  sig.found = true;
  const std::vector<translate::Token>& t = read.tokens();
  const auto is = [&](size_t k, std::string_view text) {
    return k < t.size() && t[k].kind != translate::Token::literal && t[k].text == text;
  };
  // The parameters: the first parenthesis past the name outside the generics' angles.
  const std::vector<size_t> outer = translate::outer_tokens(read, f->name_at + 1, f->end, true);
  const auto open = std::find_if(outer.begin(), outer.end(), [&](size_t k) { return is(k, "("); });
  if (open == outer.end()) return sig;
  sig.params = comma_parts(read, *open);
  // The result: from `->` to the body or a `where` outside brackets and angles.
  const size_t arrow = std::min(read.closes[*open], t.size() - 1) + 1;
  if (!is(arrow, "-") || !is(arrow + 1, ">")) return sig;
  size_t end = f->signature_end;
  for (const size_t k : translate::outer_tokens(read, arrow + 2, f->signature_end, true))
    if (is(k, "where")) {
      end = k;
      break;
    }
  for (size_t k = arrow + 2; k < end; ++k) sig.result += t[k].text;
  if (sig.result == "()") sig.result.clear();
  if (is(arrow + 2, "(") && read.closes[arrow + 2] + 1 == end)
    sig.tuple = comma_parts(read, arrow + 2);
  return sig;
}

// The signature of the crate's function `path`: at lib.rs's top level ("parse_line"), or in the
// file of its module ("parse::parse_line": src/parse.rs or src/parse/mod.rs).
RustSignature signature_in_crate(const std::string& path, const std::string& lib,
                                 const CheckOptions& options) {
  const size_t last = path.rfind("::");
  if (last == std::string::npos) return rust_signature(path, translate::without_header(lib));
  std::string folder = path.substr(0, last);
  for (size_t at = folder.find("::"); at != std::string::npos; at = folder.find("::"))
    folder.replace(at, 2, "/");
  for (const std::string& file : {"src/" + folder + ".rs", "src/" + folder + "/mod.rs"})
    if (const auto found = options.rust_files.find(file); found != options.rust_files.end())
      return rust_signature(path.substr(last + 2), found->second);
  return {};
}

// How the Rust with signature `sig` hands back what `f` writes through its parameters. Where it
// takes none of them but returns what the check cannot compare with them, `why` says so.
CFunction::Shape shape_of(const CFunction& f, const std::string& rust_name,
                          const RustSignature& sig, std::string& why) {
  size_t outs = 0, buffers = 0, records = 0;
  for (const CParam& p : f.params) {
    outs += p.type.kind == CType::Kind::out;
    buffers += p.type.kind == CType::Kind::buffer;
    records += p.type.kind == CType::Kind::record && p.type.access == CType::Access::write;
  }
  if (!sig.found || outs + buffers == 0 || sig.params != f.params.size() - outs - buffers)
    return CFunction::Shape::same;
  const std::string& r = sig.result;
  const bool status = f.returns && (f.result.kind == CType::Kind::integer ||
                                    f.result.kind == CType::Kind::boolean);
  const bool length = f.returns && f.result.kind == CType::Kind::integer;
  if (records == 0) {
    if (r.starts_with("Option<") && buffers == 0 && status) return CFunction::Shape::option;
    if (r.starts_with("Result<") && buffers == 0 && status) return CFunction::Shape::result;
    if (sig.tuple != 0 && buffers == 0 && sig.tuple == outs + (f.returns ? 1 : 0))
      return CFunction::Shape::tuple;
    if ((r == "String" || r.starts_with("Vec<")) && buffers == 1 && outs == 0 && length)
      return CFunction::Shape::collect;
    if (!r.empty() && !r.starts_with("(") && !r.starts_with("Option<") && !f.returns &&
        buffers == 0 && outs == 1)
      return CFunction::Shape::tuple;
  }
  why = "the Rust `" + rust_name + "` returns `" + (r.empty() ? "()" : r) +
        "` in place of the C's out-parameters; the check compares there an Option or a Result "
        "where the C returns a status, a tuple of the C's result and out-values, or a String or "
        "Vec where the C returns the length it wrote to its one buffer";
  return CFunction::Shape::same;
}

// The name in quotes of a header the front end did not find ("'x.h' file not found"), or empty.
std::string missing_header(const std::string& error) {
  const size_t at = error.find("' file not found");
  if (at == std::string::npos) return {};
  const size_t open = error.rfind('\'', at - 1);
  return open == std::string::npos ? std::string() : error.substr(open + 1, at - open - 1);
}

}  // namespace

std::string rust_name_for(const std::string& name, const std::string& rust) {
  const translate::RustItems read = translate::rust_items(rust);
  std::set<std::string_view> top;
  for (const translate::RustItem& item : read.items)
    if (item.kind == translate::RustItem::Kind::function) top.insert(item.name);
  if (top.contains(name)) return name;
  const std::string snake = translate::snake_case(name);
  if (top.contains(snake)) return snake;
  return {};
}

std::vector<std::string> safety_lines(const translate::Checker& checker, const std::string& rust,
                                      const CheckOptions& options) {
  std::vector<std::string> lines = {unsafety_line(count_unsafety(rust))};
  if (!checker.sandbox) {
    lines.push_back("clippy: not run without the sandbox.");
    return lines;
  }
  progress(options, "clippy");
  const Result<platform::BoundedRun> ran = in_sandbox(
      checker, checker.cargo.string(), {"clippy", "--quiet", "--message-format=json"}, options);
  if (stopped(options)) return lines;
  const platform::ProcessResult* r = ran ? &ran.value().process : nullptr;
  if (!r || (r->exit_code != 0 &&
             to_utf8_lossy(r->err.bytes).find("no such command") != std::string::npos)) {
    lines.push_back(
        "clippy: not installed (its component of the Rust toolchain, or Debian's "
        "rust-clippy package).");
    return lines;
  }
  lines.push_back(clippy_line(read_clippy(r->out.bytes)));
  if (std::string unbounded = platform::run_bound_unavailable(); !unbounded.empty())
    lines.push_back(std::move(unbounded));
  return lines;
}

namespace {

// What the check needs here: the sandbox to run the translation in, a C and a C++ compiler to
// build its driver. Fails with why the check cannot run here.
Status preflight(const translate::Checker& checker, const CheckOptions& options) {
  if (!checker.sandbox)
    return Failure{"running the translation needs the sandbox, and " +
                   checker.unconfined_because.why + "."};
  if (!platform::find_executable(options.c_compiler) ||
      !platform::find_executable(options.cxx_compiler))
    return Failure{"it needs a C and a C++ compiler (Debian, Ubuntu: sudo apt install gcc g++)."};
  return ok_status();
}

// Writes the original (as behaviour/original.c and .cpp), the draft as lib.rs and the crate's
// other files into `crate`, then reads the original's functions, as C++ where it is C++.
// Fails with why they could not be read: a file not written, a header not found, an original
// that does not compile on its own.
Result<CSource> read_original(translate::ScratchCrate& crate, const std::string& original,
                              const std::string& rust, const CheckOptions& options) {
  const fs::path dir = crate.dir() / "behaviour";
  // Read as C first; the same text serves the C++ driver as original.cpp. lib.rs holds the
  // draft as it was checked, without the frame the page shows it in.
  for (const auto& [name, text] :
       {std::pair<std::string, std::string>{"behaviour/original.c", original},
        {"behaviour/original.cpp", original},
        {"src/lib.rs", translate::without_header(rust)}})
    if (Status s = crate.write(name, text); !s) return Failure{s.error()};
  progress(options, "reading");
  for (const auto& [name, text] : options.rust_files)
    if (Status s = crate.write(name, text); !s) return Failure{s.error()};
  Result<CSource> source = read_functions(dir / "original.c", original_args(false, options));
  if (!source) {
    const std::string header = missing_header(source.error());
    if (!header.empty() && options.source_dir.empty())
      return Failure{"the original includes \"" + header +
                     "\", which a pasted text does not bring: open the file instead of "
                     "pasting it, so its folder comes with it."};
    if (!header.empty())
      return Failure{"the original includes \"" + header + "\", which is not in " +
                     options.source_dir.string() +
                     " nor in the include paths of its compile_commands.json."};
    return Failure{"the original does not compile on its own (" + source.error() + ")."};
  }
  if (source.value().cplusplus) {
    // The C++ driver includes the copy with the C++ name.
    Result<CSource> again = read_functions(dir / "original.cpp", original_args(true, options));
    if (again) source = std::move(again);
  }
  for (const CheckOptions::MoreSource& more : options.more_sources) {
    std::vector<std::string> args = {"-I", more.path.parent_path().string()};
    args.insert(args.end(), more.args.begin(), more.args.end());
    Result<CSource> read = read_functions(more.path, args);
    if (!read) return Failure{more.path.filename().string() + " could not be read (" + read.error() + ")."};
    CSource& all = source.value();
    for (CFunction& f : read.value().functions) all.functions.push_back(std::move(f));
    for (std::string& w : read.value().dictionary.words) all.dictionary.words.push_back(std::move(w));
    for (std::int64_t n : read.value().dictionary.numbers) all.dictionary.numbers.push_back(n);
  }
  return source;
}

// The functions of `source` the check calls, each under its Rust name with the shape in which
// the Rust hands back its out-values; handle and context APIs become call sequences. A
// function that cannot be checked gets its line in `report` with the reason; then each checked
// one gets an empty line there, its `place`.
std::vector<Checked> match_functions(const CSource& source, const std::string& rust,
                                     const CheckOptions& options, Report& report) {
  const RustRecords records = crate_structs(translate::without_header(rust), options);
  std::vector<Checked> checked;
  for (CFunction f : source.functions) {
    if (!options.only.empty() &&
        std::find(options.only.begin(), options.only.end(), f.name) == options.only.end())
      continue;
    if (!f.unsupported.empty()) {
      report.functions.push_back(not_checked(f.name, f.unsupported));
      continue;
    }
    std::string missing = name_records(f.result, records, options.rust_types);
    for (CParam& p : f.params) {
      if (missing.empty()) missing = name_records(p.type, records, options.rust_types);
      name_inside(p.type, records, options.rust_types);
    }
    if (!missing.empty()) {
      report.functions.push_back(not_checked(f.name, missing));
      continue;
    }
    const auto path = options.rust_paths.find(f.name);
    const std::string name =
        path != options.rust_paths.end() ? path->second : rust_name_for(f.name, rust);
    // The Rust may leave freeing a handle to dropping it, where the C's free returns nothing.
    if (name.empty() && !(frees_handle(f) && !f.returns)) {
      const std::string snake = translate::snake_case(f.name);
      report.functions.push_back(not_checked(
          f.name, "the Rust has no function `" + f.name + "`" +
                      (snake != f.name ? " or `" + snake + "`" : "") + " at its top level"));
      continue;
    }
    // A Rust that returns the out-values: Option, tuple, String or Vec.
    std::string why;
    f.shape = shape_of(f, name, signature_in_crate(name, rust, options), why);
    if (!why.empty()) {
      report.functions.push_back(not_checked(f.name, why));
      continue;
    }
    checked.emplace_back();
    checked.back().function = std::move(f);
    checked.back().rust_name = name;
  }
  // Handle and context APIs are checked as call sequences; each gets a line in the report.
  for (FunctionReport& line : group_handles(checked)) report.functions.push_back(std::move(line));
  group_sequences(checked);
  for (Checked& c : checked) {
    c.place = report.functions.size();
    report.functions.push_back({});
  }
  return checked;
}

// Each function's calls, their ids numbered across all of them, and the inputs both drivers
// read: "<id> <function's index> <argument tokens>" a line.
std::string plan_calls(std::vector<Checked>& checked, const CSource& source,
                       const CheckOptions& options) {
  std::string inputs;
  size_t next_id = 0;
  for (size_t k = 0; k < checked.size(); ++k) {
    checked[k].calls =
        make_calls(checked[k].function, options.budget, options.seed, source.dictionary);
    for (const Call& call : checked[k].calls) {
      const std::string id = std::to_string(next_id++);
      checked[k].ids.push_back(id);
      inputs += id + " " + std::to_string(k);
      for (const Arg& a : call) inputs += " " + a.token;
      inputs += "\n";
    }
  }
  return inputs;
}

// What running both sides gave: the C driver's build failure or output, and the Rust side's.
struct Runs {
  std::string c_failed;  // the C compiler's first complaint; empty when it built
  DriverOutput c;
  Result<DriverOutput> rust = DriverOutput{};
};

// Writes the inputs, the C driver and the files it links into `crate`, then builds and runs the
// C driver beside the Rust driver's run (which leaves out of `checked` a function whose call
// does not compile). Fails with why only when a file could not be written.
Result<Runs> run_both(const translate::Checker& checker, translate::ScratchCrate& crate,
                      std::vector<Checked>& checked, const std::string& inputs,
                      const CSource& source, const CheckOptions& options) {
  if (Status s = crate.write("behaviour/inputs.txt", inputs); !s) return Failure{s.error()};
  const bool cplusplus = source.cplusplus;
  const std::string c_source = cplusplus ? "behaviour/c_driver.cpp" : "behaviour/c_driver.c";
  CheckOptions build = options;
  const Result<fs::path> included = included_sources(crate, cplusplus, options, build.c_args);
  if (!included) return included.failure();
  std::vector<CFunction> functions;
  for (const Checked& c : checked) functions.push_back(c.function);
  if (Status s = crate.write(c_source, c_driver(functions, included.value().string())); !s)
    return Failure{s.error()};
  const auto linked = linked_sources(cplusplus, options);
  if (!linked) return Failure{linked.error()};
  for (const auto& [name, text] : linked.value())
    if (Status s = crate.write(name, text); !s) return Failure{s.error()};

  progress(options, "building");
  Runs runs;
  auto c_run = std::async(std::launch::async, [&] {
    runs.c_failed = build_c(cplusplus, crate.dir() / c_source, build);
    if (!runs.c_failed.empty() || stopped(options)) return;
    const std::string work = platform::SANDBOX_WORK_DIR;
    const Result<platform::BoundedRun> ran = in_sandbox(
        checker, work + "/behaviour/c_driver", {work + "/behaviour/inputs.txt"}, options, {UBSAN});
    if (ran) runs.c = driver_output(ran.value());
  });
  runs.rust = run_rust(checker, crate, checked, options);
  c_run.get();
  return runs;
}

// The report's line of each checked function in its place: its calls compared, or why they
// were not; then the report's summary and notes.
void compare_runs(const translate::Checker& checker, const std::vector<Checked>& checked,
                  const Runs& runs, const CheckOptions& options, Report& report) {
  const std::map<std::string, Outcome> c_out = read_outcomes(runs.c.out, runs.c.out_of_memory);
  const DriverOutput r = runs.rust ? runs.rust.value() : DriverOutput{};
  const std::map<std::string, Outcome> r_out = read_outcomes(r.out, r.out_of_memory);
  for (const Checked& c : checked) {
    std::string why;
    if (!runs.c_failed.empty())
      why = "the original does not build on its own (" + runs.c_failed + ")";
    else if (!runs.rust)
      why = runs.rust.error();
    else if (!c.included)
      why = c.why;
    const CFunction& f = c.function;
    FunctionReport line =
        why.empty() ? compare(f, c.calls, c.ids, c_out, r_out) : not_checked(f.name, why);
    if (!f.sequence.empty()) {
      line.covers = f.sequence.size();
      for (const CFunction& m : f.sequence) line.members.push_back(m.name);
      if (f.guessed)
        line.line += f.handle
                         ? " (called in this order on one handle: a guess from their names)"
                         : " (called in this order on one context: a guess from their names and "
                           "their shared struct)";
    }
    report.functions[c.place] = std::move(line);
  }
  report.summary = summarize(report.functions, options.seed);
  report.notes = not_checked_notes(report.functions);
  for (const auto& [side, out] : {std::pair{"The original", &runs.c}, {"The Rust side", &r}})
    if (out->out_of_memory)
      report.notes.push_back(std::string(side) + " was stopped by a limit: " +
                             platform::bound_text(checker.sandbox->limits,
                                                  platform::BoundedRun::Hit::memory) +
                             "; the calls it killed count as crashes.");
}

}  // namespace

Findings check_behaviour(const translate::Checker& checker, translate::ScratchCrate& crate,
                         const std::string& original, const std::string& rust,
                         const CheckOptions& options) {
  Findings findings;
  Report& report = findings.report;
  const auto finish_stopped = [&] {
    findings.stopped = true;
    report.summary = "Behaviour check stopped.";
    return findings;
  };
  const auto not_checked_because = [&](const std::string& why) {
    report.summary = "Behaviour: not checked \u2014 " + why;
    return findings;
  };
  if (const Status ready = preflight(checker, options); !ready)
    return not_checked_because(ready.error());
  const Result<CSource> source = read_original(crate, original, rust, options);
  if (!source) return not_checked_because(source.error());
  std::vector<Checked> checked = match_functions(source.value(), rust, options, report);
  if (stopped(options)) return finish_stopped();
  const std::string inputs = plan_calls(checked, source.value(), options);
  const Result<Runs> runs = run_both(checker, crate, checked, inputs, source.value(), options);
  if (!runs) return not_checked_because(runs.error());
  if (stopped(options)) return finish_stopped();
  compare_runs(checker, checked, runs.value(), options, report);
  return findings;
}

Findings check_translation(const translate::TranslateConfig& config, const std::string& original,
                           const std::string& source_lang, const std::string& rust,
                           const CheckOptions& options) {
  Findings findings;
  const auto not_checked_because = [&](const std::string& why) {
    findings.report.summary = "Behaviour: not checked \u2014 " + why;
    findings.safety = {unsafety_line(count_unsafety(rust))};
    return findings;
  };
  const std::optional<std::string> cargo =
      config.find_cargo ? config.find_cargo() : translate::find_cargo();
  if (!cargo) return not_checked_because("Rust isn't installed on this computer.");
  // A crate of the check's own: nothing a run of the translation leaves reaches another.
  Result<translate::ScratchCrate> made = translate::new_scratch_crate(config);
  if (!made) return not_checked_because(made.error() + ".");
  translate::ScratchCrate& crate = made.value();
  Result<translate::Checker> checker = translate::scratch_checker(config, *cargo, crate);
  if (!checker) return not_checked_because(checker.error() + ".");
  if (translate::supported_language(source_lang) != "C/C++") {
    if (Status s = crate.write("src/lib.rs", translate::without_header(rust)); !s)
      return not_checked_because(s.error() + ".");
    findings.report.summary = "Behaviour: the check is for C and C++ for now.";
  } else {
    findings = check_behaviour(checker.value(), crate, original, rust, options);
  }
  if (findings.stopped || stopped(options)) {
    findings.stopped = true;
    findings.report.summary = "Behaviour check stopped.";
    return findings;
  }
  findings.safety = safety_lines(checker.value(), rust, options);
  if (stopped(options)) {
    findings.stopped = true;
    findings.report.summary = "Behaviour check stopped.";
  }
  return findings;
}

std::string differences_text(const Report& report) {
  std::string text;
  int shown = 0;
  for (const FunctionReport& f : report.functions)
    for (const std::string& d : f.differences) {
      if (shown++ == 5) return text;
      text += d + "\n";
    }
  return text;
}

}  // namespace tarnwick::behaviour
