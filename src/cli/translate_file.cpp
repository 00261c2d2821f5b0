/*
 * Runs one translation from the command line: arguments are parsed, the source file opened,
 * settings loaded and the translator called, and its text is then split into Rust for standard
 * output and a message for the user. Each early step can end the run with its own exit status, so
 * later steps work on checked input. The console's stop request is shared with both the translator
 * and the behaviour check. C and C++ sources can get that extra check once the Rust has compiled.
 */
#include <string>
#include <string_view>

#include "behaviour/check.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "files/source_file.h"
#include "settings/settings.h"
#include "translate/prompts.h"

namespace tarnwick::cli {
namespace {

// Compared exactly with the source's language, so any other spelling would skip the behaviour
// check.
constexpr std::string_view C_FAMILY = "C/C++";

// A translation's text split where its framed Rust begins: the lines above it (a reason, notes
// in Rust comments) and the framed Rust itself, empty when the text holds none.
struct Split {
  std::string message;
  std::string rust;
};

// Searches for the header that with_header puts on empty Rust, less its last character. Text
// without it comes back whole as the message, with no Rust.
Split split_at_frame(const std::string& text) {
  const std::string head = translate::with_header("");
  const std::string frame = head.substr(0, head.size() - 1);
  const std::size_t at = text.find(frame);
  if (at == std::string::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at)};
}

// The lines above the Rust as plain lines: the notes lose their comment marks, and a reason
// that ends pointing at the draft ("Here's the last draft:") says where the draft went.
std::string plain_message(const std::string& above, bool rust_follows) {
  std::string out;
  std::size_t start = 0;
  while (start < above.size()) {
    std::size_t end = above.find('\n', start);
    if (end == std::string::npos) end = above.size();
    std::string line = above.substr(start, end - start);
    // When the last line has no newline, end is the text's size, so start passes it and the loop
    // ends.
    start = end + 1;
    // The comment mark must go first, since the next test looks for the note label at the start:
    // "// NOTE: x" becomes "x".
    if (line.rfind("// ", 0) == 0) line.erase(0, 3);
    if (line.rfind("NOTE: ", 0) == 0) line.erase(0, 6);
    if (line.empty()) continue;
    // Wrapped lines are joined again: "a" then "b" gives "a b", while "a." then "b" keeps the line
    // break.
    if (!out.empty()) out += (out.back() == '.' || out.back() == ':') ? "\n" : " ";
    out += line;
  }
  if (rust_follows && !out.empty() && out.back() == ':') {
    out.pop_back();
    out += " (on standard output).";
  }
  return out;
}

// Only reports: nothing is returned, so differences found here don't change the exit status.
void behaviour_check(Console& console, const settings::Settings& chosen,
                     const translate::TranslateConfig& config, const files::SourceFile& source,
                     const std::string& rust) {
  behaviour::CheckOptions options;
  options.budget = static_cast<std::size_t>(chosen.behaviour_inputs);
  options.stop = config.stop;
  options.on_progress = [&console](const std::string& phase) {
    say(console, behaviour_phase_line(phase));
  };
  const behaviour::Findings f =
      behaviour::check_translation(config, source.content, source.language, rust, options);
  if (!f.report.summary.empty()) say(console, f.report.summary);
  for (const behaviour::FunctionReport& r : f.report.functions) say(console, "  " + r.line);
  for (const std::string& note : f.report.notes) say(console, note);
  for (const std::string& line : f.safety) say(console, line);
}

}  // namespace

int translate_file(const std::vector<std::string>& args, Console& console) {
  const Result<TranslateArgs> read = read_translate_args(args);
  if (const std::optional<int> status = ends_early(console, Command::translate, read))
    return *status;
  const TranslateArgs& a = read.value();
  const Result<files::SourceFile> opened = files::open_source_file(a.file);
  if (!opened) {
    say(console, opened.error());
    return EXIT_BAD_INPUT;
  }
  const files::SourceFile& source = opened.value();
  if (source.language.empty()) {
    say(console, "Couldn't tell the language of " + source.name +
                     " from its name: use .c, .h, .cc, .cpp, .cxx or .hpp for C and C++, .cob, "
                     ".cbl or .cpy for COBOL, .go for Go, .py for Python.");
    return EXIT_BAD_INPUT;
  }

  // Read afresh, as for each translation in the window.
  const settings::Loaded loaded = settings::load_settings();
  if (!loaded.notice.empty()) say(console, loaded.notice);
  translate::TranslateConfig config = settings::translate_config(loaded.settings);
  config.stop = console.stop;
  if (!take_mode(console, a.mode, a.model, config)) return EXIT_BAD_INPUT;
  // Set by the progress callback and never cleared, so one passed compile check is enough. It is
  // captured by reference and must outlive the calls that use config.
  bool compiled = false;
  config.on_progress = [&](const translate::Progress& p) {
    if (p.step == translate::Progress::Step::checked && p.passed) compiled = true;
    say(console, step_line(p));
  };
  say(console, "Translating " + source.name + " (" + source.language + ") with the " + a.mode +
                   " model " + (a.mode == "local" ? config.local_model : config.hosted_model) +
                   ".");

  const Result<std::string> result =
      translate::translate(config, source.content, a.mode, source.language);
  const bool stopped = console.stop && console.stop->requested();
  // An error's text is split too, because a failed translation can still carry a draft, which is
  // shown before the failure status is returned.
  const Split split = split_at_frame(result ? result.value() : result.error());
  if (!split.rust.empty()) show(console, split.rust);
  if (result && !compiled && !stopped) {
    // Without cargo the draft comes back unchecked, under a note meant for the window.
    say(console, "Not compile-checked: cargo was not found. Install Rust from " +
                     std::string(translate::RUST_INSTALLER_SITE) + " and run the command again.");
    return EXIT_NOT_DONE;
  }
  const std::string message = plain_message(split.message, !split.rust.empty());
  if (!message.empty()) say(console, message, true);
  if (!result || stopped) return EXIT_NOT_DONE;
  if (loaded.settings.behaviour_check && source.language == C_FAMILY)
    behaviour_check(console, loaded.settings, config, source, result.value());
  // Asked again because the earlier answer was taken before the behaviour check, which can itself
  // be stopped.
  if (console.stop && console.stop->requested()) {
    say(console, "Stopped during the behaviour check; the Rust on standard output compiles.");
    return EXIT_NOT_DONE;
  }
  return EXIT_DONE;
}

}  // namespace tarnwick::cli
