#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "stream/receive_path.hpp"
#include "wire/wire.hpp"

// Whether the receiver already holds the file: a candidate answer on the length, then a
// comparison of SHA-256 digests only when the lengths agree.
namespace skyloom {

namespace sending {
// True when the recipient holds an identical file and the file is to be skipped. The recipient
// has `limits.silence` to answer, and as long again as it needs to hash `file_size` bytes to
// compare digests.
[[nodiscard]] asio::awaitable<Result<bool>> check_for_file(const std::filesystem::path& path,
                                                           std::uint64_t file_size,
                                                           wire::Connection& connection,
                                                           const ConnectionLimits& limits = {});
}  // namespace sending

namespace receiving {
// True when the file must be received. `parent` is the folder that would hold `file`, as
// ReceiveFolder::find_parent found it (nothing when a folder of the path is missing). Only a
// regular file reached there without following a symbolic link is a candidate, so the digest
// never reads anything outside the receive folder. `nothing_there`, when given, tells whether
// the look-up found nothing at all under the name.
[[nodiscard]] asio::awaitable<Result<bool>> check_for_file(const std::optional<UniqueFd>& parent,
                                                           const std::string& file,
                                                           std::uint64_t file_size,
                                                           wire::Connection& connection,
                                                           bool* nothing_there = nullptr,
                                                           const ConnectionLimits& limits = {});
}  // namespace receiving

}  // namespace skyloom
