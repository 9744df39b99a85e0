/*
 * Checks parse_arguments on whole command lines. Each case builds a vector of words, parses it,
 * and looks at which alternative of the returned variant came back. Accepted lines give Options,
 * whose fields are compared one by one. The help and version words give HelpRequest or
 * VersionRequest. Wrong lines give a Refusal, whose message only has to contain a fragment, so the
 * wording can grow without breaking the test. The cases also pin the defaults the parser fills in,
 * such as the port and the wait for direct connections.
 */
#include <gtest/gtest.h>

#include "arguments.hpp"

namespace skyloom::cli {
namespace {

// Takes the words by value so that brace lists of string literals can be passed straight in. The
// program's own name is not among them: the first word is the command.
ParsedArguments parse(std::vector<std::string> words) {
  return parse_arguments(words);
}

TEST(Arguments, AcceptedCommandLines) {
  {
    const auto parsed = parse({"send", "--peer", "linux", "a.txt", "docs/"});
    // std::get throws if the parse came back as anything but Options. The test then fails with an
    // exception rather than with a wrong comparison.
    const auto& options = std::get<Options>(parsed);
    EXPECT_EQ(options.command, Command::Send);
    EXPECT_EQ(options.peer, Peer::Linux);
    EXPECT_EQ(options.operands, (std::vector<std::string>{"a.txt", "docs/"}));
    // With no option given, each of these stays empty or false. The single expression relies on
    // each of them converting to bool.
    EXPECT_FALSE(options.password || options.interface || options.connect || options.listen);
  }
  {
    // Options after operands, the "=" form, and "--" protecting a name that starts with "-".
    const auto parsed = parse({"send", "a", "--peer=windows", "--interface=wlan1", "--password",
                               "pass word!", "--", "--b"});
    // "--" ends option parsing, so "--b" becomes an operand with its dashes kept. "pass word!"
    // shows that a value containing a space is taken whole from the next word.
    const auto& options = std::get<Options>(parsed);
    EXPECT_EQ(options.peer, Peer::Windows);
    EXPECT_EQ(options.interface, "wlan1");
    EXPECT_EQ(options.password, "pass word!");
    EXPECT_EQ(options.operands, (std::vector<std::string>{"a", "--b"}));
  }
  {
    const auto parsed = parse({"receive", "--peer", "ios"});
    const auto& options = std::get<Options>(parsed);
    EXPECT_EQ(options.command, Command::Receive);
    // A receive with no folder is accepted, with no operands; receive takes at most one folder.
    EXPECT_TRUE(options.operands.empty());
  }
  {
    // Two machines on one network need no peer: they are Linux machines.
    const auto parsed = parse({"receive", "--listen", "in"});
    const auto& options = std::get<Options>(parsed);
    EXPECT_TRUE(options.listen);
    // The parser fills in Linux as the peer when --listen is given without --peer.
    EXPECT_EQ(options.peer, Peer::Linux);
  }
  {
    const auto parsed = parse({"send", "--connect", "192.168.1.20", "x"});
    const auto& options = std::get<Options>(parsed);
    // The address is kept as the text given. Only its form is checked, as the IPv4 cases in
    // UsageErrors show.
    EXPECT_EQ(options.connect, "192.168.1.20");
  }
  // Eight characters, counted as characters rather than bytes.
  EXPECT_TRUE(std::holds_alternative<Options>(parse({"send", "--peer", "mac", "--password",
                                                     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                                     "abcd",
                                                     "x"})));
}

TEST(Arguments, PortAndWait) {
  // On a refusal this records a failure and returns default Options, so the remaining checks still
  // run instead of std::get throwing.
  const auto options = [](std::vector<std::string> words) {
    auto parsed = parse(std::move(words));
    EXPECT_TRUE(std::holds_alternative<Options>(parsed));
    return std::holds_alternative<Options>(parsed) ? std::get<Options>(parsed) : Options{};
  };
  const Options plain = options({"send", "--connect", "10.0.0.1", "x"});
  // These are the defaults when --port and --wait are absent but --connect is given.
  EXPECT_EQ(plain.port, 3290);
  EXPECT_EQ(plain.wait, std::chrono::seconds(30));
  // Both forms are accepted here: "--port=1", the lowest port allowed, and a wait of 0 seconds.
  const Options chosen = options({"send", "--connect", "10.0.0.1", "--port=1", "--wait", "0", "x"});
  EXPECT_EQ(chosen.port, 1);
  EXPECT_EQ(chosen.wait, std::chrono::seconds(0));
  // 65535 is the highest port accepted; 65536 is refused in UsageErrors.
  EXPECT_EQ(options({"receive", "--listen", "--port", "65535"}).port, 65535);
  // doctor accepts --port and a folder operand, though UsageErrors shows it refuses --protocol,
  // --listen and --peer.
  EXPECT_EQ(options({"doctor", "--port", "4000", "in"}).command, Command::Doctor);
  // Version 8 toward another Skyloom, with a hotspot's peer or directly.
  EXPECT_FALSE(plain.version8);
  // --protocol accepts only 8, in both the separate and the "=" form. It works with a peer and
  // with --listen.
  EXPECT_TRUE(options({"send", "--peer", "linux", "--protocol", "8", "x"}).version8);
  EXPECT_TRUE(options({"receive", "--listen", "--protocol=8"}).version8);
}

TEST(Arguments, HelpAndVersion) {
  // -h is the short usage, --help and "help" the manual.
  for (const auto& [words, manual] : {std::pair<std::vector<std::string>, bool>{{"--help"}, true},
                                      {{"help"}, true},
                                      {{"-h"}, false},
                                      {{"send", "-h"}, false},
                                      // Help wins over anything wrong after it.
                                      {{"send", "--help", "--bogus"}, true}}) {
    const auto parsed = parse(words);
    // ASSERT leaves the whole test on the first wrong case, so the std::get below never sees
    // another alternative.
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(parsed)) << ::testing::PrintToString(words);
    EXPECT_EQ(std::get<HelpRequest>(parsed).manual, manual) << ::testing::PrintToString(words);
  }
  EXPECT_TRUE(std::holds_alternative<VersionRequest>(parse({"--version"})));
}

TEST(Arguments, UsageErrors) {
  // Each case pairs the words with a fragment that the Refusal's message must contain somewhere.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "a command is needed"},
      {{"push", "x"}, "unknown command 'push'"},
      {{"send", "x"}, "--peer is required"},
      {{"send", "--peer", "Android", "x"}, "unknown peer 'Android'"},
      {{"send", "--peer", "", "x"}, "unknown peer ''"},
      {{"send", "--peer", "linux"}, "at least one file"},
      {{"receive", "--peer", "linux", "a", "b"}, "at most one folder"},
      {{"send", "--peer", "linux", "--bogus", "x"}, "unknown option --bogus"},
      {{"send", "x", "--peer"}, "--peer needs a value"},
      {{"send", "--peer", "linux", "--peer", "mac", "x"}, "--peer given twice"},
      {{"send", "--peer", "linux", "--password", "1234567", "x"}, "at least 8 characters"},
      {{"send", "--listen", "--connect", "10.0.0.1", "x"}, "exclude each other"},
      {{"send", "--listen", "--listen", "x"}, "--listen given twice"},
      {{"send", "--listen=yes", "x"}, "takes no value"},
      {{"send", "--connect", "host.example", "x"}, "needs an IPv4 address"},
      {{"send", "--connect", "10.0.0.1; true", "x"}, "needs an IPv4 address"},
      // Hosts listen on IPv4 only.
      {{"send", "--connect", "::1", "x"}, "needs an IPv4 address"},
      {{"send", "--listen", "--interface", "wlan0", "x"}, "--interface has no use"},
      {{"send", "--peer", "linux", "--interface=", "x"}, "--interface needs a name"},
      {{"send", "--peer", "linux", "--port", "4000", "x"}, "--port needs --listen or --connect"},
      {{"send", "--listen", "--port", "0", "x"}, "--port needs a number from 1 to 65535"},
      {{"send", "--listen", "--port", "65536", "x"}, "--port needs a number from 1 to 65535"},
      {{"send", "--listen", "--port", "80x", "x"}, "--port needs a number from 1 to 65535"},
      {{"send", "--listen", "--wait", "5", "x"}, "--wait needs --connect"},
      {{"send", "--connect", "10.0.0.1", "--wait", "-1", "x"}, "--wait needs a number"},
      {{"send", "--listen", "--protocol", "9", "x"}, "--protocol takes only 8"},
      {{"send", "--listen", "--protocol", "stream", "x"}, "--protocol takes only 8"},
      {{"send", "--listen", "--protocol", "8", "--protocol", "8", "x"}, "--protocol given twice"},
      {{"doctor", "--protocol", "8"}, "doctor takes only"},
      {{"doctor", "--listen"}, "doctor takes only"},
      {{"doctor", "--peer", "linux"}, "doctor takes only"},
      {{"doctor", "a", "b"}, "at most one folder"},
  };
  for (const auto& [words, expected] : cases) {
    const auto parsed = parse(words);
    // get_if gives a null pointer for any alternative but Refusal, and the ASSERT then ends the
    // test.
    const auto* error = std::get_if<Refusal>(&parsed);
    ASSERT_NE(error, nullptr) << ::testing::PrintToString(words);
    // The check is find rather than equality, so the message may carry more text around the
    // fragment.
    EXPECT_NE(error->message.find(expected), std::string::npos)
        << error->message << " / " << ::testing::PrintToString(words);
  }
}

}  // namespace
}  // namespace skyloom::cli
