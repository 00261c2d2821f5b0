/*
 * Renders the manual page as one string of man markup. Help texts shared with --help are plain
 * text and pass through roff, roff_line or synopsis, which escape them; the constants below are
 * roff already and are appended as they stand. Sending a constant through roff would print its
 * markup, and appending help text raw would let a leading dot act as a request. manual_page joins
 * the sections in the order they are read.
 */
#include "cli/manual.h"

#include <sstream>
#include <string_view>

#include "app/startup.h"
#include "base/identity.h"
#include "cli/cli.h"
#include "cli/options.h"

namespace tarnwick::cli {
namespace {

// A line of help text as roff reads it: what it would take as a request or an escape is
// escaped, and text between backticks is bold (`bold` carries that across lines).
std::string roff_line(std::string_view line, bool& bold) {
  // A dot or an apostrophe at the start of a line marks a roff request, and the line would vanish
  // from the page. The zero-width `\&` before it makes it text: ".c files" becomes "\&.c files".
  std::string out = line.starts_with('.') || line.starts_with('\'') ? "\\&" : "";
  for (const char c : line) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be typeset as a typographic one; `\-` keeps options such as --out fit to
      // be copied into a shell.
      out += "\\-";
    } else if (c == '`') {
      // The backtick itself is dropped and switches the font, so backticks must come in pairs: an
      // odd one leaves the rest of the text bold.
      out += bold ? "\\fR" : "\\fB";
      bold = !bold;
    } else {
      out += c;
    }
  }
  return out;
}

// Help text as roff: a blank line starts a paragraph, lines indented by two spaces are kept
// as they are (a list of commands), the rest is filled.
std::string roff(std::string_view text) {
  std::string out;
  // True while a `.nf` block is open. Each `.nf` needs its `.fi`, or the text after it would stay
  // unfilled.
  bool kept = false;
  bool bold = false;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      // An open block is closed before the paragraph starts: "a", "  b", an empty line and "c"
      // give "a", ".nf", "  b", ".fi", ".PP", "c", each on its own line.
      out += kept ? ".fi\n.PP\n" : ".PP\n";
      kept = false;
      continue;
    }
    const bool indented = line.starts_with("  ");
    // Written only where the indentation changes, so that neighbouring indented lines share one
    // block.
    if (indented != kept) out += indented ? ".nf\n" : ".fi\n";
    kept = indented;
    out += roff_line(line, bold) + "\n";
  }
  return out + (kept ? ".fi\n" : "");
}

// A usage line as one filled line, without "Usage: ", its command in bold. It is broken only
// between options: never inside brackets, nor between an option and its value.
std::string synopsis(std::string_view usage, std::string_view command) {
  const std::string name = "tarnwick" + (command.empty() ? "" : " " + std::string(command));
  // `usage` must contain `name`, as the cut is made just after it. Reading word by word also drops
  // the line breaks and blanks that usage_line put in for the terminal.
  std::istringstream words{std::string(usage.substr(usage.find(name) + name.size()))};
  std::string rest;
  int depth = 0;
  bool after_option = false;
  bool bold = false;
  for (std::string word; words >> word;) {
    // A backslash and a space make a blank that roff never breaks at. In "--shard I/N [--lease
    // SECONDS]" the blanks before "I/N" and "SECONDS]" are of this kind, and the one before
    // "[--lease" is an ordinary one.
    rest += depth > 0 || after_option ? "\\ " : " ";
    rest += roff_line(word, bold);
    // Counted after the word is appended, so a bracket affects the blank before the next word and
    // not the one before its own.
    for (const char c : word) depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    after_option = word.starts_with('-');
  }
  return "\\fB" + roff_line(name, bold) + "\\fR" + rest + "\n";
}

// The window's usage and that of `tarnwick help`: the first and last line of START_HELP's
// usage block; the rest of it, after the block, tells what the window and commands are.
struct StartHelp {
  // `window` and `help` are finished roff, while `body` is still plain help text and a view into
  // START_HELP, not a copy.
  std::string window;
  std::string help;
  std::string_view body;
};
StartHelp start_help() {
  const std::string_view text = START_HELP;
  // START_HELP must hold a blank line, since the body is taken from two characters past the place
  // found here.
  const std::size_t block_end = text.find("\n\n");
  const std::string_view block = text.substr(0, block_end);
  // For a block of a single line rfind finds nothing, and npos + 1 wraps to 0: that line is then
  // both the first and the last.
  const std::size_t last = block.rfind('\n') + 1;
  return {synopsis(block.substr(0, block.find('\n')), ""), synopsis(block.substr(last), "help"),
          text.substr(block_end + 2)};
}

