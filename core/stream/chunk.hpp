#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "stream/cipher.hpp"
#include "wire/wire.hpp"

// One chunk frame: body length (u64), then the body nonce | ciphertext | tag. The end marker
// is a body length of 0.
namespace skyloom {

// Holds one frame body. A file's frames reuse it, so no chunk allocates or copies beyond what
// the cipher writes.
using FrameBuffer = std::vector<std::uint8_t>;

namespace sending {
// Encrypts the chunk straight into `body` (grown when needed) and writes length and body with
// one gathered write; for a file's last chunk (`last`) the end marker goes along in the same
// write. Fails with "Encryption error: {cipher's text}" or the I/O error.
[[nodiscard]] asio::awaitable<Status> encrypt_and_send_chunk(std::span<const std::uint8_t> chunk,
                                                             Cipher& cipher,
                                                             wire::Connection& connection,
                                                             FrameBuffer& body, bool last = false);
}  // namespace sending

namespace receiving {
// Reads one frame into `body` and decrypts it in place. Gives an empty span for the end marker
// and for a frame holding an empty chunk. The body length is checked against the wire limits
// before anything is allocated for it. A sender silent for `silence` ends the wait, named.
[[nodiscard]] asio::awaitable<Result<std::span<const std::uint8_t>>> receive_and_decrypt_chunk(
    Cipher& cipher, wire::Connection& connection, FrameBuffer& body,
    std::chrono::milliseconds silence = ConnectionLimits{}.silence);
}  // namespace receiving

}  // namespace skyloom
