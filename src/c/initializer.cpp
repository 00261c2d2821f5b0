#include "c/initializer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "c/clang_initializer.h"
#include "c/clang_types.h"

namespace tarnwick::c {

const Value* first_unknown(const Value& v) {
  if (v.kind == Value::Kind::unknown) return &v;
  for (const Value& e : v.elements)
    if (const Value* u = first_unknown(e)) return u;
  return nullptr;
}

void addresses_in(const Value& v, std::vector<std::string>& out) {
  if (v.kind == Value::Kind::address) out.push_back(v.text);
  for (const Value& e : v.elements) addresses_in(e, out);
}

std::optional<std::string> unescaped(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    const char c = body[i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'e': out += '\x1b'; break;
      case '\\': case '\'': case '"': case '?': out += c; break;
      case 'x': {
        unsigned n = 0;
        size_t digits = 0;
        while (i + 1 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1]))) {
          const char d = static_cast<char>(std::tolower(body[++i]));
          n = n * 16 + (d <= '9' ? d - '0' : d - 'a' + 10);
          ++digits;
        }
        if (digits == 0 || n > 0xff) return std::nullopt;
        out += static_cast<char>(n);
        break;
      }
      default: {
        if (c < '0' || c > '7') return std::nullopt;
        unsigned n = static_cast<unsigned>(c - '0');
        for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
          n = n * 8 + static_cast<unsigned>(body[++i] - '0');
        if (n > 0xff) return std::nullopt;
        out += static_cast<char>(n);
      }
    }
  }
  return out;
}

namespace {

CXCursorKind kind(CXCursor c) { return clang_getCursorKind(c); }

CXType canonical(CXType t) { return clang_getCanonicalType(t); }
bool is_array(CXType t) {
  const CXTypeKind k = canonical(t).kind;
  return k == CXType_ConstantArray || k == CXType_IncompleteArray;
}
bool is_record(CXType t) { return canonical(t).kind == CXType_Record; }
bool is_pointer(CXType t) { return canonical(t).kind == CXType_Pointer; }
bool is_union(CXType t) {
  return kind(clang_getTypeDeclaration(canonical(t))) == CXCursor_UnionDecl;
}
bool pointee_const(CXType t) { return clang_isConstQualifiedType(clang_getPointeeType(canonical(t))); }

// A byte-sized character type: what a string literal may fill.
bool is_char(CXType t) {
  const CXTypeKind k = canonical(t).kind;
  return k == CXType_Char_S || k == CXType_Char_U || k == CXType_SChar || k == CXType_UChar;
}

// The members an initializer list fills, in order: unnamed bit-fields are skipped by C's
// positional initialization, yet keep their place (`index`) among the record's fields.
struct Field {
  CXCursor cursor;
  size_t index;
  bool fillable;
};
std::vector<Field> fields_of(CXType t) {
  std::vector<CXCursor> all;
  clang_Type_visitFields(
      canonical(t),
      [](CXCursor f, CXClientData data) {
        static_cast<std::vector<CXCursor>*>(data)->push_back(f);
        return CXVisit_Continue;
      },
      &all);
  std::vector<Field> out;
  for (size_t i = 0; i < all.size(); ++i) {
    const bool unnamed_bits = clang_Cursor_isBitField(all[i]) && take(clang_getCursorSpelling(all[i])).empty();
    out.push_back({all[i], i, !unnamed_bits});
  }
  return out;
}

// `c` without the parentheses and casts around it, implicit or written.
CXCursor stripped(CXCursor c) {
  for (;;) {
    const CXCursorKind k = kind(c);
    if (k != CXCursor_ParenExpr && k != CXCursor_UnexposedExpr && k != CXCursor_CStyleCastExpr)
      return c;
    std::vector<CXCursor> inner;
    for (CXCursor child : children(c))
      if (clang_isExpression(kind(child))) inner.push_back(child);
    // Two expressions under an unexposed one: a designated initializer or worse, not a cast.
    if (inner.size() != 1 || (k == CXCursor_UnexposedExpr && children(c).size() != 1)) return c;
    c = inner.front();
  }
}

std::string text_of(CXTranslationUnit tu, CXCursor c) {
  CXToken* tokens = nullptr;
  unsigned count = 0;
  clang_tokenize(tu, clang_getCursorExtent(c), &tokens, &count);
  std::string s;
  for (unsigned i = 0; i < count; ++i) {
    if (i) s += ' ';
    s += take(clang_getTokenSpelling(tu, tokens[i]));
  }
  clang_disposeTokens(tu, tokens, count);
  return s;
}

unsigned offset_of(CXSourceLocation l) {
  unsigned off = 0;
  clang_getExpansionLocation(l, nullptr, nullptr, nullptr, &off);
  return off;
}

// A unary operator's operator: the first token when it precedes its operand, else the last.
std::string unary_operator(CXTranslationUnit tu, CXCursor op) {
  const std::vector<std::string> tokens = tokens_of(tu, op);
  const std::vector<CXCursor> operand = children(op);
  if (tokens.empty() || operand.empty()) return {};
  const bool prefix = offset_of(clang_getRangeStart(clang_getCursorExtent(operand[0]))) >
                      offset_of(clang_getRangeStart(clang_getCursorExtent(op)));
  return prefix ? tokens.front() : tokens.back();
}

// A binary operator's operator: the first token after its left operand; empty when the tokens
// do not show it (inside a macro's expansion).
std::string binary_operator(CXTranslationUnit tu, CXCursor op) {
  const std::vector<CXCursor> operands = children(op);
  if (operands.size() != 2) return {};
  const unsigned left_end = offset_of(clang_getRangeEnd(clang_getCursorExtent(operands[0])));
  CXToken* tokens = nullptr;
  unsigned count = 0;
  clang_tokenize(tu, clang_getCursorExtent(op), &tokens, &count);
  std::string found;
  for (unsigned i = 0; i < count && found.empty(); ++i)
    if (offset_of(clang_getTokenLocation(tu, tokens[i])) >= left_end &&
        clang_getTokenKind(tokens[i]) == CXToken_Punctuation)
      found = take(clang_getTokenSpelling(tu, tokens[i]));
  clang_disposeTokens(tu, tokens, count);
  return found;
}

bool file_scope_variable(CXCursor decl) {
  return kind(decl) == CXCursor_VarDecl &&
         kind(clang_getCursorSemanticParent(decl)) == CXCursor_TranslationUnit;
}

Value unknown(CXTranslationUnit tu, CXCursor c, std::string reason) {
  Value v;
  v.kind = Value::Kind::unknown;
  v.text = text_of(tu, c);
  v.reason = std::move(reason);
  return v;
}

class Reader {
 public:
  Reader(CXTranslationUnit tu, const DeclId& id_of) : tu_(tu), id_of_(id_of) {}

