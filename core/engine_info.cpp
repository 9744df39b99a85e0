// Stands in for the desktop program until its window exists: proves the engine links and runs.
#include <iostream>

#include "utils/password.hpp"
#include "wire/wire.hpp"

int main() {
  std::cout << "Skyloom engine, protocol version " << skyloom::wire::protocol_version
            << ". The desktop window is not built yet.\n"
            << "A fresh one-time password: " << skyloom::utils::generate_password() << "\n";
  return 0;
}
