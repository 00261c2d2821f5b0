/*
 * Parses a C or C++ source with libclang and gathers the functions its main file defines, the
 * records and enums their types lead to, and the literals in them. read_source starts a helper
 * program with a time and a memory limit; serve_source_reading is the other end, which calls
 * read_source_here and writes a Reply to standard output for read_source to decode. The `fields`
 * templates serve both directions, so the two ends agree on the bytes. SourceReader takes
 * functions in source order and keeps what it learns of each one for the calls in later ones.
 */
#include "c/source.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <set>

#include "base/text.h"
#include "c/clang_types.h"
#include "c/codec.h"
#include "c/extent.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tarnwick::c {

// These overloads are the byte format: Encoder and Decoder both run through them, so the order of
// the arguments is the order of the bytes. A member added to one of the structs but not listed
// here is lost between the two processes.
template <class Io>
void fields(Io& io, Record::Field& f) {
  io(f.name, f.type);
}
template <class Io>
void fields(Io& io, Record& r) {
  io(r.name, r.is_union, r.plain, r.fields);
}
template <class Io>
void fields(Io& io, Enum& e) {
  io(e.name, e.fixed, e.integer, e.values);
}
template <class Io>
void fields(Io& io, TypeText& t) {
  io(t.type, t.written);
}
template <class Io>
void fields(Io& io, SourceFunction::Param& p) {
  io(p.name, p.type, p.moved, p.extent, p.view, p.sets_target);
}
template <class Io>
void fields(Io& io, SourceFunction& f) {
  io(f.name, f.scope, f.result, f.params, f.variadic);
}
template <class Io>
void fields(Io& io, Source& s) {
  io(s.cplusplus, s.functions, s.records, s.enums, s.words, s.numbers);
}

namespace {

std::string spelling(CXCursor c) {
  return take(clang_getCursorSpelling(c));
}

// libclang takes a plain function pointer, so the callable travels behind the client data pointer.
// `visit` may live on the stack because clang_visitChildren returns before it goes. What `f`
// returns is ignored: a visitor cannot stop the walk or skip a subtree.
template <class F>
void visit_children(CXCursor c, F&& f, bool recurse) {
  struct Visit {
    F& f;
    bool recurse;
  } visit{f, recurse};
  clang_visitChildren(
      c,
      [](CXCursor k, CXCursor, CXClientData data) {
        Visit& v = *static_cast<Visit*>(data);
        v.f(k);
        return v.recurse ? CXChildVisit_Recurse : CXChildVisit_Continue;
      },
      &visit);
}

// An unnamed declaration may be spelled with a description such as "(unnamed struct at ...)"
// instead of an empty name, hence the search for a parenthesis, which no tag contains.
bool is_anonymous(CXCursor decl) {
  const std::string name = spelling(decl);
  return clang_Cursor_isAnonymous(decl) || name.empty() || name.find('(') != std::string::npos;
}

// A string literal as written ("\"a\\n\"") as its bytes, up to a NUL.
std::string unescaped(std::string s) {
  // Starting at the first quote drops an encoding prefix as well: for `L"ab"` the quote is at 1
  // and the size 5, so the 2 characters from 2 on remain.
  if (const size_t open = s.find('"'); open != std::string::npos && s.back() == '"')
    s = s.substr(open + 1, s.size() - open - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        return out;  // the rest is past a NUL
      // Takes up to two hex digits: `\x41` gives 4 * 16 + 1 = 65, an `A`.
      case 'x': {
        int v = 0, n = 0;
        while (n < 2 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
          v = v * 16 + std::stoi(std::string(1, s[++i]), nullptr, 16);
          ++n;
        }
        out += static_cast<char>(v);
        break;
      }
      default:
        out += e;
    }
  }
  return out;
}

// One translation unit read for the check.
class SourceReader {
 public:
  // Borrows `tu`: the caller disposes of it, and only after read() is done, since the cursors used
  // here point into it.
  explicit SourceReader(CXTranslationUnit tu) : tu_(tu) {}

  // Moves the result out, so a reader is good for one call.
  Source read(bool cplusplus) {
    source_.cplusplus = cplusplus;
    walk(clang_getTranslationUnitCursor(tu_), "");
    return std::move(source_);
  }

