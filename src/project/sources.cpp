/*
 * Turns a folder or a compilation database into a list of source files, the arguments each is read
 * with, and the headers beneath a shared root. find_sources picks the route by what the path
 * names: a .json file goes to from_compile_commands, a folder is walked. On both routes
 * language_of decides what counts as a source, and paths end up relative to the root and sorted.
 * reading_args writes an include flag and its folder as one word, which include_folders takes
 * apart again, so the two must agree on INCLUDE_FLAGS.
 */
#include "project/sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "files/source_file.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;

// For text in failure messages; files are opened by the path itself, as the conversion may lose
// bytes.
std::string shown(const fs::path& path) { return to_utf8_lossy(path.native()); }

// Folders that hold what a build, a package manager or a tool made, never sources of their own.
bool is_build_folder(const std::string& name) {
  static const std::set<std::string> NAMES = {"build",     "builds",       "target", "out",
                                              "node_modules", "CMakeFiles", "__pycache__",
                                              "_build",    "obj",          "dist"};
  // The match is exact and case-sensitive, while the prefix takes in names such as
  // cmake-build-debug.
  return NAMES.count(name) > 0 || name.starts_with("cmake-build-");
}

// The project's language for a file name: "c", "cpp", "cobol", "go", "python"; "h" for a C
// header; empty for anything else.
std::string language_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string_view language = files::language_for(name);
  if (language.empty()) return {};
  std::string ext = path.extension().string();
  // tolower is undefined for negative values, which a plain char above 127 may be, hence the
  // unsigned char parameter.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (language == "C/C++") {
    if (ext == ".c") return "c";
    if (ext == ".h") return "h";
    return "cpp";
  }
  if (language == "COBOL") return "cobol";
  if (language == "Go") return "go";
  // The last branch takes whatever is left: a language added to files::language_for needs its own
  // branch above, or it comes out as "python".
  return "python";
}

// Device and inode together identify a file whatever path leads to it; the defaulted ordering lets
// a std::set hold the keys.
struct FileKey {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileKey&) const = default;
};

// stat follows links, so a link and its target share one key. When it fails there is no key, and
// walk skips the entry.
std::optional<FileKey> key_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileKey{st.st_dev, st.st_ino};
}

// Compares whole components, so /a/bc is not inside /a/b although the text begins the same; a path
// is inside itself. Nothing is resolved here: links and ".." must be gone from both paths
// beforehand.
bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

// Every file under `root` with a known language, by its path relative to `root`: hidden,
// version control and build folders skipped; a link followed only when what it names lies
// inside `root`; each file and folder taken once, however many links name it, so a link loop
// ends.
std::vector<std::pair<fs::path, std::string>> walk(const fs::path& root) {
  std::vector<std::pair<fs::path, std::string>> found;
  std::set<FileKey> seen;
  // With the root's own key recorded, a link back to the root is not walked a second time.
  if (auto k = key_of(root)) seen.insert(*k);
  // A stack of folders still to read, relative to the root; the empty path is the root itself.
  std::vector<fs::path> folders = {fs::path()};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    std::error_code ec;
    std::vector<fs::path> names;
    // With the error code, a folder that can't be read ends the loop with the names so far instead
    // of throwing. Sorting them makes the result independent of the directory's own order, which
    // also settles which of several hard links a file is listed under.
    for (fs::directory_iterator it(root / folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename());
    std::sort(names.begin(), names.end());
    std::vector<fs::path> subfolders;
    for (const fs::path& name : names) {
      const std::string text = name.string();
      if (text.empty() || text[0] == '.') continue;
      const fs::path full = root / folder / name;
      const fs::file_status link = fs::symlink_status(full, ec);
      if (ec) continue;
      if (fs::is_symlink(link)) {
        const fs::path target = fs::canonical(full, ec);  // fails on a loop or a dangling link
        if (ec || !inside(target, root)) continue;
      }
      // Unlike symlink_status above, this follows the link, so a linked folder or file is treated
      // as what it points to.
      const fs::file_status status = fs::status(full, ec);
      if (ec) continue;
      if (fs::is_directory(status)) {
        if (is_build_folder(text)) continue;
        const auto k = key_of(full);
        // A failed insert means the folder was already reached by another path.
        if (!k || !seen.insert(*k).second) continue;
        subfolders.push_back(folder / name);
      } else if (fs::is_regular_file(status)) {
        const std::string language = language_of(name);
        if (language.empty()) continue;
        const auto k = key_of(full);
        if (!k || !seen.insert(*k).second) continue;
        // The path kept is the one walked, not a link's target, and the language likewise comes
        // from the link's name.
        found.emplace_back(folder / name, language);
      }
    }
    // Depth first, in name order.
    folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
  }
  return found;
}

