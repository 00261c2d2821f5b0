#include "behaviour/one_program.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/files.h"

namespace tarnwick::behaviour {
namespace fs = std::filesystem;
namespace {

// The preprocessing directives of `text`, a line each, its `#` and the blanks after it gone:
// "ifndef X", "define X 1", "include \"a.h\"".
std::vector<std::string> directives(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') continue;
    const size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word != std::string::npos) out.push_back(line.substr(word));
  }
  return out;
}

// The words of a directive: "ifndef X" -> {"ifndef", "X"}.
std::vector<std::string> words(const std::string& directive) {
  std::vector<std::string> out;
  std::istringstream in(directive);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The names `text` includes in quotes, as it spells them.
std::vector<std::string> quote_includes(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& d : directives(text)) {
    if (!d.starts_with("include")) continue;
    const size_t open = d.find('"');
    const size_t close = open == std::string::npos ? open : d.find('"', open + 1);
    if (close != std::string::npos) out.push_back(d.substr(open + 1, close - open - 1));
  }
  return out;
}

// A name the copy can stand under in the behaviour folder: relative, and never above it.
bool stays_inside(const fs::path& spelled) {
  if (spelled.empty() || spelled.is_absolute()) return false;
  for (const fs::path& part : spelled)
    if (part == "..") return false;
  return true;
}

// `#line 1 "<path>"` for the file where it is; empty where its name cannot stand in quotes.
std::string line_of(const fs::path& path) {
  const std::string p = path.string();
  return p.find_first_of("\"\\\n\r") == std::string::npos ? "#line 1 \"" + p + "\"\n" : "";
}

}  // namespace

bool has_include_guard(const std::string& text) {
  const std::vector<std::string> all = directives(text);
  for (const std::string& d : all)
    if (words(d) == std::vector<std::string>{"pragma", "once"}) return true;
  if (all.size() < 2) return false;
  const std::vector<std::string> first = words(all[0]), second = words(all[1]);
  std::string name;
  if (first.size() == 2 && first[0] == "ifndef")
    name = first[1];
  else if (first.size() >= 2 && first[0] == "if" && first[1].starts_with("!defined"))
    name = all[0].substr(all[0].find("defined") + 7);
  for (const char c : {'(', ')', ' ', '\t'}) std::erase(name, c);
  return !name.empty() && second.size() >= 2 && second[0] == "define" && second[1] == name;
}

Result<OneProgram> copy_as_one_program(translate::ScratchCrate& crate,
                                       const std::vector<OneProgramFile>& files,
                                       const std::vector<fs::path>& search,
                                       const std::string& prefix, bool cplusplus) {
  OneProgram out;
  const auto seen_folder = [&](const fs::path& dir) {
    if (std::find(out.folders.begin(), out.folders.end(), dir) == out.folders.end())
      out.folders.push_back(dir);
  };
  // Each file to read, and the folder of its copy under the behaviour folder.
  struct Pending {
    OneProgramFile file;
    fs::path at;
  };
  std::vector<Pending> pending;
  for (const OneProgramFile& f : files) pending.push_back({f, {}});
  std::set<fs::path> written;  // the headers' names under the behaviour folder
  for (size_t k = 0; k < pending.size(); ++k) {
    const Pending p = pending[k];
    seen_folder(p.file.path.parent_path());
    for (const std::string& spelled : quote_includes(p.file.text)) {
      const fs::path copy = (p.at / spelled).lexically_normal();
      if (!stays_inside(copy) || written.contains(copy)) continue;
      std::vector<fs::path> dirs = {p.file.path.parent_path()};
      dirs.insert(dirs.end(), search.begin(), search.end());
      for (const fs::path& dir : dirs) {
        const std::optional<std::string> text = platform::read_file(dir / spelled);
        if (!text) continue;
        written.insert(copy);
        pending.push_back({{dir / spelled, *text}, copy.parent_path()});
        if (has_include_guard(*text)) break;
        const std::string guard = "TARNWICK_ONCE_" + std::to_string(written.size());
        const std::string guarded = "#ifndef " + guard + "\n#define " + guard + "\n" +
                                    line_of(dir / spelled) + *text + "\n#endif\n";
        if (Status s = crate.write("behaviour" / copy, guarded); !s) return Failure{s.error()};
        break;
      }
    }
    if (k >= files.size()) continue;
    const std::string name = prefix + std::to_string(k) + (cplusplus ? ".cpp" : ".c");
    const std::string shown = fs::is_regular_file(p.file.path) ? line_of(p.file.path) : "";
    if (Status s = crate.write("behaviour/" + name, shown + p.file.text); !s)
      return Failure{s.error()};
    out.copies.push_back(name);
  }
  return out;
}

}  // namespace tarnwick::behaviour
