#include "c/param_use.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "c/clang_types.h"

namespace tarnwick::c {

namespace {

// A builtin stands for the library function of its name; a fortified one
// (`__builtin___strcpy_chk`, what strcpy becomes under _FORTIFY_SOURCE) likewise.
std::string library_name(const std::string& name) {
  std::string plain = name;
  if (plain.starts_with("__builtin_")) plain.erase(0, plain.starts_with("__builtin___") ? 12 : 10);
  if (plain.ends_with("_chk") && name.starts_with("__builtin___")) plain.resize(plain.size() - 4);
  return plain;
}

}  // namespace

int library_length(const std::string& name, int arg) {
  static const std::map<std::pair<std::string, int>, int> LENGTHS = {
      {{"memcpy", 0}, 2},  {{"memcpy", 1}, 2}, {{"memmove", 0}, 2},
      {{"memmove", 1}, 2}, {{"memcmp", 0}, 2}, {{"memcmp", 1}, 2},
      {{"memset", 0}, 2},  {{"memchr", 0}, 2}, {{"bzero", 0}, 1}};
  const auto it = LENGTHS.find({library_name(name), arg});
  return it == LENGTHS.end() ? -1 : it->second;
}

const LibraryUse* library_use(const std::string& name, int arg) {
  // (name, argument) -> use; an argument not listed is only read, one or more elements.
  static const std::map<std::pair<std::string, int>, LibraryUse> USES = {
      {{"free", 0}, {true, false, true}},     {{"realloc", 0}, {true, true, true}},
      {{"memcpy", 0}, {true, true, false}},   {{"memmove", 0}, {true, true, false}},
      {{"memset", 0}, {true, true, false}},   {{"strcpy", 0}, {true, true, false}},
      {{"strncpy", 0}, {true, true, false}},  {{"strcat", 0}, {true, true, false}},
      {{"strncat", 0}, {true, true, false}},  {{"sprintf", 0}, {true, true, false}},
      {{"snprintf", 0}, {true, true, false}}, {{"vsnprintf", 0}, {true, true, false}},
      {{"fread", 0}, {true, true, false}},    {{"fgets", 0}, {true, true, false}},
      {{"bzero", 0}, {true, true, false}},    {{"qsort", 0}, {true, true, false}},
  };
  static const std::set<std::string> READERS = {
      "memcpy",     "memmove",     "memcmp",   "memchr", "strlen",  "strnlen", "strcmp",
      "strncmp",    "strchr",      "strrchr",  "strstr", "strcpy",  "strncpy", "strcat",
      "strncat",    "strdup",      "strndup",  "strspn", "strcspn", "strtol",  "strtoul",
      "strtod",     "strtoll",     "strtoull", "atoi",   "atol",    "atof",    "printf",
      "fprintf",    "sprintf",     "snprintf", "puts",   "fputs",   "fwrite",  "write",
      "strcasecmp", "strncasecmp", "assert",   "perror", "fopen",   "bsearch"};
  // The stream a call writes to or reads from: one element, changed.
  static const std::set<std::pair<std::string, int>> STREAMS = {
      {"fprintf", 0}, {"vfprintf", 0}, {"fputs", 1}, {"fputc", 1}, {"putc", 1},
      {"fwrite", 3},  {"fread", 3},    {"fgets", 2}, {"fgetc", 0}, {"getc", 0}};
  static const LibraryUse READ{false, true, false}, NONE{}, STREAM{true, false, false};
  const std::string plain = library_name(name);
  // va_start only notes where the fixed arguments end; object_size reads no memory.
  if (plain == "va_start" || plain == "object_size") return &NONE;
  if (STREAMS.count({plain, arg})) return &STREAM;
  if (const auto it = USES.find({plain, arg}); it != USES.end()) return &it->second;
  return READERS.count(plain) ? &READ : nullptr;
}

void give_back(PointerUse& use, int out) {
  use.returned = true;
  const auto at = std::lower_bound(use.given_back.begin(), use.given_back.end(), out);
  if (at == use.given_back.end() || *at != out) use.given_back.insert(at, out);
}

namespace {

bool is_integer(CXType t) {
  const CXTypeKind k = clang_getCanonicalType(t).kind;
  return k >= CXType_Bool && k <= CXType_Int128;
}

bool is_data_pointer(CXType t) {
  t = clang_getCanonicalType(t);
  if (t.kind == CXType_ConstantArray || t.kind == CXType_IncompleteArray ||
      t.kind == CXType_VariableArray)
    return true;
  if (t.kind != CXType_Pointer) return false;
  const CXTypeKind p = clang_getCanonicalType(clang_getPointeeType(t)).kind;
  return p != CXType_FunctionProto && p != CXType_FunctionNoProto;
}

bool is_char_kind(CXType t) {
  const CXTypeKind k = clang_getCanonicalType(t).kind;
  return k == CXType_Char_S || k == CXType_Char_U || k == CXType_SChar || k == CXType_UChar;
}

// A type's canonical spelling without its qualifiers.
std::string unqualified(CXType t) {
  std::string s = take(clang_getTypeSpelling(clang_getCanonicalType(t)));
  for (const char* q : {"const ", "volatile ", "restrict "})
    for (size_t at; (at = s.find(q)) != std::string::npos;) s.erase(at, std::string(q).size());
  return s;
}

// One function's AST as a tree of nodes, with the words of its source.
class BodyReader {
 public:
  BodyReader(CXTranslationUnit tu, CXCursor function,
             const std::function<std::string(CXCursor)>& id_of,
             const std::function<Type(CXType)>& model)
      : tu_(tu), id_of_(id_of), model_(model) {
    add(function, -1);
    CXToken* tokens = nullptr;
    unsigned count = 0;
    clang_tokenize(tu_, clang_getCursorExtent(function), &tokens, &count);
    for (unsigned i = 0; i < count; ++i)
      words_.push_back({offset(clang_getTokenLocation(tu_, tokens[i])),
                        take(clang_getTokenSpelling(tu_, tokens[i]))});
    clang_disposeTokens(tu_, tokens, count);
  }