 private:
  // `scope` grows by one name per namespace: a function in `a::b` gets "a::b::". Classes fall to
  // the default case, so their methods are not read as functions.
  void walk(CXCursor parent, const std::string& scope) {
    for (CXCursor c : children(parent)) {
      switch (clang_getCursorKind(c)) {
        case CXCursor_Namespace:
          // What an unnamed namespace holds is internal to the file.
          if (!is_anonymous(c)) walk(c, scope + spelling(c) + "::");
          break;
        case CXCursor_LinkageSpec:
        case CXCursor_UnexposedDecl:  // what libclang shows a linkage specification as
          walk(c, scope);
          break;
        case CXCursor_FunctionDecl:
          // Keeps the functions of included headers out. Their types still get in when a function
          // of the main file uses them, through tag().
          if (clang_Location_isFromMainFile(clang_getCursorLocation(c))) function(c, scope);
          break;
        default:
          break;
      }
    }
  }

  // Literals are collected before the test for a definition, so a mere declaration adds its own
  // too, such as a default argument. The steps after the parameter loop fill in f.params by place
  // or by name, so they need the complete list, and the function is moved into source_ last.
  void function(CXCursor c, const std::string& scope) {
    literals(c);
    // A static function is checked like the others: the driver includes the file it is in.
    if (!clang_isCursorDefinition(c)) return;
    SourceFunction f;
    f.name = spelling(c);
    f.scope = scope;
    const CXType type = clang_getCursorType(c);
    f.result = text(clang_getResultType(type));
    f.variadic = takes_further_arguments(type);
    const int n = clang_Cursor_getNumArguments(c);
    for (int i = 0; i < n; ++i) {
      const CXCursor p = clang_Cursor_getArgument(c, static_cast<unsigned>(i));
      f.params.push_back({spelling(p), text(clang_getCursorType(p)), false, 0, {}, false});
    }
    visit_children(
        c,
        [&](CXCursor k) {
          moves(k, f);
          sets_target(k, f);
        },
        true);
    const std::vector<long long> extents = fixed_extents(tu_, c, reached_);
    // Stops at the shorter of the two lists; a parameter without an extent keeps its 0.
    for (size_t i = 0; i < f.params.size() && i < extents.size(); ++i)
      f.params[i].extent = extents[i];
    views(c, f);
    source_.functions.push_back(std::move(f));
  }