  // One initializer (a list or an expression) for an object of type `t`.
  Value init(CXType t, CXCursor e) {
    CXCursor s = e;
    while (kind(s) == CXCursor_ParenExpr && children(s).size() == 1) s = children(s).front();
    if (kind(s) == CXCursor_CompoundLiteralExpr)
      for (CXCursor child : children(s))
        if (kind(child) == CXCursor_InitListExpr) s = child;
    if (kind(s) == CXCursor_InitListExpr) {
      const std::vector<CXCursor> items = children(s);
      size_t i = 0;
      // `char s[] = {"abc"};`: a string may have braces.
      if (items.size() == 1 && is_array(t) && fills_whole(t, items.front()))
        return init(t, items.front());
      if (!is_array(t) && !is_record(t)) {
        // `int n = {3};`: a scalar may have braces.
        return items.empty() ? Value{} : init(t, items.front());
      }
      return fill(t, items, i, true);
    }
    if (is_array(t) && is_char(clang_getArrayElementType(canonical(t))) &&
        kind(stripped(s)) == CXCursor_StringLiteral)
      return string(stripped(s));
    if (is_array(t) || is_record(t)) return unknown(tu_, e, "copies another object");
    return scalar(t, e);
  }

 private:
  static bool is_designated(CXTranslationUnit tu, CXCursor item) {
    if (kind(item) != CXCursor_UnexposedExpr || children(item).size() < 2) return false;
    // A member of an anonymous struct or union is designated through the unnamed member first,
    // by an expression with no extent: no tokens, but a member for its first child.
    if (kind(children(item).front()) == CXCursor_MemberRef) return true;
    const std::vector<std::string> tokens = tokens_of(tu, item);
    return !tokens.empty() && (tokens.front() == "." || tokens.front() == "[");
  }

  static bool is_aggregate(CXType t) { return is_array(t) || is_record(t); }

  // Whether `item` initializes a whole object of type `t` without braces of its own: a string
  // for a char array, a struct of the same type.
  static bool fills_whole(CXType t, CXCursor item) {
    if (kind(item) == CXCursor_InitListExpr) return true;
    const CXCursor s = stripped(item);
    if (is_array(t)) {
      return kind(s) == CXCursor_StringLiteral && is_char(clang_getArrayElementType(canonical(t)));
    }
    return clang_equalTypes(canonical(clang_getCursorType(item)), canonical(t)) ||
           clang_equalTypes(canonical(clang_getCursorType(s)), canonical(t));
  }

