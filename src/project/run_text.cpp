#include <cctype>
#include <optional>

#include "base/text.h"
#include "project/run.h"
#include "translate/rust_tokens.h"

namespace tarnwick::project {

std::map<std::string, std::string> split_items(std::string_view rust,
                                               const std::set<std::string>& names) {
  const std::vector<translate::Token> tokens = translate::rust_tokens(rust).tokens;
  const auto offset = [&](const translate::Token& t) -> std::optional<size_t> {
    if (t.text.data() < rust.data() || t.text.data() > rust.data() + rust.size()) return {};
    return static_cast<size_t>(t.text.data() - rust.data());
  };
  std::map<std::string, std::string> items;
  size_t item_start = 0;  // just after the last top-level `}` or `;`
  int depth = 0;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const translate::Token& t = tokens[k];
    if (t.kind == translate::Token::punct) {
      if (t.text == "{" || t.text == "(" || t.text == "[") ++depth;
      if (t.text == "}" || t.text == ")" || t.text == "]") --depth;
      if (depth == 0 && (t.text == "}" || t.text == ";"))
        if (const auto at = offset(t)) item_start = *at + 1;
      continue;
    }
    if (depth != 0 || t.kind != translate::Token::word || t.text != "fn" ||
        k + 1 >= tokens.size() || !names.contains(std::string(tokens[k + 1].text)))
      continue;
    // The body: the first brace after the name, to the one that closes it.
    size_t j = k + 2;
    while (j < tokens.size() && !(tokens[j].kind == translate::Token::punct &&
                                  (tokens[j].text == "{" || tokens[j].text == ";")))
      ++j;
    if (j >= tokens.size() || tokens[j].text == ";") continue;
    int inner = 0;
    size_t end = j;
    for (; end < tokens.size(); ++end) {
      if (tokens[end].kind != translate::Token::punct) continue;
      if (tokens[end].text == "{") ++inner;
      if (tokens[end].text == "}" && --inner == 0) break;
    }
    const std::optional<size_t> close = end < tokens.size() ? offset(tokens[end]) : std::nullopt;
    if (!close) break;
    const std::string name(tokens[k + 1].text);
    if (!items.contains(name))
      items[name] = std::string(trim(rust.substr(item_start, *close + 1 - item_start)));
    item_start = *close + 1;
    k = end;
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