  BodyUses read() {
    BodyUses out;
    for (int child : nodes_[0].children)
      if (kind(child) == CXCursor_ParmDecl) {
        const CXType t = clang_getCursorType(nodes_[child].cursor);
        params_.push_back(nodes_[child].cursor);
        integer_.push_back(is_integer(t));
        const CXType canon = clang_getCanonicalType(t);
        const CXType pointee = canon.kind == CXType_Pointer ? clang_getPointeeType(canon)
                                                            : clang_getArrayElementType(canon);
        pointee_.push_back(pointee);
        pointee_const_.push_back(clang_isConstQualifiedType(pointee));
        PointerUse use;
        use.pointer = is_data_pointer(t);
        out.params.push_back(use);
      }
    uses_ = &out.params;
    // Who starts from which parameter, then what bounds each index variable.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t n = 0; n < nodes_.size(); ++n) alias(static_cast<int>(n));
    for (size_t n = 0; n < nodes_.size(); ++n) bounds_of_variables(static_cast<int>(n));
    owned_heap();
    std::set<std::string> callbacks;
    for (size_t n = 0; n < nodes_.size(); ++n) {
      const int node = static_cast<int>(n);
      if (kind(node) == CXCursor_CallExpr) same_arguments(node, out.same_arguments);
      if (kind(node) != CXCursor_DeclRefExpr) continue;
      const CXCursor r = clang_getCursorReferenced(nodes_[node].cursor);
      if (clang_getCursorKind(r) == CXCursor_FunctionDecl) {
        if (!is_callee(node) && callbacks.insert(id_of_(r)).second)
          out.callback_types.push_back({id_of_(r), model_(clang_getCursorType(r))});
        continue;
      }
      if (const int p = root_of_decl(r); p >= 0) use(node, p, clang_equalCursors(r, params_[p]));
    }
    for (size_t i = 0; i < out.params.size(); ++i) finish(i);
    out.callbacks.assign(callbacks.begin(), callbacks.end());
    return out;
  }

 private:
  struct Node {
    CXCursor cursor;
    CXCursorKind kind;
    int parent;
    int slot;  // its place among its parent's children
    std::vector<int> children;
  };

  int add(CXCursor c, int parent) {
    const int at = static_cast<int>(nodes_.size());
    nodes_.push_back({c,
                      clang_getCursorKind(c),
                      parent,
                      parent < 0 ? 0 : static_cast<int>(nodes_[parent].children.size()),
                      {}});
    if (parent >= 0) nodes_[parent].children.push_back(at);
    // What sizeof and _Alignof name is never evaluated.
    if (nodes_[at].kind == CXCursor_UnaryExpr) return at;
    std::vector<CXCursor> kids;
    clang_visitChildren(
        c,
        [](CXCursor k, CXCursor, CXClientData d) {
          static_cast<std::vector<CXCursor>*>(d)->push_back(k);
          return CXChildVisit_Continue;
        },
        &kids);
    for (CXCursor k : kids) add(k, at);
    return at;
  }

  CXCursorKind kind(int n) const { return n < 0 ? CXCursor_InvalidCode : nodes_[n].kind; }
  CXType type(int n) const { return clang_getCursorType(nodes_[n].cursor); }
  int parent(int n) const { return nodes_[n].parent; }
  int child(int n, size_t i) const {
    return i < nodes_[n].children.size() ? nodes_[n].children[i] : -1;
  }

  static unsigned offset(CXSourceLocation l) {
    unsigned off = 0;
    clang_getFileLocation(l, nullptr, nullptr, nullptr, &off);
    return off;
  }
  unsigned start(int n) const {
    return offset(clang_getRangeStart(clang_getCursorExtent(nodes_[n].cursor)));
  }
  unsigned end(int n) const {
    return offset(clang_getRangeEnd(clang_getCursorExtent(nodes_[n].cursor)));
  }
  const std::string& word_at(unsigned off) const {
    static const std::string none;
    const auto it =
        std::lower_bound(words_.begin(), words_.end(), std::make_pair(off, std::string()));
    return it == words_.end() ? none : it->second;
  }
  // An operator's spelling: a binary one's follows its left operand; a unary one comes first
  // or, for p++ and p--, after its operand.
  std::string op(int n) const {
    const int first = child(n, 0);
    if (first < 0) return {};
    if (kind(n) == CXCursor_UnaryOperator && start(n) < start(first)) return word_at(start(n));
    return word_at(end(first));
  }
  std::string text(int n) const {
    std::string s;
    const unsigned from = start(n), to = end(n);
    for (auto it =
             std::lower_bound(words_.begin(), words_.end(), std::make_pair(from, std::string()));
         it != words_.end() && it->first < to; ++it)
      s += it->second;
    return s;
  }

