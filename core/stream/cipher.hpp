#pragma once

#include <cstdint>
#include <span>

#include "error.hpp"
#include "wire/wire.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace skyloom {

// AES-256-GCM under one transfer key, empty associated data. A frame body is laid out as
// nonce | ciphertext | tag, so a chunk of n bytes becomes a body of n + 28 bytes.
class Cipher {
 public:
  static constexpr std::size_t overhead = wire::nonce_size + wire::tag_size;
  // The text of a body that fails verification (OpenSSL queues no text of its own for it).
  static constexpr const char* authentication_failed = "aes-256-gcm: authentication failed";

  explicit Cipher(const wire::Key& key);
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Encrypts `plaintext` under a fresh random nonce into `body`, which must hold exactly
  // plaintext.size() + overhead bytes. The error is the cipher's own text.
  [[nodiscard]] Status seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> body);

  // Verifies and decrypts a body in place; the plaintext is the part of `body` that is returned.
  // A body too short to hold a nonce and a tag fails like any other unverifiable one.
  [[nodiscard]] Result<std::span<std::uint8_t>> open(std::span<std::uint8_t> body);

 private:
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace skyloom
