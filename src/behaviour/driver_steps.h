#pragma once

#include <string>

#include "behaviour/signatures.h"

// The parts both drivers are made of, shared by the single calls (drivers.cpp) and the call
// sequences (sequence_drivers.cpp).
namespace tarnwick::behaviour {

// C statements that fill `target` of type `t` from the cursor `c`.
std::string c_fill(const std::string& target, const CType& t, const std::string& indent);

// Whether a call of `f` is compared by what it hands back (its observations) rather than by a
// plain result: a struct result, an out-value, or no result at all.
bool observes(const CFunction& f);

// One call of `f` as a C block: its arguments read, the call, a write past a buffer noted in
// `broken`, then (when `observing`) its result and outputs added to the observations. With a
// `context`, that expression is the first argument. A function that makes a handle stores it in
// the sequence's `tarnwick_h`, and a NULL is observed as "null".
std::string c_step(const CFunction& f, const std::string& context, bool observing);

// A Rust expression that builds the struct `t` from the tokens, field by field.
std::string rust_record(const CType& t);

// Rust statements that read `f`'s arguments, call `name` as `r`, and (for a function that hands
// anything back) gather the observations in `o`. With a `context`, that expression is the first
// argument. `skip` leaves when the bytes of an input are no input for the translation. A handle
// made through a `made` parameter is `made`, an Option of a Box, and `o` starts empty then, as
// the first call of a sequence.
std::string rust_step(const CFunction& f, const std::string& name, const std::string& context,
                      const std::string& skip);

// The case `number` of the C driver's switch for the sequence `f`: a context struct the calls
// share, zeroed then filled from the input; or a handle that the first call makes, the calls
// ending where it made none.
std::string c_sequence_call(const CFunction& f, const std::string& number);

// The Rust driver's call function of the context sequence `f`: a step function per member, then
// the sequence, the steps as the input line says.
std::string rust_context_sequence(const CFunction& f, const std::string& number);

// A call sequence over a handle as Rust: the handle held as an Option of a Box; two traits
// that turn whatever the maker returns (the struct, a Box, a raw pointer from Box::into_raw, an
// Option or Result of those) into it, and lend it to each function as that function takes it
// (&S, &mut S, Box<S>, S, Option, a raw pointer into it); a third gives it up to the free, which
// owns what a raw pointer points to; a step function per member; then the sequence. A free the
// Rust leaves out is a drop.
std::string rust_handle_sequence(const CFunction& f, const std::string& number);

}  // namespace tarnwick::behaviour