  // One subobject of type `t` from items[i...]: a braceless aggregate takes as many as it holds.
  Value one(CXType t, const std::vector<CXCursor>& items, size_t& i) {
    if (is_aggregate(t) && !fills_whole(t, items[i])) return fill(t, items, i, false);
    return init(t, items[i++]);
  }

  static Value empty_list(CXType t) {
    Value v;
    v.kind = Value::Kind::list;
    if (is_record(t) && !is_union(t)) v.elements.resize(fields_of(t).size());
    return v;
  }

  // The aggregate `t` from items[i...]; `braced` when the items are its own list, so designators
  // name its members (else a designator ends it: it belongs to an enclosing list).
  Value fill(CXType t, const std::vector<CXCursor>& items, size_t& i, bool braced) {
    Value v = empty_list(t);
    const bool array = is_array(t);
    const CXType element = array ? clang_getArrayElementType(canonical(t)) : CXType{};
    const long long extent = array && canonical(t).kind == CXType_ConstantArray
                                 ? clang_getArraySize(canonical(t))
                                 : -1;
    const std::vector<Field> fields = array ? std::vector<Field>{} : fields_of(t);
    size_t next = 0;  // the next element or field to fill
    const bool union_ = !array && is_union(t);
    bool after_nested = false;  // the last item had a designator of more than one part
    while (i < items.size()) {
      const CXCursor item = items[i];
      if (after_nested && !is_designated(tu_, item))
        return unknown(tu_, item, "follows a designator of a member's member");
      if (is_designated(tu_, item)) {
        if (!braced) break;
        ++i;
        std::vector<CXCursor> parts = children(item);
        const CXCursor value = parts.back();
        parts.pop_back();
        std::optional<size_t> at = designate(v, t, parts, 0, value);
        if (!at) return unknown(tu_, item, "has a designator it could not follow");
        next = *at + 1;
        after_nested = parts.size() > 1;
        continue;
      }
      if (array) {
        if (extent >= 0 && static_cast<long long>(next) >= extent) break;
        Value e = one(element, items, i);
        if (v.elements.size() <= next) v.elements.resize(next + 1);
        v.elements[next++] = std::move(e);
        continue;
      }
      while (next < fields.size() && !fields[next].fillable) ++next;
      if (next >= fields.size() || (union_ && next > 0)) break;
      Value e = one(clang_getCursorType(fields[next].cursor), items, i);
      if (union_) {
        v.elements = {std::move(e)};
        v.member = static_cast<long long>(fields[next].index);
      } else {
        v.elements[fields[next].index] = std::move(e);
      }
      ++next;
    }
    trim(v, array);
    return v;
  }

  static void trim(Value& v, bool array) {
    if (!array) return;
    while (!v.elements.empty() && v.elements.back().kind == Value::Kind::zero) v.elements.pop_back();
  }

  // Sets the subobject `designators[k...]` names in `v` (of type `t`) to `value`; the index of
  // the element or field the first of them names, or none when one cannot be followed.
  std::optional<size_t> designate(Value& v, CXType t, const std::vector<CXCursor>& designators,
                                  size_t k, CXCursor value) {
    if (k == designators.size()) {
      v = init(t, value);
      return 0;
    }
    if (v.kind != Value::Kind::list) v = empty_list(t);
    const CXCursor d = designators[k];
    if (is_array(t)) {
      if (kind(d) == CXCursor_MemberRef) return std::nullopt;
      const std::optional<long long> index = integer(d);
      if (!index || *index < 0 || *index > (1LL << 26)) return std::nullopt;
      const size_t at = static_cast<size_t>(*index);
      if (v.elements.size() <= at) v.elements.resize(at + 1);
      if (!designate(v.elements[at], clang_getArrayElementType(canonical(t)), designators, k + 1, value))
        return std::nullopt;
      trim(v, true);
      return at;
    }
    if (kind(d) != CXCursor_MemberRef || !is_record(t)) return std::nullopt;
    const CXCursor target = clang_getCursorReferenced(d);
    for (const Field& f : fields_of(t)) {
      if (!clang_equalCursors(f.cursor, target)) continue;
      const CXType ft = clang_getCursorType(f.cursor);
      if (is_union(t)) {
        if (v.member != static_cast<long long>(f.index) || v.elements.empty()) v.elements = {Value{}};
        v.member = static_cast<long long>(f.index);
        if (!designate(v.elements[0], ft, designators, k + 1, value)) return std::nullopt;
      } else if (!designate(v.elements[f.index], ft, designators, k + 1, value)) {
        return std::nullopt;
      }
      return f.index;
    }
    return std::nullopt;
  }