// The words of a compile command, split as a POSIX shell splits them.
std::vector<std::string> split_command(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: `a '' b` gives three words, the second empty.
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\'') {
      in_word = true;
      // Everything up to the closing quote is literal, and an unclosed quote runs to the end. For
      // `'a b'c` the end is 4, so three characters are taken, i lands on the closing quote, and
      // the c joins the same word: "a bc".
      const size_t end = command.find('\'', i + 1);
      word += command.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? command.size() : end;
    } else if (c == '"') {
      in_word = true;
      // Within double quotes a backslash escapes just the four characters listed; before any other
      // it stays, so "\n" remains two characters.
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size() &&
            std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos)
          ++i;
        word += command[i];
      }
    } else if (c == '\\' && i + 1 < command.size()) {
      // Outside quotes the next character is taken as it is, even a space or a quote. A backslash
      // that ends the command has nothing to escape and is kept by the last branch.
      in_word = true;
      word += command[++i];
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it must be cleared before the next word.
      word.clear();
      in_word = false;
    } else {
      in_word = true;
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The arguments that name an include folder, the folder joined to them or the next word.
const char* const INCLUDE_FLAGS[] = {"-I", "-isystem", "-iquote"};

// The arguments of a compile command that tell how its file is read: include folders (made
// absolute against `directory`), defines, undefines and the language standard.
std::vector<std::string> reading_args(const std::vector<std::string>& words,
                                      const fs::path& directory) {
  std::vector<std::string> args;
  // Word 0 is the compiler itself.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool taken = false;
    for (const std::string flag : INCLUDE_FLAGS) {
      if (!w.starts_with(flag)) continue;
      std::string value = w.substr(flag.size());
      // The value may be joined ("-Iinc") or be the next word ("-I inc"); stepping i keeps that
      // word from being read as an argument of its own.
      if (value.empty() && i + 1 < words.size()) value = words[++i];
      if (value.empty()) break;
      // An absolute value replaces `directory` in the join; a relative one is resolved against it:
      // with /p/build, "-I ../inc" becomes "-I/p/inc".
      args.push_back(flag + (directory / value).lexically_normal().string());
      taken = true;
      break;
    }
    if (taken) continue;
    for (const std::string flag : {"-D", "-U"}) {
      if (!w.starts_with(flag)) continue;
      std::string value = w.substr(flag.size());
      if (value.empty() && i + 1 < words.size()) value = words[++i];
      if (!value.empty()) args.push_back(flag + value);
      taken = true;
      break;
    }
    if (!taken && w.starts_with("-std=")) args.push_back(w);
  }
  return args;
}

// The leading components both share: /p/src/a and /p/src2 give /p. Absolute paths with nothing
// else in common give "/".
fs::path common_folder(const fs::path& a, const fs::path& b) {
  fs::path common;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end() && *i == *j; ++i, ++j)
    common /= *i;
  return common;
}