  // Through parentheses, implicit conversions and casts.
  int strip(int n) const {
    while (n >= 0 &&
           (kind(n) == CXCursor_ParenExpr || kind(n) == CXCursor_UnexposedExpr ||
            kind(n) == CXCursor_CStyleCastExpr) &&
           !nodes_[n].children.empty())
      n = nodes_[n].children.back();
    return n;
  }
  bool is_null(int n) const {
    n = strip(n);
    if (kind(n) == CXCursor_GNUNullExpr) return true;
    if (kind(n) != CXCursor_IntegerLiteral) return false;
    CXEvalResult e = clang_Cursor_Evaluate(nodes_[n].cursor);
    const bool zero =
        e && clang_EvalResult_getKind(e) == CXEval_Int && clang_EvalResult_getAsLongLong(e) == 0;
    if (e) clang_EvalResult_dispose(e);
    return zero;
  }
  std::optional<long long> constant(int n) const {
    n = strip(n);
    if (kind(n) != CXCursor_IntegerLiteral && kind(n) != CXCursor_BinaryOperator &&
        kind(n) != CXCursor_DeclRefExpr && kind(n) != CXCursor_UnaryExpr)  // sizeof
      return std::nullopt;
    CXEvalResult e = clang_Cursor_Evaluate(nodes_[n].cursor);
    std::optional<long long> v;
    if (e && clang_EvalResult_getKind(e) == CXEval_Int) v = clang_EvalResult_getAsLongLong(e);
    if (e) clang_EvalResult_dispose(e);
    return v;
  }

  // The parameter a declaration (the parameter itself or a local pointer that starts from it)
  // stands for; -1 when none.
  int root_of_decl(CXCursor decl) const {
    for (size_t i = 0; i < params_.size(); ++i)
      if (clang_equalCursors(decl, params_[i]))
        return (*uses_)[i].pointer ? static_cast<int>(i) : -1;
    for (const auto& [local, p] : aliases_)
      if (clang_equalCursors(decl, local)) return p;
    return -1;
  }
  // The parameter a pointer expression starts from: `p`, `q + 1`, `(char *)p`, `p++`.
  int root_of(int n) const {
    n = strip(n);
    if (kind(n) == CXCursor_DeclRefExpr)
      return root_of_decl(clang_getCursorReferenced(nodes_[n].cursor));
    if (kind(n) == CXCursor_BinaryOperator && (op(n) == "+" || op(n) == "-"))
      for (int c : nodes_[n].children)
        if (clang_getCanonicalType(type(c)).kind == CXType_Pointer) return root_of(c);
    if (kind(n) == CXCursor_UnaryOperator && (op(n) == "++" || op(n) == "--"))
      return root_of(child(n, 0));
    return -1;
  }
  bool is_local_variable(CXCursor v) const {
    return clang_getCursorKind(v) == CXCursor_VarDecl &&
           clang_getCursorKind(clang_getCursorSemanticParent(v)) != CXCursor_TranslationUnit &&
           clang_Cursor_getStorageClass(v) != CX_SC_Static &&
           clang_Cursor_getStorageClass(v) != CX_SC_Extern;
  }
  void add_alias(CXCursor local, int p) {
    if (p < 0 || root_of_decl(local) >= 0) return;
    aliases_.push_back({local, p});
  }
  // `T *q = p + 1;` and `q = p;` make q stand for p.
  void alias(int n) {
    if (kind(n) == CXCursor_VarDecl && is_local_variable(nodes_[n].cursor) &&
        clang_getCanonicalType(type(n)).kind == CXType_Pointer && !nodes_[n].children.empty())
      add_alias(nodes_[n].cursor, root_of(nodes_[n].children.back()));
    if (kind(n) == CXCursor_BinaryOperator && op(n) == "=") {
      const int left = strip(child(n, 0));
      if (kind(left) != CXCursor_DeclRefExpr) return;
      const CXCursor v = clang_getCursorReferenced(nodes_[left].cursor);
      if (is_local_variable(v) &&
          clang_getCanonicalType(clang_getCursorType(v)).kind == CXType_Pointer)
        add_alias(v, root_of(child(n, 1)));
    }
  }

  int integer_param(int n) const {
    n = strip(n);
    if (kind(n) != CXCursor_DeclRefExpr) return -1;
    const CXCursor r = clang_getCursorReferenced(nodes_[n].cursor);
    for (size_t i = 0; i < params_.size(); ++i)
      if (integer_[i] && clang_equalCursors(r, params_[i])) return static_cast<int>(i);
    return -1;
  }
  // The parameter q of `q - c` or `q - c - x ...` with a constant c > 0, below which the
  // value stays (the other subtrahends are taken as counts, not below zero); -1: none.
  int below_parameter(int n) const {
    bool less = false;
    for (n = strip(n); kind(n) == CXCursor_BinaryOperator && op(n) == "-"; n = strip(child(n, 0)))
      less |= constant(child(n, 1)).value_or(0) > 0;
    return less ? integer_param(n) : -1;
  }
  // The parameter q whose test guards the constant index `k` at `n` (`q ? p[0] : 0`,
  // `if (q > 2) p[2]`); -1: none.
  int guarded_above(int n, long long k) const {
    for (int e = n, up = parent(n); up >= 0; e = up, up = parent(e)) {
      const CXCursorKind uk = kind(up);
      if ((uk != CXCursor_ConditionalOperator && uk != CXCursor_IfStmt) || nodes_[e].slot != 1)
        continue;
      const int test = strip(child(up, 0));
      if (const int q = integer_param(test); q >= 0 && k == 0) return q;
      if (kind(test) != CXCursor_BinaryOperator) continue;
      const std::string o = op(test);
      const int q = integer_param(child(test, 0));
      const auto c = constant(child(test, 1));
      if (q >= 0 && c &&
          ((o == ">" && k <= *c) || (o == ">=" && k < *c) || (o == "!=" && *c == 0 && k == 0)))
        return q;
    }
    return -1;
  }

