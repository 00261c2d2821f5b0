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

bool stopped(const CheckOptions& o) {
  return o.stop && o.stop->requested();
}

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

// Builds the C driver `driver`, written beside the original in the crate's behaviour folder,
// outside the sandbox: the original is the user's own code, compiling runs none of it, and no
// sandbox can write that folder. Empty when it built; else the compiler's first complaint.
std::string build_c(bool cplusplus, const fs::path& driver, const CheckOptions& options) {
  platform::ProcessOptions p;
  p.keep_stdout = false;
  p.stderr_limit = {64u << 10, 0};
  p.time_limit = options.run_limit;
  p.stop = options.stop;
  const Result<platform::ProcessResult> r =
      platform::run_process(cplusplus ? options.cxx_compiler : options.c_compiler,
                            {cplusplus ? "-std=gnu++17" : "-std=gnu17", "-O0", "-w",
                             "-fsanitize=undefined", "-fno-sanitize-recover=undefined", "-o",
                             (driver.parent_path() / "c_driver").string(), driver.string(), "-lm"},
                            p);
  if (!r) return "the C compiler could not be started: " + r.error();
  if (r.value().exit_code != 0) return first_error(r.value().err.bytes);
  return {};
}

// The Rust driver's inputs: the calls of the functions it includes, numbered as it numbers them.
std::string rust_inputs(const std::vector<std::vector<Call>>& calls,
                        const std::vector<std::vector<std::string>>& ids,
                        const std::vector<bool>& included) {
  std::string text;
  size_t number = 0;
  for (size_t k = 0; k < calls.size(); ++k) {
    if (!included[k]) continue;
    for (size_t i = 0; i < calls[k].size(); ++i) {
      text += ids[k][i] + " " + std::to_string(number);
      for (const Arg& a : calls[k][i]) text += " " + a.token;
      text += "\n";
    }
    ++number;
  }
  return text;
}

// Builds the Rust driver and runs it on the inputs, in one sandboxed run: whatever it writes
// goes with the run. A function whose call does not compile is left out with the compiler's
// words and the run is tried again without it; `why` gets those words by function index.
// Answers the driver's output; fails with why nothing could be run.
Result<std::string> run_rust(const translate::Checker& checker, translate::ScratchCrate& crate,
                             const std::vector<CFunction>& functions,
                             const std::vector<std::string>& names,
                             const std::vector<std::vector<Call>>& calls,
                             const std::vector<std::vector<std::string>>& ids,
                             std::vector<bool>& included, std::map<size_t, std::string>& why,
                             const CheckOptions& options) {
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
    if (in.empty()) return std::string();
    const RustDriver driver = rust_driver(in, in_names);
    if (Status s = crate.write("examples/" + std::string(DRIVER) + ".rs", driver.code); !s)
      return Failure{s.error()};
    if (Status s = crate.write("behaviour/rust_inputs.txt", rust_inputs(calls, ids, included)); !s)
      return Failure{s.error()};
    const Result<platform::ProcessResult> r =
        in_sandbox(checker, checker.cargo.string(),
                   {"run", "--example", DRIVER, "--quiet", "--message-format=short", "--",
                    std::string(platform::SANDBOX_WORK_DIR) + "/behaviour/rust_inputs.txt"},
                   options);
    if (!r) return Failure{"cargo could not be started: " + r.error()};
    if (stopped(options)) return Failure{"stopped"};
    // Cargo ends with 101 when the driver did not build; the driver itself never does.
    if (r.value().exit_code != 101 || !r.value().out.bytes.empty()) return r.value().out.bytes;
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
    if (!placed) {
      const std::string hit = platform::limit_hit(checker.sandbox->limits, err);
      return Failure{"the Rust side could not be built: " +
                     (hit.empty() ? first_error(r.value().err.bytes) : hit)};
    }
  }
  return Failure{"the Rust side could not be built"};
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

