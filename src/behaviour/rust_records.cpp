#include "behaviour/rust_records.h"

#include <algorithm>

#include "translate/rust_items.h"
#include "translate/rust_names.h"

namespace tarnwick::behaviour {
namespace {

// The structs `rust` defines at its top level, with their field names in order, and its
// unions in `unions`. `module` goes before each name: "parse::" for the structs of src/parse.rs.
void rust_structs(const std::string& rust, const std::string& module,
                  std::map<std::string, std::vector<std::string>>& out,
                  std::map<std::string, std::vector<std::string>>& unions) {
  const translate::RustItems read = translate::rust_items(rust);
  const std::vector<translate::Token>& t = read.tokens();
  const auto is = [&](size_t k, std::string_view text) {
    return k < t.size() && t[k].kind == translate::Token::punct && t[k].text == text;
  };
  for (const translate::RustItem& item : read.items) {
    const bool structure = item.kind == translate::RustItem::Kind::structure;
    if ((!structure && item.kind != translate::RustItem::Kind::union_type) ||
        item.name_at > item.end)
      continue;
    std::vector<std::string>& fields = (structure ? out : unions)[module + std::string(item.name)];
    if (!item.has_body()) continue;
    // A field's name: a word outside the field types' brackets and angles before one `:`.
    for (const size_t k : translate::outer_tokens(read, item.signature_end + 1, item.end, true))
      if (t[k].kind == translate::Token::word && is(k + 1, ":") && !is(k + 2, ":"))
        fields.emplace_back(t[k].text);
  }
}

// The Rust struct of the C struct `tag` among `structs`: the one `mapped` names where the
// options map types (a project's skeleton chose the names); else the C name or its CamelCase
// form, at the top level or by the last part of its path. Fails with what is missing.
Result<Structs::const_iterator> rust_struct(const std::string& tag, const Structs& structs,
                                            const std::map<std::string, std::string>& mapped) {
  if (!mapped.empty()) {
    const auto m = mapped.find(tag);
    if (m == mapped.end()) return Failure{"the skeleton gives `" + tag + "` no Rust type"};
    const auto found = structs.find(m->second);
    if (found == structs.end()) return Failure{"the Rust has no struct `" + m->second + "`"};
    return found;
  }
  const std::string camel = translate::camel_type_name(tag);
  auto found = structs.find(tag);
  if (found == structs.end()) found = structs.find(camel);
  for (auto s = structs.begin(); found == structs.end() && s != structs.end(); ++s)
    if (s->first.ends_with("::" + camel) || s->first.ends_with("::" + tag)) found = s;
  if (found == structs.end())
    return Failure{"the Rust has no struct `" + camel + "`" +
                   (camel != tag ? " or `" + tag + "`" : "") + " at its top level"};
  return found;
}

// The Rust struct or union of the C struct or union `tag`, by rust_struct's rules, a struct
// first. Fails with what rust_struct says of the structs.
Result<Structs::const_iterator> rust_record(const std::string& tag, const RustRecords& rust,
                                            const std::map<std::string, std::string>& mapped) {
  const Result<Structs::const_iterator> found = rust_struct(tag, rust.structs, mapped);
  if (found) return found;
  if (Result<Structs::const_iterator> in_unions = rust_struct(tag, rust.unions, mapped))
    return in_unions;
  return found;
}

// The name the Rust gives the C field `c` among `fields`: as C spells it or in snake_case;
// empty when it has neither.
std::string rust_field(const std::string& c, const std::vector<std::string>& fields) {
  for (const std::string& name : {c, translate::snake_case(c)})
    if (std::find(fields.begin(), fields.end(), name) != fields.end()) return name;
  return {};
}

}  // namespace

RustRecords crate_structs(const std::string& lib, const CheckOptions& options) {
  RustRecords out;
  rust_structs(lib, "", out.structs, out.unions);
  for (const auto& [file, text] : options.rust_files) {
    std::string module = file;
    if (module.starts_with("src/")) module.erase(0, 4);
    if (module.ends_with("/mod.rs"))
      module.resize(module.size() - 7);
    else if (module.ends_with(".rs"))
      module.resize(module.size() - 3);
    else
      continue;
    for (size_t at = module.find('/'); at != std::string::npos; at = module.find('/'))
      module.replace(at, 1, "::");
    rust_structs(text, module + "::", out.structs, out.unions);
  }
  return out;
}

std::string name_records(CType& t, const RustRecords& rust,
                         const std::map<std::string, std::string>& mapped) {
  if (t.kind == CType::Kind::fixed || t.kind == CType::Kind::buffer || t.kind == CType::Kind::out ||
      t.kind == CType::Kind::array || t.kind == CType::Kind::made || t.kind == CType::Kind::room)
    return t.element ? name_records(*t.element, rust, mapped) : std::string();
  if (t.kind != CType::Kind::record && t.kind != CType::Kind::handle) return {};
  if (const auto m = mapped.find(t.tag); t.kind == CType::Kind::handle && m != mapped.end()) {
    t.rust = m->second;
    return {};
  }
  if (t.kind == CType::Kind::handle) {
    // Its fields are the Rust's own affair, and it may be a union there, as in C.
    const Result<Structs::const_iterator> record = rust_record(t.tag, rust, mapped);
    if (!record) return record.error();
    t.rust = record.value()->first;
    return {};
  }
  const Result<Structs::const_iterator> struct_of = rust_struct(t.tag, rust.structs, mapped);
  if (!struct_of) return struct_of.error();
  const Structs::const_iterator found = struct_of.value();
  t.rust = found->first;
  t.rust_fields.clear();
  for (size_t i = 0; i < t.field_names.size(); ++i) {
    const std::string& c = t.field_names[i];
    const std::string field = rust_field(c, found->second);
    if (field.empty()) return "the Rust struct `" + t.rust + "` has no field `" + c + "`";
    t.rust_fields.push_back(field);
    if (std::string why = name_records(t.field_types[i], rust, mapped); !why.empty()) return why;
  }
  return {};
}

void name_inside(CType& t, const RustRecords& rust,
                 const std::map<std::string, std::string>& mapped) {
  if (t.kind != CType::Kind::handle || t.inside.empty()) return;
  if (const Result<Structs::const_iterator> outer = rust_record(t.inside, rust, mapped))
    t.inside_rust = rust_field(t.inside_field, outer.value()->second);
}

}  // namespace tarnwick::behaviour
