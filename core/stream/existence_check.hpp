#pragma once

#include <cstdint>
#include <filesystem>

#include <asio/awaitable.hpp>

#include "error.hpp"
#include "stream/receive_path.hpp"
#include "wire/wire.hpp"

// Whether the receiver already holds the file: a candidate answer on the length, then a
// comparison of SHA-256 digests only when the lengths agree.
namespace skyloom {

namespace sending {
// True when the recipient holds an identical file and the file is to be skipped.
[[nodiscard]] asio::awaitable<Result<bool>> check_for_file(const std::filesystem::path& path,
                                                           wire::Connection& connection);
}  // namespace sending

namespace receiving {
// True when the file must be received. Only a regular file reached below `folder` without
// following any symbolic link is a candidate, so the digest never reads anything outside it.
[[nodiscard]] asio::awaitable<Result<bool>> check_for_file(const ReceiveFolder& folder,
                                                           const ReceivePath& path,
                                                           std::uint64_t file_size,
                                                           wire::Connection& connection);
}  // namespace receiving

}  // namespace skyloom