  // A bound: a parameter (>= 0) or, as -2 - K, the constant K.
  void bounds_of_variables(int n) {
    if (kind(n) != CXCursor_BinaryOperator) return;
    const std::string o = op(n);
    int var = strip(child(n, 0)), limit = child(n, 1);
    bool below = o == "<" || o == "!=", at_most = o == "<=";
    if (o == ">" || o == ">=") {
      std::swap(var, limit);
      var = strip(var);
      below = o == ">";
      at_most = o == ">=";
    }
    if ((!below && !at_most) || kind(var) != CXCursor_DeclRefExpr) return;
    const CXCursor v = clang_getCursorReferenced(nodes_[var].cursor);
    if (!is_local_variable(v)) return;
    // `i < n / 2` and `i < n >> 1` stay below n as well.
    int whole = strip(limit);
    while (kind(whole) == CXCursor_BinaryOperator && (op(whole) == "/" || op(whole) == ">>") &&
           constant(child(whole, 1)).value_or(-1) >= (op(whole) == "/" ? 1 : 0))
      whole = strip(child(whole, 0));
    if (const int p = integer_param(whole); p >= 0 && below)
      variable_bounds_.push_back({v, p});
    else if (const auto k = constant(limit); k && *k >= 0)
      variable_bounds_.push_back({v, -2 - (*k + (at_most ? 1 : 0))});
  }

  void bound_by(size_t p, long long b) {
    if (b >= 0)
      bounds_[p].insert(static_cast<int>(b));
    else
      (*uses_)[p].extent = std::max((*uses_)[p].extent, -2 - b);
  }
  // What an index (or a distance added to the pointer) says of the elements used.
  void index(size_t p, int n, bool added) {
    n = strip(n);
    // `p[k++]` indexes at k.
    if (kind(n) == CXCursor_UnaryOperator && (op(n) == "++" || op(n) == "--") &&
        start(n) >= start(child(n, 0)))
      n = strip(child(n, 0));
    if (const int q = integer_param(n); q >= 0) {
      if (added)
        bounds_[p].insert(q);  // `p + n`: the end of n elements
      else
        unbounded_[p] = true;  // `p[n]`: one past n
      return;
    }
    if (kind(n) == CXCursor_DeclRefExpr) {
      const CXCursor v = clang_getCursorReferenced(nodes_[n].cursor);
      bool any = false;
      for (const auto& [var, b] : variable_bounds_)
        if (clang_equalCursors(var, v)) {
          bound_by(p, b);
          any = true;
        }
      if (!any) unbounded_[p] = true;
      return;
    }
    if (const int q = below_parameter(n); q >= 0) {
      bounds_[p].insert(q);  // `p[n - 1]`, `p[n - 1 - i]`
      return;
    }
    if (const auto k = constant(n); k && *k >= 0) {
      (*uses_)[p].extent = std::max((*uses_)[p].extent, *k + 1);
      // A length binds only an index it guards, but the first element may go unguarded.
      if (const int q = guarded_above(n, *k); q >= 0)
        bounds_[p].insert(q);
      else if (*k > 0)
        unbounded_[p] = true;
      return;
    }
    unbounded_[p] = true;
  }
  // A pointer moved by ++, -- or +=: bounded by the loop around it when that loop counts a
  // parameter down (`while (n--)`) or runs an index below one.
  void moved(size_t p, int n) {
    int loop = parent(n);
    while (loop >= 0 && kind(loop) != CXCursor_WhileStmt && kind(loop) != CXCursor_ForStmt &&
           kind(loop) != CXCursor_DoStmt)
      loop = parent(loop);
    if (loop < 0) {
      unbounded_[p] = true;
      return;
    }
    std::set<int> found;
    bool at_end = false;
    std::vector<int> todo = {loop};
    while (!todo.empty()) {
      const int k = todo.back();
      todo.pop_back();
      for (int c : nodes_[k].children) todo.push_back(c);
      const bool down = (kind(k) == CXCursor_UnaryOperator && op(k) == "--") ||
                        (kind(k) == CXCursor_CompoundAssignOperator && op(k) == "-=");
      if (down && integer_param(child(k, 0)) >= 0) found.insert(integer_param(child(k, 0)));
      if (k != loop && parent(k) == loop && kind(k) == CXCursor_BinaryOperator) {
        // `for (; p < end; p++)` with `end = p + n`: bounded as the end is.
        if (root_of(child(k, 0)) == static_cast<int>(p) &&
            root_of(child(k, 1)) == static_cast<int>(p))
          at_end = true;
        const int var = strip(child(k, 0));
        if (kind(var) != CXCursor_DeclRefExpr) continue;
        const CXCursor v = clang_getCursorReferenced(nodes_[var].cursor);
        for (const auto& [bv, b] : variable_bounds_)
          if (b >= 0 && clang_equalCursors(bv, v)) found.insert(static_cast<int>(b));
      }
    }
    if (found.empty() && !at_end) unbounded_[p] = true;
    bounds_[p].insert(found.begin(), found.end());
  }

  // An element reached through the pointer: written when the element, a member of it or an
  // element of an array in it is assigned, incremented or has its address taken.
  void element(size_t p, int e) {
    bool decayed = false;
    for (int up = parent(e); up >= 0; e = up, up = parent(e)) {
      const CXCursorKind k = kind(up);
      const CXTypeKind t = clang_getCanonicalType(type(e)).kind;
      if (k == CXCursor_ParenExpr) continue;
      if (k == CXCursor_MemberRefExpr && t == CXType_Record) continue;
      if (k == CXCursor_UnexposedExpr &&
          (t == CXType_ConstantArray || t == CXType_IncompleteArray)) {
        decayed = true;
        continue;
      }
      if (k == CXCursor_ArraySubscriptExpr && decayed && nodes_[e].slot == 0) {
        decayed = false;
        continue;
      }
      // An array in the element used as a pointer (`char *s = p->name; s[0] = 0;`,
      // `strcpy(p->name, src)`) may be written through wherever it goes.
      if (decayed) {
        (*uses_)[p].written |= !only_read(e);
        return;
      }
      const std::string o = k == CXCursor_BinaryOperator || k == CXCursor_CompoundAssignOperator ||
                                    k == CXCursor_UnaryOperator
                                ? op(up)
                                : "";
      if ((k == CXCursor_BinaryOperator && o == "=" && nodes_[e].slot == 0) ||
          (k == CXCursor_CompoundAssignOperator && nodes_[e].slot == 0) ||
          (k == CXCursor_UnaryOperator && (o == "++" || o == "--" || o == "&")))
        (*uses_)[p].written = true;
      return;
    }
  }

