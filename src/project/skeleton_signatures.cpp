/*
 * Turns C functions into Rust signatures with stub bodies, deciding for pointer parameters whether
 * they become references, slices, boxes, text or stay raw. own_roles judges one function by how
 * its body uses them, and plan_callbacks merges those judgements for functions that share a
 * callback type. signature asks roles_of for the outcome and spells it through role_type;
 * emit_function wraps it in a stub and records what the body will import. plan_callbacks has to
 * run before signatures are written, because roles_of and fn_rust read the tables it fills,
 * callback_of_ and callbacks_.
 */
#include "project/skeleton_builder.h"

#include <set>

#include "c/rust.h"
#include "translate/rust_names.h"

namespace tarnwick::project {

namespace {

// A parameter declared as an array (`int v[4]`, a `va_list`, which is `struct __va_list_tag[1]`)
// is a pointer to its element, as C adjusts it.
c::Type adjusted(const c::Type& t) {
  return t.kind == c::Type::Kind::array ? c::pointer_to(t.pointee()) : t;
}

}  // namespace

// What a pointer parameter points to, through typedefs.
Pointee SkeletonBuilder::pointee_of(const c::Type& p, const fs::path& file) const {
  const c::Type r = resolved(p, file);
  if (r.kind == c::Type::Kind::pointer) return Pointee::pointer;
  if (is_builtin(r, "void")) return Pointee::void_;
  if (is_builtin(r, "char")) return Pointee::character;
  if (is_record(p, file)) return Pointee::record;
  if (r.kind == c::Type::Kind::array || !scalar_rust(p, file).empty()) return Pointee::scalar;
  // A struct or union with a name but no declaration in the project can still be referred to, as
  // an opaque type; one without a name has nothing to be called by and counts as untranslated.
  if ((r.kind == c::Type::Kind::struct_ || r.kind == c::Type::Kind::union_) && !r.name.empty() &&
      !type_of(r, file))
    return Pointee::outside;
  return Pointee::untranslated;
}

// The result has one entry per C parameter, at the same index, and an entry stays empty for a
// plain value or a function pointer. uses_ must already hold this function, as at() throws for an
// unknown id.
std::vector<std::optional<SkeletonBuilder::ParamRole>> SkeletonBuilder::own_roles(
    const Function& f) const {
  std::vector<std::optional<ParamRole>> roles(f.params.size());
  for (size_t i = 0; i < f.params.size(); ++i) {
    const c::Type t = adjusted(f.params[i].type);
    if (t.kind != c::Type::Kind::pointer || t.is_function_pointer()) continue;
    const c::PointerUse& use = uses_.params.at(f.id)[i];
    const std::optional<TypedUse> typed = typed_use(use, t);
    const c::Type& pointer = typed ? typed->pointer : t;
    const PointerRole role =
        pointer_role(typed ? typed->use : use, pointee_of(pointer.pointee(), f.origin.file),
                     pointer.pointee().is_const, uses_.raw_because.at(f.id)[i]);
    // Left raw, it keeps the C's type.
    roles[i] = ParamRole{role, role.kind == PointerRole::Kind::raw ? t : pointer};
  }
  return roles;
}

// Functions called through one pointer type need one Rust signature, so their separate roles are
// merged parameter by parameter. The first loop groups the callbacks by type, the second settles
// the roles of a group.
void SkeletonBuilder::plan_callbacks() {
  // The callbacks of each type, with the roles their bodies give their parameters.
  using Callback = std::pair<const Function*, std::vector<std::optional<ParamRole>>>;
  std::map<std::string, std::vector<Callback>> of_type;
  for (const std::string& id : inv_.callbacks) {
    const auto f = inv_functions_.find(id);
    if (f == inv_functions_.end() || is_program(*f->second)) continue;
    // The key is the function type in Rust with its pointers raw, so it does not depend on the
    // roles being decided here. Equal keys mean equally long parameter lists, which lets the first
    // function's list size the merged one.
    const std::string key = function_key(function_type(*f->second), f->second->origin.file);
    callback_of_[id] = key;
    of_type[key].push_back({f->second, own_roles(*f->second)});
  }
  for (const auto& [key, functions] : of_type) {
    CallbackType& type = callbacks_[key];
    type.file = functions.front().first->origin.file;
    type.roles.resize(functions.front().second.size());
    for (size_t i = 0; i < type.roles.size(); ++i) {
      if (!functions.front().second[i]) continue;
      // A function that does nothing with it does not constrain it, unless none uses it.
      std::vector<const Callback*> using_it;
      for (const auto& f : functions)
        if (!unused(uses_.params.at(f.first->id)[i])) using_it.push_back(&f);
      if (using_it.empty())
        for (const auto& f : functions) using_it.push_back(&f);
      // The type to agree on comes from a function that uses the parameter. If one callback
      // ignores its `void *` and another reads it as `struct job *`, the second one's type is
      // kept.
      const Function& first = *using_it.front()->first;
      const c::Type& pointer = using_it.front()->second[i]->pointer;
      std::vector<std::pair<std::string, PointerRole>> roles;
      for (const auto* f : using_it) {
        const ParamRole& own = *f->second.at(i);
        PointerRole r = own.role;
        // Converted to different types: no one type of reference serves them all.
        if (c::spelling(own.pointer) != c::spelling(pointer)) {
          r = PointerRole{};
          r.why = "a callback's parameter that `" + first.name + "` and `" + f->first->name +
                  "` use as different types";
        }
        roles.push_back({f->first->name, r});
      }
      const PointerRole agreed = agreed_role(roles);
      // Left raw, it keeps the C's type.
      type.roles[i] = ParamRole{agreed, agreed.kind == PointerRole::Kind::raw
                                            ? adjusted(functions.front().first->params[i].type)
                                            : pointer};
    }
  }
}

// The result is cached per C spelling and file. try_emplace puts in an empty string first, which
// stays as the answer when the type is not a function. Roles are switched off because
// plan_callbacks calls this before callbacks_ is filled, and what `none` gathers is dropped, since
// a key imports nothing.
std::string SkeletonBuilder::function_key(const c::Type& type, const fs::path& file) const {
  const auto [key, added] = function_keys_.try_emplace({c::spelling(type), file});
  if (!added) return key->second;
  c::Type fn = resolved(type, file);
  if (fn.is_function_pointer()) fn = c::Type(fn.pointee());  // a copy: pointee() is inside fn
  Needs none;
  if (fn.kind == c::Type::Kind::function) key->second = fn_rust(fn, file, "", none, false);
  return key->second;
}

// A callback gets the roles agreed for its type, not its own, so that its signature matches the
// function pointer type fn_rust writes. Until plan_callbacks has run, callback_of_ is empty and a
// callback would get its own roles.
std::vector<std::optional<SkeletonBuilder::ParamRole>> SkeletonBuilder::roles_of(
    const Function& f) const {
  const auto key = callback_of_.find(f.id);
  if (key == callback_of_.end()) return own_roles(f);
  return callbacks_.at(key->second).roles;
}

// The element type is spelled first, then wrapped by the role's kind, and Option goes on last: an
// optional boxed `node` becomes `Option<Box<node>>`. Unless the role is raw, `pointer` must be a
// real pointer, since its pointee is taken.
std::string SkeletonBuilder::role_type(const PointerRole& role, const c::Type& pointer,
                                       const fs::path& file, const std::string& m,
                                       Needs& needs) const {
  using Kind = PointerRole::Kind;
  if (role.kind == Kind::raw) return rust(pointer, file, m, needs);
  const c::Type& p = pointer.pointee();
  std::string element = rust(p, file, m, needs);
  const Pointee what = pointee_of(p, file);
  if (role.kind == Kind::slice && (what == Pointee::character || what == Pointee::void_))
    element = "u8";  // bytes
  // rust() gives `()` for a type declared outside the project, which would make different foreign
  // types look the same, so a named placeholder is used. Dropping const lets `const T *` and `T *`
  // share one entry in foreign_types_.
  if (what == Pointee::outside) {
    c::Type r = resolved(p, file);
    r.is_const = false;
    r.tagged = true;
    const std::string name = translate::rust_identifier(r.name);
    foreign_types_[name] = c::spelling(r);
    element = "crate::" + foreign_module_ + "::" + name;
  }
  const std::string type = role.kind == Kind::text    ? "&str"
                           : role.kind == Kind::boxed ? "Box<" + element + ">"
                           : role.kind == Kind::slice ? c::rust_slice(element, role.mut)
                                                      : c::rust_reference(element, role.mut);
  return role.optional ? "Option<" + type + ">" : type;
}

// The zero-length field is private, so a struct literal for such a type does not compile outside
// its module. No types give an empty text.
std::string foreign_module_text(const std::map<std::string, std::string>& types) {
  std::string out;
  for (const auto& [name, c_name] : types)
    out += "// C: " + c_name + ", outside the project\n#[repr(C)]\npub struct " + name +
           " {\n    _opaque: [u8; 0],\n}\n\n";
  return out;
}

bool SkeletonBuilder::is_program(const Function& f) {
  return f.name == "main" && !f.is_static && f.origin.file.extension() != ".h";
}

std::string SkeletonBuilder::signature(const Function& f, ModulePlan& m,
                                       std::vector<std::string>* raw) {
  // A static function is public in its own module as well (its name is unique there, and no
  // other module imports it), so the behaviour check's driver can call it by its path.
  std::string s = "pub fn ";
  s += functions_.at(f.id) + "(";
  const fs::path& file = f.origin.file;
  // Each pointer's role first: a slice's length parameter is left out of the Rust.
  const std::vector<std::optional<ParamRole>> roles = roles_of(f);
  // A Rust slice carries its own length. For `int sum(const int *v, int n)` with `v` a slice whose
  // length is parameter 1, `lengths` is {1} and `n` disappears from the signature; a negative
  // length names no parameter.
  std::set<int> lengths;
  for (const auto& r : roles)
    if (r && r->role.kind == PointerRole::Kind::slice && r->role.length >= 0)
      lengths.insert(r->role.length);
  std::vector<std::string> params;
  for (size_t i = 0; i < f.params.size(); ++i) {
    if (lengths.count(static_cast<int>(i))) continue;
    std::string name = translate::rust_identifier(
        f.params[i].name.empty() ? "arg" + std::to_string(i + 1) : f.params[i].name);
    // A parameter may not share a name with a constant or a static.
    while (patterns_.count(bare(name))) name = bare(name) + "_";
    const c::Type t = adjusted(f.params[i].type);
    std::string type;
    if (roles[i]) {
      type = role_type(roles[i]->role, roles[i]->pointer, file, m.name, m.needs);
      if (raw && roles[i]->role.kind == PointerRole::Kind::raw)
        raw->push_back("`" + bare(name) + "`: " + roles[i]->role.why);
    }
    if (type.empty()) type = rust(t, file, m.name, m.needs);
    params.push_back(name + ": " + type);
  }
  for (size_t i = 0; i < params.size(); ++i) s += (i ? ", " : "") + params[i];
  s += ")";
  const std::string result = rust(f.result, file, m.name, m.needs);
  if (result != "()") s += " -> " + result;
  return s;
}

void SkeletonBuilder::emit_function(ModulePlan& m, const Function& f) {
  RustFunction r;
  r.id = f.id;
  r.module = m.name;
  const bool program = is_program(f);
  r.rust_name = program ? "main" : functions_.at(f.id);
  r.signature = program ? "fn main()" : signature(f, m, &r.raw_pointers);
  std::string comment = origin_comment(f.origin, f.name);
  if (f.variadic) comment += "// C: takes further arguments (...), which Rust functions cannot\n";
  const std::string library(LIBRARY_NAME);
  if (program)
    comment += "// The binary src/bin/" + m.name +
               ".rs: it reads its arguments from std::env::args(),\n" +
               "// ends with std::process::exit(status) and names the library's items as " +
               library + "::module::item\n";
  // unimplemented!() never returns, so the stub type-checks with whatever result type the
  // signature has.
  r.stub = comment + r.signature + " {\n    unimplemented!()\n}\n";
  // What its body will name from elsewhere (a bin takes its own file's module whole, by a glob).
  Needs bin_needs;
  // A binary is a crate of its own and writes its own `use` lines, so its names are collected
  // apart and do not end up among the imports of the file's module.
  Needs& needs = program ? bin_needs : m.needs;
  for (const std::string& id : f.callees) {
    const auto it = inv_functions_.find(id);
    if (it == inv_functions_.end()) continue;
    const std::string& other = modules_[module_for(it->second->origin.file)].name;
    if (other != m.name && !file_private(*it->second)) needs.insert({other, functions_.at(id)});
  }
  for (const std::string& id : f.globals_used) {
    const auto it = inv_globals_.find(id);
    if (it == inv_globals_.end() || file_private(*it->second)) continue;
    const std::string& other = modules_[module_for(it->second->origin.file)].name;
    if (other != m.name) needs.insert({other, globals_.at(id)});
  }
  for (const std::string& name : f.constants_used) {
    const auto k = constant_named(name, f.origin.file);
    if (!k) continue;
    const std::string& other = modules_[module_for(inv_.constants[*k].origin.file)].name;
    if (other != m.name) needs.insert({other, constants_[*k]});
  }
  for (const std::string& name : f.types_used)
    if (const TypeInfo* t = type_named(name, f.origin.file); t && t->module != m.name)
      needs.insert({t->module, t->rust});
  if (program) {
    RustBin bin{
        "src/bin/" + m.name + ".rs", f.id, "use " + library + "::" + m.name + "::*;\n", {m.name}};
    // A need for `parse` from module `util` gives the binary a `use` line ending in
    // `::util::parse;`, and `modules` notes `util` beside the module taken by the glob.
    for (const auto& [module, name] : bin_needs) {
      bin.uses += "use " + library + "::" + module + "::" + name + ";\n";
      bin.modules.insert(module);
    }
    skeleton_.bins.push_back(std::move(bin));
  } else {
    m.functions.push_back(f.id);
  }
  skeleton_.functions[f.id] = std::move(r);
}

}  // namespace tarnwick::project
