#include "files/crate.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <random>
#include <system_error>

#include "base/text.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "translate/rust_names.h"

namespace tarnwick::files {
namespace fs = std::filesystem;
namespace {

// Names a library crate cannot usefully take besides Rust's keywords (edition 2024's too): the
// built-in crates, and the names Windows keeps for devices (the crate may travel).
constexpr std::string_view RESERVED_NAMES[] = {
    "alloc", "core", "proc_macro", "std",  "test", "con",  "prn",  "aux",  "nul",
    "com1",  "com2", "com3",       "com4", "com5", "com6", "com7", "com8", "com9",
    "lpt1",  "lpt2", "lpt3",       "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

// The plain letters of U+00C0 to U+00FF, lower case; empty for the two signs among them.
constexpr std::array<std::string_view, 64> LATIN_1 = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y",
};
// The plain letter of each of U+0100 to U+017F; '*' marks the ligatures ij and oe.
constexpr std::string_view LATIN_EXTENDED_A =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii**jjkkkllllllllllnnnnnnnnnoooooo**"
    "rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
static_assert(LATIN_EXTENDED_A.size() == 128);

// The plain lower-case letters of an accented Latin letter; empty when `c` is none.
std::string_view plain_latin(char32_t c) {
  if (c >= 0xC0 && c <= 0xFF) return LATIN_1[c - 0xC0];
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x132 || c == 0x133) return "ij";
    if (c == 0x152 || c == 0x153) return "oe";
    return LATIN_EXTENDED_A.substr(c - 0x100, 1);
  }
  return {};
}

bool is_upper(char32_t c) {
  return c >= 'A' && c <= 'Z';
}
bool is_lower(char32_t c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

// A file name that is one plain name: no folder part, not "." or "..".
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// A fresh folder beside `target`, hidden, for the crate to be written into before it takes
// its place. Created with the user's default permissions, as the crate will keep them.
Result<fs::path> make_temporary_beside(const fs::path& target) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const fs::path temp =
        target.parent_path() / ("." + target.filename().native() + ".tarnwick-" + suffix);
    std::error_code ec;
    if (fs::create_directory(temp, ec)) return temp;
    if (ec) return Failure{ec.message()};
  }
  return Failure{"no free temporary name beside it"};
}

// Writes the three files of the crate under `root`, flushed to disk.
Status write_crate_files(const fs::path& root, const std::string& package,
                         const std::string& source_name, const CrateContent& content) {
  if (Status s = platform::write_new_file(root / "Cargo.toml", cargo_toml(package)); !s) return s;
  std::error_code ec;
  for (const char* sub : {"src", "legacy"}) {
    fs::create_directory(root / sub, ec);
    if (ec) return Failure{ec.message()};
  }
  if (Status s = platform::write_new_file(root / "src" / "lib.rs", content.rust); !s) return s;
  if (Status s = platform::write_new_file(root / "legacy" / source_name, content.source); !s)
    return s;
  platform::sync_dir(root / "src");
  platform::sync_dir(root / "legacy");
  platform::sync_dir(root);
  return ok_status();
}

// The crate's files, relative to its folder.
std::array<fs::path, 3> crate_files(const std::string& source_name) {
  return {fs::path("Cargo.toml"), fs::path("src") / "lib.rs", fs::path("legacy") / source_name};
}

// Replaces the crate's files in the existing folder `target` with those written under
// `temp`. Everything that is in the way is found before anything is moved.
Status move_files_into(const fs::path& temp, const fs::path& target,
                       const std::string& source_name) {
  std::error_code ec;
  for (const char* sub : {"src", "legacy"}) {
    const fs::file_status st = fs::status(target / sub, ec);
    if (st.type() != fs::file_type::not_found && !fs::is_directory(st))
      return Failure{std::string(sub) + " in it is not a folder"};
  }
  for (const fs::path& file : crate_files(source_name)) {
    if (fs::is_directory(fs::symlink_status(target / file, ec)))
      return Failure{file.generic_string() + " in it is a folder"};
  }
  for (const char* sub : {"src", "legacy"}) {
    fs::create_directory(target / sub, ec);
    if (ec) return Failure{ec.message()};
  }
  for (const fs::path& file : crate_files(source_name)) {
    fs::rename(temp / file, target / file, ec);
    if (ec) return Failure{ec.message()};
  }
  platform::sync_dir(target / "src");
  platform::sync_dir(target / "legacy");
  platform::sync_dir(target);
  return ok_status();
}

}  // namespace

