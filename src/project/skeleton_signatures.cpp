#include "project/skeleton_builder.h"

#include <set>

#include "c/rust.h"
#include "translate/rust_names.h"

namespace tarnwick::project {

// What a pointer parameter points to, through typedefs.
Pointee SkeletonBuilder::pointee_of(const c::Type& p, const fs::path& file) const {
  const c::Type r = resolved(p, file);
  if (r.kind == c::Type::Kind::pointer) return Pointee::pointer;
  if (is_builtin(r, "void")) return Pointee::void_;
  if (is_builtin(r, "char")) return Pointee::character;
  if (is_record(p, file)) return Pointee::record;
  if (r.kind == c::Type::Kind::array || !scalar_rust(p, file).empty()) return Pointee::scalar;
  return Pointee::outside;
}

std::string SkeletonBuilder::role_type(const PointerRole& role, const c::Type& pointer,
                                       const fs::path& file, ModulePlan& m) const {
  using Kind = PointerRole::Kind;
  if (role.kind == Kind::raw) return rust(pointer, file, m.name, m.needs);
  const c::Type& p = pointer.pointee();
  std::string element = rust(p, file, m.name, m.needs);
  const Pointee what = pointee_of(p, file);
  if (role.kind == Kind::slice && (what == Pointee::character || what == Pointee::void_))
    element = "u8";  // bytes
  const std::string type = role.kind == Kind::text    ? "&str"
                           : role.kind == Kind::boxed ? "Box<" + element + ">"
                           : role.kind == Kind::slice ? c::rust_slice(element, role.mut)
                                                      : c::rust_reference(element, role.mut);
  return role.optional ? "Option<" + type + ">" : type;
}

std::string SkeletonBuilder::signature(const Function& f, ModulePlan& m,
                                       std::vector<std::string>* raw) {
  // A static function is public in its own module as well (its name is unique there, and no
  // other module imports it), so the behaviour check's driver can call it by its path.
  std::string s = "pub fn ";
  s += functions_.at(f.id) + "(";
  const fs::path& file = f.origin.file;
  // Each pointer's role first: a slice's length parameter is left out of the Rust.
  std::vector<std::optional<PointerRole>> roles(f.params.size());
  std::set<int> lengths;
  for (size_t i = 0; i < f.params.size(); ++i) {
    const c::Type& t = f.params[i].type;
    if (t.kind != c::Type::Kind::pointer || t.is_function_pointer()) continue;
    roles[i] = pointer_role(uses_.params.at(f.id)[i], pointee_of(t.pointee(), file),
                            t.pointee().is_const, uses_.raw_because.at(f.id)[i]);
    if (roles[i]->kind == PointerRole::Kind::slice && roles[i]->length >= 0)
      lengths.insert(roles[i]->length);
  }
  std::vector<std::string> params;
  for (size_t i = 0; i < f.params.size(); ++i) {
    if (lengths.count(static_cast<int>(i))) continue;
    std::string name = translate::rust_identifier(
        f.params[i].name.empty() ? "arg" + std::to_string(i + 1) : f.params[i].name);
    // A parameter may not share a name with a constant or a static.
    while (patterns_.count(bare(name))) name = bare(name) + "_";
    const c::Type& t = f.params[i].type;
    std::string type;
    if (roles[i]) {
      type = role_type(*roles[i], t, file, m);
      if (raw && roles[i]->kind == PointerRole::Kind::raw)
        raw->push_back("`" + bare(name) + "`: " + roles[i]->why);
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
  r.rust_name = functions_.at(f.id);
  r.signature = signature(f, m, &r.raw_pointers);
  std::string comment = origin_comment(f.origin, f.name);
  if (f.variadic) comment += "// C: takes further arguments (...), which Rust functions cannot\n";
  r.stub = comment + r.signature + " {\n    unimplemented!()\n}\n";
  // What its body will name from elsewhere.
  for (const std::string& id : f.callees) {
    const auto it = inv_functions_.find(id);
    if (it == inv_functions_.end()) continue;
    const std::string& other = modules_[module_for(it->second->origin.file)].name;
    if (other != m.name && !file_private(*it->second)) m.needs.insert({other, functions_.at(id)});
  }
  for (const std::string& id : f.globals_used) {
    const auto it = inv_globals_.find(id);
    if (it == inv_globals_.end() || file_private(*it->second)) continue;
    const std::string& other = modules_[module_for(it->second->origin.file)].name;
    if (other != m.name) m.needs.insert({other, globals_.at(id)});
  }
  for (const std::string& name : f.constants_used) {
    const auto k = constant_named(name, f.origin.file);
    if (!k) continue;
    const std::string& other = modules_[module_for(inv_.constants[*k].origin.file)].name;
    if (other != m.name) m.needs.insert({other, constants_[*k]});
  }
  for (const std::string& name : f.types_used)
    if (const TypeInfo* t = type_named(name, f.origin.file); t && t->module != m.name)
      m.needs.insert({t->module, t->rust});
  m.functions.push_back(f.id);
  skeleton_.functions[f.id] = std::move(r);
}

}  // namespace tarnwick::project