  // Whether the pointer that expression `n` gives is only read: it becomes a pointer to const
  // data or goes to a library function that only reads it.
  bool only_read(int n) const {
    CXType last = type(n);
    int up = parent(n);
    for (; up >= 0 && (kind(up) == CXCursor_ParenExpr || kind(up) == CXCursor_UnexposedExpr ||
                       kind(up) == CXCursor_CStyleCastExpr);
         n = up, up = parent(n)) {
      if (clang_getCanonicalType(type(up)).kind != CXType_Pointer) return false;
      last = type(up);
    }
    if (clang_isConstQualifiedType(clang_getPointeeType(clang_getCanonicalType(last)))) return true;
    if (kind(up) != CXCursor_CallExpr || nodes_[n].slot == 0) return false;
    const int callee = strip(child(up, 0));
    if (kind(callee) != CXCursor_DeclRefExpr) return false;
    const LibraryUse* use =
        library_use(take(clang_getCursorSpelling(clang_getCursorReferenced(nodes_[callee].cursor))),
                    nodes_[n].slot - 1);
    return use && !use->written;
  }

  // A conversion to another pointer type: the first one named, and whether others differ.
  void converted(size_t p, int cast) {
    PointerUse& u = (*uses_)[p];
    const std::string to = unqualified(clang_getPointeeType(clang_getCanonicalType(type(cast))));
    if (u.cast.empty()) {
      u.cast = take(clang_getTypeSpelling(type(cast)));
      u.cast_type = model_(type(cast));
      first_cast_[p] = to;
    } else if (first_cast_[p] != to) {
      u.casts_differ = true;
    }
  }

  // A library call's count of the bytes it uses: the bound of a pointer to bytes when it is a
  // parameter, of one to elements of N bytes when it is `n * sizeof(T)` with T of N bytes.
  void library_counted(size_t p, int count) {
    count = strip(count);
    const long long size = clang_Type_getSizeOf(pointee_[p]);
    const bool bytes =
        is_char_kind(pointee_[p]) || clang_getCanonicalType(pointee_[p]).kind == CXType_Void;
    if (const int q = integer_param(count); q >= 0 && bytes) {
      bounds_[p].insert(q);
      return;
    }
    if (kind(count) == CXCursor_BinaryOperator && op(count) == "*")
      for (int side = 0; side < 2; ++side) {
        const int q = integer_param(child(count, static_cast<size_t>(side)));
        const int other = strip(child(count, static_cast<size_t>(1 - side)));
        if (q >= 0 && kind(other) == CXCursor_UnaryExpr && constant(other) == size) {
          bounds_[p].insert(q);
          return;
        }
      }
    unbounded_[p] = true;
  }

  void call_argument(size_t p, int call, int arg) {
    PointerUse& u = (*uses_)[p];
    const int callee = strip(child(call, 0));
    const CXCursor f =
        callee >= 0 ? clang_getCursorReferenced(nodes_[callee].cursor) : clang_getNullCursor();
    // Through a function pointer, the project decides which functions it may be (its type's).
    const bool named =
        kind(callee) == CXCursor_DeclRefExpr && clang_getCursorKind(f) == CXCursor_FunctionDecl;
    if (named)
      if (const int length = library_length(take(clang_getCursorSpelling(f)), arg); length >= 0)
        library_counted(p, child(call, static_cast<size_t>(length) + 1));
    const CXType pointer = type(child(call, 0));
    const CXType ft =
        named ? clang_getCursorType(f) : clang_getPointeeType(clang_getCanonicalType(pointer));
    const bool declared = arg < clang_getNumArgTypes(ft);
    const CXType at = declared ? clang_getArgType(ft, static_cast<unsigned>(arg)) : CXType{};
    const bool to_const =
        declared ? clang_isConstQualifiedType(clang_getPointeeType(clang_getCanonicalType(at)))
                 : !named && pointee_const_[p];
    PassedOn passed{named ? id_of_(f) : "", arg, to_const, {}, {}, {}, {}};
    if (!named) passed.function = model_(pointer);
    for (size_t i = 1; i < nodes_[call].children.size(); ++i) {
      const int a = nodes_[call].children[i];
      const int q = memory_of(a);
      passed.args.push_back(q >= 0 ? q : own_memory(a) ? OWN_MEMORY : -1);
      passed.out_params.push_back(out_param(a));
      passed.addresses.push_back(address_of_param(a));
    }
    u.passed_on.push_back(std::move(passed));
  }

