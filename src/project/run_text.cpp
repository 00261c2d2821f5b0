#include <cctype>
#include <functional>

#include "base/text.h"
#include "project/run.h"
#include "translate/rust_items.h"
#include "translate/rust_names.h"

namespace tarnwick::project {

std::map<std::string, std::string> split_items(std::string_view rust,
                                               const std::set<std::string>& names) {
  const translate::RustItems read = translate::rust_items(rust);
  // A wanted name finds its function however its raw prefix is written (`r#match`, `match`).
  std::map<std::string, std::string, std::less<>> wanted;  // bare name: the name as asked
  for (const std::string& name : names)
    wanted.emplace(translate::bare_name(name), name);
  std::map<std::string, std::string> items;
  size_t item_start = 0;  // just past the item before
  for (const translate::RustItem& item : read.items) {
    const size_t from = item_start;
    item_start = read.offset_past(item.end);
    // A body that never closes is no whole item.
    if (item.kind != translate::RustItem::Kind::function || !item.has_body() ||
        read.closes[item.signature_end] == read.tokens().size())
      continue;
    if (const auto it = wanted.find(item.name); it != wanted.end())
      items.emplace(it->second, trim(rust.substr(from, item_start - from)));
  }
  return items;
}

std::vector<std::string> error_blocks(std::string_view output) {
  std::vector<std::string> blocks;
  std::string current;
  bool in_error = false;
  size_t at = 0;
  while (at < output.size()) {
    size_t nl = output.find('\n', at);
    if (nl == std::string_view::npos) nl = output.size();
    const std::string_view line = output.substr(at, nl - at);
    at = nl + 1;
    // A diagnostic starts with a word at the start of the line ("error[E0308]: ...",
    // "warning: ..."); the lines of its snippet start with a space, a line number or a bar.
    const bool starts = !line.empty() && std::isalpha(static_cast<unsigned char>(line.front()));
    if (starts) {
      if (in_error && !current.empty()) blocks.push_back(current);
      current.clear();
      in_error = line.starts_with("error") && !line.starts_with("error: could not compile") &&
                 !line.starts_with("error: aborting");
    }
    if (in_error) {
      current += line;
      current += '\n';
    }
  }
  if (in_error && !current.empty()) blocks.push_back(current);
  return blocks;
}

std::map<std::string, std::string> errors_by_module(std::string_view output) {
  std::map<std::string, std::string> by_module;
  for (const std::string& block : error_blocks(output)) {
    std::string module;
    if (const size_t arrow = block.find("--> src/"); arrow != std::string::npos) {
      const size_t start = arrow + 8;
      const size_t end = block.find(".rs:", start);
      if (end != std::string::npos) module = block.substr(start, end - start);
      if (module == "lib") module.clear();
    }
    by_module[module] += block;
  }
  return by_module;
}

std::string without_modules(std::string_view lib_rs, const std::set<std::string>& modules) {
  std::string out;
  size_t at = 0;
  while (at < lib_rs.size()) {
    size_t nl = lib_rs.find('\n', at);
    const size_t end = nl == std::string_view::npos ? lib_rs.size() : nl + 1;
    const std::string_view line = lib_rs.substr(at, end - at);
    at = end;
    std::string_view code = trim(line);
    if (code.starts_with("pub ")) code.remove_prefix(4);
    bool declares = false;
    if (code.starts_with("mod ") && code.ends_with(";")) {
      const std::string_view name = trim(code.substr(4, code.size() - 5));
      declares = modules.contains(std::string(name));
    }
    if (!declares) out += line;
  }
  return out;
}

}  // namespace tarnwick::project
