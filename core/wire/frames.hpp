#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "wire/wire.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// Sealed frames of the stream protocol (docs/protocol.md): a u32 length, then AES-256-GCM
// ciphertext and tag under one direction's key, with the frame's count as its nonce and the
// length as associated data.
namespace skyloom::wire {

inline constexpr std::size_t frame_header_size = 4;
inline constexpr std::size_t frame_tag_size = 16;
inline constexpr std::size_t max_data_message = 1'048'576;
inline constexpr std::size_t max_frame_plaintext = max_data_message + 64;
inline constexpr std::size_t max_frame_length = max_frame_plaintext + frame_tag_size;

// This end's keys for one connection: what it writes, and what it reads.
struct SessionKeys {
  Key send{};
  Key receive{};
};

// Seals the frames of one direction, counting them from 0.
class FrameSealer {
 public:
  explicit FrameSealer(const Key& key);
  ~FrameSealer();
  FrameSealer(const FrameSealer&) = delete;
  FrameSealer& operator=(const FrameSealer&) = delete;

  [[nodiscard]] Status ready() const;

  // `frame` holds frame_header_size bytes of room, then `n` plaintext bytes (1 to
  // max_frame_plaintext), then frame_tag_size bytes of room. Encrypts the plaintext in place,
  // fills the header and the tag, and gives the whole frame, ready to write.
  [[nodiscard]] Result<std::span<const std::uint8_t>> seal(std::span<std::uint8_t> frame,
                                                           std::size_t n);

  // How many frames were sealed: the next frame's count.
  [[nodiscard]] std::uint64_t count() const { return count_; }

 private:
  EVP_CIPHER_CTX* ctx_;
  std::optional<Error> failure_;
  std::uint64_t count_ = 0;
};

// Opens the frames of the other direction, in order.
class FrameOpener {
 public:
  explicit FrameOpener(const Key& key);
  ~FrameOpener();
  FrameOpener(const FrameOpener&) = delete;
  FrameOpener& operator=(const FrameOpener&) = delete;

  [[nodiscard]] Status ready() const;

  // Verifies and decrypts, in place, the L bytes that followed a header carrying L. A frame that
  // does not verify is fatal (ErrorKind::Peer); the text names what most likely happened to it:
  // replayed or reordered, dropped or reordered, or altered.
  [[nodiscard]] Result<std::span<std::uint8_t>> open(std::span<const std::uint8_t, 4> header,
                                                     std::span<std::uint8_t> sealed);

  [[nodiscard]] std::uint64_t count() const { return count_; }

 private:
  EVP_CIPHER_CTX* ctx_;
  std::optional<Error> failure_;
  std::uint64_t count_ = 0;
};

// L from a frame's header, refused (ErrorKind::Peer) outside 17..max_frame_length before
// anything is allocated for it.
[[nodiscard]] Result<std::size_t> frame_length(std::span<const std::uint8_t, 4> header);

// Reads the next frame into `buffer` (grown as needed, never past max_frame_length), opens it and
// gives its plaintext. A peer silent for the patience's limit ends the wait, named. The end of the
// stream right where a frame would begin gives std::nullopt (the caller decides whether that cut
// the transfer short); anywhere else it is an error.
asio::awaitable<Result<std::optional<std::span<std::uint8_t>>>> read_frame(
    Connection& connection, FrameOpener& opener, std::vector<std::uint8_t>& buffer,
    Patience patience);

}  // namespace skyloom::wire