std::string crate_name(std::string_view words) {
  const std::u32string text = *to_code_points(to_utf8_lossy(words));
  std::string name;
  const auto separate = [&] {
    if (!name.empty() && name.back() != '_') name.push_back('_');
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    const char32_t before = i > 0 ? text[i - 1] : 0;
    const char32_t after = i + 1 < text.size() ? text[i + 1] : 0;
    if (is_upper(c)) {
      // "parseRecord", "base64Decoder", and the "S" of "HTTPServer" start words.
      if (is_lower(before) || is_digit(before) || (is_upper(before) && is_lower(after))) separate();
      name.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (is_lower(c) || is_digit(c)) {
      name.push_back(static_cast<char>(c));
    } else if (const std::string_view plain = plain_latin(c); !plain.empty()) {
      name += plain;
    } else {
      separate();
    }
  }
  const auto trim_separators = [&] {
    while (!name.empty() && name.back() == '_') name.pop_back();
  };
  trim_separators();
  if (name.size() > MAX_CRATE_NAME) name.resize(MAX_CRATE_NAME);
  trim_separators();
  if (name.empty()) return std::string(FALLBACK_CRATE_NAME);
  if (is_digit(static_cast<unsigned char>(name.front())) || translate::is_keyword(name, true) ||
      std::find(std::begin(RESERVED_NAMES), std::end(RESERVED_NAMES), name) !=
          std::end(RESERVED_NAMES)) {
    name = "rs_" + name;
    if (name.size() > MAX_CRATE_NAME) name.resize(MAX_CRATE_NAME);
    trim_separators();
  }
  return name;
}

std::string crate_name_for_file(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  return crate_name(dot == std::string_view::npos || dot == 0 ? file_name
                                                              : file_name.substr(0, dot));
}

std::string cargo_toml(std::string_view name) {
  return "[package]\nname = \"" + std::string(name) +
         "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n";
}

std::string pasted_source_name(std::string_view language) {
  if (language == "COBOL") return "source.cob";
  if (language == "Go") return "source.go";
  if (language == "Python") return "source.py";
  return "source.c";
}

Result<SaveOutcome> save_crate(const fs::path& folder, const CrateContent& content,
                               IfExists if_exists) {
  fs::path target = folder.lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  const std::string where = to_utf8_lossy(target.native());
  const auto fail = [&](const std::string& why) {
    return Failure{"Couldn't save the crate to " + where + ": " + why};
  };
  if (!target.is_absolute() || target == target.root_path())
    return fail("it is not a folder that can be created");
  if (!content.file_name.empty() && !is_plain_file_name(content.file_name))
    return fail("the legacy file's name is not a plain file name");
  const std::string source_name =
      content.file_name.empty() ? pasted_source_name(content.language) : content.file_name;
  const std::string package = content.file_name.empty() ? crate_name(target.filename().native())
                                                        : crate_name_for_file(content.file_name);

  // What is at the target now: nothing (or an empty folder) is filled at once; a folder with
  // content only when the caller says replace; anything else never.
  std::error_code ec;
  const fs::file_status here = fs::symlink_status(target, ec);
  if (ec && here.type() != fs::file_type::not_found) return fail(ec.message());
  bool filled_folder = false;
  if (fs::is_directory(here)) {
    const bool empty = fs::is_empty(target, ec);
    if (ec) return fail(ec.message());
    filled_folder = !empty;
  } else if (fs::is_symlink(here)) {
    if (!fs::is_directory(fs::status(target, ec))) return fail("it is not a folder");
    filled_folder = true;
  } else if (here.type() != fs::file_type::not_found) {
    return fail("it is not a folder");
  }
  if (filled_folder && if_exists == IfExists::ask) return SaveOutcome::exists;

  const Result<fs::path> temp = make_temporary_beside(target);
  if (!temp) return fail(temp.error());
  const auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(temp.value(), ignored);
  };
  if (Status written = write_crate_files(temp.value(), package, source_name, content); !written) {
    discard();
    return fail(written.error());
  }
  if (filled_folder) {
    const Status moved = move_files_into(temp.value(), target, source_name);
    discard();
    if (!moved) return fail(moved.error());
    return SaveOutcome::saved;
  }
  // Renaming onto a folder succeeds only while it is empty: one that filled up meanwhile
  // is left alone.
  fs::rename(temp.value(), target, ec);
  if (ec) {
    discard();
    if (ec == std::errc::directory_not_empty || ec == std::errc::file_exists) {
      if (if_exists == IfExists::ask) return SaveOutcome::exists;
      return save_crate(target, content, if_exists);
    }
    return fail(ec.message());
  }
  platform::sync_dir(target.parent_path());
  return SaveOutcome::saved;
}

bool show_folder(const fs::path& folder) {
  std::error_code ec;
  // Only a folder: the opener would run a program, or a launcher file, handed to it.
  if (!folder.is_absolute() || !fs::is_directory(fs::status(folder, ec))) return false;
  return platform::launch_folder(folder);
}

}  // namespace tarnwick::files
