#pragma once

#include <optional>
#include <string>

#include "c/types.h"

// How C's types become Rust's: the one mapping of C's scalars that a project's skeleton and the
// behaviour check both write (see project/skeleton.h for the whole of it).
namespace tarnwick::c {

// The Rust primitive of a builtin type or a standard integer typedef by its C name:
//   char -> i8 (plain char is signed on this platform), signed char -> i8, unsigned char -> u8,
//   short -> i16, int -> i32, long and long long -> i64 (unsigned: u16, u32, u64),
//   size_t/uintptr_t -> usize, ssize_t/ptrdiff_t/intptr_t -> isize, intN_t/uintN_t -> iN/uN,
//   _Bool -> bool, float -> f32, double and long double -> f64, void -> ().
// None for any other name.
std::optional<std::string> rust_scalar(const std::string& c_name);

// The same for `t` when it goes by such a name (a builtin, a standard or project typedef; a
// struct, union or enum never does).
std::optional<std::string> rust_scalar(const Type& t);

// Whether `rust` is one of Rust's integer primitives ("i32", "usize").
bool is_rust_integer(const std::string& rust);

// How a translation takes what C passes by pointer, and C's arrays: `&T` or `&mut T` (`mut`),
// `&[T]` or `&mut [T]`, `[T; n]`.
std::string rust_reference(const std::string& rust, bool mut);
std::string rust_slice(const std::string& element, bool mut);
std::string rust_array(const std::string& element, long long n);

}  // namespace tarnwick::c
