// skyloom-cli: the transfer engine without a window, for servers, small boards and scripts.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "base/version.hpp"
#include "client.hpp"
#include "doctor.hpp"
#include "terminal_ui.hpp"
#include "usage.hpp"

namespace {

int run(const std::vector<std::string>& arguments) {
  using namespace skyloom::cli;
  // The branches below test the parsed alternatives in turn; whatever is left is taken as Options.
  const ParsedArguments parsed = parse_arguments(arguments);
  if (const auto* help = std::get_if<HelpRequest>(&parsed)) {
    // Prints the full manual when it was asked for, else the short usage; both go to standard
    // output and exit successfully.
    std::cout << (help->manual ? help_text() : usage_text());
    return exit_success;
  }
  if (std::holds_alternative<VersionRequest>(parsed)) {
    std::cout << "skyloom-cli " << skyloom::program_version << " (protocol version "
              << skyloom::protocol_version << ")\n";
    return exit_success;
  }
  if (const auto* refusal = std::get_if<Refusal>(&parsed)) {
    // Prints the refusal's reason and the synopsis to standard error, then exits with the
    // refusal's own status.
    std::cerr << "skyloom-cli: " << refusal->message << "\n" << synopsis_text();
    return refusal->exit_status;
  }
  const auto& options = std::get<Options>(parsed);
  if (options.command == Command::Doctor)
    return run_doctor(options);
  return run_client(options, TerminalStreams::detect());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // argv[0], the program's name, is left out of the arguments.
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // Any exception that escapes a run is reported on standard error and ends with the
    // failed-transfer exit status.
    std::cerr << "skyloom-cli: " << e.what() << std::endl;
    return skyloom::cli::exit_transfer_failed;
  }
}
