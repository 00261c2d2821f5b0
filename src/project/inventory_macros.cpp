/*
 * Reads macros into the inventory: function-like ones as source text, object-like ones as
 * constants when their tokens evaluate. Evaluation recurses through the macros and enumerators a
 * body names, and evaluated_ keeps each finished result, including the lack of one.
 */
#include "base/text.h"
#include "project/unit_reader.h"

namespace tarnwick::project {

void UnitReader::function_like_macro(CXCursor c) {
  unsigned offset = 0;
  const fs::path file = file_of(c, nullptr, &offset);
  if (file.empty()) return;
  const std::string& all = text_of(file);
  const unsigned end = extent(c).second;
  if (end > all.size() || offset > end) return;
  const size_t hash = all.rfind('#', offset);
  const size_t line = offset == 0 ? 0 : all.rfind('\n', offset - 1);
  // Takes the `#` only if it is on the name's line: with a newline at 9, `#` at 10 and the name at
  // 18, the text begins at 10. Otherwise it begins at the name.
  const size_t begin =
      hash != std::string::npos && (line == std::string::npos || hash > line) ? hash : offset;
  out_.macros.push_back(
      {spelling(c), origin(c), to_utf8_lossy(std::string_view(all).substr(begin, end - begin))});
}

void UnitReader::macro(CXCursor c, const std::string& name) {
  std::optional<Value> v = macro_value(name, 0);
  if (!v) return;
  Constant k;
  k.name = name;
  k.origin = origin(c);
  k.type =
      v->kind == Value::Kind::string ? c::pointer_to(c::named("char", true)) : c::named(v->type);
  k.value = value_text(*v);
  out_.constants.push_back(std::move(k));
}

std::optional<Value> UnitReader::macro_value(const std::string& name, int depth) {
  if (const auto known = evaluated_.find(name); known != evaluated_.end()) return known->second;
  const auto it = macros_.find(name);
  if (it == macros_.end()) {
    const auto e = enum_values_.find(name);
    if (e == enum_values_.end()) return std::nullopt;
    return e->second;
  }
  if (depth > 32) return std::nullopt;
  CXToken* tokens = nullptr;
  unsigned count = 0;
  clang_tokenize(tu_, clang_getCursorExtent(it->second), &tokens, &count);
  // The spellings are copied out so that the tokens can be disposed of before evaluation recurses.
  std::vector<std::pair<CXTokenKind, std::string>> body;
  for (unsigned i = 1; i < count; ++i)  // the first is the macro's name
    body.emplace_back(clang_getTokenKind(tokens[i]), take(clang_getTokenSpelling(tu_, tokens[i])));
  clang_disposeTokens(tu_, tokens, count);
  // Stored before evaluating, so a cycle ends: with A defined as B and B as A, the inner lookup of
  // A finds this entry instead of recursing again.
  evaluated_[name] = std::nullopt;  // a macro naming itself has no value
  std::optional<Value> v = evaluate_tokens(
      std::move(body), [&](const std::string& other) { return macro_value(other, depth + 1); });
  evaluated_[name] = v;
  return v;
}

}  // namespace tarnwick::project