  // The record each `void *` parameter of `f` is seen as (SourceFunction::Param::view), kept
  // for the calls of the functions read after it.
  void views(CXCursor c, SourceFunction& f) {
    std::map<std::string, size_t> untyped;  // by name, the parameter's place
    for (size_t i = 0; i < f.params.size(); ++i) {
      const Type& t = f.params[i].type.type;
      if (t.kind == Type::Kind::pointer && t.pointee().kind == Type::Kind::builtin &&
          t.pointee().name == "void")
        untyped.emplace(f.params[i].name, i);
    }
    if (untyped.empty()) return;
    // The untyped parameter an expression names, or null. The pointer goes into f.params, which
    // must therefore not grow while the visit below runs.
    const auto place = [&](CXCursor e) -> SourceFunction::Param* {
      e = bare(e);
      const CXCursor r = clang_getCursorReferenced(e);
      if (clang_getCursorKind(e) != CXCursor_DeclRefExpr ||
          clang_getCursorKind(r) != CXCursor_ParmDecl)
        return nullptr;
      const auto at = untyped.find(spelling(r));
      return at == untyped.end() ? nullptr : &f.params[at->second];
    };
    // The first named struct or union wins and later ones change nothing, so the order of the
    // calls below is an order of preference. A cast to `char *` leaves the view open.
    const auto see = [](SourceFunction::Param* p, const Type& t) {
      if (p && p->view.name.empty() &&
          (t.kind == Type::Kind::struct_ || t.kind == Type::Kind::union_) && !t.name.empty())
        p->view = t;
    };
    visit_children(
        c,
        [&](CXCursor k) {
          const CXCursorKind kind = clang_getCursorKind(k);
          if (kind == CXCursor_CStyleCastExpr) {
            const CXType to = clang_getCursorType(k);
            // The operand is the last child: a cast such as `(struct s *)p` lists a reference to
            // the type before it.
            if (const std::vector<CXCursor> inner = children(k);
                !inner.empty() && to.kind == CXType_Pointer)
              see(place(inner.back()), model(clang_getPointeeType(to)));
            return;
          }
          if (kind != CXCursor_CallExpr) return;
          const CXCursor callee = clang_getCursorReferenced(k);
          // Finds only functions already read, since views_ gets its entry at the end of this
          // method. A call to a function defined further down has to rely on the callee's declared
          // type or a sizeof.
          const auto known = views_.find(spelling(callee));
          const int n = clang_Cursor_getNumArguments(k);
          for (int j = 0; j < n; ++j) {
            SourceFunction::Param* p = place(clang_Cursor_getArgument(k, static_cast<unsigned>(j)));
            if (!p) continue;
            if (known != views_.end() && static_cast<size_t>(j) < known->second.size())
              see(p, known->second[static_cast<size_t>(j)]);
            // Covers the conversion C makes without a cast, `void *` to `struct s *`. An argument
            // passed for `...` has no declared type and comes back as CXType_Invalid.
            const CXType taken = clang_getArgType(clang_getCursorType(callee), j);
            if (taken.kind != CXType_Invalid &&
                clang_getCanonicalType(taken).kind == CXType_Pointer)
              see(p, model(clang_getPointeeType(clang_getCanonicalType(taken))));
            // A size right after the pointer tells what it points to: in `fwrite(p, sizeof(struct
            // s), 1, out)` p is seen as `struct s`, and in `memcpy(&local, p, sizeof local)` as
            // the type of `local`.
            if (j + 1 < n) see(p, sized(clang_Cursor_getArgument(k, static_cast<unsigned>(j + 1))));
          }
        },
        true);
    // Parameters without a view are pushed too, so that a place in this list equals the argument's
    // place in a call.
    std::vector<Type>& seen = views_[f.name];
    for (const SourceFunction::Param& p : f.params) seen.push_back(p.view);
  }

  // The type `sizeof(T)` or `sizeof x` measures; one without a name for any other expression.
  Type sized(CXCursor e) {
    e = bare(e);
    const std::vector<std::string> words = tokens_of(tu_, e);
    const std::vector<CXCursor> inner = children(e);
    if (clang_getCursorKind(e) != CXCursor_UnaryExpr || words.empty() || words[0] != "sizeof" ||
        inner.size() != 1)
      return {};
    return model(clang_getCursorType(inner[0]));
  }

  // Marks the parameters `k` indexes or moves: `p[i]`, `p + 1`, `p++`, `p += n`.
  void moves(CXCursor k, SourceFunction& f) {
    const CXCursorKind kind = clang_getCursorKind(k);
    if (kind != CXCursor_ArraySubscriptExpr && kind != CXCursor_UnaryOperator &&
        kind != CXCursor_BinaryOperator && kind != CXCursor_CompoundAssignOperator)
      return;
    // Both operands are looked at, since C allows `1 + p` as well as `p + 1`. An index that is
    // itself a parameter is marked along with the pointer: `p[i]` marks p and i.
    const std::vector<CXCursor> operands = children(k);
    std::vector<std::string> named;  // the parameters among the operands
    for (CXCursor operand : operands) {
      operand = bare(operand);
      const CXCursor r = clang_getCursorReferenced(operand);
      if (clang_getCursorKind(operand) == CXCursor_DeclRefExpr &&
          clang_getCursorKind(r) == CXCursor_ParmDecl)
        named.push_back(spelling(r));
    }
    if (named.empty()) return;
    // Of the operators, only ++ and -- and a binary + or - move a pointer; their token tells.
    if (kind == CXCursor_UnaryOperator || kind == CXCursor_BinaryOperator) {
      const std::vector<std::string> words = tokens_of(tu_, k);
      if (words.empty()) return;
      if (kind == CXCursor_UnaryOperator) {
        // A prefix operator is the first token and a postfix one the last: `++p`, `p++`. For `!p`
        // this yields `p`, which the next line turns away.
        const std::string& op =
            words.front() == "++" || words.front() == "--" ? words.front() : words.back();
        if (op != "++" && op != "--") return;
      } else {
        // The operator follows the tokens of the left operand: in `p + n` that is 1 token, so
        // words[1] is the `+`. Where the counts do not fit, the expression is passed over.
        const size_t left = tokens_of(tu_, operands.front()).size();
        if (left >= words.size() || (words[left] != "+" && words[left] != "-")) return;
      }
    }
    for (SourceFunction::Param& p : f.params)
      if (std::find(named.begin(), named.end(), p.name) != named.end()) p.moved = true;
  }