  std::optional<long long> integer(CXCursor e) {
    CXEvalResult r = clang_Cursor_Evaluate(e);
    if (!r) return std::nullopt;
    std::optional<long long> out;
    if (clang_EvalResult_getKind(r) == CXEval_Int) out = clang_EvalResult_getAsLongLong(r);
    clang_EvalResult_dispose(r);
    return out;
  }

  Value string(CXCursor literal) {
    CXType type = canonical(clang_getCursorType(literal));
    if (type.kind != CXType_ConstantArray || !is_char(clang_getArrayElementType(type)))
      return unknown(tu_, literal, "is a string of wide characters");
    // The array it fills, when longer, gives the literal its type.
    const size_t length = static_cast<size_t>(clang_getArraySize(type));
    // libclang spells a string literal as one literal, escaped, whatever macros and pieces
    // made it.
    const std::string spelled = take(clang_getCursorSpelling(literal));
    const size_t open = spelled.find('"');
    std::optional<std::string> bytes;
    if (open != std::string::npos && spelled.size() >= open + 2 && spelled.back() == '"')
      bytes = unescaped(std::string_view(spelled).substr(open + 1, spelled.size() - open - 2));
    if (!bytes || bytes->size() > length) return unknown(tu_, literal, "is a string it could not read");
    Value v;
    v.kind = Value::Kind::string;
    v.text = std::move(*bytes);
    // An array longer than the literal holds NULs after it.
    if (v.text.size() > length) v.text.resize(length);
    return v;
  }

  Value scalar(CXType t, CXCursor e) {
    if (is_pointer(t)) return pointer(e);
    Value v;
    CXEvalResult r = clang_Cursor_Evaluate(e);
    const CXEvalResultKind k = r ? clang_EvalResult_getKind(r) : CXEval_UnExposed;
    if (k == CXEval_Int) {
      v.kind = Value::Kind::integer;
      v.is_unsigned = clang_EvalResult_isUnsignedInt(r);
      v.integer = v.is_unsigned ? static_cast<long long>(clang_EvalResult_getAsUnsigned(r))
                                : clang_EvalResult_getAsLongLong(r);
    } else if (k == CXEval_Float) {
      v.kind = Value::Kind::floating;
      v.floating = clang_EvalResult_getAsDouble(r);
    }
    if (r) clang_EvalResult_dispose(r);
    return v.kind == Value::Kind::zero ? unknown(tu_, e, "is not a constant it could work out") : v;
  }

  // A pointer's value: null, a string, a function, a global's address with an element offset.
  Value pointer(CXCursor e) {
    const CXCursor s = stripped(e);
    switch (kind(s)) {
      case CXCursor_StringLiteral:
        return string(s);
      case CXCursor_DeclRefExpr: {
        const CXCursor decl = clang_getCursorReferenced(s);
        if (kind(decl) == CXCursor_FunctionDecl) return named(Value::Kind::function, decl);
        if (file_scope_variable(decl) && is_array(clang_getCursorType(decl)))
          return named(Value::Kind::address, decl);
        break;
      }
      case CXCursor_UnaryOperator: {
        if (unary_operator(tu_, s) != "&") break;
        const CXCursor operand = stripped(children(s).front());
        if (kind(operand) == CXCursor_DeclRefExpr) {
          const CXCursor decl = clang_getCursorReferenced(operand);
          if (kind(decl) == CXCursor_FunctionDecl) return named(Value::Kind::function, decl);
          if (file_scope_variable(decl)) return named(Value::Kind::address, decl);
        }
        if (kind(operand) == CXCursor_ArraySubscriptExpr) {
          const std::vector<CXCursor> parts = children(operand);
          Value base = pointer(parts[0]);
          const std::optional<long long> index = integer(parts[1]);
          if (base.kind == Value::Kind::address && index) {
            base.offset += *index;
            return base;
          }
        }
        return unknown(tu_, e, "takes an address it cannot name (a member's)");
      }
      case CXCursor_BinaryOperator: {
        const std::string op = binary_operator(tu_, s);
        const std::vector<CXCursor> parts = children(s);
        if ((op != "+" && op != "-") || parts.size() != 2) break;
        const bool left = is_pointer(clang_getCursorType(parts[0]));
        Value base = pointer(parts[left ? 0 : 1]);
        const std::optional<long long> n = integer(parts[left ? 1 : 0]);
        if (base.kind == Value::Kind::address && n) {
          base.offset += op == "+" ? *n : -*n;
          return base;
        }
        break;
      }
      default:
        break;
    }
    // A number: 0 is the null pointer, others an address as C writes it (`(void *)1`).
    if (const std::optional<long long> n = integer(s)) {
      Value v;
      if (*n != 0) {
        v.kind = Value::Kind::integer;
        v.integer = *n;
      }
      return v;
    }
    return unknown(tu_, e, "is not an address it could work out");
  }

