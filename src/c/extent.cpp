#include "c/extent.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "c/clang_types.h"

namespace tarnwick::c {
namespace {

// The values an integer expression can take: lo..hi, both included.
struct Range {
  long long lo = 0, hi = 0;
};

// Variables by their declaration, with the values they take where the walk is.
using Ranges = std::map<unsigned, Range>;

unsigned key(CXCursor declaration) {
  return clang_hashCursor(clang_getCanonicalCursor(declaration));
}

// The declaration a plain use of a variable refers to; a null cursor for any other expression.
CXCursor referenced(CXCursor e) {
  e = bare(e);
  return clang_getCursorKind(e) == CXCursor_DeclRefExpr ? clang_getCursorReferenced(e)
                                                        : clang_getNullCursor();
}

std::optional<long long> constant(CXCursor e) {
  const CXEvalResult r = clang_Cursor_Evaluate(e);
  if (!r) return std::nullopt;
  std::optional<long long> v;
  if (clang_EvalResult_getKind(r) == CXEval_Int) v = clang_EvalResult_getAsLongLong(r);
  clang_EvalResult_dispose(r);
  return v;
}

// The operator of a binary expression: the token after its left operand.
std::string binary_operator(CXTranslationUnit tu, CXCursor e, CXCursor left) {
  const std::vector<std::string> words = tokens_of(tu, e);
  const size_t at = tokens_of(tu, left).size();
  return at < words.size() ? words[at] : std::string();
}

// Far enough from overflow that sums and products of two stay exact.
bool tame(const Range& r) {
  constexpr long long LIMIT = 1LL << 30;
  return r.lo > -LIMIT && r.hi < LIMIT;
}

std::optional<Range> range_of(CXTranslationUnit tu, CXCursor e, const Ranges& ranges) {
  e = bare(e);
  if (const std::optional<long long> v = constant(e)) return Range{*v, *v};
  if (const CXCursor d = referenced(e); !clang_Cursor_isNull(d)) {
    const auto found = ranges.find(key(d));
    if (found == ranges.end()) return std::nullopt;
    return found->second;
  }
  if (clang_getCursorKind(e) != CXCursor_BinaryOperator) return std::nullopt;
  const std::vector<CXCursor> operands = children(e);
  if (operands.size() != 2) return std::nullopt;
  const std::optional<Range> a = range_of(tu, operands[0], ranges);
  const std::optional<Range> b = range_of(tu, operands[1], ranges);
  if (!a || !b || !tame(*a) || !tame(*b)) return std::nullopt;
  const std::string op = binary_operator(tu, e, operands[0]);
  if (op == "+") return Range{a->lo + b->lo, a->hi + b->hi};
  if (op == "-") return Range{a->lo - b->hi, a->hi - b->lo};
  if (op == "*") {
    const long long p[] = {a->lo * b->lo, a->lo * b->hi, a->hi * b->lo, a->hi * b->hi};
    return Range{*std::min_element(p, p + 4), *std::max_element(p, p + 4)};
  }
  if (op == "/" && b->lo == b->hi && b->lo > 0 && a->lo >= 0)
    return Range{a->lo / b->lo, a->hi / b->lo};
  if (op == "%" && b->lo == b->hi && b->lo > 0 && a->lo >= 0)
    return Range{0, std::min(a->hi, b->lo - 1)};
  return std::nullopt;
}

// What a `for` header says of one variable: where it starts and by how much each turn moves it.
struct Counter {
  std::optional<Range> start;
  long long step = 0;
};

// The variables `init` sets (`i = 0, j = 0`, `int i = 0`) and `inc` steps (`++i`, `j += 4`,
// `i--`), by their declarations.
void read_header(CXTranslationUnit tu, CXCursor init, CXCursor inc, const Ranges& ranges,
                 std::map<unsigned, Counter>& counters) {
  const std::function<void(CXCursor)> set = [&](CXCursor e) {
    e = bare(e);
    const CXCursorKind kind = clang_getCursorKind(e);
    if (kind == CXCursor_DeclStmt) {
      for (CXCursor v : children(e)) {
        const std::vector<CXCursor> value = children(v);
        if (clang_getCursorKind(v) == CXCursor_VarDecl && !value.empty())
          counters[key(v)].start = range_of(tu, value.back(), ranges);
      }
      return;
    }
    if (kind != CXCursor_BinaryOperator) return;
    const std::vector<CXCursor> operands = children(e);
    if (operands.size() != 2) return;
    const std::string op = binary_operator(tu, e, operands[0]);
    if (op == ",") {
      set(operands[0]);
      set(operands[1]);
    } else if (const CXCursor d = referenced(operands[0]); op == "=" && !clang_Cursor_isNull(d)) {
      counters[key(d)].start = range_of(tu, operands[1], ranges);
    }
  };
  const std::function<void(CXCursor)> step = [&](CXCursor e) {
    e = bare(e);
    const CXCursorKind kind = clang_getCursorKind(e);
    const std::vector<CXCursor> operands = children(e);
    if (kind == CXCursor_UnaryOperator && operands.size() == 1) {
      const CXCursor d = referenced(operands[0]);
      const std::vector<std::string> words = tokens_of(tu, e);
      if (clang_Cursor_isNull(d) || words.empty()) return;
      const bool up = words.front() == "++" || words.back() == "++";
      const bool down = words.front() == "--" || words.back() == "--";
      if (up || down) counters[key(d)].step = up ? 1 : -1;
    } else if (operands.size() == 2 &&
               (kind == CXCursor_BinaryOperator || kind == CXCursor_CompoundAssignOperator)) {
      const std::string op = binary_operator(tu, e, operands[0]);
      const CXCursor d = referenced(operands[0]);
      const std::optional<long long> by = constant(operands[1]);
      if (op == ",") {
        step(operands[0]);
        step(operands[1]);
      } else if (!clang_Cursor_isNull(d) && by && (op == "+=" || op == "-=")) {
        counters[key(d)].step = op == "+=" ? *by : -*by;
      }
    }
  };
  set(init);
  step(inc);
}

// The variables `body` assigns, increments or decrements, by their declarations.
void assigned_in(CXTranslationUnit tu, CXCursor body, std::vector<unsigned>& out) {
  const CXCursorKind kind = clang_getCursorKind(body);
  const std::vector<CXCursor> parts = children(body);
  if (!parts.empty() && (kind == CXCursor_UnaryOperator || kind == CXCursor_BinaryOperator ||
                         kind == CXCursor_CompoundAssignOperator)) {
    const CXCursor d = referenced(parts[0]);
    if (!clang_Cursor_isNull(d)) {
      std::string op;
      if (kind == CXCursor_CompoundAssignOperator)
        op = "=";
      else if (kind == CXCursor_BinaryOperator)
        op = binary_operator(tu, body, parts[0]);
      else if (const std::vector<std::string> w = tokens_of(tu, body); !w.empty())
        op = w.front() == "++" || w.front() == "--" ? w.front() : w.back();
      if (op == "=" || op == "++" || op == "--") out.push_back(key(d));
    }
  }
  for (CXCursor k : parts) assigned_in(tu, k, out);
}

// The values each counter of a `for (init; cond; inc) body` takes in its body: the condition
// bounds one counter (`i < 16`, `i <= n - 1`, `i >= 0`), which fixes the number of turns; every
// counter that starts at a constant and moves by one then has its range, unless the body
// changes it too.
void loop_ranges(CXTranslationUnit tu, CXCursor init, CXCursor cond, CXCursor inc, CXCursor body,
                 Ranges& ranges) {
  std::map<unsigned, Counter> counters;
  read_header(tu, init, inc, ranges, counters);
  cond = bare(cond);
  const std::vector<CXCursor> sides = children(cond);
  if (clang_getCursorKind(cond) != CXCursor_BinaryOperator || sides.size() != 2) return;
  const std::string op = binary_operator(tu, cond, sides[0]);
  const CXCursor d = referenced(sides[0]);
  const std::optional<Range> bound = range_of(tu, sides[1], ranges);
  if (clang_Cursor_isNull(d) || !bound) return;
  const auto bounded = counters.find(key(d));
  if (bounded == counters.end() || !bounded->second.start || !tame(*bounded->second.start)) return;
  const Counter& c = bounded->second;
  // The last value the counter takes: the bound, reached by its steps from the start.
  long long turns = 0;
  if (c.step > 0 && (op == "<" || op == "<=" || op == "!=")) {
    const long long last = op == "<=" ? bound->hi : bound->hi - 1;
    if (last < c.start->lo) return;
    turns = (last - c.start->lo) / c.step + 1;
  } else if (c.step < 0 && (op == ">" || op == ">=")) {
    const long long last = op == ">=" ? bound->lo : bound->lo + 1;
    if (last > c.start->hi) return;
    turns = (c.start->hi - last) / -c.step + 1;
  } else {
    return;
  }
  if (turns > (1 << 20)) return;
  std::vector<unsigned> changed;
  assigned_in(tu, body, changed);
  if (std::find(changed.begin(), changed.end(), bounded->first) != changed.end()) return;
  for (const auto& [variable, counter] : counters) {
    if (!counter.start || counter.step == 0 || !tame(*counter.start) ||
        std::find(changed.begin(), changed.end(), variable) != changed.end())
      continue;
    const long long moved = counter.step * (turns - 1);
    ranges[variable] =
        Range{counter.start->lo + std::min(0LL, moved), counter.start->hi + std::max(0LL, moved)};
  }
}

// The walk of one body: each parameter's highest index, or that it is used otherwise.
class Extents {
 public:
  Extents(CXTranslationUnit tu, CXCursor function, const Reached& reached)
      : tu_(tu), reached_(reached) {
    const int n = clang_Cursor_getNumArguments(function);
    for (int i = 0; i < n; ++i) {
      const CXCursor p = clang_Cursor_getArgument(function, static_cast<unsigned>(i));
      params_.push_back(key(p));
      types_.push_back(clang_getCursorType(p));
    }
    extents_.assign(params_.size(), 0);
    Ranges ranges;
    for (CXCursor c : children(function))
      if (clang_getCursorKind(c) == CXCursor_CompoundStmt) walk(c, ranges);
  }

