/*
 * Turns a source file's entry in the nearest compile_commands.json into a short argument list:
 * include paths, macro definitions and undefinitions, forced includes and the language standard.
 * The search climbs from the file's own directory, an entry is picked, its command is split into
 * words, and a filter drops the rest, such as the compiler's name and -o. set_source_file stores
 * the result in the check's options next to the file's directory.
 */
#include "behaviour/check.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"

// Where an opened file's build arguments come from: its compile_commands.json.
namespace tarnwick::behaviour {
namespace fs = std::filesystem;

std::vector<std::string> compile_args_for(const fs::path& file) {
  std::error_code ec;
  const fs::path whole = fs::weakly_canonical(fs::absolute(file, ec), ec);
  for (fs::path dir = whole.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const fs::path db = dir / "compile_commands.json";
    // The nearest database settles the search: if it can't be read or parsed, the result is empty
    // and no directory further up is tried.
    if (fs::is_regular_file(db, ec)) {
      const std::optional<std::string> text = platform::read_file(db);
      if (!text) return {};
      // With exceptions off, malformed JSON gives a discarded value, which fails the is_array test
      // below.
      const nlohmann::json entries = nlohmann::json::parse(*text, nullptr, false);
      if (!entries.is_array() || entries.empty()) return {};
      const nlohmann::json* chosen = nullptr;
      for (const nlohmann::json& e : entries) {
        if (!e.is_object() || !e.value("file", nlohmann::json()).is_string()) continue;
        fs::path f = e.value("file", "");
        if (f.is_relative()) f = fs::path(e.value("directory", dir.string())) / f;
        // Both sides are canonical, so links and ".." don't hide a match. The loop runs on, so the
        // last of several matching entries wins.
        if (fs::weakly_canonical(f, ec) == whole) chosen = &e;
        if (!chosen && e.is_object()) chosen = &e;  // the first, unless the file's own is found
      }
      if (!chosen) return {};
      std::vector<std::string> words;
      if (chosen->contains("arguments") && (*chosen)["arguments"].is_array()) {
        for (const nlohmann::json& a : (*chosen)["arguments"])
          if (a.is_string()) words.push_back(a.get<std::string>());
      } else {
        // "command": words split at blanks, quotes and backslashes as a shell would.
        const std::string command = chosen->value("command", "");
        std::string word;
        // Kept apart from word so that an empty quoted argument still counts as a word. For
        // example, -D'A=x y' "" gives "-DA=x y" and an empty word.
        bool in_word = false;
        char quote = 0;
        for (size_t i = 0; i < command.size(); ++i) {
          const char c = command[i];
          if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < command.size()) word += command[++i];
            else word += c;
          } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
          } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            in_word = true;
          } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
          } else {
            word += c;
            in_word = true;
          }
        }
        if (in_word) words.push_back(word);
      }
      const fs::path base = chosen->value("directory", dir.string());
      std::vector<std::string> args;
      for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        for (const char* flag : {"-I", "-iquote", "-isystem", "-D", "-U", "-include"}) {
          const std::string f = flag;
          if (!w.starts_with(f)) continue;
          std::string value = w.substr(f.size());
          // Takes the separate form, "-I inc", by consuming the next word; w still refers to the
          // flag.
          if (value.empty() && i + 1 < words.size()) value = words[++i];
          if (value.empty()) break;
          // The flag's value is one argument of its own: nothing in it reads as another option.
          if (f == "-I" || f == "-iquote" || f == "-isystem" || f == "-include") {
            fs::path p = value;
            // With base /p/build, "-I../inc" becomes "-I" and "/p/inc".
            if (p.is_relative()) p = base / p;
            args.push_back(f);
            args.push_back(p.lexically_normal().string());
          } else {
            args.push_back(f + value);
          }
          break;
        }
        if (w.starts_with("-std=")) args.push_back(w);
      }
      return args;
    }
    // The root is its own parent, so without this the climb would never end.
    if (dir == dir.root_path()) break;
  }
  return {};
}

void set_source_file(CheckOptions& options, const fs::path& file) {
  std::error_code ec;
  options.source_dir = fs::absolute(file, ec).parent_path();
  options.c_args = compile_args_for(file);
}

}  // namespace tarnwick::behaviour