  Value named(Value::Kind k, CXCursor decl) {
    Value v;
    v.kind = k;
    v.text = id_of_(decl);
    return v;
  }

  CXTranslationUnit tu_;
  const DeclId& id_of_;
};

// Whether the use of a file-scope variable `ref` writes it; `ancestors` the cursors around
// it, the nearest last.
bool writes(CXTranslationUnit tu, CXCursor ref, const std::vector<CXCursor>& ancestors) {
  CXCursor at = ref;
  bool storage = true;  // `at` is (a part of) the variable; else a pointer into it
  for (size_t k = ancestors.size(); k-- > 0;) {
    const CXCursor p = ancestors[k];
    const CXCursorKind pk = kind(p);
    const std::vector<CXCursor> parts = children(p);
    const bool first = !parts.empty() && clang_equalCursors(parts[0], at);
    const CXType at_type = clang_getCursorType(at);
    if (pk == CXCursor_ParenExpr) {
      at = p;
      continue;
    }
    if (storage) {
      if (pk == CXCursor_UnexposedExpr || pk == CXCursor_CStyleCastExpr) {
        // An array read as a pointer to its first element; anything else reads it.
        if (!is_array(at_type) || !is_pointer(clang_getCursorType(p))) return false;
        storage = false;
      } else if (pk == CXCursor_MemberRefExpr) {
        if (!first || is_pointer(at_type)) return false;  // `g->f` reads the pointer g
      } else if (pk == CXCursor_BinaryOperator) {
        if (!first) return false;
        const std::string op = binary_operator(tu, p);
        return op.empty() || op == "=";
      } else if (pk == CXCursor_CompoundAssignOperator) {
        return first;
      } else if (pk == CXCursor_UnaryOperator) {
        const std::string op = unary_operator(tu, p);
        if (op == "++" || op == "--") return true;
        if (op != "&") return false;
        storage = false;
      } else {
        return false;
      }
    } else {
      if (pk == CXCursor_UnexposedExpr || pk == CXCursor_CStyleCastExpr) {
        if (is_pointer(clang_getCursorType(p)) && pointee_const(clang_getCursorType(p))) return false;
      } else if (pk == CXCursor_ArraySubscriptExpr) {
        if (!first) return false;
        storage = true;
      } else if (pk == CXCursor_UnaryOperator && unary_operator(tu, p) == "*") {
        storage = true;
      } else if (pk == CXCursor_BinaryOperator) {
        const std::string op = binary_operator(tu, p);
        if (op != "+" && op != "-") return op.empty() || op == "=";
      } else {
        return !pointee_const(at_type);  // passed on, stored, returned: written unless const
      }
    }
    at = p;
  }
  return false;
}

}  // namespace

Value read_initializer(CXTranslationUnit tu, CXCursor init, CXType type, const DeclId& id_of) {
  return Reader(tu, id_of).init(type, init);
}

std::vector<std::string> globals_written(CXTranslationUnit tu, CXCursor function,
                                         const DeclId& id_of) {
  std::set<std::string> written;
  std::vector<CXCursor> ancestors;
  struct Walk {
    CXTranslationUnit tu;
    const DeclId& id_of;
    std::set<std::string>& written;
    std::vector<CXCursor>& ancestors;
    void visit(CXCursor c) {
      if (kind(c) == CXCursor_DeclRefExpr) {
        const CXCursor decl = clang_getCursorReferenced(c);
        if (file_scope_variable(decl) && writes(tu, c, ancestors)) written.insert(id_of(decl));
        return;
      }
      ancestors.push_back(c);
      for (CXCursor child : children(c)) visit(child);
      ancestors.pop_back();
    }
  } walk{tu, id_of, written, ancestors};
  walk.visit(function);
  return {written.begin(), written.end()};
}

}  // namespace tarnwick::c