  // The local pointers that start from malloc(), calloc() or realloc() and that the body
  // hands to free(): memory of its own, gone when it returns.
  void owned_heap() {
    const auto called = [&](int n) {
      n = strip(n);
      if (kind(n) != CXCursor_CallExpr) return std::string();
      const int callee = strip(child(n, 0));
      return kind(callee) == CXCursor_DeclRefExpr
                 ? take(clang_getCursorSpelling(clang_getCursorReferenced(nodes_[callee].cursor)))
                 : std::string();
    };
    const auto allocates = [&](int n) {
      const std::string f = called(n);
      return f == "malloc" || f == "calloc" || f == "realloc";
    };
    const auto local_of = [&](int n) {
      n = strip(n);
      const CXCursor v = kind(n) == CXCursor_DeclRefExpr
                             ? clang_getCursorReferenced(nodes_[n].cursor)
                             : clang_getNullCursor();
      return is_local_variable(v) ? std::optional<CXCursor>(v) : std::nullopt;
    };
    std::vector<CXCursor> allocated, freed;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const int n = static_cast<int>(i);
      if (kind(n) == CXCursor_VarDecl && is_local_variable(nodes_[n].cursor) &&
          !nodes_[n].children.empty() && allocates(nodes_[n].children.back()))
        allocated.push_back(nodes_[n].cursor);
      if (kind(n) == CXCursor_BinaryOperator && op(n) == "=" && allocates(child(n, 1)))
        if (const auto v = local_of(child(n, 0))) allocated.push_back(*v);
      if (called(n) == "free")
        if (const auto v = local_of(child(n, 1))) freed.push_back(*v);
    }
    for (const CXCursor& v : allocated)
      for (const CXCursor& f : freed)
        if (clang_equalCursors(v, f)) owned_.push_back(v);
  }

  // Whether an argument is memory of the caller's own: `&state`, `&state.inner`, a local
  // array, a local pointer of owned_heap().
  bool own_memory(int n) const {
    n = strip(n);
    bool address = false;
    if (kind(n) == CXCursor_UnaryOperator && op(n) == "&") {
      address = true;
      n = strip(child(n, 0));
      while ((kind(n) == CXCursor_MemberRefExpr &&
              clang_getCanonicalType(type(child(n, 0))).kind != CXType_Pointer) ||
             kind(n) == CXCursor_ArraySubscriptExpr)
        n = strip(child(n, 0));
    }
    if (kind(n) != CXCursor_DeclRefExpr) return false;
    const CXCursor v = clang_getCursorReferenced(nodes_[n].cursor);
    if (!is_local_variable(v) || !stays_inside(v)) return false;
    const CXTypeKind t = clang_getCanonicalType(clang_getCursorType(v)).kind;
    if (address) return t != CXType_Pointer;
    if (t == CXType_ConstantArray) return true;
    for (const CXCursor& o : owned_)
      if (clang_equalCursors(o, v)) return true;
    return false;
  }

  // Whether local `v` and the pointers in it never leave the function: it is only tested,
  // assigned, handed to calls (as itself or its address), and a pointer member of it is only
  // assigned or handed to calls (`strlen(k.name)`); never returned or copied (`return k;`,
  // `*out = k.name;`).
  bool stays_inside(CXCursor v) const {
    // The parent of `n` through parentheses and conversions, and `n`'s place in it.
    const auto outer = [&](int& n) {
      while (parent(n) >= 0 &&
             (kind(parent(n)) == CXCursor_ParenExpr || kind(parent(n)) == CXCursor_UnexposedExpr ||
              kind(parent(n)) == CXCursor_CStyleCastExpr))
        n = parent(n);
      return parent(n);
    };
    const auto handed_or_set = [&](int n) {
      const int up = outer(n);
      const int slot = nodes_[n].slot;
      return (kind(up) == CXCursor_CallExpr && slot > 0) ||
             (kind(up) == CXCursor_BinaryOperator && op(up) == "=" && slot == 0);
    };
    for (size_t i = 0; i < nodes_.size(); ++i) {
      int n = static_cast<int>(i);
      if (kind(n) != CXCursor_DeclRefExpr ||
          !clang_equalCursors(clang_getCursorReferenced(nodes_[n].cursor), v))
        continue;
      const int up = outer(n);
      const CXCursorKind k = kind(up);
      const std::string o =
          k == CXCursor_BinaryOperator || k == CXCursor_UnaryOperator ? op(up) : "";
      if (k == CXCursor_MemberRefExpr) {
        if (clang_getCanonicalType(type(up)).kind == CXType_Pointer && !handed_or_set(up))
          return false;
        continue;
      }
      const bool tested =
          o == "==" || o == "!=" || o == "!" ||
          ((k == CXCursor_IfStmt || k == CXCursor_ConditionalOperator) && nodes_[n].slot == 0);
      if (!tested && o != "&" && !handed_or_set(n)) return false;
    }
    return true;
  }

  // What the body does with parameter `p` where `ref` names it: what it goes through on the
  // way (conversions, pointer arithmetic, steps), then where it ends up.
  void use(int ref, int p, bool direct) {
    const int e = through(ref, p, direct);
    if (e >= 0) ends_in(p, e, direct);
  }

