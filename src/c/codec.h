/*
 * Turns records into a flat byte string and back, with one field list per record type serving both
 * directions. A nested record goes through its `fields` overload, which calls the same Encoder or
 * Decoder again, so a type holding a list of its own kind simply recurses. The bytes carry no type
 * or field marks, so the reader must ask for the same types in the order they were written. A
 * failed read sticks, which lets a caller decode a whole record and check good() once.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "c/initializer.h"
#include "c/param_use.h"
#include "c/types.h"

// The bytes a reading process of C answers in. A record crosses as its fields, which
// `fields(io, record)` (found beside the record's type) names in one order for the Encoder
// and the Decoder alike.
namespace tarnwick::c {

template <class Io>
void fields(Io& io, Type& t) {
  // A member left out of this list is not sent, and the Decoder leaves it as it was in the
  // receiving object.
  io(t.kind, t.name, t.is_const, t.tagged, t.bits, t.is_signed, t.inner, t.extent, t.variadic);
}
template <class Io>
void fields(Io& io, Value& v) {
  // These cross whatever `kind` says, so neither side branches on it and both agree on the layout.
  io(v.kind, v.integer, v.is_unsigned, v.floating, v.text, v.offset, v.elements, v.member, v.reason);
}

template <class Io>
void fields(Io& io, PassedOn& p) {
  io(p.callee, p.arg, p.to_const, p.args, p.out_params, p.addresses, p.function);
}
template <class Io>
void fields(Io& io, PointerUse& u) {
  io(u.pointer, u.written, u.many, u.bound, u.extent, u.null_checked, u.freed, u.returned,
     u.stored, u.cast, u.bytes, u.unknown, u.compared_with, u.passed_on, u.cast_type,
     u.casts_differ, u.stored_in, u.given_back);
}
template <class Io>
void fields(Io& io, SameArgument& s) {
  io(s.callee, s.first, s.second);
}

// Matches vectors with the default allocator; another vector type would fall through to `fields`.
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// Numbers as 8 bytes (floating ones as their bits); texts, paths and lists as their length, then their contents.
class Encoder {
 public:
  // The references are non-const so that one `fields` can serve the Decoder too; the comma fold
  // keeps the order left to right.
  template <class... T>
  void operator()(T&... values) {
    (put(values), ...);
  }
  std::string bytes;

 private:
  template <class T>
  void put(T& v) {
    // Tested before the arithmetic branch, which also accepts floating types and would cut 0.5
    // down to 0.
    if constexpr (std::is_floating_point_v<T>) {
      const double d = v;
      bytes.append(reinterpret_cast<const char*>(&d), sizeof d);
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      const auto n = static_cast<std::int64_t>(v);
      bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
    } else if constexpr (std::is_same_v<T, std::string>) {
      // "ab" takes 10 bytes: 8 for the length 2, then the two characters.
      put_size(v.size());
      bytes += v;
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
      // A non-const copy, because `put` on the const string native() returns would deduce a const
      // type and miss the string branch.
      std::string native = v.native();
      put(native);
    } else if constexpr (is_pair<T>::value) {
      put(v.first);
      put(v.second);
    } else if constexpr (is_vector<T>::value) {
      put_size(v.size());
      for (auto& e : v) put(e);
    } else {
      fields(*this, v);
    }
  }
  void put_size(size_t n) {
    std::int64_t s = static_cast<std::int64_t>(n);
    put(s);
  }
};

// The Encoder's bytes read back; `good` while every byte read was what it stood for.
class Decoder {
 public:
  // Holds a view, so the caller's bytes must outlive the Decoder.
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
  template <class... T>
  void operator()(T&... values) {
    (get(values), ...);
  }
  bool good() const { return ok_; }
  // Also false after a failure, so a loop reading records while there are more ends on broken
  // input.
  bool more() const { return ok_ && at_ < bytes_.size(); }

 private:
  std::int64_t number() {
    std::int64_t n = 0;
    // at_ never passes the end, so the subtraction cannot wrap.
    if (bytes_.size() - at_ < sizeof n) {
      ok_ = false;
      return 0;
    }
    std::memcpy(&n, bytes_.data() + at_, sizeof n);
    at_ += sizeof n;
    return n;
  }
  // A length, which no more bytes than are left could hold.
  size_t size() {
    const std::int64_t n = number();
    // Measured after the length itself was consumed. A list claiming 1000000 elements with 40
    // bytes left fails here and gets size 0, so the resize in `get` never acts on the claim.
    if (n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - at_) ok_ = false;
    return ok_ ? static_cast<size_t>(n) : 0;
  }
  template <class T>
  void get(T& v) {
    // After a failure the remaining targets keep the values they had.
    if (!ok_) return;
    if constexpr (std::is_floating_point_v<T>) {
      const std::int64_t n = number();
      double d;
      std::memcpy(&d, &n, sizeof d);
      v = static_cast<T>(d);
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      v = static_cast<T>(number());
    } else if constexpr (std::is_same_v<T, std::string>) {
      const size_t n = size();
      v.assign(bytes_.substr(at_, n));
      // size() has already checked n against what is left, so this stays within the bytes.
      at_ += n;
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
      std::string native;
      get(native);
      v = std::move(native);
    } else if constexpr (is_pair<T>::value) {
      get(v.first);
      get(v.second);
    } else if constexpr (is_vector<T>::value) {
      // Elements are made first and then filled in place; if one fails, the list keeps its full
      // length and only good() tells.
      v.resize(size());
      for (auto& e : v) get(e);
    } else {
      fields(*this, v);
    }
  }

  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace tarnwick::c