  // Marks the parameter whose pointed-to pointer `k` assigns: `*p = v` or `p[0] = v`.
  void sets_target(CXCursor k, SourceFunction& f) {
    if (clang_getCursorKind(k) != CXCursor_BinaryOperator) return;
    const std::vector<CXCursor> operands = children(k);
    if (operands.size() != 2) return;
    const std::vector<std::string> words = tokens_of(tu_, k);
    // As in moves(), the token after the left side is the operator: `*p = v` has 2 tokens on the
    // left and words[2] is `=`, while `*p == v` has `==` there and is left out.
    const size_t left = tokens_of(tu_, operands.front()).size();
    if (left >= words.size() || words[left] != "=") return;
    const CXCursor target = bare(operands.front());
    const CXCursorKind kind = clang_getCursorKind(target);
    const std::vector<CXCursor> inner = children(target);
    if (inner.empty() || (kind != CXCursor_UnaryOperator && kind != CXCursor_ArraySubscriptExpr))
      return;
    const std::vector<std::string> spelled = tokens_of(tu_, target);
    if (kind == CXCursor_UnaryOperator && (spelled.empty() || spelled.front() != "*")) return;
    // Only a literal 0 as index counts as the pointer's own target; `p[1] = v` and `p[i] = v` do
    // not.
    if (kind == CXCursor_ArraySubscriptExpr &&
        (inner.size() != 2 || tokens_of(tu_, inner[1]) != std::vector<std::string>{"0"}))
      return;
    const CXCursor base = bare(inner.front());
    const CXCursor r = clang_getCursorReferenced(base);
    if (clang_getCursorKind(base) != CXCursor_DeclRefExpr ||
        clang_getCursorKind(r) != CXCursor_ParmDecl)
      return;
    // The type decides last: `*n = 3` on an `int *` has the right form, but its target is no
    // pointer.
    for (SourceFunction::Param& p : f.params)
      if (p.name == spelling(r) && p.type.type.kind == Type::Kind::pointer &&
          p.type.type.pointee().kind == Type::Kind::pointer)
        p.sets_target = true;
  }

  void literals(CXCursor c) {
    visit_children(
        c,
        [&](CXCursor k) {
          switch (clang_getCursorKind(k)) {
            case CXCursor_StringLiteral:
              word(unescaped(spelling(k)));
              break;
            case CXCursor_CharacterLiteral:
            case CXCursor_IntegerLiteral: {
              // The result is null when libclang cannot evaluate the literal. Otherwise it is ours
              // to dispose of, so the code below must not leave the case before
              // clang_EvalResult_dispose.
              const CXEvalResult e = clang_Cursor_Evaluate(k);
              if (!e) break;
              if (clang_EvalResult_getKind(e) == CXEval_Int) {
                long long v = clang_EvalResult_getAsLongLong(e);
                // An unsigned value above LLONG_MAX would turn negative as a long long, so such an
                // integer is left out.
                const bool too_big = clang_EvalResult_isUnsignedInt(e) &&
                                     clang_EvalResult_getAsUnsigned(e) > LLONG_MAX;
                if (clang_getCursorKind(k) == CXCursor_IntegerLiteral) {
                  if (!too_big) number(v);
                } else {
                  // Where plain char is signed, '\xff' evaluates to -1, which becomes -1 + 256 =
                  // 255. Zero and constants of several characters, above 255, are not kept.
                  if (v < 0 && v >= -128) v += 256;  // a char's value, as its code
                  if (v > 0 && v < 256) word(std::string(1, static_cast<char>(v)));
                }
              }
              clang_EvalResult_dispose(e);
              break;
            }
            default:
              break;
          }
        },
        true);
  }