  // Follows `p` up from `ref` through conversions and pointer arithmetic, noting each: the node
  // it ends as, or -1 where its use ends on the way (`p - q`, `p += n`). `direct` is cleared
  // once it is no longer the parameter itself, moved or converted.
  int through(int ref, int p, bool& direct) {
    PointerUse& u = (*uses_)[p];
    int e = ref;
    // Tested for NULL only as itself, not moved or converted (`p++` in a loop's step).
    for (int up = parent(e); up >= 0; e = up, up = parent(e)) {
      const CXCursorKind k = kind(up);
      if (k == CXCursor_ParenExpr) continue;
      if (k == CXCursor_UnexposedExpr || k == CXCursor_CStyleCastExpr) {
        // A conversion, written or implicit (`const unsigned char *b = data;`).
        const CXType to = clang_getCanonicalType(type(up));
        if (to.kind != CXType_Pointer) {
          if (k == CXCursor_UnexposedExpr) continue;
          return e;
        }
        if (k == CXCursor_CStyleCastExpr) direct = false;
        const CXType pointee = clang_getPointeeType(to);
        const bool to_void = clang_getCanonicalType(pointee).kind == CXType_Void;
        if (is_char_kind(pointee) && !is_char_kind(pointee_[p])) {
          u.bytes = true;
        } else if (is_char_kind(pointee_[p])) {
          // Bytes stay bytes, whatever the body reads them as (`*(const uint32_t *)b`: more
          // than one of them).
          if (!is_char_kind(pointee) && !to_void) u.bytes = u.many = true;
        } else if (!to_void && unqualified(pointee) != unqualified(pointee_[p])) {
          converted(p, up);
        }
        continue;
      }
      const std::string o = k == CXCursor_BinaryOperator || k == CXCursor_UnaryOperator ||
                                    k == CXCursor_CompoundAssignOperator
                                ? op(up)
                                : "";
      if (k == CXCursor_BinaryOperator && (o == "+" || o == "-")) {
        u.many = true;
        direct = false;
        const int other = child(up, nodes_[e].slot == 0 ? 1 : 0);
        if (clang_getCanonicalType(type(up)).kind != CXType_Pointer) return -1;  // p - q
        index(p, other, true);
        continue;
      }
      if (k == CXCursor_UnaryOperator && (o == "++" || o == "--")) {
        u.many = true;
        direct = false;
        moved(p, up);
        continue;
      }
      if (k == CXCursor_CompoundAssignOperator && nodes_[e].slot == 0) {
        u.many = true;
        moved(p, up);
        return -1;
      }
      break;
    }
    return e;
  }

  // What `e`, the parameter as converted or moved, does where it stands: read or written
  // through, indexed, handed to a call, stored, returned, compared or tested.
  void ends_in(int p, int e, bool direct) {
    PointerUse& u = (*uses_)[p];
    const int up = parent(e);
    if (up < 0) return;
    const CXCursorKind k = kind(up);
    const int slot = nodes_[e].slot;
    const std::string o = k == CXCursor_BinaryOperator || k == CXCursor_UnaryOperator ? op(up) : "";
    if (k == CXCursor_UnaryOperator && o == "*") {
      element(p, up);
    } else if (k == CXCursor_ArraySubscriptExpr && slot == 0) {
      u.many = true;
      index(p, child(up, 1), false);
      element(p, up);
    } else if (k == CXCursor_MemberRefExpr) {
      element(p, up);
    } else if (k == CXCursor_CallExpr && slot > 0) {
      call_argument(p, up, slot - 1);
    } else if (k == CXCursor_BinaryOperator && o == "=" && slot == 1) {
      stored(p, child(up, 0));
    } else if (k == CXCursor_VarDecl) {
      const CXCursor v = nodes_[up].cursor;
      if (!is_local_variable(v) && u.stored.empty())
        u.stored = "the static `" + take(clang_getCursorSpelling(v)) + "`";
    } else if (k == CXCursor_InitListExpr) {
      // In a local that stays in the function (`struct ctx c = {p, n};`) it is not kept.
      int init = up;
      while (kind(parent(init)) == CXCursor_InitListExpr) init = parent(init);
      const int var = parent(init);
      const bool local = kind(var) == CXCursor_VarDecl && is_local_variable(nodes_[var].cursor) &&
                         stays_inside(nodes_[var].cursor);
      if (u.stored.empty() && !local) u.stored = "an initializer list";
    } else if (k == CXCursor_ReturnStmt) {
      u.returned = true;
    } else if (k == CXCursor_BinaryOperator &&
               (o == "==" || o == "!=" || o == "<" || o == ">" || o == "<=" || o == ">=")) {
      const int other = child(up, slot == 0 ? 1 : 0);
      const int q = root_of(other);
      if ((o == "==" || o == "!=") && is_null(other))
        u.null_checked |= direct;
      else if (q >= 0 && q != p)
        u.compared_with.push_back(q);
    } else if (direct &&
               (k == CXCursor_IfStmt || k == CXCursor_WhileStmt || k == CXCursor_ForStmt ||
                k == CXCursor_DoStmt || (k == CXCursor_ConditionalOperator && slot == 0) ||
                (k == CXCursor_UnaryOperator && o == "!") ||
                (k == CXCursor_BinaryOperator && (o == "&&" || o == "||")))) {
      u.null_checked = true;
    }
  }

  // `left = p`: kept where the call's end does not take it away, unless `left` is a local.
  void stored(size_t p, int left) {
    PointerUse& u = (*uses_)[p];
    if (!u.stored.empty()) return;
    int l = strip(left);
    // `*next = p`: the caller gets it back, a raw pointer it can only use in `unsafe`.
    if (kind(l) == CXCursor_ArraySubscriptExpr ||
        (kind(l) == CXCursor_UnaryOperator && op(l) == "*"))
      if (const int out = out_param(child(l, 0)); out >= 0) {
        give_back(u, out);
        return;
      }
    if (kind(l) == CXCursor_DeclRefExpr) {
      const CXCursor v = clang_getCursorReferenced(nodes_[l].cursor);
      if (is_local_variable(v) || clang_getCursorKind(v) == CXCursor_ParmDecl) return;
      u.stored = "the global `" + take(clang_getCursorSpelling(v)) + "`";
      return;
    }
    u.stored = "`" + text(left) + "`";
    u.stored_in = memory_of(l);
  }