  // The extents in elements; `bytes` gets them in bytes.
  std::vector<long long> take(std::vector<long long>& bytes) {
    for (size_t p = 0; p < extents_.size(); ++p) {
      extents_[p] = std::max(extents_[p], 0LL);
      bytes.push_back(extents_[p] * element_size(static_cast<int>(p)));
    }
    return std::move(extents_);
  }

 private:
  // The parameter `e` names, as its place; -1 when it names none.
  int param(CXCursor e) const {
    const CXCursor d = referenced(e);
    if (clang_Cursor_isNull(d) || clang_getCursorKind(d) != CXCursor_ParmDecl) return -1;
    const auto at = std::find(params_.begin(), params_.end(), key(d));
    return at == params_.end() ? -1 : static_cast<int>(at - params_.begin());
  }

  // A use that reads no extent: the parameter has none (-1 stays below any index).
  void used_otherwise(int p) { extents_[p] = -1 - (1LL << 40); }

  void walk(CXCursor c, const Ranges& ranges) {
    const CXCursorKind kind = clang_getCursorKind(c);
    const std::vector<CXCursor> parts = children(c);
    if (kind == CXCursor_ForStmt && parts.size() == 4) {
      Ranges inside = ranges;
      loop_ranges(tu_, parts[0], parts[1], parts[2], parts[3], inside);
      for (size_t k = 0; k < 3; ++k) walk(parts[k], ranges);
      walk(parts[3], inside);
      return;
    }
    if (kind == CXCursor_VarDecl && alias_of(c, parts)) return;
    if (kind == CXCursor_ArraySubscriptExpr && parts.size() == 2) {
      if (const auto a = aliases_.find(key(referenced(parts[0]))); a != aliases_.end()) {
        const std::optional<Range> r = range_of(tu_, parts[1], ranges);
        if (r && r->lo >= 0 && r->hi < (1LL << 20))
          reach(a->second.first, (r->hi + 1) * a->second.second);
        else
          used_otherwise(a->second.first);
        walk(parts[1], ranges);
        return;
      }
      if (const int p = param(parts[0]); p >= 0) {
        const std::optional<Range> r = range_of(tu_, parts[1], ranges);
        if (r && r->lo >= 0 && r->hi < (1LL << 20))
          extents_[p] = std::max(extents_[p], extents_[p] < 0 ? extents_[p] : r->hi + 1);
        else
          used_otherwise(p);
        walk(parts[1], ranges);
        return;
      }
    }
    if (kind == CXCursor_CallExpr && sized_call(c, parts, ranges)) return;
    if ((kind == CXCursor_UnaryOperator || kind == CXCursor_MemberRefExpr) && parts.size() == 1 &&
        cast_read(c, parts[0]))
      return;
    if (kind == CXCursor_DeclRefExpr) {
      if (const int p = param(c); p >= 0) used_otherwise(p);
      const auto a = aliases_.find(key(clang_getCursorReferenced(c)));
      if (a != aliases_.end()) used_otherwise(a->second.first);
      return;
    }
    for (CXCursor k : parts) walk(k, ranges);
  }

