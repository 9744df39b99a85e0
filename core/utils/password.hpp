#pragma once

#include <string>

#include <string_view>
#include "base/error.hpp"

namespace skyloom::utils {

// Easily confused characters (0, 1, l, I, O) are left out so the password can be read aloud
// or typed from another screen.
inline constexpr std::string_view password_alphabet =
    "23456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::size_t password_length = 8;

// A one-time password: 8 characters drawn uniformly from the alphabet with OpenSSL's CSPRNG.
// Fails (Internal) when the generator has no entropy: a predictable password would be worse
// than none.
[[nodiscard]] Result<std::string> generate_password();

}  // namespace skyloom::utils
