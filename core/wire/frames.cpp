#include "wire/frames.hpp"

#include <algorithm>
#include <climits>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <asio/error.hpp>

namespace skyloom::wire {
namespace {

constexpr std::size_t gcm_nonce_size = 12;
using Nonce = std::array<std::uint8_t, gcm_nonce_size>;

// How far from the expected count a failed frame is tried, to name what happened to it. A
// replay or a reordering by an attacker on the path stays close; further than this the text
// says "altered", which is still true of what arrived.
constexpr std::uint64_t nearby_counts = 64;

Nonce nonce_for(std::uint64_t count) {
  Nonce nonce{};
  const U64Bytes bytes = encode_u64(count);
  std::copy(bytes.begin(), bytes.end(), nonce.begin() + 4);
  return nonce;
}

tl::unexpected<Error> openssl_failure(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0)
    return fail(fallback, ErrorKind::Internal);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return fail(text, ErrorKind::Internal);
}

const EVP_CIPHER* aes_256_gcm() {
  static const EVP_CIPHER* const fetched = [] {
    const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return c != nullptr ? c : EVP_aes_256_gcm();
  }();
  return fetched;
}

// Sets the key once; each frame only brings its nonce. Gives nullptr when OpenSSL cannot.
EVP_CIPHER_CTX* make_context(const Key& key, int encrypt, std::optional<Error>& failure) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) {
    failure = openssl_failure("aes-256-gcm: no cipher context").value();
    return nullptr;
  }
  if (EVP_CipherInit_ex(ctx, aes_256_gcm(), nullptr, key.data(), nullptr, encrypt) != 1) {
    failure = openssl_failure("aes-256-gcm: unavailable").value();
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

std::array<std::uint8_t, frame_header_size> encode_u32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Runs GCM over `in` into `out` (which may be the same bytes) under the nonce for `count`, with
// the header as associated data. Decrypting checks `tag`; encrypting fills it. Gives whether the
// cipher did its part and, when decrypting, whether the tag verified; OpenSSL's own failures
// (not a tag mismatch) come back as errors. Encrypting without a tag only restores ciphertext.
Result<bool> run_gcm(EVP_CIPHER_CTX* ctx, int encrypt, std::uint64_t count,
                     std::span<const std::uint8_t, frame_header_size> header,
                     const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::uint8_t* tag) {
  const Nonce nonce = nonce_for(count);
  int len = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), encrypt) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &len, header.data(), static_cast<int>(header.size())) != 1) {
    return openssl_failure("aes-256-gcm: could not start a frame");
  }
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, frame_tag_size, tag) != 1)
    return openssl_failure("aes-256-gcm: could not set the tag");
  if (EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) != 1)
    return openssl_failure("aes-256-gcm: could not process a frame");
  if (EVP_CipherFinal_ex(ctx, out + len, &len) != 1) {
    ERR_clear_error();
    if (encrypt)
      return fail("aes-256-gcm: could not seal a frame", ErrorKind::Internal);
    return false;
  }
  if (encrypt && tag != nullptr &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, frame_tag_size, tag) != 1)
    return openssl_failure("aes-256-gcm: could not get the tag");
  return true;
}

std::string frame_failure(std::uint64_t count, std::string_view what) {
  // Counted from 1, as everything shown to people is.
  return "frame " + std::to_string(count + 1) +
         " from the other device failed authentication: " + std::string(what);
}

}  // namespace

FrameSealer::FrameSealer(const Key& key) : ctx_(make_context(key, 1, failure_)) {}

FrameSealer::~FrameSealer() {
  EVP_CIPHER_CTX_free(ctx_);
}

Status FrameSealer::ready() const {
  if (failure_)
    return tl::unexpected(*failure_);
  return {};
}

Result<std::span<const std::uint8_t>> FrameSealer::seal(std::span<std::uint8_t> frame,
                                                        std::size_t n) {
  if (n == 0 || n > max_frame_plaintext || frame.size() < frame_header_size + n + frame_tag_size) {
    throw ProgrammingError("FrameSealer::seal: the frame does not fit its room");
  }
  if (auto usable = ready(); !usable)
    return tl::unexpected(usable.error());
  const auto header = encode_u32(static_cast<std::uint32_t>(n + frame_tag_size));
  std::copy(header.begin(), header.end(), frame.begin());
  std::uint8_t* data = frame.data() + frame_header_size;
  auto sealed = run_gcm(ctx_, 1, count_, header, data, data, n, data + n);
  if (!sealed) {
    failure_ = sealed.error();
    return tl::unexpected(sealed.error());
  }
  ++count_;
  return std::span<const std::uint8_t>(frame.first(frame_header_size + n + frame_tag_size));
}

