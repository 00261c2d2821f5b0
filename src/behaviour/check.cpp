#include "behaviour/check.h"

#include <cctype>
#include <future>
#include <set>
#include <thread>

#include "base/text.h"
#include "behaviour/drivers.h"
#include "behaviour/safety.h"
#include "behaviour/signatures.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "translate/prompts.h"
#include "translate/rust_tokens.h"

namespace tarnwick::behaviour {
namespace fs = std::filesystem;
namespace {

constexpr const char* DRIVER = "tarnwick_driver";
constexpr const char* UBSAN = "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=0:exitcode=77";

bool stopped(const CheckOptions& o) { return o.stop && o.stop->requested(); }

void progress(const CheckOptions& o, const std::string& phase) {
  if (o.on_progress) o.on_progress(phase);
}

// `program args`, run in the checker's sandbox, where the crate is SANDBOX_WORK_DIR.
Result<platform::ProcessResult> in_sandbox(const translate::Checker& checker,
                                           const std::string& program,
                                           const std::vector<std::string>& args,
                                           const CheckOptions& options,
                                           std::vector<std::string> extra_env = {}) {
  platform::Confinement c = *checker.sandbox;
  c.env.insert(c.env.end(), extra_env.begin(), extra_env.end());
  const std::vector<std::string> cmd = platform::confined_command(c, program, args);
  platform::ProcessOptions p;
  p.stdout_limit = {64u << 20, 0};
  p.stderr_limit = {256u << 10, 64u << 10};
  p.time_limit = options.run_limit;
  p.stop = options.stop;
  return platform::run_process(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()), p);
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
  for (size_t i = 0; i < f.params.size(); ++i) s += (i ? ", " : "") + f.params[i].type.rust;
  return s + ") -> " + f.result.rust;
}

// Builds the C driver outside the sandbox (the original is the user's own code, and compiling
// runs none of it). Empty when it built; else the compiler's first complaint.
std::string build_c(const CSource& source, const std::vector<CFunction>& functions,
                    const fs::path& dir, const CheckOptions& options) {
  const fs::path original = dir / (source.cplusplus ? "original.cpp" : "original.c");
  const fs::path driver = dir / (source.cplusplus ? "c_driver.cpp" : "c_driver.c");
  if (Status s = platform::write_file(driver, c_driver(functions, original.string())); !s)
    return s.error();
  platform::ProcessOptions p;
  p.keep_stdout = false;
  p.stderr_limit = {64u << 10, 0};
  p.time_limit = options.run_limit;
  p.stop = options.stop;
  const Result<platform::ProcessResult> r = platform::run_process(
      source.cplusplus ? options.cxx_compiler : options.c_compiler,
      {source.cplusplus ? "-std=gnu++17" : "-std=gnu17", "-O0", "-w", "-fsanitize=undefined",
       "-fno-sanitize-recover=undefined", "-o", (dir / "c_driver").string(), driver.string(),
       "-lm"},
      p);
  if (!r) return "the C compiler could not be started: " + r.error();
  if (r.value().exit_code != 0) return first_error(r.value().err.bytes);
  return {};
}

// Builds the Rust driver in the sandbox. A function whose call does not compile is left out
// with the compiler's words and the build is tried again without it; `why` gets those words
// by function index. Empty when it built; else why nothing could.
std::string build_rust(const translate::Checker& checker, const fs::path& crate,
                       const std::vector<CFunction>& functions,
                       const std::vector<std::string>& names, std::vector<bool>& included,
                       std::map<size_t, std::string>& why, const CheckOptions& options) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<CFunction> in;
    std::vector<std::string> in_names;
    std::vector<size_t> index;
    for (size_t i = 0; i < functions.size(); ++i)
      if (included[i]) {
        in.push_back(functions[i]);
        in_names.push_back(names[i]);
        index.push_back(i);
      }
    if (in.empty()) return {};
    const RustDriver driver = rust_driver(in, in_names);
    if (Status s = platform::make_dirs(crate / "examples"); !s) return s.error();
    if (Status s = platform::write_file(crate / "examples" / (std::string(DRIVER) + ".rs"),
                                        driver.code);
        !s)
      return s.error();
    const Result<platform::ProcessResult> r = in_sandbox(
        checker, checker.cargo.string(),
        {"build", "--example", DRIVER, "--quiet", "--message-format=short"}, options);
    if (!r) return "cargo could not be started: " + r.error();
    if (r.value().exit_code == 0) return {};
    if (stopped(options)) return "stopped";
    // examples/tarnwick_driver.rs:57:21: error[E0308]: mismatched types
    bool placed = false;
    const std::string err = to_utf8_lossy(r.value().err.bytes);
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
        if (included[index[k]]) {
          included[index[k]] = false;
          why[index[k]] = "the Rust function `" + in_names[k] + "` does not take " +
                          signature_of(in[k]) + " (" + message + ")";
        }
      }
    }
    if (!placed) return "the Rust side could not be built: " + first_error(r.value().err.bytes);
  }
  return "the Rust side could not be built";
}

}  // namespace

