#include "translate/rust_items.h"

#include <algorithm>

#include "translate/rust_names.h"

namespace tarnwick::translate {
namespace {

constexpr std::string_view OPENERS = "([{", CLOSERS = ")]}";

bool is_punct(const Token& t, std::string_view p) {
  return t.kind == Token::punct && t.text == p;
}

// Reads the items of one text, token by token.
class Walker {
 public:
  explicit Walker(RustItems& r) : r_(r), t_(r.lexed.tokens) {}

  void run() {
    for (size_t k = 0; k < t_.size(); k = r_.items.back().end + 1) r_.items.push_back(item(k));
  }

 private:
  bool punct(size_t k, std::string_view p) const { return k < t_.size() && is_punct(t_[k], p); }
  bool raw(size_t k) const {
    const Token& t = t_[k];
    return t.kind == Token::word && t.text.data() >= r_.text.data() + 2 &&
           t.text.data() <= r_.text.data() + r_.text.size() &&
           std::string_view(t.text.data() - 2, 2) == "r#";
  }
  // A keyword: the word as written, not a raw identifier.
  bool keyword(size_t k, std::string_view w) const {
    return k < t_.size() && t_[k].kind == Token::word && t_[k].text == w && !raw(k);
  }
  bool word(size_t k) const { return k < t_.size() && t_[k].kind == Token::word; }
  // Past the bracket opened at `k`; past the end when it never closes.
  size_t past_group(size_t k) const { return std::min(r_.closes[k], t_.size() - 1) + 1; }
  size_t last() const { return t_.size() - 1; }

  // The token that ends what starts at `k`: the first `;` outside brackets, a closer with no
  // opener, or with `body`, the close of the first `{` outside brackets and (with `angles`)
  // outside angles. Sets `body_at` to that `{` where there is one.
  size_t item_end(size_t k, bool body, bool angles, size_t& body_at) const {
    int angle = 0;
    for (; k < t_.size(); ++k) {
      const Token& t = t_[k];
      if (t.kind != Token::punct) continue;
      if (t.text == ";" || CLOSERS.find(t.text) != std::string_view::npos) return k;
      if (angles && t.text == "<") ++angle;
      if (angles && t.text == ">" && angle > 0 && !punct(k - 1, "-")) --angle;
      if (OPENERS.find(t.text) == std::string_view::npos) continue;
      if (body && t.text == "{" && angle == 0) {
        body_at = k;
        return std::min(r_.closes[k], last());
      }
      k = past_group(k) - 1;
    }
    return last();
  }

  RustItem item(size_t k) {
    RustItem it;
    it.begin = k;
    // Attributes: `#[…]` and `#![…]`, doc comments among them.
    while (punct(k, "#")) {
      const size_t open = punct(k + 1, "!") ? k + 2 : k + 1;
      if (!punct(open, "[")) break;
      k = past_group(open);
    }
    it.head = k;
    if (keyword(k, "pub")) {
      ++k;
      if (punct(k, "(") && (keyword(k + 1, "crate") || keyword(k + 1, "self") ||
                            keyword(k + 1, "super") || keyword(k + 1, "in")))
        k = past_group(k);
    }
    it.visibility_end = k;
    k = qualifiers(k);
    size_t name = k + 1;  // for the kinds named by the word after their keyword
    bool body = true;     // ends at a body's brace, not only at `;`
    it.kind = kind_at(k, name, body);
    const bool named = name < t_.size() && word(name);
    if (named) {
      it.name = t_[name].text;
      it.raw_name = raw(name);
    }
    size_t body_at = t_.size();
    if (it.kind == RustItem::Kind::macro_rules || it.kind == RustItem::Kind::macro_call) {
      it.end = macro_end(it.kind == RustItem::Kind::macro_rules ? k + 3 : name + 2, body_at);
    } else {
      // Generics' angles hide a `{` only in a signature: in `const A: bool = 1 < 2;` a `<`
      // opens none.
      it.end = item_end(k, body, body, body_at);
    }
    it.name_at = named ? name : it.end + 1;
    it.signature_end = body_at < t_.size() ? body_at : it.end;
    return it;
  }

  // What the keyword (or macro path) at `k` starts; `name` is moved to where its name is, or
  // past the tokens when it has none, and `body` cleared for the items that end at `;` only.
  RustItem::Kind kind_at(size_t k, size_t& name, bool& body) const {
    using Kind = RustItem::Kind;
    const size_t none = t_.size();
    // The items a keyword starts, and whether they may end at a body's brace.
    struct Starter {
      std::string_view word;
      Kind kind;
      bool body;
    };
    constexpr Starter STARTERS[] = {
        {"fn", Kind::function, true},         {"struct", Kind::structure, true},
        {"enum", Kind::enumeration, true},    {"trait", Kind::trait, true},
        {"mod", Kind::module, true},          {"impl", Kind::implementation, true},
        {"type", Kind::type_alias, false},    {"const", Kind::constant, false},
        {"static", Kind::static_item, false}, {"use", Kind::use, false},
    };
    if (keyword(k, "union") && word(k + 1)) return Kind::union_type;
    for (const Starter& s : STARTERS)
      if (keyword(k, s.word)) {
        body = s.body;
        if (s.kind == Kind::static_item && keyword(name, "mut")) ++name;
        if (s.kind == Kind::implementation || s.kind == Kind::use) name = none;
        return s.kind;
      }
    if (keyword(k, "extern") && keyword(abi(k), "crate")) {
      body = false;
      name = abi(k) + 1;
      return Kind::extern_crate;
    }
    if (keyword(k, "extern") && punct(abi(k), "{")) {
      name = none;
      return Kind::extern_block;
    }
    if (keyword(k, "macro_rules") && punct(k + 1, "!")) {
      name = k + 2;
      return Kind::macro_rules;
    }
    if (const size_t bang = macro_bang(k); bang != 0) {
      name = bang - 1;
      return Kind::macro_call;
    }
    name = none;
    return Kind::other;
  }