FrameOpener::FrameOpener(const Key& key) : ctx_(make_context(key, 0, failure_)) {}

FrameOpener::~FrameOpener() {
  EVP_CIPHER_CTX_free(ctx_);
}

Status FrameOpener::ready() const {
  if (failure_)
    return tl::unexpected(*failure_);
  return {};
}

Result<std::span<std::uint8_t>> FrameOpener::open(std::span<const std::uint8_t, 4> header,
                                                  std::span<std::uint8_t> sealed) {
  if (auto usable = ready(); !usable)
    return tl::unexpected(usable.error());
  auto length = frame_length(header);
  if (!length) {
    failure_ = length.error();
    return tl::unexpected(length.error());
  }
  if (sealed.size() != *length)
    throw ProgrammingError("FrameOpener::open: the frame is not as long as its header says");
  const std::size_t n = sealed.size() - frame_tag_size;
  std::uint8_t* data = sealed.data();
  std::uint8_t* tag = data + n;
  auto opened = run_gcm(ctx_, 0, count_, header, data, data, n, tag);
  if (!opened) {
    failure_ = opened.error();
    return tl::unexpected(opened.error());
  }
  if (*opened) {
    ++count_;
    return sealed.first(n);
  }

  // The frame is lost either way; what is left is to say what most likely happened to it. GCM
  // is a stream cipher underneath: running the same nonce over what decryption left in place
  // gives back the ciphertext, which is then tried under the counts nearby.
  std::string what = "it was altered on the way";
  if (run_gcm(ctx_, 1, count_, header, data, data, n, nullptr)) {
    std::vector<std::uint8_t> scratch(n);
    std::array<std::uint8_t, frame_tag_size> tag_copy{};
    std::copy(tag, tag + frame_tag_size, tag_copy.begin());
    const std::uint64_t first = count_ > nearby_counts ? count_ - nearby_counts : 0;
    const std::uint64_t last = count_ + nearby_counts;
    for (std::uint64_t candidate = first; candidate <= last; ++candidate) {
      if (candidate == count_)
        continue;
      auto tried = run_gcm(ctx_, 0, candidate, header, data, scratch.data(), n, tag_copy.data());
      if (tried && *tried) {
        what = candidate < count_ ? "it was replayed or reordered on the way"
                                  : "frames before it were dropped or reordered on the way";
        break;
      }
    }
  }
  failure_ = Error{frame_failure(count_, what), ErrorKind::Peer};
  return tl::unexpected(*failure_);
}

Result<std::size_t> frame_length(std::span<const std::uint8_t, 4> header) {
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length < frame_tag_size + 1 || length > max_frame_length) {
    return fail("the other device announced a frame of " + std::to_string(length) +
                    " bytes; a frame holds " + std::to_string(frame_tag_size + 1) + " to " +
                    std::to_string(max_frame_length),
                ErrorKind::Peer);
  }
  return static_cast<std::size_t>(length);
}

asio::awaitable<Result<std::optional<std::span<std::uint8_t>>>> read_frame(
    Connection& connection, FrameOpener& opener, std::vector<std::uint8_t>& buffer,
    Patience patience) {
  std::array<std::uint8_t, frame_header_size> header{};
  // The first byte alone, so that a connection closed between frames can be told from one
  // closed inside a frame.
  auto first = co_await read_exact(connection, asio::buffer(header.data(), 1), patience);
  if (!first) {
    if (first.error().code == asio::error::eof)
      co_return std::nullopt;
    co_return tl::unexpected(std::move(first.error()));
  }
  const auto inside = [](Error error) -> tl::unexpected<Error> {
    if (error.code == asio::error::eof)
      error.message = "the other device closed the connection in the middle of a frame";
    return tl::unexpected(std::move(error));
  };
  auto rest =
      co_await read_exact(connection, asio::buffer(header.data() + 1, header.size() - 1), patience);
  if (!rest)
    co_return inside(std::move(rest.error()));
  auto length = frame_length(header);
  SKYLOOM_CO_RETURN_IF_ERROR(length);
  if (buffer.size() < *length)
    buffer.resize(*length);
  const auto sealed = std::span(buffer).first(*length);
  auto body = co_await read_exact(connection, asio::buffer(sealed.data(), sealed.size()), patience);
  if (!body)
    co_return inside(std::move(body.error()));
  auto opened = opener.open(header, sealed);
  SKYLOOM_CO_RETURN_IF_ERROR(opened);
  co_return std::optional<std::span<std::uint8_t>>(*opened);
}

}  // namespace skyloom::wire
