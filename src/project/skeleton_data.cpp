#include "project/skeleton_builder.h"

#include <cstdio>

#include "base/text.h"
#include "c/rust.h"
#include "translate/rust_names.h"

namespace tarnwick::project {

namespace {

// The elements of an initializer list's body ("1, 2, f(3, 4)"), split where no parenthesis or
// bracket is open.
std::vector<std::string> initializer_elements(const std::string& s) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string part;
  for (char c : s) {
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(trimmed(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!trimmed(part).empty()) parts.push_back(trimmed(part));
  return parts;
}

// A C number (an optional minus, a literal with its suffix) as a Rust expression of the
// primitive `scalar`; none when `text` is no such number or does not fit the type's sign.
std::optional<std::string> rust_number(std::string text, const std::string& scalar) {
  text = trimmed(text);
  const bool negative = text.starts_with("-");
  if (negative) text = trimmed(text.substr(1));
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  while (!text.empty() &&
         std::string_view(hex ? "uUlL" : "uUlLfF").find(text.back()) != std::string_view::npos)
    text.pop_back();
  if (text.empty()) return std::nullopt;
  const bool floating = scalar == "f32" || scalar == "f64";
  const bool integer_literal =
      hex ? text.size() > 2 &&
                text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos
          : text.find_first_not_of("0123456789") == std::string::npos;
  const std::string sign = negative ? "-" : "";
  if (integer_literal) {
    if (negative && scalar.starts_with("u")) return std::nullopt;
    if (!hex && text.size() > 1 && text[0] == '0') text = "0o" + text.substr(1);
    return floating ? sign + text + " as " + scalar : sign + text;
  }
  const bool float_literal = !hex && std::isdigit(static_cast<unsigned char>(text[0])) &&
                             text.find_first_not_of("0123456789.eE+-") == std::string::npos &&
                             text.find_first_of(".eE") != std::string::npos;
  if (!float_literal || !floating) return std::nullopt;
  if (text.ends_with(".")) text += "0";
  return sign + text;
}

// Whether a constant is a string: a C string literal's `const char *`.
bool is_string(const c::Type& t) {
  return t.kind == c::Type::Kind::pointer && !t.is_const && t.pointee().is_const &&
         t.pointee().kind == c::Type::Kind::builtin && t.pointee().name == "char";
}

}  // namespace

std::string SkeletonBuilder::rust_string(const std::string& c_literal, bool* bytes) const {
  // The inventory spells strings as C literals with octal escapes for bytes beyond UTF-8.
  std::string raw;
  for (size_t i = 1; i + 1 < c_literal.size(); ++i) {
    if (c_literal[i] != '\\') {
      raw += c_literal[i];
      continue;
    }
    const char c = c_literal[++i];
    if (c == 'n')
      raw += '\n';
    else if (c == 't')
      raw += '\t';
    else if (c >= '0' && c <= '7') {
      raw += static_cast<char>((c - '0') * 64 + (c_literal[i + 1] - '0') * 8 +
                               (c_literal[i + 2] - '0'));
      i += 2;
    } else {
      raw += c;
    }
  }
  *bytes = !is_valid_utf8(raw);
  std::string out = *bytes ? "b\"" : "\"";
  for (unsigned char c : raw) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f || (*bytes && c >= 0x80)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void SkeletonBuilder::emit_constant(ModulePlan& m, size_t i) {
  const Constant& k = inv_.constants[i];
  std::string type, value = k.value;
  if (is_string(k.type)) {
    bool bytes = false;
    value = rust_string(k.value, &bytes);
    type = bytes ? "&[u8]" : "&str";
  } else if (auto b = c::rust_scalar(k.type)) {
    type = *b;
    if (type == "bool") value = value == "0" ? "false" : "true";
  } else {
    type = rust(k.type, k.origin.file, m.name, m.needs);
    if (type == "()") type = "i32";
  }
  if (type == "f32" || type == "f64") {
    if (value.find_first_of(".eEn") == std::string::npos) value += ".0";
  }
  const std::string s = origin_comment(k.origin, k.name) + "pub const " + constants_[i] + ": " +
                        type + " = " + value + ";\n";
  add_item(m, RustItem::Kind::constant, "constant " + k.origin.file.generic_string() + ":" + k.name,
           constants_[i], s);
}

// `g`'s C initializer as a constant Rust expression, when it is a number, a constant, true
// or false, or an array of numbers; else none.
std::optional<std::string> SkeletonBuilder::initializer(const Global& g, ModulePlan& m) {
  std::string init = trimmed(g.initializer);
  if (init.empty()) return std::nullopt;
  const std::string scalar = scalar_rust(g.type, g.origin.file);
  const bool integer = c::is_rust_integer(scalar);
  const bool floating = scalar == "f32" || scalar == "f64";
  if (scalar == "bool") {
    if (init == "true" || init == "1") return std::string("true");
    if (init == "false" || init == "0") return std::string("false");
    return std::nullopt;
  }
  if (const auto k = constant_named(init, g.origin.file); k && (integer || floating)) {
    const Constant& c = inv_.constants[*k];
    if (is_string(c.type)) return std::nullopt;
    const size_t mi = module_for(c.origin.file);
    if (modules_[mi].name != m.name) m.needs.insert({modules_[mi].name, constants_[*k]});
    return constants_[*k] + " as " + scalar;
  }
  if (integer || floating) return rust_number(init, scalar);
  // An array of numbers, its missing elements zero.
  const c::Type r = resolved(g.type, g.origin.file);
  if (r.kind != c::Type::Kind::array || r.extent < 0 || r.extent > 256 || !init.starts_with("{") ||
      !init.ends_with("}"))
    return std::nullopt;
  const std::string element = scalar_rust(r.pointee(), g.origin.file);
  if (element.empty() || element == "bool") return std::nullopt;
  const std::vector<std::string> values = initializer_elements(init.substr(1, init.size() - 2));
  if (static_cast<long long>(values.size()) > r.extent) return std::nullopt;
  std::string out = "[";
  for (long long i = 0; i < r.extent; ++i) {
    std::optional<std::string> v = i < static_cast<long long>(values.size())
                                       ? rust_number(values[i], element)
                                   : element.starts_with("f") ? std::optional<std::string>("0.0")
                                                              : std::optional<std::string>("0");
    if (!v) return std::nullopt;
    out += (i ? ", " : "") + *v;
  }
  return out + "]";
}

void SkeletonBuilder::emit_global(ModulePlan& m, const Global& g) {
  const c::Type& t = g.type;
  const std::string type = rust(t, g.origin.file, m.name, m.needs);
  std::string value = initializer(g, m).value_or("");
  if (value.empty()) value = zero(t, g.origin.file, m.name, m.needs);
  bool pointer = t.kind == c::Type::Kind::pointer && !t.is_function_pointer();
  const c::Type r = resolved(t, g.origin.file);
  pointer |= r.kind == c::Type::Kind::pointer && !r.is_function_pointer();
  if (named(r) || r.kind == c::Type::Kind::array) {
    const c::Type* base = &r;
    while (base->kind == c::Type::Kind::array) base = &base->pointee();
    if (base->kind == c::Type::Kind::pointer) pointer = true;
    if (const TypeInfo* info = type_of(*base, g.origin.file)) pointer |= info->has_pointer;
  }
  const std::string& name = globals_.at(g.id);
  std::string s = origin_comment(
      g.origin, g.name + (g.initializer.empty() ? "" : " = " + one_line(g.initializer)));
  const std::string vis = file_private(g) ? "" : "pub ";
  if (g.is_const && !pointer)
    s += vis + "static " + name + ": " + type + " = " + value + ";\n";
  else
    s += vis + "static mut " + name + ": " + type + " = " + value + ";\n";
  add_item(m, RustItem::Kind::global, "global " + g.id, name, s);
}

}  // namespace tarnwick::project