  // Keeps distinct strings of 1 to 64 bytes in the order first met, and no more than 256 of them,
  // which also keeps the linear search short.
  void word(const std::string& w) {
    auto& words = source_.words;
    if (w.empty() || w.size() > 64 || words.size() >= 256) return;
    // A `\x00` escape can leave a NUL inside the string.
    if (w.find('\0') != std::string::npos) return;
    if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
  }
  void number(std::int64_t v) {
    auto& numbers = source_.numbers;
    if (numbers.size() < 256 && std::find(numbers.begin(), numbers.end(), v) == numbers.end())
      numbers.push_back(v);
  }

  // `t` and how the source writes it, as the type it names where it is a typedef (a struct or
  // enum without a tag shows as its typedef).
  TypeText text(CXType t) {
    // Peels typedefs one at a time and remembers a const met on the way, since the type underneath
    // does not carry it. With `typedef struct {...} S; typedef S T;` a T is peeled to S and stops
    // there, because the struct has no name of its own to show.
    CXType shown = t;
    bool is_const = false;
    while (shown.kind == CXType_Typedef || shown.kind == CXType_Elaborated) {
      is_const |= clang_isConstQualifiedType(shown);
      const CXType under = shown.kind == CXType_Typedef
                               ? clang_getTypedefDeclUnderlyingType(clang_getTypeDeclaration(shown))
                               : clang_Type_getNamedType(shown);
      if (is_anonymous_tag(under)) break;
      shown = under;
    }
    std::string written = take(clang_getTypeSpelling(shown));
    // The const belongs to the whole type. With `typedef char *str`, a `const str` is written
    // `char * const`; a const in front would apply to the characters instead.
    if (is_const && !clang_isConstQualifiedType(shown))
      written = written.ends_with("*") ? written + " const" : "const " + written;
    return {model(t), written};
  }

  static bool is_anonymous_tag(CXType t) {
    if (t.kind == CXType_Elaborated) t = clang_Type_getNamedType(t);
    return (t.kind == CXType_Record || t.kind == CXType_Enum) &&
           is_anonymous(clang_getTypeDeclaration(t));
  }

  // Calls itself through named() for what a typedef stands for, so a chain of typedefs is followed
  // to its end.
  Type model(CXType t) { return read_type(t, named_); }

  // A typedef as the type it names, but one of a struct or enum without a tag, which goes by it.
  Type named(CXType t) {
    Type m;
    if (t.kind == CXType_Typedef) {
      CXType under = clang_getTypedefDeclUnderlyingType(clang_getTypeDeclaration(t));
      if (under.kind == CXType_Elaborated) under = clang_Type_getNamedType(under);
      m = is_anonymous_tag(under) ? tag(under, spelling(clang_getTypeDeclaration(t)))
                                  : model(under);
    } else {
      m = tag(t, {});
    }
    // Added to what the underlying type says, not put in its place: either one may carry the
    // const.
    m.is_const |= clang_isConstQualifiedType(t);
    return m;
  }

  // A struct, union or enum, by its tag or else `typedef_name`; its definition kept once.
  Type tag(CXType t, const std::string& typedef_name) {
    const CXCursor decl = clang_getTypeDeclaration(t);
    const CXCursorKind k = clang_getCursorKind(decl);
    Type m;
    m.kind = k == CXCursor_UnionDecl  ? Type::Kind::union_
             : k == CXCursor_EnumDecl ? Type::Kind::enum_
                                      : Type::Kind::struct_;
    m.tagged = !is_anonymous(decl);
    m.name = m.tagged ? spelling(decl) : typedef_name;
    const CXCursor def = clang_getCursorDefinition(decl);
    // The name goes into defined_ before the fields are read. In `struct node { struct node *next;
    // }` the inner mention then finds it there and returns, where it would otherwise recurse
    // without end. The tests before the insert keep a type without a name or a definition from
    // being entered.
    if (m.name.empty() || clang_Cursor_isNull(def) || !defined_.insert(m.name).second) return m;
    if (m.kind == Type::Kind::enum_) {
      enumeration(def, m.name);
      return m;
    }
    Record r{m.name, m.kind == Type::Kind::union_, true, {}};
    for (CXCursor f : children(def)) {
      switch (clang_getCursorKind(f)) {
        case CXCursor_FieldDecl:
          r.fields.push_back({spelling(f), model(clang_getCursorType(f))});
          break;
        // A method, constructor, destructor or base class makes the record more than a C struct,
        // so it is no longer plain.
        case CXCursor_CXXMethod:
        case CXCursor_Constructor:
        case CXCursor_Destructor:
        case CXCursor_CXXBaseSpecifier:
          r.plain = false;
          break;
        default:
          break;
      }
    }
    // Pushed after its fields are read, so a record first met in a field comes before the one that
    // holds it.
    source_.records.push_back(std::move(r));
    return m;
  }

