#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "c/initializer.h"
#include "project/inventory.h"

// A global's data as Rust: its initializer's value (c::Value) written as a constant expression
// of the global's Rust type, and the form of the item that holds it (see skeleton.h's rules).
namespace tarnwick::project {

// What writing a global's data needs of the skeleton around it, as the global's module names
// things (what it names from other modules is imported).
class DataContext {
 public:
  virtual ~DataContext() = default;
  virtual std::string rust(const c::Type& t, const std::filesystem::path& file) = 0;
  virtual std::string zero(const c::Type& t, const std::filesystem::path& file) = 0;
  // Through typedefs.
  virtual c::Type resolved(const c::Type& t, const std::filesystem::path& file) = 0;
  // The Rust primitive `t` is (an enum: its integer), or empty.
  virtual std::string scalar(const c::Type& t, const std::filesystem::path& file) = 0;
  // The struct or union `t` names, or null.
  virtual const TypeDecl* record(const c::Type& t, const std::filesystem::path& file) = 0;
  // A function's path from anywhere in the crate and its Rust signature, by Function::id.
  struct Target {
    std::string path;
    std::string signature;
  };
  virtual std::optional<Target> function(const std::string& id) = 0;
  // A global's path, and whether it is a `static mut`; none when it is no static.
  virtual std::optional<std::pair<std::string, bool>> global(const std::string& id) = 0;
};

// `v` as a constant Rust expression of `t`'s Rust type; `lost` says what could not be carried
// over (and the value holds zeros there), empty when nothing was lost.
struct DataValue {
  std::string rust;
  std::string lost;
  bool uses_allocator = false;  // names ALLOCATOR_MODULE's functions
};
DataValue rust_data(const c::Value& v, const c::Type& t, const std::filesystem::path& file,
                    DataContext& cx);

// How a global is held: a `static mut` when the C writes it (or hands out its address for
// writing); else a `static`, or a `const` when it holds raw pointers (which a `static` may not
// hold) but no address of a static.
enum class DataForm { static_, static_mut, const_ };
DataForm data_form(bool written, bool holds_pointers, bool holds_or_gives_addresses);

// The module that stands in for the C allocator where data names malloc, calloc, realloc or
// free, and its text.
inline constexpr const char* ALLOCATOR_MODULE = "c_alloc";
std::string allocator_module_text();

}  // namespace tarnwick::project
