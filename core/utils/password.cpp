#include "utils/password.hpp"

#include <bit>
#include <cstdint>
#include <stdexcept>

#include <openssl/rand.h>

namespace skyloom::utils {
namespace {

__extension__ using u128 = unsigned __int128;

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    // The system's entropy source is gone; a predictable password would be worse than none.
    throw std::runtime_error("random generator unavailable");
  }
  return value;
}

// An index in [0, range) with every value equally likely: the widening-multiply method, which
// rejects the few products whose low half falls in the biased zone.
std::uint64_t uniform_index(std::uint64_t range) {
  const std::uint64_t zone = (range << std::countl_zero(range)) - 1;
  for (;;) {
    const u128 product = static_cast<u128>(random_u64()) * range;
    if (static_cast<std::uint64_t>(product) <= zone) {
      return static_cast<std::uint64_t>(product >> 64);
    }
  }
}

}  // namespace

std::string generate_password() {
  std::string password;
  password.reserve(password_length);
  for (std::size_t i = 0; i < password_length; ++i) {
    password.push_back(password_alphabet[uniform_index(password_alphabet.size())]);
  }
  return password;
}

}  // namespace skyloom::utils
