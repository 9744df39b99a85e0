/*
 * Wraps one OpenSSL AES-256-GCM context that is keyed once in the constructor, after which seal
 * and open only set a fresh nonce on it per chunk. A setup failure is kept in failure_ with the
 * context freed and nulled, and ready() turns that stored error into the result of every later
 * seal or open. seal writes nonce, ciphertext and tag into one body sized by the caller, while
 * open verifies and decrypts a body in place and returns the plaintext slice. Failures empty
 * OpenSSL's error queue so a later failure reports only its own cause.
 */
#include "stream/cipher.hpp"

#include <climits>
#include <optional>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace skyloom {
namespace {

// OpenSSL's own description of its last failure, or `fallback` when it queued none (a tag
// mismatch queues nothing).
tl::unexpected<Error> openssl_failure(const char* fallback, ErrorKind kind) {
  // Takes the oldest queued error and then clears the rest of the queue, so leftovers are never
  // read as the cause of a later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0)
    return fail(fallback, kind);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return fail(text, kind);
}

// OpenSSL's update calls take lengths as int, so anything above INT_MAX would not survive the
// static_cast in seal and open.
bool fits_int(std::size_t n) {
  return n <= static_cast<std::size_t>(INT_MAX);
}

// Fetched once: naming the algorithm per file makes OpenSSL look it up again among its
// providers (under a lock, by name) for every file, which shows in a folder of small files.
const EVP_CIPHER* aes_256_gcm() {
  // A function-local static, so the lambda runs once on first use and every later call shares its
  // pointer; when the fetch finds nothing, the built-in EVP_aes_256_gcm() object is used instead.
  static const EVP_CIPHER* const fetched = [] {
    const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return c != nullptr ? c : EVP_aes_256_gcm();
  }();
  return fetched;
}

}  // namespace

Cipher::Cipher(const wire::Key& key) : ctx_(EVP_CIPHER_CTX_new()) {
  if (ctx_ == nullptr) {
    // .value() unwraps the unexpected into the Error it holds, which ready() later hands back.
    failure_ = openssl_failure("aes-256-gcm: no cipher context", ErrorKind::Internal).value();
    return;
  }
  // The key schedule is set once; each chunk only brings its nonce.
  if (EVP_CipherInit_ex(ctx_, aes_256_gcm(), nullptr, key.data(), nullptr, 1) != 1) {
    failure_ = openssl_failure("aes-256-gcm: unavailable", ErrorKind::Internal).value();
    // Nulling the pointer after freeing keeps the destructor from freeing the same context a
    // second time.
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Status Cipher::ready() const {
  if (failure_)
    return tl::unexpected(*failure_);
  return {};
}

Cipher::~Cipher() {
  EVP_CIPHER_CTX_free(ctx_);
}

Status Cipher::seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> body) {
  // A body of any size other than plaintext plus overhead is a caller's mistake, so it throws
  // instead of returning a Status.
  if (body.size() != plaintext.size() + overhead || !fits_int(plaintext.size())) {
    throw ProgrammingError("Cipher::seal: body does not fit the chunk");
  }
  if (auto usable = ready(); !usable)
    return usable;
  // The three pointers carve body without copying: nonce at the front, ciphertext right after it,
  // tag right after the ciphertext.
  std::uint8_t* nonce = body.data();
  std::uint8_t* out = nonce + wire::nonce_size;
  std::uint8_t* tag = out + plaintext.size();
  if (RAND_bytes(nonce, wire::nonce_size) != 1)
    return openssl_failure("no random nonce", ErrorKind::Internal);
  int len = 0;
  // Passing only the nonce keeps the key and cipher set in the constructor; the tag is read only
  // after the final step has completed it.
  if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_EncryptUpdate(ctx_, out, &len, plaintext.data(), static_cast<int>(plaintext.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx_, out + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, wire::tag_size, tag) != 1) {
    return openssl_failure("aes-256-gcm: encryption failed", ErrorKind::Internal);
  }
  return {};
}

Result<std::span<std::uint8_t>> Cipher::open(std::span<std::uint8_t> body) {
  // A body too short for a nonce and a tag comes from the other end, so it gets the same Peer
  // error as a tag mismatch.
  if (body.size() < overhead)
    return fail(Cipher::authentication_failed, ErrorKind::Peer);
  if (!fits_int(body.size()))
    throw ProgrammingError("Cipher::open: body too large");
  if (auto usable = ready(); !usable)
    return tl::unexpected(usable.error());
  std::uint8_t* nonce = body.data();
  std::uint8_t* data = nonce + wire::nonce_size;
  // Example: a body of overhead + 1000 bytes gives n = 1000, and those ciphertext bytes are
  // decrypted over themselves.
  const std::size_t n = body.size() - overhead;
  std::uint8_t* tag = data + n;
  int len = 0;
  // The expected tag is set before the update, so the final step can check it.
  if (EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, wire::tag_size, tag) != 1 ||
      EVP_DecryptUpdate(ctx_, data, &len, data, static_cast<int>(n)) != 1) {
    return openssl_failure(Cipher::authentication_failed, ErrorKind::Peer);
  }
  // A failed final step means the tag did not verify; the caller gets only the fixed
  // authentication text and no span over the bytes already written.
  if (EVP_DecryptFinal_ex(ctx_, data + len, &len) != 1) {
    ERR_clear_error();
    return fail(Cipher::authentication_failed, ErrorKind::Peer);
  }
  // The plaintext is a view into the caller's body, valid only as long as that buffer is.
  return body.subspan(wire::nonce_size, n);
}

}  // namespace skyloom