  void enumeration(CXCursor def, const std::string& name) {
    Enum e{name, false, {}, {}};
    // Fixed where it is scoped or names its type: `enum class`, `enum e : uint8_t`.
    const std::vector<std::string> words = tokens_of(tu_, def);
    // Looks for the colon only before the brace, as a value may contain one: `a = X ? 1 : 2`.
    // Without a brace the search covers all tokens.
    const auto brace = std::find(words.begin(), words.end(), "{");
    e.fixed = clang_EnumDecl_isScoped(def) || std::find(words.begin(), brace, ":") != brace;
    e.integer = model(clang_getEnumDeclIntegerType(def));
    for (CXCursor c : children(def))
      if (clang_getCursorKind(c) == CXCursor_EnumConstantDecl)
        e.values.push_back(clang_getEnumConstantDeclValue(c));
    source_.enums.push_back(std::move(e));
  }

  CXTranslationUnit tu_;
  Reached reached_;  // what each function read so far reaches through its pointers
  std::map<std::string, std::vector<Type>> views_;  // the view of each one's parameters
  Source source_;
  std::set<std::string> defined_;  // the names of the records and enums kept
  // Holds `this`, so a copied reader would still call back into the one it was copied from.
  const std::function<Type(CXType)> named_ = [this](CXType t) { return named(t); };
};

// The front end's first error in `tu`; empty when there is none.
std::string first_error(CXTranslationUnit tu) {
  // Warnings and notes are passed over; the threshold takes in errors and fatal errors. An error
  // with an empty message gets a text of its own, because the caller takes an empty string for
  // success.
  const unsigned n = clang_getNumDiagnostics(tu);
  for (unsigned i = 0; i < n; ++i) {
    CXDiagnostic d = clang_getDiagnostic(tu, i);
    const bool error = clang_getDiagnosticSeverity(d) >= CXDiagnostic_Error;
    std::string message = error ? to_utf8_lossy(take(clang_getDiagnosticSpelling(d))) : "";
    clang_disposeDiagnostic(d);
    if (error) return message.empty() ? "the front end could not read it" : message;
  }
  return {};
}

// What the helper sends back: `source` counts only while `error` is empty.
struct Reply {
  std::string error;
  Source source;
};
template <class Io>
void fields(Io& io, Reply& r) {
  io(r.error, r.source);
}

}  // namespace

// Tries the source as C first and as C++ only if that gives an error. When both fail, the error of
// the C attempt is the one returned.
Result<Source> read_source_here(const std::filesystem::path& source,
                                const std::vector<std::string>& args) {
  CXIndex index = clang_createIndex(0, 0);
  std::string c_error;
  for (const bool cplusplus : {false, true}) {
    std::vector<std::string> words = {"-x", cplusplus ? "c++" : "c",
                                      cplusplus ? "-std=gnu++17" : "-std=gnu17"};
    // The source's own arguments, a -std among them, come after the defaults and win.
    for (const std::string& a : args)
      if (!a.starts_with("-std=") || (a.find("++") != std::string::npos) == cplusplus)
        words.push_back(a);
    // Filled once `words` is complete, because these pointers reach into its strings and another
    // push_back could move them.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    CXTranslationUnit tu = nullptr;
    const CXErrorCode code = clang_parseTranslationUnit2(index, source.c_str(), argv.data(),
                                                         static_cast<int>(argv.size()), nullptr, 0,
                                                         CXTranslationUnit_None, &tu);
    std::string error =
        code != CXError_Success || !tu ? "the front end could not read it" : first_error(tu);
    if (error.empty()) {
      Source read = SourceReader(tu).read(cplusplus);
      clang_disposeTranslationUnit(tu);
      clang_disposeIndex(index);
      return read;
    }
    // A unit with errors in it still exists and has to be released before the next attempt.
    if (tu) clang_disposeTranslationUnit(tu);
    if (!cplusplus) c_error = error;
  }
  clang_disposeIndex(index);
  return Failure{c_error};
}

