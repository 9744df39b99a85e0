#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "wire/frames.hpp"
#include "wire/wire.hpp"

// The stream protocol's keys (docs/protocol.md): a salted, memory-hard key from the password,
// then per connection, from both ends' nonces and what they said, one key per direction and one
// proof key per end.
namespace skyloom::wire {

inline constexpr std::size_t salt_size = 16;
inline constexpr std::size_t handshake_nonce_size = 32;
inline constexpr std::size_t proof_size = 32;

using Salt = std::array<std::uint8_t, salt_size>;
using HandshakeNonce = std::array<std::uint8_t, handshake_nonce_size>;
using Proof = std::array<std::uint8_t, proof_size>;

// scrypt's cost: about 120 ms and 16 MiB per guess on a 2-core x86-64 machine.
inline constexpr std::uint64_t scrypt_n = 1u << 14;
inline constexpr std::uint32_t scrypt_r = 8;
inline constexpr std::uint32_t scrypt_p = 3;

// scrypt(password as UTF-8, salt, N = 2^14, r = 8, p = 3), 32 bytes. Fails (Internal) only when
// OpenSSL cannot.
[[nodiscard]] Result<Key> derive_password_key(std::string_view password,
                                              std::span<const std::uint8_t, 16> salt);

// What the handshake's keys come from, once each end's nonce is known.
struct StreamKeys {
  Key client_to_host{};
  Key host_to_client{};
  Key client_proof_key{};
  Key host_proof_key{};
};

// HKDF-SHA256: IKM the password key, salt the client nonce then the host nonce, info
// "skyloom stream 1" then the transcript; 128 bytes, in the order of StreamKeys.
[[nodiscard]] Result<StreamKeys> derive_stream_keys(const Key& password_key,
                                                    const HandshakeNonce& client_nonce,
                                                    const HandshakeNonce& host_nonce,
                                                    const Digest& transcript);

// SHA-256 of the bytes of the handshake's steps 1 to 4 in wire order, then the client nonce.
[[nodiscard]] Result<Digest> transcript_hash(std::span<const std::uint8_t> steps_1_to_4,
                                             const HandshakeNonce& client_nonce);

// HMAC-SHA256 under the client's proof key of "client", and under the host's of "host".
[[nodiscard]] Result<Proof> client_proof(const StreamKeys& keys);
[[nodiscard]] Result<Proof> host_proof(const StreamKeys& keys);

// In constant time, so a guessing peer learns nothing from how long the refusal took.
[[nodiscard]] bool same_proof(const Proof& a, const Proof& b);

// What each end writes with and reads with.
[[nodiscard]] SessionKeys client_session(const StreamKeys& keys);
[[nodiscard]] SessionKeys host_session(const StreamKeys& keys);

// Fresh randomness from OpenSSL's generator.
[[nodiscard]] Result<Salt> random_salt();
[[nodiscard]] Result<HandshakeNonce> random_nonce();

}  // namespace skyloom::wire