// The command's part of COMMANDS: its --help, part by part, its options as a list of tags.
std::string command_section(Command command) {
  const HelpParts parts = help_parts(command);
  const std::string name(command_name(command));
  bool bold = false;
  // `synopsis` gets the command's name to know where the arguments begin; the heading is escaped
  // like any other text.
  std::string out = ".SS " + roff_line("tarnwick " + name, bold) + "\n.PP\n" +
                    synopsis(parts.usage, name) + ".PP\n" + roff(parts.intro);
  for (const OptionText& o : parts.listed) {
    // `.TP` takes the one line after it as the tag and what follows as its indented text, so the
    // name and its value must stay on a single line. The value is set in italics.
    out += ".TP\n\\fB" + roff_line(o.name, bold) + "\\fR" +
           (o.value.empty() ? "" : " \\fI" + roff_line(o.value, bold) + "\\fR") + "\n" +
           roff(o.help);
  }
  // `.PP` also ends the indentation of the last option's text.
  if (!parts.outro.empty()) out += ".PP\n" + roff(parts.outro);
  return out;
}

// What only the manual page tells: written here once, in roff.
constexpr const char* DESCRIPTION =
    ".B tarnwick\n"
    "turns legacy C, C++, COBOL, Go or Python into a Rust library crate that passes\n"
    ".BR \"cargo check\" .\n"
    "It asks a local model server (an OpenAI\\-compatible one, by default on localhost:1234) or,\n"
    "only when asked with \\fB\\-\\-hosted\\fR, the hosted model with your Anthropic key, then\n"
    "checks each draft with cargo in a bubblewrap sandbox and sends the errors back.\n"
    "Without a command it opens its window; the commands run without one.\n";

// Written with C++ escapes over roff's, so `\\-` here is `\-` in the page. `.IR` alternates italic
// and roman and joins its arguments without a blank, which turns `DIR /REPORT.md` into one path.
constexpr const char* FILES =
    ".SH FILES\n"
    ".TP\n"
    ".I ~/.config/tarnwick/settings.json\n"
    "The settings: the local server's address, the local and hosted models, the behaviour\n"
    "check. Owner\\-only; a member left out means its default.\n"
    ".TP\n"
    ".I ~/.config/tarnwick/projects.json\n"
    "The projects opened in the window and their output folders.\n"
    ".TP\n"
    ".I ~/.config/tarnwick/anthropic.key\n"
    "The hosted mode's key when no keyring answers; only its owner can read it. The key is\n"
    "looked for in \\fBANTHROPIC_API_KEY\\fR first, then in the desktop's keyring (the Secret\n"
    "Service, schema org.tarnwick.Tarnwick, provider anthropic), then in this file.\n"
    ".TP\n"
    ".I ~/.cache/tarnwick/tarnwick_check/\n"
    "The scratch folder: each translation and behaviour check builds in a private folder of its\n"
    "own under it, removed when the work ends.\n"
    ".TP\n"
    ".IR DIR /.tarnwick/\n"
    "A project run's state, which the same command resumes from; the report is\n"
    ".IR DIR /REPORT.md\n"
    "and\n"
    ".IR DIR /report.json.\n"
    ".TP\n"
    ".I /usr/libexec/tarnwick/tarnwick\\-read\\-c\n"
    "The program that reads a project's C, one process per batch of files.\n"
    ".PP\n"
    "\\fB$XDG_CONFIG_HOME\\fR and \\fB$XDG_CACHE_HOME\\fR, when set to absolute paths, take the\n"
    "place of ~/.config and ~/.cache.\n";

