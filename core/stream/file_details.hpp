#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "wire/wire.hpp"

// The first three fields of a file's exchange: name length, name, file size.
namespace skyloom {

namespace sending {
// With `acknowledge_previous`, the previous file's acknowledgement goes in front, in the same
// write: the recipient then wakes once for both.
[[nodiscard]] asio::awaitable<Status> send_file_details(std::string_view name,
                                                        std::uint64_t file_size,
                                                        wire::Connection& connection,
                                                        bool acknowledge_previous = false);
}  // namespace sending

namespace receiving {
struct FileDetails {
  std::string name;  // UTF-8, invalid sequences replaced by U+FFFD
  std::uint64_t file_size = 0;
};

// A name longer than wire::max_name_length is refused before anything is allocated for it. A
// sender silent for `silence` ends the wait, named.
[[nodiscard]] asio::awaitable<Result<FileDetails>> receive_file_details(
    wire::Connection& connection, std::chrono::milliseconds silence = ConnectionLimits{}.silence);
}  // namespace receiving

}  // namespace skyloom
