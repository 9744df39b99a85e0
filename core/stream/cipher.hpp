#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "wire/wire.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace skyloom {

// AES-256-GCM under one transfer key, empty associated data. A frame body is laid out as
// nonce | ciphertext | tag, so a chunk of n bytes becomes a body of n + 28 bytes.
class Cipher {
 public:
  static constexpr std::size_t overhead = wire::nonce_size + wire::tag_size;
  // The text of a body that fails verification. Under a sound connection that almost always
  // means the two ends derived different keys, so the text says so rather than the cipher's.
  static constexpr const char* authentication_failed =
      "The data could not be decrypted; the passwords on the two devices probably differ";

  // Never throws: when OpenSSL cannot set the cipher up, ready() and every seal and open say
  // so (Internal).
  explicit Cipher(const wire::Key& key);
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  [[nodiscard]] Status ready() const;

  // Encrypts `plaintext` under a fresh random nonce into `body`, which must hold exactly
  // plaintext.size() + overhead bytes. The error is the cipher's own text.
  [[nodiscard]] Status seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> body);

  // Verifies and decrypts a body in place; the plaintext is the part of `body` that is returned.
  // A body too short to hold a nonce and a tag fails like any other unverifiable one.
  [[nodiscard]] Result<std::span<std::uint8_t>> open(std::span<std::uint8_t> body);

 private:
  EVP_CIPHER_CTX* ctx_;
  std::optional<Error> failure_;
};

}  // namespace skyloom
