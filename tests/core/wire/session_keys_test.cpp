// The stream protocol's keys, each checked against OpenSSL's own command-line tool run as a
// child process: an independent computation of scrypt, HKDF and HMAC with the same inputs.
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/run_command.hpp"
#include "wire/session_keys.hpp"

namespace skyloom {
namespace {

// Each byte becomes two lower-case digits, high half first, so 0xa3 gives "a3" and the result
// matches the filtered output of `openssl`.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// What the tool printed, as lower-case hex without separators.
std::string openssl(const std::vector<std::string>& arguments) {
  const auto ran = utils::run_command("openssl", arguments);
  EXPECT_TRUE(ran) << ran.error().message;
  if (!ran)
    return {};
  // Every hex digit in the output is kept, including any inside labels or file names, so callers
  // must use output where the value comes alone or trim it.
  EXPECT_TRUE(ran->success()) << ran->stderr_bytes;
  std::string out;
  for (char c : ran->stdout_bytes) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Byte i is seed + 29·i, wrapping at 256: seed 200 gives 200, 229, 2, ….
template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t seed) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i)
    out[i] = static_cast<std::uint8_t>(seed + i * 29);
  return out;
}

// The tool runs scrypt with a 32-byte key, N 16384, r 8 and p 3. The memory cap gives it room,
// since 128·r·N alone is 16 MiB.
TEST(SessionKeys, PasswordKeyIsScryptWithTheProtocolsCost) {
  struct Case {
    std::string password;
    wire::Salt salt;
  };
  const Case cases[] = {
      {"abcdefgh", filled<16>(0)},
      {"Zq7-k2Lm", filled<16>(200)},
      // UTF-8 is taken as its bytes; an empty password still derives.
      {"pässwörd", filled<16>(1)},
      {"", filled<16>(9)},
  };
  for (const auto& c : cases) {
    const auto key = wire::derive_password_key(c.password, c.salt);
    ASSERT_TRUE(key) << key.error().message;
    // The tool cannot take an empty password as text; hex serves for all.
    const std::string expected = openssl(
        {"kdf", "-keylen", "32", "-kdfopt",
         "hexpass:" + hex(std::span(reinterpret_cast<const std::uint8_t*>(c.password.data()),
                                    c.password.size())),
         "-kdfopt", "hexsalt:" + hex(c.salt), "-kdfopt", "n:16384", "-kdfopt", "r:8", "-kdfopt",
         "p:3", "-kdfopt", "maxmem_bytes:67108864", "SCRYPT"});
    EXPECT_EQ(hex(*key), expected) << c.password;
  }
  // The salt matters: the same password under another salt gives another key.
  EXPECT_NE(wire::derive_password_key("abcdefgh", filled<16>(0)).value(),
            wire::derive_password_key("abcdefgh", filled<16>(1)).value());
}

TEST(SessionKeys, DirectionAndProofKeysAreHkdfAndHmac) {
  struct Case {
    wire::Key password_key;
    wire::HandshakeNonce client_nonce;
    wire::HandshakeNonce host_nonce;
    wire::Digest transcript;
  };
  const Case cases[] = {
      {filled<32>(1), filled<32>(2), filled<32>(3), filled<32>(4)},
      {filled<32>(90), filled<32>(0), filled<32>(255), filled<32>(17)},
  };
  const auto proofs_dir = testing::TempDir();
  for (const auto& c : cases) {
    const auto keys =
        wire::derive_stream_keys(c.password_key, c.client_nonce, c.host_nonce, c.transcript);
    ASSERT_TRUE(keys) << keys.error().message;
    // The HKDF info is the 16-byte ASCII label followed by the transcript digest. The salt is the
    // client nonce followed by the host nonce.
    const std::string info =
        hex(std::span(reinterpret_cast<const std::uint8_t*>("skyloom stream 1"), 16)) +
        hex(c.transcript);
    // 128 bytes of HKDF-SHA256 output are cut into four 32-byte keys, in the order the expectation
    // below joins them.
    const std::string expected = openssl({"kdf", "-keylen", "128", "-kdfopt", "digest:SHA256",
                                          "-kdfopt", "hexkey:" + hex(c.password_key), "-kdfopt",
                                          "hexsalt:" + hex(c.client_nonce) + hex(c.host_nonce),
                                          "-kdfopt", "hexinfo:" + info, "HKDF"});
    EXPECT_EQ(hex(keys->client_to_host) + hex(keys->host_to_client) + hex(keys->client_proof_key) +
                  hex(keys->host_proof_key),
              expected);

    struct Proof {
      const char* message;
      const wire::Key& key;
      Result<wire::Proof> ours;
    };
    // Each proof is HMAC-SHA256 of the bare word "client" or "host" under that side's proof key.
    const Proof proofs[] = {{"client", keys->client_proof_key, wire::client_proof(*keys)},
                            {"host", keys->host_proof_key, wire::host_proof(*keys)}};
    for (const auto& p : proofs) {
      ASSERT_TRUE(p.ours);
      const auto file = proofs_dir.path() / p.message;
      // Text is written with no newline, so the tool's MAC input is exactly the word.
      std::ofstream(file) << p.message;
      EXPECT_EQ(hex(*p.ours), openssl({"mac", "-digest", "SHA256", "-macopt",
                                       "hexkey:" + hex(p.key), "-in", file.string(), "HMAC"}))
          << p.message;
    }

    // Each end writes with the key the other reads with.
    const auto client = wire::client_session(*keys);
    const auto host = wire::host_session(*keys);
    // Keys are crossed, so one side's sending key is the other side's receiving key, and the two
    // directions never share a key.
    EXPECT_EQ(client.send, host.receive);
    EXPECT_EQ(client.receive, host.send);
    EXPECT_NE(client.send, client.receive);
  }
}

TEST(SessionKeys, TranscriptAndProofComparison) {
  // The digest must be SHA-256 of the 88 step bytes followed by the 32-byte nonce, in that order.
  const std::vector<std::uint8_t> steps(88, 7);
  const auto nonce = filled<32>(5);
  const auto digest = wire::transcript_hash(steps, nonce);
  ASSERT_TRUE(digest);
  std::vector<std::uint8_t> all = steps;
  all.insert(all.end(), nonce.begin(), nonce.end());
  const auto dir = testing::TempDir();
  const auto file = dir.path() / "transcript";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  // With -r the digest comes first, so the first 64 hex digits are the digest alone, and hex
  // letters in the file path are cut off.
  EXPECT_EQ(hex(*digest), openssl({"dgst", "-sha256", "-r", file.string()}).substr(0, 64));

  const auto a = filled<32>(1);
  auto b = a;
  EXPECT_TRUE(wire::same_proof(a, b));
  // Flipping the last bit and then the top bit of the first byte checks that a difference at
  // either end is caught.
  b[31] ^= 1;
  EXPECT_FALSE(wire::same_proof(a, b));
  b = a;
  b[0] ^= 0x80;
  EXPECT_FALSE(wire::same_proof(a, b));
}

}  // namespace
}  // namespace skyloom