// In the `.BR` lines the quoted `", "` is an argument of its own: it is set in roman between two
// bold names and keeps its blank.
constexpr const char* ENVIRONMENT =
    ".SH ENVIRONMENT\n"
    ".TP\n"
    ".B ANTHROPIC_API_KEY\n"
    "The key for \\fB\\-\\-hosted\\fR, taken before the keyring and the key file. The tasks of\n"
    "\\fBtarnwick project slurm\\fR get it from the environment of the command, never from a\n"
    "script.\n"
    ".TP\n"
    ".BR XDG_CONFIG_HOME \", \" XDG_CACHE_HOME\n"
    "Where the settings and the scratch folder are, as under FILES.\n"
    ".TP\n"
    ".B CARGO_HOME\n"
    "Where cargo is looked for (\\fI$CARGO_HOME/bin/cargo\\fR, else \\fI~/.cargo/bin/cargo\\fR)\n"
    "when it is not on the search path.\n"
    ".TP\n"
    ".BR DISPLAY \", \" WAYLAND_DISPLAY\n"
    "The display the window opens on; the commands need neither.\n"
    ".TP\n"
    ".B COLUMNS\n"
    "The width of the progress bar when the terminal does not say.\n";

// The commands stand between `.nf` and `.fi` so that each keeps its own line, and `.RS` indents
// them.
constexpr const char* EXAMPLES =
    ".SH EXAMPLES\n"
    "Translate one file with the local server, keeping the Rust:\n"
    ".PP\n"
    ".nf\n"
    ".RS\n"
    "tarnwick translate parser.c > parser.rs\n"
    ".RE\n"
    ".fi\n"
    ".PP\n"
    "See what a project would send and cost, then translate it with the hosted model, eight\n"
    "units at a time, stopping before it spends more than 20 dollars:\n"
    ".PP\n"
    ".nf\n"
    ".RS\n"
    "tarnwick project plan ~/src/zlib \\-\\-out ~/zlib\\-rs \\-\\-hosted\n"
    "tarnwick project ~/src/zlib \\-\\-out ~/zlib\\-rs \\-\\-hosted \\-\\-jobs 8 \\-\\-budget 20\n"
    ".RE\n"
    ".fi\n"
    ".PP\n"
    "Spread a planned run over 64 tasks of a Slurm cluster, and follow it:\n"
    ".PP\n"
    ".nf\n"
    ".RS\n"
    "tarnwick project slurm ~/zlib\\-rs \\-\\-tasks 64 \\-\\-hosted\n"
    "tarnwick project status ~/zlib\\-rs\n"
    ".RE\n"
    ".fi\n";

constexpr const char* SEE_ALSO =
    ".SH SEE ALSO\n"
    ".BR cargo (1),\n"
    ".BR bwrap (1),\n"
    ".BR sbatch (1)\n";

// The numbers come from the EXIT_ constants, so the page follows a change of their values; their
// meanings are worded here.
std::string exit_status() {
  const auto status = [](int value, const char* what) {
    return ".TP\n.B " + std::to_string(value) + "\n" + what + "\n";
  };
  return ".SH \"EXIT STATUS\"\n" +
         status(EXIT_DONE, "Done: the Rust compiles, every unit compiled, the shard is finished.") +
         status(EXIT_NOT_DONE,
                "Not done: it did not compile, the model could not be reached, "
                "or the command was stopped.") +
         status(EXIT_BAD_INPUT,
                "Bad input, told in one line on standard error; nothing was "
                "sent to a model.") +
         ".PP\nWhat each status means for each command is told with the command above.\n";
}

}  // namespace

// The empty argument of `.TH` is the date, so the page does not depend on the day of the build.
// `.nh` and `.ad l` turn off hyphenation and justification, which would split or stretch paths and
// options.
std::string manual_page() {
  const StartHelp start = start_help();
  std::string page = ".TH TARNWICK 1 \"\" \"" + std::string(PACKAGE_NAME) + " " + VERSION +
                     "\" \"User Commands\"\n"
                     ".nh\n"
                     ".ad l\n"
                     ".SH NAME\n"
                     "tarnwick \\- translate legacy C, C++, COBOL, Go and Python into Rust that "
                     "compiles\n"
                     ".SH SYNOPSIS\n" +
                     start.window;
  // Filled text would run the synopses together; `.br` starts each on a new line.
  for (const Command command : ALL_COMMANDS)
    page += ".br\n" + synopsis(help_parts(command).usage, command_name(command));
  page += ".br\n" + start.help;
  // DESCRIPTION is roff and goes in as it is, while the window's text is plain and has to be
  // escaped first.
  page += ".SH DESCRIPTION\n" + std::string(DESCRIPTION) + ".PP\n" + roff(start.body);
  page += ".SH COMMANDS\n";
  for (const Command command : ALL_COMMANDS) page += command_section(command);
  return page + exit_status() + FILES + ENVIRONMENT + EXAMPLES + SEE_ALSO;
}

}  // namespace tarnwick::cli
