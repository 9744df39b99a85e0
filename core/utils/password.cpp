#include "utils/password.hpp"

#include <bit>
#include <cstdint>
#include <optional>

#include <openssl/rand.h>

namespace skyloom::utils {
namespace {

__extension__ using u128 = unsigned __int128;

std::optional<std::uint64_t> random_u64() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
    return std::nullopt;
  return value;
}

// An index in [0, range) with every value equally likely: the widening-multiply method, which
// rejects the few products whose low half falls in the biased zone.
std::optional<std::uint64_t> uniform_index(std::uint64_t range) {
  const std::uint64_t zone = (range << std::countl_zero(range)) - 1;
  for (;;) {
    const auto random = random_u64();
    if (!random)
      return std::nullopt;
    const u128 product = static_cast<u128>(*random) * range;
    if (static_cast<std::uint64_t>(product) <= zone) {
      return static_cast<std::uint64_t>(product >> 64);
    }
  }
}

}  // namespace

Result<std::string> generate_password() {
  std::string password;
  password.reserve(password_length);
  for (std::size_t i = 0; i < password_length; ++i) {
    const auto index = uniform_index(password_alphabet.size());
    if (!index)
      return fail("The random generator is unavailable", ErrorKind::Internal);
    password.push_back(password_alphabet[*index]);
  }
  return password;
}

}  // namespace skyloom::utils