// The two settings keep libclang on the calling thread and let a crash end the process, where its
// exit code shows it. Inherited LIBCLANG_ variables are left out so that they cannot compete with
// these.
ReaderProgram::ReaderProgram()
    : program(platform::helper_program(READER_PROGRAM)),
      env{"LIBCLANG_NOTHREADS=1", "LIBCLANG_DISABLE_CRASH_RECOVERY=1"} {
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("LIBCLANG_")) env.emplace_back(*e);
}

std::string reading_ended(const platform::ProcessResult& r, std::chrono::seconds time,
                          std::uint64_t memory) {
  // Death by a signal is expected as 128 plus its number: SIGALRM is 14 on Linux, hence 142. Both
  // signals stand for time run out, by the clock or by processor use.
  if (r.exit_code == 128 + SIGALRM || r.exit_code == 128 + SIGXCPU)
    return "took longer than " + std::to_string(time.count()) + " s to read";
  // Where an allocation fails in LLVM's own code, it says so on standard error and aborts.
  const std::string& said = r.err.bytes;
  if (r.exit_code == READING_OUT_OF_MEMORY || said.find("out of memory") != std::string::npos ||
      said.find("bad_alloc") != std::string::npos)
    return "needed more than " + size_text(memory) + " to read";
  // Whatever is left ends up here, including a reply cut short by a helper that exited with 0.
  return "clang crashed while reading it";
}

Result<Source> read_source(const std::filesystem::path& source,
                           const std::vector<std::string>& args, std::chrono::seconds time,
                           std::uint64_t memory) {
  // Built on the first call and kept, so later changes to the environment do not reach the helper.
  static const ReaderProgram reader;
  if (!reader.program)
    return Failure{"the process that reads it could not run: it is not installed"};
  // The order is fixed by serve_source_reading, which reads the seconds from argv[2], the bytes
  // from argv[3], the path from argv[4] and the source's own arguments from argv[5] on.
  std::vector<std::string> argv = {SOURCE_OPTION, std::to_string(time.count()),
                                   std::to_string(memory), source.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  options.env = reader.env;
  options.stderr_limit = {0, 4096};
  const Result<platform::ProcessResult> run =
      platform::run_process(reader.program->string(), argv, options);
  if (!run) return Failure{"the process that reads it could not run: " + run.error()};
  Reply reply;
  Decoder decoder(run.value().out.bytes);
  fields(decoder, reply);
  // Comes before the look at reply.error, which means something only in a reply that arrived
  // whole.
  if (!decoder.good() || run.value().exit_code != 0)
    return Failure{reading_ended(run.value(), time, memory)};
  if (!reply.error.empty()) return Failure{reply.error};
  return std::move(reply.source);
}

int serve_source_reading(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::vector<std::string> args(argv + 5, argv + argc);
  // Set before the parse starts, so that the parse runs under the limits.
  platform::bound_next(std::chrono::seconds(std::atoll(argv[2])),
                       std::strtoull(argv[3], nullptr, 10));
  Reply reply;
  try {
    Result<Source> read = read_source_here(argv[4], args);
    // A source that cannot be read is still an answer: the error travels in the reply and the exit
    // code stays 0.
    if (read)
      reply.source = std::move(read.value());
    else
      reply.error = read.error();
  } catch (const std::bad_alloc&) {  // thrown through libclang by an allocation that failed
    // Leaves at once, without destructors or flushing, and with a code that reading_ended turns
    // into the message about memory.
    std::_Exit(READING_OUT_OF_MEMORY);
  }
  Encoder out;
  fields(out, reply);
  // stdout is buffered, so a failed write may show only at the flush. Either failure gives exit
  // code 1, and read_source then refuses the reply.
  return std::fwrite(out.bytes.data(), 1, out.bytes.size(), stdout) == out.bytes.size() &&
                 std::fflush(stdout) == 0
             ? 0
             : 1;
}

}  // namespace tarnwick::c
