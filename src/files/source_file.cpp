/*
 * Turns a path the user picked into a SourceFile, or into a one-line refusal. open_source_file
 * leaves the type and size limits to the platform read, then checks the text itself and asks
 * language_for for a label. One extension table feeds both language_for and source_extensions, so
 * the two agree.
 */
#include "files/source_file.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "platform/files.h"

namespace tarnwick::files {
namespace {

struct ExtensionLanguage {
  std::string_view extension;
  std::string_view language;
};

// Entries must be lower case without the dot: language_for lowers only the name's side, so "CPP"
// here would never match.
constexpr std::array<ExtensionLanguage, 11> EXTENSIONS = {{
    {"c", "C/C++"},
    {"h", "C/C++"},
    {"cc", "C/C++"},
    {"cpp", "C/C++"},
    {"cxx", "C/C++"},
    {"hpp", "C/C++"},
    {"cob", "COBOL"},
    {"cbl", "COBOL"},
    {"cpy", "COBOL"},
    {"go", "Go"},
    {"py", "Python"},
}};

}  // namespace

std::string_view language_for(std::string_view file_name) {
  // The last dot counts: "PAY.V2.CBL" gives "CBL", then "cbl", so COBOL. A trailing dot leaves an
  // empty extension, which matches no entry.
  const std::size_t dot = file_name.rfind('.');
  // A name whose only dot leads it (".c") has no extension, as on a drive.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const ExtensionLanguage& e : EXTENSIONS)
    if (e.extension == ext) return e.language;
  return {};
}

std::vector<std::string_view> source_extensions() {
  std::vector<std::string_view> extensions;
  for (const ExtensionLanguage& e : EXTENSIONS) extensions.push_back(e.extension);
  return extensions;
}

Result<SourceFile> open_source_file(const std::filesystem::path& path) {
  // A path ending in a slash has an empty filename, so the messages name the whole path instead.
  const std::string raw_name = path.filename().native();
  const std::string name = to_utf8_lossy(raw_name.empty() ? path.native() : raw_name);
  const auto refuse = [&](std::string_view why) {
    return Failure{"Couldn't open " + name + ": " + std::string(why)};
  };
  platform::UserFileRead read = platform::read_user_file(path, MAX_SOURCE_BYTES);
  switch (read.kind) {
    case platform::UserFileRead::Kind::failed:
      return refuse(read.error);
    case platform::UserFileRead::Kind::not_regular:
      return refuse("it is not a regular file");
    case platform::UserFileRead::Kind::too_large:
      return refuse("it is larger than 2 MiB");
    case platform::UserFileRead::Kind::read:
      break;
  }
  if (!is_valid_utf8(read.content)) return refuse("it is not UTF-8 text");
  // Loading nothing would only wipe what the input holds.
  if (trim(read.content).empty()) return refuse("it is empty");
  // An unknown extension does not refuse the file; its language is just empty.
  return SourceFile{name, to_utf8_lossy(path.native()), std::move(read.content),
                    std::string(language_for(raw_name))};
}

}  // namespace tarnwick::files
