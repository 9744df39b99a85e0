#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

namespace skyloom {

// What a caller may do about a failure differs by where it came from; the text alone does not
// tell a program that.
enum class ErrorKind {
  Io,        // this device: a file, a socket, a program it ran
  Peer,      // the other device: it went away, or sent what the protocol does not allow
  Invalid,   // what the user or the page asked for cannot be done as asked
  Internal,  // a library the engine relies on did not do its part
};

// The failure side of every fallible engine operation. The text is shown to the user as it is;
// programs decide by the kind and the code, never by the text. `code` is the system's (or
// asio's) error where one caused the failure, and empty otherwise.
struct Error {
  std::string message;
  ErrorKind kind;
  std::error_code code{};
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

[[nodiscard]] inline tl::unexpected<Error> fail(std::string message, ErrorKind kind,
                                                std::error_code code = {}) {
  return tl::unexpected<Error>(Error{std::move(message), kind, code});
}

// A failure the system reported on this device's own resources (a file, a socket, a program).
[[nodiscard]] inline tl::unexpected<Error> fail(const std::error_code& ec) {
  return fail(ec.message(), ErrorKind::Io, ec);
}

// The operating system's description of the current errno.
[[nodiscard]] inline tl::unexpected<Error> fail_errno(int err) {
  return fail(std::error_code(err, std::system_category()));
}

// Passes the error of a failed Result up unchanged; the one way a step hands on what it could
// not do. The first form is for coroutines, the second for plain functions.
#define SKYLOOM_CO_RETURN_IF_ERROR(result)                                       \
  do {                                                                           \
    if (!(result))                                                               \
      co_return ::tl::unexpected<::skyloom::Error>(std::move((result).error())); \
  } while (false)

#define SKYLOOM_RETURN_IF_ERROR(result)                                       \
  do {                                                                        \
    if (!(result))                                                            \
      return ::tl::unexpected<::skyloom::Error>(std::move((result).error())); \
  } while (false)

// Core throws only two things. A ProgrammingError is a broken precondition that the caller
// should have guaranteed: it ends the task or command that hit it, with its message on the
// program's log, and nothing else. TaskAborted unwinds a task that was aborted, from its next
// suspension point; that is its normal way out, not an error. Everything else is a Result.
class ProgrammingError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TaskAborted : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "task aborted"; }
};

}  // namespace skyloom
