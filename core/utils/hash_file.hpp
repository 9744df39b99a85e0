#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace skyloom::utils {

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 of a whole file, read as a stream in 8,192-byte pieces; memory does not grow with the
// file. Opening or reading errors come back as the operating system's description.
[[nodiscard]] Result<Sha256> hash_file(const std::filesystem::path& path);

// The same digest of a file that is already open, read from its current offset to its end.
// The descriptor stays open.
[[nodiscard]] Result<Sha256> hash_open_file(int fd);

// SHA-256 of the first `length` bytes of an open file, read from its start whatever its offset;
// gives nothing when the file holds fewer. The descriptor stays open.
[[nodiscard]] Result<std::optional<Sha256>> hash_prefix(int fd, std::uint64_t length);

// SHA-256 of bytes in memory (the transfer key is the digest of the password).
[[nodiscard]] Result<Sha256> sha256(std::string_view bytes);

}  // namespace skyloom::utils
