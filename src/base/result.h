#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarnwick {

// The error side of a Result: one final, human-readable text, and what kind of failure it is,
// which callers steer by (an exit status, whether to resume), never by the text.
struct Failure {
  enum class Kind {
    other,      // none of those below
    bad_input,  // what the user gave cannot be worked on; nothing was written
    stopped,    // the stop signal was requested
    io,         // a write failed part way; once it can be written again, the work resumes
    model,      // the model did not answer
    check,      // a check could not run
    limit,      // the work ran out of attempts
  };
  std::string text;
  Kind kind = Kind::other;
};

// Either a value or the failure that explains why there is none.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Failure& failure() const { return std::get<1>(v_); }
  const std::string& error() const { return failure().text; }
  Failure::Kind kind() const { return failure().kind; }

 private:
  std::variant<T, Failure> v_;
};

// A Result that carries no value on success.
using Status = Result<std::monostate>;
inline Status ok_status() { return Status(std::monostate{}); }

}  // namespace tarnwick