std::string snake_case(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isupper(c)) {
      const bool after_lower = i > 0 && (std::islower(static_cast<unsigned char>(name[i - 1])) ||
                                         std::isdigit(static_cast<unsigned char>(name[i - 1])));
      const bool before_lower = i + 1 < name.size() &&
                                std::islower(static_cast<unsigned char>(name[i + 1])) && i > 0 &&
                                std::isupper(static_cast<unsigned char>(name[i - 1]));
      if ((after_lower || before_lower) && !out.empty() && out.back() != '_') out += '_';
      out += static_cast<char>(std::tolower(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string rust_name_for(const std::string& name, const std::string& rust) {
  bool unterminated = false;
  const std::vector<translate::Token> t = translate::rust_tokens(rust, unterminated);
  std::set<std::string_view> top;
  int depth = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k].kind == translate::Token::punct) {
      if (t[k].text == "{") ++depth;
      if (t[k].text == "}") --depth;
    } else if (depth == 0 && t[k].kind == translate::Token::word && t[k].text == "fn" &&
               k + 1 < t.size() && t[k + 1].kind == translate::Token::word) {
      top.insert(t[k + 1].text);
    }
  }
  if (top.contains(name)) return name;
  const std::string snake = snake_case(name);
  if (top.contains(snake)) return snake;
  return {};
}

std::vector<std::string> safety_lines(const translate::Checker& checker, const fs::path& crate,
                                      const std::string& rust, const CheckOptions& options) {
  std::vector<std::string> lines = {unsafety_line(count_unsafety(rust))};
  (void)crate;
  if (!checker.sandbox) {
    lines.push_back("clippy: not run without the sandbox.");
    return lines;
  }
  progress(options, "clippy");
  const Result<platform::ProcessResult> r =
      in_sandbox(checker, checker.cargo.string(), {"clippy", "--quiet", "--message-format=json"},
                 options);
  if (stopped(options)) return lines;
  if (!r || (r.value().exit_code != 0 &&
             to_utf8_lossy(r.value().err.bytes).find("no such command") != std::string::npos)) {
    lines.push_back("clippy: not installed (its component of the Rust toolchain, or Debian's "
                    "rust-clippy package).");
    return lines;
  }
  lines.push_back(clippy_line(read_clippy(r.value().out.bytes)));
  return lines;
}

