#include "usage.hpp"

namespace skyloom::cli {

std::string usage_text() {
  return R"(Usage: skyloom-cli send --peer PEER [--interface NAME] [--password PW] PATH...
       skyloom-cli receive --peer PEER [--interface NAME] [--password PW] [FOLDER]
       skyloom-cli send|receive (--listen | --connect ADDRESS) [--peer PEER] [--password PW] ...
       skyloom-cli --help | --version
Try 'skyloom-cli --help' for more information.
)";
}

std::string help_text() {
  return R"(NAME
       skyloom-cli - send or receive files over an ad hoc WiFi hotspot, without a desktop

SYNOPSIS
       skyloom-cli send --peer PEER [--interface NAME] [--password PW] PATH...
       skyloom-cli receive --peer PEER [--interface NAME] [--password PW] [FOLDER]
       skyloom-cli send|receive --listen [--peer PEER] [--password PW] ...
       skyloom-cli send|receive --connect ADDRESS [--peer PEER] [--password PW] ...
       skyloom-cli --help | --version

DESCRIPTION
       Moves files between this machine and a nearby device running Skyloom (an Android or
       iOS phone, or a Linux, macOS or Windows computer) when the two share no network. One
       side makes a WPA2 hotspot through NetworkManager (nmcli), the other joins it, and the
       files cross one TCP connection on port 3290, encrypted with AES-256-GCM under a key
       derived from a one-time password. It is the same engine as the desktop program.

       Who makes the hotspot follows from the peer and the direction: this machine hosts for
       android, ios and mac peers, joins a windows peer, and between two Linux machines the
       receiving side hosts and the sending side joins.

COMMANDS
       send PATH...
              Send files. A folder stands for every regular file below it, listed as the
              desktop program lists a dropped folder; symbolic links inside folders are not
              followed. Each file keeps its path relative to the selection.

       receive [FOLDER]
              Receive into FOLDER, the current directory when none is given. Files the folder
              already holds unchanged are skipped; an existing file is never overwritten (a
              new one is saved as "(1) name").

OPTIONS
       --peer PEER
              The other device: android, ios, linux, mac or windows. Required, except with
              --listen or --connect, where it defaults to linux.

       --interface NAME
              The WiFi interface to use (as "nmcli device" lists it). Without it the only WiFi
              interface is used; with several, skyloom-cli lists them and asks for this option.

       --password PW
              The transfer password, at least 8 characters. When this machine hosts and no
              password is given, a new one is generated and printed. When it hosts for an
              android or ios peer, the password is also drawn as a QR code for the phone to
              scan. When this machine joins and no
              password is given, it is asked for on the terminal without echo (or read as one
              line from standard input when that is not a terminal). A password on the command
              line is visible to other users of this machine: prefer the prompt.

       --listen
              For two machines already on one network: take the host role on 0.0.0.0:3290
              without creating a hotspot. No nmcli command is run.

       --connect ADDRESS
              For two machines already on one network: take the joining role and connect to
              ADDRESS:3290 (an IPv4 address) without joining a hotspot. One side uses
              --listen, the other --connect, whatever the direction; start the --listen side
              first, as the connection is tried once.

       -h, --help
              Show this manual and exit.

       --version
              Show the version and exit.

OUTPUT
       Every message of the transfer is one line on standard output. When standard error is a
       terminal, the progress of each file is one bar there, redrawn in place with its
       percentage and the file's name. When standard output is not a terminal, no control
       characters are written to it, and a QR code is drawn for a dark background. Control
       characters in names received from the peer are shown escaped (\xNN).

SIGNALS
       SIGINT (Ctrl-C) or SIGTERM cancels the transfer as the desktop's Cancel button does:
       the transfer stops, the hotspot's network profile is deleted and skyloom-cli exits with
       status 130. A second signal during the cancellation ends the program at once.

EXIT STATUS
       0      The transfer completed ("Transfer complete").
       1      The transfer failed; the error is the line starting with "Error".
       2      Usage error, a path that cannot be read, a refused password, or no usable WiFi
              interface.
       130    Cancelled by SIGINT or SIGTERM.

EXAMPLES
       Receive from a phone into ~/Downloads (this machine hosts and shows a QR code):
              skyloom-cli receive --peer android ~/Downloads

       Send a folder and a file to another Linux machine, which runs "receive --peer linux"
       and shows the password to type here:
              skyloom-cli send --peer linux --interface wlan0 photos/ notes.txt

       Two Linux machines on the same network, no hotspot:
              server$ skyloom-cli receive --listen --password 'correct horse' /srv/in
              laptop$ skyloom-cli send --connect 192.168.1.20 --password 'correct horse' report.pdf
)";
}

}  // namespace skyloom::cli
