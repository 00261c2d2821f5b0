#include "project/skeleton_builder.h"

#include <cctype>

#include "c/rust.h"
#include "translate/rust_names.h"

namespace tarnwick::project {

namespace {

// Whether a parameter's name says it is a count of elements ("n", "len", "buf_size", ...).
bool names_a_length(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::set<std::string> WORDS = {"n",     "nb",     "sz",    "cap",    "capacity",
                                              "nmemb", "nitems", "nelem", "nelems", "total"};
  if (WORDS.count(name)) return true;
  for (const char* part : {"len", "size", "count", "num", "cnt"})
    if (name.find(part) != std::string::npos) return true;
  return name.starts_with("n_");
}

}  // namespace

bool SkeletonBuilder::is_program(const Function& f) {
  return f.name == "main" && !f.is_static && f.origin.file.extension() != ".h";
}

// The Rust signature of `f`, as its module names things.
std::string SkeletonBuilder::signature(const Function& f, ModulePlan& m) {
  // A static function is public in its own module as well (its name is unique there, and no
  // other module imports it), so the behaviour check's driver can call it by its path.
  std::string s = "pub fn ";
  s += functions_.at(f.id) + "(";
  const fs::path& file = f.origin.file;
  std::vector<std::string> params;
  for (size_t i = 0; i < f.params.size(); ++i) {
    std::string name = translate::rust_identifier(
        f.params[i].name.empty() ? "arg" + std::to_string(i + 1) : f.params[i].name);
    // A parameter may not share a name with a constant or a static.
    while (patterns_.count(bare(name))) name = bare(name) + "_";
    const c::Type& t = f.params[i].type;
    std::string type;
    if (t.kind == c::Type::Kind::pointer && !t.is_function_pointer()) {
      const c::Type& p = t.pointee();
      const c::Type pr = resolved(p, file);
      const bool void_pointee = is_builtin(pr, "void");
      bool length_follows = false;
      if (i + 1 < f.params.size() && !void_pointee) {
        const c::Type next = resolved(f.params[i + 1].type, file);
        const std::optional<std::string> scalar = c::rust_scalar(next);
        length_follows =
            scalar && c::is_rust_integer(*scalar) && next.name != "char" &&
            (names_a_length(f.params[i + 1].name) || (p.is_const && !is_record(p, file)));
      }
      if (length_follows) {
        std::string element = rust(p, file, m.name, m.needs);
        if (is_builtin(pr, "char")) element = "u8";
        type = c::rust_slice(element, !p.is_const);
        ++i;
      } else if (is_builtin(pr, "char") && p.is_const) {
        type = "&str";
      } else if (is_record(p, file)) {
        type = c::rust_reference(rust(p, file, m.name, m.needs), !p.is_const);
      }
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
  r.signature = program ? "fn main()" : signature(f, m);
  std::string comment = origin_comment(f.origin, f.name);
  if (f.variadic) comment += "// C: takes further arguments (...), which Rust functions cannot\n";
  const std::string library(LIBRARY_NAME);
  if (program)
    comment += "// The binary src/bin/" + m.name +
               ".rs: it reads its arguments from std::env::args(),\n" +
               "// ends with std::process::exit(status) and names the library's items as " +
               library + "::module::item\n";
  r.stub = comment + r.signature + " {\n    unimplemented!()\n}\n";
  // What its body will name from elsewhere (a bin takes its own file's module whole, by a glob).
  Needs bin_needs;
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
