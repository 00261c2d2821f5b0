#include <cctype>
#include <functional>

#include "base/text.h"
#include "project/run.h"
#include "translate/rust_items.h"
#include "translate/rust_names.h"

namespace tarnwick::project {

namespace {

using Item = translate::RustItem;
using translate::RustItems;

// The tokens of `item`, one space between.
std::string item_tokens(const RustItems& read, const Item& item) {
  std::string out;
  for (size_t k = item.begin; k <= item.end && k < read.tokens().size(); ++k)
    out += (out.empty() ? "" : " ") + std::string(read.tokens()[k].text);
  return out;
}

// The names a `use` item brings in: each leaf of its tree (`a::b` gives b, `a::{self, c as d}`
// gives a and d); a glob or `as _` brings in none by name.
std::vector<std::string> use_names(const RustItems& read, const Item& item) {
  const auto& t = read.tokens();
  const auto is = [&](size_t k, std::string_view p) {
    return k < t.size() && t[k].kind == translate::Token::punct && t[k].text == p;
  };
  std::vector<std::string> names;
  std::vector<std::string_view> groups;  // the path segment before each `{` open
  std::string_view last;                 // the last path segment
  for (size_t k = item.visibility_end + 1; k < item.end; ++k) {
    if (is(k, "{")) groups.push_back(last);
    if (is(k, "}") && !groups.empty()) groups.pop_back();
    if (t[k].kind != translate::Token::word) continue;
    const bool leaf = is(k + 1, ",") || is(k + 1, "}") || k + 1 == item.end;
    if (leaf && t[k].text == "self" && !groups.empty())
      names.emplace_back(groups.back());
    else if (leaf && t[k].text != "self" && t[k].text != "_")
      names.emplace_back(t[k].text);
    last = t[k].text;
  }
  return names;
}

// Whether `item` is whole: it has a body that closes, or needs none.
bool whole(const RustItems& read, const Item& item) {
  if (item.kind == Item::Kind::other) return false;
  if (item.has_body()) return read.closes[item.signature_end] != read.tokens().size();
  return item.kind != Item::Kind::function && read.tokens()[item.end].text == ";";
}

// Every whole item of `read`, as `each(item, its text)`.
void for_each_item(const RustItems& read,
                   const std::function<void(const Item&, std::string_view)>& each) {
  size_t item_start = 0;  // just past the item before
  for (const Item& item : read.items) {
    const size_t from = item_start;
    item_start = read.offset_past(item.end);
    if (whole(read, item)) each(item, trim(read.text.substr(from, item_start - from)));
  }
}

AnswerItem answer_item(const RustItems& read, const Item& item, std::string_view text) {
  AnswerItem a{std::string(text), item_tokens(read, item), {}, item.kind == Item::Kind::use};
  if (a.is_use)
    a.names = use_names(read, item);
  else if (!item.name.empty() && item.kind != Item::Kind::macro_call)
    a.names = {std::string(item.name)};
  return a;
}

}  // namespace

Answer split_items(std::string_view rust, const std::set<std::string>& names) {
  const RustItems read = translate::rust_items(rust);
  // A wanted name finds its function however its raw prefix is written (`r#match`, `match`).
  std::map<std::string, std::string, std::less<>> wanted;  // bare name: the name as asked
  for (const std::string& name : names)
    wanted.emplace(translate::bare_name(name), name);
  Answer answer;
  for_each_item(read, [&](const Item& item, std::string_view text) {
    const auto it = item.kind == Item::Kind::function ? wanted.find(item.name) : wanted.end();
    if (it == wanted.end() || !answer.functions.emplace(it->second, text).second)
      answer.others.push_back(answer_item(read, item, text));
  });
  return answer;
}

std::map<std::string, std::string> defined_items(std::string_view rust) {
  const RustItems read = translate::rust_items(rust);
  std::map<std::string, std::string> defined;
  for_each_item(read, [&](const Item& item, std::string_view text) {
    const AnswerItem a = answer_item(read, item, text);
    for (const std::string& name : a.names) defined.emplace(name, a.tokens);
  });
  return defined;
}

std::string without_repeated_items(std::string_view text) {
  const RustItems read = translate::rust_items(text);
  std::set<std::string> seen;
  std::string out;
  size_t kept = 0;  // where the text not yet copied starts
  size_t item_start = 0;
  for (const Item& item : read.items) {
    const size_t from = item_start;
    item_start = read.offset_past(item.end);
    if (!whole(read, item) || seen.insert(item_tokens(read, item)).second) continue;
    out += text.substr(kept, from - kept);
    kept = item_start;
  }
  return out + std::string(text.substr(kept));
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