Findings check_behaviour(const translate::Checker& checker, const fs::path& crate,
                         const std::string& original, const std::string& rust,
                         const CheckOptions& options) {
  Findings findings;
  Report& report = findings.report;
  const auto finish_stopped = [&] {
    findings.stopped = true;
    report.summary = "Behaviour check stopped.";
    return findings;
  };
  if (!checker.sandbox) {
    report.summary = "Behaviour: not checked \u2014 running the translation needs the sandbox, and " +
                     checker.unconfined_because.why + ".";
    return findings;
  }
  const std::optional<fs::path> clang = platform::find_executable(options.clang);
  const std::optional<fs::path> cc = platform::find_executable(options.c_compiler);
  const std::optional<fs::path> cxx = platform::find_executable(options.cxx_compiler);
  if (!clang || !cc || !cxx) {
    report.summary =
        "Behaviour: not checked \u2014 it needs clang and a C and C++ compiler (Debian, Ubuntu: "
        "sudo apt install clang gcc g++).";
    return findings;
  }

  const fs::path dir = crate / "behaviour";
  if (Status s = platform::make_dirs(dir); !s) {
    report.summary = "Behaviour: not checked \u2014 " + s.error();
    return findings;
  }
  // Read as C first; the same text serves the C++ driver as original.cpp.
  for (const char* name : {"original.c", "original.cpp"})
    if (Status s = platform::write_file(dir / name, original); !s) {
      report.summary = "Behaviour: not checked \u2014 " + s.error();
      return findings;
    }
  // lib.rs holds the draft as it was checked, without the frame the page shows it in.
  if (Status s = platform::write_file(crate / "src" / "lib.rs", translate::without_header(rust));
      !s) {
    report.summary = "Behaviour: not checked \u2014 " + s.error();
    return findings;
  }
  progress(options, "reading");
  Result<CSource> source = read_functions(dir / "original.c", clang->string());
  if (!source) {
    report.summary = "Behaviour: not checked \u2014 the original does not compile on its own (" +
                     source.error() + ").";
    return findings;
  }
  if (source.value().cplusplus) {
    // The C++ driver includes the copy with the C++ name.
    Result<CSource> again = read_functions(dir / "original.cpp", clang->string());
    if (again) source = std::move(again);
  }

  // Which functions are checked, and under which Rust name.
  std::vector<CFunction> checked;
  std::vector<std::string> names;
  std::vector<size_t> place;  // their place in the report
  for (const CFunction& f : source.value().functions) {
    if (!f.unsupported.empty()) {
      report.functions.push_back(not_checked(f.name, f.unsupported));
      continue;
    }
    const std::string name = rust_name_for(f.name, rust);
    if (name.empty()) {
      const std::string snake = snake_case(f.name);
      report.functions.push_back(not_checked(
          f.name, "the Rust has no function `" + f.name + "`" +
                      (snake != f.name ? " or `" + snake + "`" : "") + " at its top level"));
      continue;
    }
    place.push_back(report.functions.size());
    report.functions.push_back({});
    checked.push_back(f);
    names.push_back(name);
  }
  if (stopped(options)) return finish_stopped();

  // The inputs, one call a line, the same for both drivers.
  std::vector<std::vector<Call>> calls(checked.size());
  std::vector<std::vector<std::string>> ids(checked.size());
  std::string inputs;
  size_t next_id = 0;
  for (size_t k = 0; k < checked.size(); ++k) {
    calls[k] = make_calls(checked[k], options.budget, options.seed);
    for (const Call& call : calls[k]) {
      const std::string id = std::to_string(next_id++);
      ids[k].push_back(id);
      inputs += id + " " + std::to_string(k);
      for (const Arg& a : call) inputs += " " + a.token;
      inputs += "\n";
    }
  }

  progress(options, "building");
  std::vector<bool> included(checked.size(), true);
  std::map<size_t, std::string> rust_why;
  auto c_built = std::async(std::launch::async, [&] {
    return build_c(source.value(), checked, dir, options);
  });
  const std::string rust_failed =
      build_rust(checker, crate, checked, names, included, rust_why, options);
  const std::string c_failed = c_built.get();
  if (stopped(options)) return finish_stopped();

  // Only the functions both drivers call are run; the driver's numbering is the inputs'.
  for (size_t k = 0; k < checked.size(); ++k) {
    std::string why;
    if (!c_failed.empty()) why = "the original does not build on its own (" + c_failed + ")";
    else if (!rust_failed.empty()) why = rust_failed;
    else if (!included[k]) why = rust_why[k];
    if (!why.empty()) report.functions[place[k]] = not_checked(checked[k].name, why);
  }
  if (c_failed.empty() && rust_failed.empty()) {
    // The Rust driver numbers only what it calls: its inputs say which.
    std::string rust_inputs;
    std::vector<size_t> rust_number(checked.size(), 0);
    size_t n = 0;
    for (size_t k = 0; k < checked.size(); ++k)
      if (included[k]) rust_number[k] = n++;
    for (size_t k = 0; k < checked.size(); ++k) {
      if (!included[k]) continue;
      for (size_t i = 0; i < calls[k].size(); ++i) {
        rust_inputs += ids[k][i] + " " + std::to_string(rust_number[k]);
        for (const Arg& a : calls[k][i]) rust_inputs += " " + a.token;
        rust_inputs += "\n";
      }
    }
    if (Status s = platform::write_file(dir / "inputs.txt", inputs); !s) {
      report.summary = "Behaviour: not checked \u2014 " + s.error();
      return findings;
    }
    if (Status s = platform::write_file(dir / "rust_inputs.txt", rust_inputs); !s) {
      report.summary = "Behaviour: not checked \u2014 " + s.error();
      return findings;
    }
    progress(options, "running");
    const std::string work = platform::SANDBOX_WORK_DIR;
    auto c_run = std::async(std::launch::async, [&] {
      return in_sandbox(checker, work + "/behaviour/c_driver", {work + "/behaviour/inputs.txt"},
                        options, {UBSAN});
    });
    const Result<platform::ProcessResult> rust_run =
        in_sandbox(checker, work + "/target/debug/examples/" + DRIVER,
                   {work + "/behaviour/rust_inputs.txt"}, options);
    const Result<platform::ProcessResult> c_ran = c_run.get();
    if (stopped(options)) return finish_stopped();
    const std::map<std::string, Outcome> c_out =
        read_outcomes(c_ran ? c_ran.value().out.bytes : std::string());
    const std::map<std::string, Outcome> r_out =
        read_outcomes(rust_run ? rust_run.value().out.bytes : std::string());
    for (size_t k = 0; k < checked.size(); ++k)
      if (included[k])
        report.functions[place[k]] = compare(checked[k], calls[k], ids[k], c_out, r_out);
  }
  report.summary = summarize(report.functions, options.seed);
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
  Result<fs::path> where = translate::scratch_dir(config);
  if (!where) return not_checked_because(where.error() + ".");
  Result<fs::path> crate = translate::prepare_scratch_crate(where.value());
  if (!crate) return not_checked_because(crate.error() + ".");
  Result<translate::Checker> checker = translate::scratch_checker(config, *cargo, crate.value());
  if (!checker) return not_checked_because(checker.error() + ".");
  if (translate::supported_language(source_lang) != "C/C++") {
    if (Status s = platform::write_file(crate.value() / "src" / "lib.rs",
                                        translate::without_header(rust));
        !s)
      return not_checked_because(s.error() + ".");
    findings.report.summary = "Behaviour: the check is for C and C++ for now.";
  } else {
    findings = check_behaviour(checker.value(), crate.value(), original, rust, options);
  }
  if (findings.stopped || stopped(options)) {
    findings.stopped = true;
    findings.report.summary = "Behaviour check stopped.";
    return findings;
  }
  findings.safety = safety_lines(checker.value(), crate.value(), rust, options);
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