  // A call that is handed a parameter with the number of bytes it may reach: `memcpy(&v, p,
  // sizeof v)`, `memset(p, 0, 64)`, a pointer followed by a `sizeof` (`init(state,
  // sizeof(stream_t))`), or a function read before that reaches a fixed number of its bytes. The
  // parameter reaches that many bytes, in elements; the other arguments are walked as usual. False
  // when the call hands no parameter over that way.
  bool sized_call(CXCursor call, const std::vector<CXCursor>& parts, const Ranges& ranges) {
    const std::string callee = c::take(clang_getCursorSpelling(call));
    const bool memory = callee == "memcpy" || callee == "memmove" || callee == "memcmp" ||
                        callee == "memset" || callee == "__builtin_memcpy" ||
                        callee == "__builtin_memmove" || callee == "__builtin_memset";
    const auto known = reached_.find(callee);
    std::vector<std::pair<size_t, long long>> sized;  // the argument's place, its bytes
    for (size_t k = 1; k < parts.size(); ++k) {
      if (param(parts[k]) < 0) continue;
      std::optional<long long> bytes;
      if (memory && parts.size() == 4 && k <= (callee.ends_with("memset") ? 1u : 2u))
        bytes = constant(parts[3]);
      else if (k + 1 < parts.size() && is_sizeof(parts[k + 1]))
        bytes = constant(parts[k + 1]);
      else if (known != reached_.end() && k - 1 < known->second.size())
        bytes = known->second[k - 1];
      if (bytes && *bytes > 0 && *bytes <= (1LL << 20)) sized.emplace_back(k, *bytes);
    }
    if (sized.empty()) return false;
    for (size_t k = 0; k < parts.size(); ++k) {
      const auto at =
          std::find_if(sized.begin(), sized.end(), [&](const auto& s) { return s.first == k; });
      if (at == sized.end()) {
        walk(parts[k], ranges);
        continue;
      }
      reach(param(parts[k]), at->second);
    }
    return true;
  }

