#pragma once

#include <chrono>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "base/types.hpp"
#include "wire/wire.hpp"

namespace skyloom {

// The exchanges between connecting and sending the first file. The client (the end that joined)
// writes first in the version and mode exchanges; the host reads first.

asio::awaitable<Status> confirm_version(const PeerResource& resource, wire::Connection& connection);

asio::awaitable<Status> confirm_mode(const Mode& mode, const PeerResource& resource,
                                     wire::Connection& connection);

// The sending end writes how many files follow; the receiving end reads it.
asio::awaitable<Status> write_file_count(wire::Connection& connection, std::uint64_t count);
// A sender silent for `silence` ends the wait, named.
asio::awaitable<Result<std::uint64_t>> read_file_count(
    wire::Connection& connection, std::chrono::milliseconds silence = ConnectionLimits{}.silence);

}  // namespace skyloom