  // The last token of a macro call or macro_rules whose group should open at `group`: a brace
  // group's close, or a parenthesis' or bracket's and the `;` after it.
  size_t macro_end(size_t group, size_t& body_at) const {
    if (group >= t_.size() || t_[group].kind != Token::punct ||
        OPENERS.find(t_[group].text) == std::string_view::npos)
      return item_end(std::min(group, last()), false, false, body_at);
    const size_t close = std::min(r_.closes[group], last());
    if (t_[group].text == "{") {
      body_at = group;
      return close;
    }
    return punct(close + 1, ";") ? close + 1 : close;
  }

  // Past the qualifiers at `k` that may stand before `fn`, `impl`, `trait` or an extern block:
  // `const` (before `fn` only), `async`, `unsafe`, `safe`, `default`, `auto`, `extern "C"`
  // (not before `crate` or a block).
  size_t qualifiers(size_t k) const {
    for (;;) {
      if (keyword(k, "async") || keyword(k, "unsafe") ||
          ((keyword(k, "safe") || keyword(k, "default") || keyword(k, "auto")) && word(k + 1))) {
        ++k;
      } else if (keyword(k, "const") && (keyword(k + 1, "fn") || keyword(k + 1, "unsafe") ||
                                         keyword(k + 1, "async") || keyword(k + 1, "extern"))) {
        ++k;
      } else if (keyword(k, "extern") && !keyword(abi(k), "crate") && !punct(abi(k), "{")) {
        k = abi(k);
      } else {
        return k;
      }
    }
  }
  // Past `extern` at `k` and its ABI string, if it has one.
  size_t abi(size_t k) const {
    return k + 1 < t_.size() && t_[k + 1].kind == Token::literal ? k + 2 : k + 1;
  }

  // The `!` of a macro call whose path starts at `k` (`m!`, `std::m!`), or 0.
  size_t macro_bang(size_t k) const {
    if (punct(k, ":") && punct(k + 1, ":")) k += 2;
    while (word(k) && punct(k + 1, ":") && punct(k + 2, ":")) k += 3;
    return word(k) && punct(k + 1, "!") ? k + 1 : 0;
  }

  RustItems& r_;
  const std::vector<Token>& t_;
};

}  // namespace

std::vector<size_t> bracket_closes(const std::vector<Token>& tokens) {
  std::vector<size_t> closes(tokens.size());
  std::vector<size_t> open;  // the openers not yet closed, innermost last
  for (size_t k = 0; k < tokens.size(); ++k) {
    closes[k] = k;
    if (tokens[k].kind != Token::punct) continue;
    if (OPENERS.find(tokens[k].text) != std::string_view::npos) {
      closes[k] = tokens.size();
      open.push_back(k);
    } else if (CLOSERS.find(tokens[k].text) != std::string_view::npos && !open.empty()) {
      closes[open.back()] = k;
      open.pop_back();
    }
  }
  return closes;
}

std::string RustItem::written_name() const {
  return (raw_name ? "r#" : "") + std::string(name);
}

size_t RustItems::offset(size_t k) const {
  for (; k < tokens().size(); ++k) {
    const char* at = tokens()[k].text.data();
    if (at >= text.data() && at <= text.data() + text.size()) return at - text.data();
  }
  return text.size();
}

size_t RustItems::offset_past(size_t k) const {
  for (k = std::min(k + 1, tokens().size()); k-- > 0;) {
    const std::string_view t = tokens()[k].text;
    if (t.data() >= text.data() && t.data() <= text.data() + text.size())
      return t.data() + t.size() - text.data();
  }
  return 0;
}

RustItems rust_items(std::string_view rust) {
  RustItems r;
  r.text = rust;
  r.lexed = rust_tokens(rust);
  r.closes = bracket_closes(r.lexed.tokens);
  Walker(r).run();
  return r;
}

std::vector<size_t> outer_tokens(const RustItems& items, size_t from, size_t to, bool angles) {
  const std::vector<Token>& t = items.tokens();
  to = std::min(to, t.size());
  std::vector<size_t> out;
  int angle = 0;
  for (size_t k = from; k < to; ++k) {
    if (angle == 0) out.push_back(k);
    if (t[k].kind != Token::punct) continue;
    if (angles && t[k].text == "<") ++angle;
    if (angles && t[k].text == ">" && angle > 0 && !(k > 0 && is_punct(t[k - 1], "-"))) --angle;
    if (OPENERS.find(t[k].text) != std::string_view::npos) k = items.closes[k];
  }
  return out;
}

const RustItem* top_level_function(const RustItems& items, std::string_view name) {
  for (const RustItem& item : items.items)
    if (item.kind == RustItem::Kind::function && item.name == bare_name(name)) return &item;
  return nullptr;
}

std::optional<std::string> stub_mark(const RustItems& items, const RustItem& item) {
  if (item.kind != RustItem::Kind::function || !item.has_body()) return std::nullopt;
  const std::vector<Token>& t = items.tokens();
  const size_t close = std::min(items.closes[item.signature_end], t.size());
  if (close == item.signature_end + 1) return "an empty body";
  for (size_t k = item.signature_end + 1; k + 1 < close; ++k)
    if (t[k].kind == Token::word && (t[k].text == "todo" || t[k].text == "unimplemented") &&
        is_punct(t[k + 1], "!"))
      return std::string(t[k].text) + "!()";
  return std::nullopt;
}

}  // namespace tarnwick::translate
