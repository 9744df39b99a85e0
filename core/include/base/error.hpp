#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

namespace skyloom {

// The failure side of every fallible engine operation. The text is shown to the user as it is.
struct Error {
  std::string message;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

[[nodiscard]] inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

[[nodiscard]] inline tl::unexpected<Error> fail(const std::error_code& ec) {
  return fail(ec.message());
}

// The operating system's description of the current errno.
[[nodiscard]] inline tl::unexpected<Error> fail_errno(int err) {
  return fail(std::error_code(err, std::system_category()));
}

// A broken precondition that the caller should have guaranteed. It ends the task or command
// that hit it, with its message on the program's error output, and nothing else.
class ProgrammingError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace skyloom