  // `const uint8_t *b = (const uint8_t *)p;`: a local pointer that is the parameter seen as
  // another type; indexing it reaches the parameter's bytes (any other use of it: no extent).
  // False when `v` is no such declaration.
  bool alias_of(CXCursor v, const std::vector<CXCursor>& parts) {
    if (parts.empty() || clang_getCursorType(v).kind != CXType_Pointer) return false;
    CXCursor init = bare(parts.back());
    if (clang_getCursorKind(init) == CXCursor_CStyleCastExpr) {
      const std::vector<CXCursor> inner = children(init);
      if (inner.empty()) return false;
      init = inner.back();
    }
    const int p = param(init);
    if (p < 0) return false;
    const long long size = clang_Type_getSizeOf(clang_getPointeeType(clang_getCursorType(v)));
    if (size <= 0) return false;
    aliases_[key(v)] = {p, size};
    return true;
  }

  // `*(const uint16_t *)p` or `((const unaligned *)p)->u16`: the parameter reaches the bytes of
  // the type it is converted to. False when `operand` is no such conversion of a parameter.
  bool cast_read(CXCursor e, CXCursor operand) {
    operand = bare(operand);
    if (clang_getCursorKind(operand) != CXCursor_CStyleCastExpr) return false;
    const std::vector<CXCursor> inner = children(operand);
    const int p = inner.empty() ? -1 : param(inner.back());
    if (p < 0) return false;
    // A member of a converted pointer is reached with `->`; an operator must be `*`.
    if (clang_getCursorKind(e) == CXCursor_UnaryOperator) {
      const std::vector<std::string> words = tokens_of(tu_, e);
      if (words.empty() || words.front() != "*") return false;
    }
    reach(p, clang_Type_getSizeOf(clang_getPointeeType(clang_getCursorType(operand))));
    return true;
  }

  // Parameter `p` reaches `bytes` bytes, unless it is used in a way that reads no extent.
  void reach(int p, long long bytes) {
    if (bytes <= 0 || bytes > (1LL << 20)) return used_otherwise(p);
    const long long size = element_size(p);
    if (extents_[p] >= 0) extents_[p] = std::max(extents_[p], (bytes + size - 1) / size);
  }

  bool is_sizeof(CXCursor e) const {
    const std::vector<std::string> words = tokens_of(tu_, bare(e));
    return !words.empty() && words.front() == "sizeof";
  }

  // The size of what parameter `p` points to: 1 for untyped memory.
  long long element_size(int p) const {
    const long long size = clang_Type_getSizeOf(clang_getPointeeType(types_[p]));
    return size > 0 ? size : 1;
  }

  CXTranslationUnit tu_;
  const Reached& reached_;
  std::vector<unsigned> params_;
  std::vector<CXType> types_;
  std::map<unsigned, std::pair<int, long long>> aliases_;  // a local: its parameter, its size
  std::vector<long long> extents_;
};

}  // namespace

std::vector<long long> fixed_extents(CXTranslationUnit tu, CXCursor function, Reached& reached) {
  Extents extents(tu, function, reached);
  std::vector<long long> bytes;
  std::vector<long long> out = extents.take(bytes);
  reached[take(clang_getCursorSpelling(function))] = std::move(bytes);
  return out;
}

}  // namespace tarnwick::c