  // The pointer-to-pointer parameter (`T **next`) a pointer expression starts from; -1 when
  // none.
  int out_param(int n) const {
    const int q = root_of(n);
    if (q < 0) return -1;
    const CXType t = clang_getCanonicalType(clang_getCursorType(params_[q]));
    return t.kind == CXType_Pointer &&
                   clang_getCanonicalType(clang_getPointeeType(t)).kind == CXType_Pointer
               ? q
               : -1;
  }

  // The pointer parameter whose own address expression `n` is (`&ptr`); -1 when none.
  int address_of_param(int n) const {
    n = strip(n);
    if (kind(n) != CXCursor_UnaryOperator || op(n) != "&") return -1;
    const int v = strip(child(n, 0));
    if (kind(v) != CXCursor_DeclRefExpr) return -1;
    const CXCursor r = clang_getCursorReferenced(nodes_[v].cursor);
    for (size_t i = 0; i < params_.size(); ++i)
      if ((*uses_)[i].pointer && clang_equalCursors(r, params_[i])) return static_cast<int>(i);
    return -1;
  }

  // The parameter whose memory a place or its address is in: `s->buf`, `s->items[i]`,
  // `(*s).buf`, `&ctx->inner` with ctx from s; -1 when none.
  int memory_of(int n) const {
    n = strip(n);
    if (kind(n) == CXCursor_UnaryOperator && op(n) == "&") n = strip(child(n, 0));
    while (kind(n) == CXCursor_MemberRefExpr || kind(n) == CXCursor_ArraySubscriptExpr ||
           (kind(n) == CXCursor_UnaryOperator && op(n) == "*")) {
      const bool through_pointer = kind(n) != CXCursor_MemberRefExpr ||
                                   clang_getCanonicalType(type(child(n, 0))).kind == CXType_Pointer;
      n = strip(child(n, 0));
      if (through_pointer) break;
    }
    return root_of(n);
  }

  // Calls that pass one variable as two pointer arguments: `f(buf, buf + 1)`.
  void same_arguments(int call, std::vector<SameArgument>& out) const {
    const int callee = strip(child(call, 0));
    if (kind(callee) != CXCursor_DeclRefExpr) return;
    const CXCursor f = clang_getCursorReferenced(nodes_[callee].cursor);
    if (clang_getCursorKind(f) != CXCursor_FunctionDecl) return;
    // Each argument's variable, and whether it is a pointer's own address (`&p` is not what p
    // points to; `&array` is).
    std::vector<std::optional<std::pair<CXCursor, bool>>> vars;
    for (size_t i = 1; i < nodes_[call].children.size(); ++i) {
      int a = nodes_[call].children[i];
      if (clang_getCanonicalType(type(a)).kind != CXType_Pointer) {
        vars.push_back(std::nullopt);
        continue;
      }
      bool address = false;
      for (a = strip(a); kind(a) == CXCursor_BinaryOperator || kind(a) == CXCursor_UnaryOperator;) {
        const std::string o = op(a);
        if (o != "+" && o != "-" && o != "++" && o != "--" && o != "&") break;
        address |= o == "&";
        a = strip(child(a, 0));
      }
      if (kind(a) == CXCursor_DeclRefExpr)
        vars.push_back(
            std::pair{clang_getCursorReferenced(nodes_[a].cursor),
                      address && clang_getCanonicalType(type(a)).kind == CXType_Pointer});
      else
        vars.push_back(std::nullopt);
    }
    for (size_t i = 0; i < vars.size(); ++i)
      for (size_t j = i + 1; j < vars.size(); ++j)
        if (vars[i] && vars[j] && clang_equalCursors(vars[i]->first, vars[j]->first) &&
            vars[i]->second == vars[j]->second)
          out.push_back({id_of_(f), static_cast<int>(i), static_cast<int>(j)});
  }

  // Whether a function's name is the callee of a call rather than a value.
  bool is_callee(int n) const {
    int e = n;
    while (parent(e) >= 0 &&
           (kind(parent(e)) == CXCursor_UnexposedExpr || kind(parent(e)) == CXCursor_ParenExpr))
      e = parent(e);
    return parent(e) >= 0 && kind(parent(e)) == CXCursor_CallExpr && nodes_[e].slot == 0;
  }

  void finish(size_t p) {
    PointerUse& u = (*uses_)[p];
    if (!u.pointer) return;
    const std::set<int>& b = bounds_[p];
    if (b.size() == 1 && !unbounded_[p]) u.bound = *b.begin();
    std::sort(u.compared_with.begin(), u.compared_with.end());
    u.compared_with.erase(std::unique(u.compared_with.begin(), u.compared_with.end()),
                          u.compared_with.end());
  }

  CXTranslationUnit tu_;
  const std::function<std::string(CXCursor)>& id_of_;
  const std::function<Type(CXType)>& model_;
  std::vector<Node> nodes_;
  std::vector<std::pair<unsigned, std::string>> words_;  // by offset
  std::vector<CXCursor> params_;
  std::vector<bool> integer_;
  std::vector<CXType> pointee_;
  std::vector<bool> pointee_const_;
  std::vector<PointerUse>* uses_ = nullptr;
  std::vector<std::pair<CXCursor, int>> aliases_;
  std::vector<std::pair<CXCursor, long long>> variable_bounds_;
  std::map<size_t, std::set<int>> bounds_;
  std::map<size_t, bool> unbounded_;
  std::map<size_t, std::string> first_cast_;  // the unqualified pointee `cast` names
  std::vector<CXCursor> owned_;               // local pointers to heap memory it frees
};

}  // namespace

BodyUses read_body_uses(CXTranslationUnit tu, CXCursor function,
                        const std::function<std::string(CXCursor)>& id_of,
                        const std::function<Type(CXType)>& model) {
  return BodyReader(tu, function, id_of, model).read();
}

}  // namespace tarnwick::c