std::vector<std::string> safety_lines(const translate::Checker& checker, const std::string& rust,
                                      const CheckOptions& options) {
  std::vector<std::string> lines = {unsafety_line(count_unsafety(rust))};
  if (!checker.sandbox) {
    lines.push_back("clippy: not run without the sandbox.");
    return lines;
  }
  progress(options, "clippy");
  const Result<platform::ProcessResult> r = in_sandbox(
      checker, checker.cargo.string(), {"clippy", "--quiet", "--message-format=json"}, options);
  if (stopped(options)) return lines;
  if (!r || (r.value().exit_code != 0 &&
             to_utf8_lossy(r.value().err.bytes).find("no such command") != std::string::npos)) {
    lines.push_back(
        "clippy: not installed (its component of the Rust toolchain, or Debian's "
        "rust-clippy package).");
    return lines;
  }
  lines.push_back(clippy_line(read_clippy(r.value().out.bytes)));
  return lines;
}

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
  if (!checker.sandbox)
    return not_checked_because("running the translation needs the sandbox, and " +
                               checker.unconfined_because.why + ".");
  const std::optional<fs::path> clang = platform::find_executable(options.clang);
  const std::optional<fs::path> cc = platform::find_executable(options.c_compiler);
  const std::optional<fs::path> cxx = platform::find_executable(options.cxx_compiler);
  if (!clang || !cc || !cxx)
    return not_checked_because(
        "it needs clang and a C and C++ compiler (Debian, Ubuntu: sudo apt install clang gcc "
        "g++).");

  const fs::path dir = crate.dir() / "behaviour";
  // Read as C first; the same text serves the C++ driver as original.cpp. lib.rs holds the
  // draft as it was checked, without the frame the page shows it in.
  for (const auto& [name, text] :
       {std::pair<std::string, std::string>{"behaviour/original.c", original},
        {"behaviour/original.cpp", original},
        {"src/lib.rs", translate::without_header(rust)}})
    if (Status s = crate.write(name, text); !s) return not_checked_because(s.error());
  progress(options, "reading");
  Result<CSource> source = read_functions(dir / "original.c", clang->string());
  if (!source)
    return not_checked_because("the original does not compile on its own (" + source.error() +
                               ").");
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
  if (Status s = crate.write("behaviour/inputs.txt", inputs); !s)
    return not_checked_because(s.error());
  const bool cplusplus = source.value().cplusplus;
  const std::string c_source = cplusplus ? "behaviour/c_driver.cpp" : "behaviour/c_driver.c";
  const fs::path included_original = dir / (cplusplus ? "original.cpp" : "original.c");
  if (Status s = crate.write(c_source, c_driver(checked, included_original.string())); !s)
    return not_checked_because(s.error());

  // The C driver is built and run beside the Rust driver's run.
  progress(options, "building");
  struct CRun {
    std::string failed;
    std::string out;
  };
  auto c_run = std::async(std::launch::async, [&]() -> CRun {
    const std::string failed = build_c(cplusplus, crate.dir() / c_source, options);
    if (!failed.empty() || stopped(options)) return {failed, {}};
    const std::string work = platform::SANDBOX_WORK_DIR;
    const Result<platform::ProcessResult> ran = in_sandbox(
        checker, work + "/behaviour/c_driver", {work + "/behaviour/inputs.txt"}, options, {UBSAN});
    return {{}, ran ? ran.value().out.bytes : std::string()};
  });
  std::vector<bool> included(checked.size(), true);
  std::map<size_t, std::string> rust_why;
  const Result<std::string> rust_out =
      run_rust(checker, crate, checked, names, calls, ids, included, rust_why, options);
  const CRun c = c_run.get();
  if (stopped(options)) return finish_stopped();

  const std::map<std::string, Outcome> c_out = read_outcomes(c.out);
  const std::map<std::string, Outcome> r_out = read_outcomes(rust_out ? rust_out.value() : "");
  for (size_t k = 0; k < checked.size(); ++k) {
    std::string why;
    if (!c.failed.empty())
      why = "the original does not build on its own (" + c.failed + ")";
    else if (!rust_out)
      why = rust_out.error();
    else if (!included[k])
      why = rust_why[k];
    report.functions[place[k]] = why.empty() ? compare(checked[k], calls[k], ids[k], c_out, r_out)
                                             : not_checked(checked[k].name, why);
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
