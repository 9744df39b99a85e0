/*
 * Derives the stream protocol's keys with OpenSSL. scrypt turns the password and a salt into a
 * password key. Per connection, HKDF-SHA256 expands that key into two direction keys and two proof
 * keys, salted with both ends' nonces and bound to the transcript hash. Proofs are HMACs of fixed
 * labels, compared in constant time, and the session helpers choose which direction key each end
 * sends and receives with. Every OpenSSL failure becomes an Internal error.
 */
#include "wire/session_keys.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace skyloom::wire {
namespace {

// scrypt needs 128 * r * N bytes (16 MiB) and a little more; OpenSSL refuses anything above its
// limit, so the limit is set with room, and no higher than the receiver's own budget.
constexpr std::uint64_t scrypt_max_memory = 32ULL * 1024 * 1024;

// The first part of HKDF's info: any change to these bytes changes every derived key, so both ends
// must use the same label.
constexpr std::string_view info_label = "skyloom stream 1";

// Takes the oldest queued OpenSSL error, then clears the queue so a later call cannot report a
// stale one. When the queue was empty, only `what` is reported.
tl::unexpected<Error> openssl_failure(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text(what);
  if (code != 0) {
    char detail[256];
    ERR_error_string_n(code, detail, sizeof detail);
    text += " (" + std::string(detail) + ")";
  }
  return fail(std::move(text), ErrorKind::Internal);
}

// One deleter for both KDF types, so every return path frees the fetched algorithm and its
// context.
struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// Runs one of OpenSSL's key derivations into `out`.
Status derive(const char* name, const OSSL_PARAM* params, std::span<std::uint8_t> out) {
  const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, name, nullptr));
  if (!kdf)
    return openssl_failure(std::string(name) + " is not available");
  // Declared after `kdf`, so it is destroyed first: the context never outlives the algorithm it
  // was made from.
  const std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
    return openssl_failure(std::string(name) + " failed");
  return {};
}

void* mutable_bytes(const void* bytes) {
  // OSSL_PARAM holds non-const pointers even for what it only reads.
  return const_cast<void*>(bytes);
}

// One-shot HMAC-SHA256; a null result or fewer than 32 written bytes counts as failure.
Result<Proof> hmac(const Key& key, std::string_view message) {
  Proof out{};
  std::size_t written = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(),
                out.size(), &written) == nullptr ||
      written != out.size()) {
    return openssl_failure("HMAC-SHA256 failed");
  }
  return out;
}

}  // namespace

// The costs are copied into locals because OSSL_PARAM points at non-const storage. Memory check:
// 128 × r × N = 128 × 8 × 16384 = 16 MiB, which is under the 32 MiB limit.
Result<Key> derive_password_key(std::string_view password, std::span<const std::uint8_t, 16> salt) {
  std::uint64_t n = scrypt_n;
  std::uint32_t r = scrypt_r;
  std::uint32_t p = scrypt_p;
  std::uint64_t max_memory = scrypt_max_memory;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, mutable_bytes(password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutable_bytes(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
      OSSL_PARAM_construct_end(),
  };
  Key key{};
  if (auto derived = derive(OSSL_KDF_NAME_SCRYPT, params, key); !derived)
    return tl::unexpected(derived.error());
  return key;
}

Result<StreamKeys> derive_stream_keys(const Key& password_key, const HandshakeNonce& client_nonce,
                                      const HandshakeNonce& host_nonce, const Digest& transcript) {
  // Salt is the client nonce then the host nonce, 64 bytes. Info is the 16-byte label followed by
  // the transcript digest.
  std::array<std::uint8_t, 2 * handshake_nonce_size> salt{};
  std::copy(client_nonce.begin(), client_nonce.end(), salt.begin());
  std::copy(host_nonce.begin(), host_nonce.end(), salt.begin() + handshake_nonce_size);
  std::array<std::uint8_t, info_label.size() + digest_size> info{};
  std::copy(info_label.begin(), info_label.end(), info.begin());
  std::copy(transcript.begin(), transcript.end(), info.begin() + info_label.size());
  // A writable array because the parameter takes a char pointer; size 0 makes OpenSSL measure the
  // string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutable_bytes(password_key.data()),
                                        password_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // Slices of key_size bytes in StreamKeys order: with 32-byte keys, bytes 0–31 are
  // client_to_host, 32–63 host_to_client, and so on up to 127.
  std::array<std::uint8_t, 4 * key_size> out{};
  if (auto derived = derive(OSSL_KDF_NAME_HKDF, params, out); !derived)
    return tl::unexpected(derived.error());
  StreamKeys keys;
  const auto take = [&out](std::size_t i, Key& key) {
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(i * key_size), key_size, key.begin());
  };
  take(0, keys.client_to_host);
  take(1, keys.host_to_client);
  take(2, keys.client_proof_key);
  take(3, keys.host_proof_key);
  // Wipes the intermediate output; only the copies in `keys` remain.
  OPENSSL_cleanse(out.data(), out.size());
  return keys;
}

Result<Digest> transcript_hash(std::span<const std::uint8_t> steps_1_to_4,
                               const HandshakeNonce& client_nonce) {
  Digest out{};
  // Freed on both paths below; the && chain stops at the first step that fails.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int written = 0;
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, steps_1_to_4.data(), steps_1_to_4.size()) == 1 &&
                  EVP_DigestUpdate(ctx, client_nonce.data(), client_nonce.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &written) == 1 && written == out.size();
  EVP_MD_CTX_free(ctx);
  if (!ok)
    return openssl_failure("SHA-256 failed");
  return out;
}

Result<Proof> client_proof(const StreamKeys& keys) {
  return hmac(keys.client_proof_key, "client");
}

Result<Proof> host_proof(const StreamKeys& keys) {
  return hmac(keys.host_proof_key, "host");
}

// Compares all proof_size bytes whatever their contents, so timing does not depend on where they
// differ.
bool same_proof(const Proof& a, const Proof& b) {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Mirror of host_session: the key one end sends with is the key the other end receives with.
SessionKeys client_session(const StreamKeys& keys) {
  return SessionKeys{.send = keys.client_to_host, .receive = keys.host_to_client};
}

SessionKeys host_session(const StreamKeys& keys) {
  return SessionKeys{.send = keys.host_to_client, .receive = keys.client_to_host};
}

Result<Salt> random_salt() {
  Salt salt{};
  // RAND_bytes gives 1 only when the generator could supply every byte.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    return openssl_failure("no random salt");
  return salt;
}

Result<HandshakeNonce> random_nonce() {
  HandshakeNonce nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return openssl_failure("no random nonce");
  return nonce;
}

}  // namespace skyloom::wire