// Works in two passes, because the root is known only once all entries are read: the first
// collects absolute paths and checks them, the second makes them relative to the root.
Result<ProjectSources> from_compile_commands(const fs::path& json_path) {
  const std::string name = shown(json_path);
  std::ifstream in(json_path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return Failure{"Couldn't read " + name};
  // With exceptions off, bad JSON gives a discarded value, which is no array, so one test catches
  // both unparsable text and the wrong shape.
  const nlohmann::json entries = nlohmann::json::parse(text.str(), nullptr, false);
  if (!entries.is_array())
    return Failure{name + " is not a compilation database: a JSON list of compile commands"};
  struct Entry {
    fs::path file;
    std::string language;
    std::vector<std::string> args;
  };
  std::vector<Entry> read;
  std::set<fs::path> taken;
  for (const auto& e : entries) {
    if (!e.is_object() || !e.contains("file") || !e["file"].is_string()) continue;
    const fs::path directory =
        e.contains("directory") && e["directory"].is_string()
            ? fs::path(e["directory"].get<std::string>())
            : json_path.parent_path();
    const fs::path file = (directory / e["file"].get<std::string>()).lexically_normal();
    const std::string language = language_of(file);
    // The path is normalised first, so "./a.c" and "a.c" count as one file, and the first command
    // listed for it wins. Headers are left to the walk below.
    if (language.empty() || language == "h" || !taken.insert(file).second) continue;
    std::vector<std::string> words;
    // An "arguments" list is already split and goes before "command"; an entry with neither is
    // kept without arguments.
    if (e.contains("arguments") && e["arguments"].is_array()) {
      for (const auto& a : e["arguments"])
        if (a.is_string()) words.push_back(a.get<std::string>());
    } else if (e.contains("command") && e["command"].is_string()) {
      words = split_command(e["command"].get<std::string>());
    }
    SourceFile source{file, language, reading_args(words, directory)};
    std::error_code ec;
    // A file that doesn't exist passes; the failure is for something that is there but is of
    // another kind. The include folders below are held to the same rule.
    if (const fs::file_status st = fs::status(file, ec); fs::exists(st) && !fs::is_regular_file(st))
      return Failure{name + " names " + shown(file) + ", which is not a regular file"};
    for (const fs::path& folder : include_folders(source))
      if (const fs::file_status st = fs::status(folder, ec);
          fs::exists(st) && !fs::is_directory(st))
        return Failure{name + " names the include folder " + shown(folder) +
                       ", which is not a folder"};
    // The arguments are moved out only after include_folders has read them.
    read.push_back({file, language, std::move(source.args)});
  }
  if (read.empty()) return Failure{name + " names no source file"};
  // The root: the folder that holds every source and every include folder of the project's
  // own: the system's, under /usr, and the build's, under the database's folder, aside (a
  // build folder outside the sources would widen the root past the project).
  fs::path root = read.front().file.parent_path();
  for (const Entry& e : read) root = common_folder(root, e.file.parent_path());
  const fs::path sources_root = root;
  const fs::path build = fs::absolute(json_path).parent_path().lexically_normal();
  // An include folder beside the sources widens the root: sources in /p/src with -I/p/include give
  // /p. Only -I counts here, not -isystem or -iquote.
  for (const Entry& e : read)
    for (const std::string& a : e.args)
      if (a.starts_with("-I") && !a.starts_with("-I/usr/") && !inside(fs::path(a.substr(2)), build))
        root = common_folder(root, fs::path(a.substr(2)));
  // One component or fewer means the widening went up to "/", so the root falls back to the folder
  // the sources alone share.
  if (std::distance(root.begin(), root.end()) <= 1) root = sources_root;

  ProjectSources sources;
  sources.root = root;
  for (Entry& e : read)
    sources.files.push_back({e.file.lexically_relative(root), e.language, std::move(e.args)});
  std::sort(sources.files.begin(), sources.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  // Only headers are taken from the walk: a source that the database doesn't name is not added.
  if (fs::is_directory(root))
    for (auto& [path, language] : walk(root))
      if (language == "h") sources.headers.push_back(path);
  std::sort(sources.headers.begin(), sources.headers.end());
  return sources;
}

}  // namespace

// Relies on flag and folder being one word, as reading_args and find_sources write them. Folders
// come out in argument order, repeats included.
std::vector<fs::path> include_folders(const SourceFile& file) {
  std::vector<fs::path> folders;
  for (const std::string& a : file.args)
    for (const std::string flag : INCLUDE_FLAGS)
      if (a.starts_with(flag)) {
        folders.emplace_back(a.substr(flag.size()));
        break;
      }
  return folders;
}

Result<ProjectSources> find_sources(const fs::path& source) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(source, ec);
  const std::string name = shown(source);
  if (ec || !fs::exists(absolute, ec)) return Failure{"No such file or folder: " + name};
  if (fs::is_regular_file(absolute, ec)) {
    if (absolute.extension() == ".json") return from_compile_commands(absolute);
    return Failure{name + " is neither a folder nor a compile_commands.json"};
  }
  if (!fs::is_directory(absolute, ec))
    return Failure{name + " is neither a folder nor a compile_commands.json"};
  // With the root resolved, walk can compare a link's resolved target with it component by
  // component.
  const fs::path root = fs::canonical(absolute, ec);
  if (ec) return Failure{"Couldn't read the folder " + name + ": " + ec.message()};
  // A folder that can't be opened also gives the end iterator, so the error code has to tell
  // unreadable from empty.
  if (fs::directory_iterator(root, ec) == fs::directory_iterator()) {
    if (ec) return Failure{"Couldn't read the folder " + name + ": " + ec.message()};
    return Failure{"The folder " + name + " is empty"};
  }
  ProjectSources sources;
  sources.root = root;
  // Without a compilation database, every folder that holds a header is an include folder.
  std::set<fs::path> header_folders;
  for (auto& [path, language] : walk(root)) {
    if (language == "h") {
      sources.headers.push_back(path);
      header_folders.insert(path.parent_path());
    } else {
      sources.files.push_back({path, language, {}});
    }
  }
  // A library of headers alone: each header is read as a C source of its own.
  if (sources.files.empty())
    for (const fs::path& header : sources.headers) sources.files.push_back({header, "c", {}});
  if (sources.files.empty())
    return Failure{"The folder " + name + " holds no C, C++, COBOL, Go or Python source"};
  // Built from a std::set, so each folder appears once and in a fixed order.
  std::vector<std::string> includes;
  for (const fs::path& folder : header_folders)
    includes.push_back("-I" + (root / folder).lexically_normal().string());
  // Runs after headers alone have been turned into C sources, so those get the include folders
  // too.
  for (SourceFile& f : sources.files)
    if (f.language == "c" || f.language == "cpp") f.args = includes;
  // The walk gives a folder's own files before those of its subfolders, z.c before a/b.c, so path
  // order needs a sort.
  std::sort(sources.files.begin(), sources.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  std::sort(sources.headers.begin(), sources.headers.end());
  return sources;
}

}  // namespace tarnwick::project
