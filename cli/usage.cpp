/*
 * Holds the client's three help texts as raw string literals, from shortest to longest: the bare
 * command forms with a pointer onward, the forms with one line per option, and the whole manual.
 * Nothing is computed; each function returns its literal, which ends in a newline. The defaults,
 * exit statuses and JSON keys they quote are written out by hand, so a change to the options, to
 * the objects terminal_ui.cpp writes or to the exit codes must be carried into these texts too.
 */
#include "usage.hpp"

namespace skyloom::cli {

// Both texts keep within 80 columns, the narrowest terminal anyone still uses; the manual's
// layout (headings at the margin, text indented by 7, an item's text by 14) is what the man
// page is made from.

std::string synopsis_text() {
  // The five forms are the same as usage_text's first lines, so a change to one belongs in both,
  // and in the manual's SYNOPSIS, which splits the third form into a --listen line and a --connect
  // line.
  return R"(Usage: skyloom-cli send --peer PEER [OPTION]... PATH...
       skyloom-cli receive --peer PEER [OPTION]... [FOLDER]
       skyloom-cli send|receive (--listen | --connect ADDRESS) [OPTION]... ...
       skyloom-cli doctor [--interface NAME] [--port N] [--json] [FOLDER]
       skyloom-cli -h | --help | --version
Try 'skyloom-cli -h' for the options, 'skyloom-cli --help' for the manual.
)";
}

// Option descriptions start at the 22nd column, leaving two spaces after the longest item,
// "--connect ADDRESS"; a figure in parentheses is the default the manual gives too (3290 for
// --port, 30 seconds for --wait).
std::string usage_text() {
  return R"(Usage: skyloom-cli send --peer PEER [OPTION]... PATH...
       skyloom-cli receive --peer PEER [OPTION]... [FOLDER]
       skyloom-cli send|receive (--listen | --connect ADDRESS) [OPTION]... ...
       skyloom-cli doctor [--interface NAME] [--port N] [--json] [FOLDER]
       skyloom-cli -h | --help | --version

  --peer PEER        android, ios, linux, mac or windows
  --interface NAME   the WiFi interface to use
  --password PW      the transfer password (otherwise generated or asked for)
  --listen           host on a network both machines share already
  --connect ADDRESS  join the --listen side at ADDRESS
  --port N           the port for --listen and --connect (3290)
  --wait S           how long --connect waits for the other side (30)
  --protocol 8       version 8 even toward another Skyloom
  --json, --quiet    machine-readable output, or only the outcome
Try 'skyloom-cli --help' for the whole manual.
)";
}

// Its OUTPUT and JSON OUTPUT sections describe what TerminalUI writes: failure lines on standard
// error prefixed "skyloom-cli: ", the summary line, one progress object per new whole percent of a
// file, and the outcome object last.
std::string help_text() {
  // The literal ends at the first closing parenthesis followed by a double quote, so added text
  // holding that pair needs a delimited form such as R"x( ... )x". The summary example's middle
  // dot takes two UTF-8 bytes, so the 80-column limit counts characters, not bytes.
  return R"(NAME
       skyloom-cli - send or receive files over an ad hoc WiFi hotspot

SYNOPSIS
       skyloom-cli send --peer PEER [OPTION]... PATH...
       skyloom-cli receive --peer PEER [OPTION]... [FOLDER]
       skyloom-cli send|receive --listen [OPTION]... ...
       skyloom-cli send|receive --connect ADDRESS [OPTION]... ...
       skyloom-cli doctor [--interface NAME] [--port N] [--json] [FOLDER]
       skyloom-cli -h | --help | --version

DESCRIPTION
       Moves files between this machine and a nearby device running Skyloom (an
       Android or iOS phone, or a Linux, macOS or Windows computer) when the two
       share no network. One side makes a WPA2 hotspot through NetworkManager
       (nmcli), the other joins it, and the files cross one TCP connection on
       port 3290, encrypted with AES-256-GCM under a key derived from a one-time
       password. It is the same engine as the desktop program.

       Who makes the hotspot follows from the peer and the direction: this
       machine hosts for android, ios and mac peers, joins a windows peer, and
       between two Linux machines the receiving side hosts and the sending side
       joins.

COMMANDS
       send PATH...
              Send files. A folder stands for every regular file below it,
              listed as the desktop program lists a dropped folder; symbolic
              links inside folders are not followed. Each file keeps its path
              relative to the selection.

       receive [FOLDER]
              Receive into FOLDER, the current directory when none is given. The
              folder must exist and be writable. Files the folder already holds
              unchanged are skipped; an existing file is never overwritten (a
              new one is saved as "(1) name").

       doctor [FOLDER]
              Check this machine for what would stop a transfer, without
              starting one: NetworkManager runs, the WiFi interface exists, is
              WiFi, is managed and can be an access point, this user may add and
              activate connections, an active firewall (ufw, firewalld) lets the
              port in, and FOLDER (the current directory when none is given) is
              writable, with its free space. Each finding is one line saying
              what is wrong, then the command or setting that fixes it. A check
              that cannot be made (its tool is missing) says so and blocks
              nothing. The same checks run before every transfer; a finding that
              blocks it stops it before any network is made. Exit status 0 when
              nothing blocks, 1 otherwise.

OPTIONS
       --peer PEER
              The other device: android, ios, linux, mac or windows. Required,
              except with --listen or --connect, where it defaults to linux.

       --interface NAME
              The WiFi interface to use, one of those "nmcli device" lists as
              wifi; any other name is refused at once, with the list. Without it
              the only WiFi interface is used; with several, skyloom-cli lists
              them and asks for this option.

       --password PW
              The transfer password, at least 8 characters. When this machine
              hosts and no password is given, a new one is generated and
              printed. When it hosts for an android or ios peer, the password is
              also drawn as a QR code for the phone to scan. When this machine
              joins and no password is given, it is asked for on the terminal
              without echo (or read as one line from standard input when that is
              not a terminal). A password on the command line is visible to
              other users of this machine: prefer the prompt.

       --listen
              For two machines already on one network: take the host role on
              0.0.0.0:3290 without creating a hotspot. No nmcli command is run.

       --connect ADDRESS
              For two machines already on one network: take the joining role and
              connect to ADDRESS:3290 (an IPv4 address) without joining a
              hotspot. One side uses --listen, the other --connect, whatever the
              direction. While nothing listens there yet, the connection is
              tried again for up to 30 seconds (see --wait), with one line
              saying so.

       --port N
              The port for --listen and --connect, 3290 by default; both sides
              must use the same. A port another program listens on is refused
              before anything starts.

       --wait S
              How many seconds --connect keeps trying while the other side does
              not listen yet; 30 by default, 0 tries once.

       --protocol 8
              Speak version 8, the protocol of every phone app and other
              computer program, even toward another Skyloom. Without it, two
              Skyloom programs with --peer linux (or --listen and --connect)
              agree on Skyloom's stream protocol: files stream back to back,
              names and sizes are encrypted and authenticated too, an
              interrupted file resumes, and the password is checked before any
              file moves. Toward any other peer Skyloom speaks version 8 anyway.
              For benchmarks, tests, and a peer that misbehaves.

       --json
              Write every event to standard output as one JSON object per line,
              and nothing else there (see JSON OUTPUT).

       --quiet
              Write only the outcome to standard output: its line, or with
              --json its object. A generated password and its QR code, which the
              other device needs, go to standard error instead.

       -h, --help
              -h shows a short usage, --help this manual; then exit.

       --version
              Show the version and exit.

OUTPUT
       Every message of the transfer is one line on standard output. The line
       that stopped the transfer and failures of its clean-up also go to
       standard error, prefixed "skyloom-cli: ", so they show even when
       standard output is sent to a file. At the end a summary says how far the
       transfer got: "50 files, 97.8 MB in 10 s · 3 skipped · 1 incomplete".

       When standard error is a terminal, the whole transfer is one bar there,
       redrawn in place: the share of all bytes, the bytes done of the total,
       the speed, the time left, the current file's place (2/5) and its name.
       A receiver does not know the total in advance, so it shows the bytes
       done and the speed without a share. When standard output is not a
       terminal, no control characters are written to it, and a QR code is
       drawn for a dark background.

       Names received from the peer are shown with control characters escaped as
       \xNN, and with every other character that is not seen itself or changes
       how the rest is shown escaped as \uNNNN (\u{NNNNN} beyond U+FFFF): format
       characters such as bidirectional controls, zero-width characters,
       invisible operators and tag characters, line and paragraph separators,
       default-ignorable code points and noncharacters, as the Unicode Character
       Database lists them. So no name can pass for another; the files on disk
       keep their names.

       With --quiet, standard output holds one line at the end: "Transfer
       complete", "Transfer failed: " and the reason, or "Transfer cancelled".
       With --json or --quiet, what is otherwise printed on standard output
       besides the messages (the network manager's reply when a profile is
       deleted) goes to standard error.

JSON OUTPUT
       With --json, each line of standard output is one JSON object, written
       when its event happens; the last one is always the outcome. The key
       "event" names the kind. Texts are UTF-8; control characters and the
       characters that plain output escapes are written as \u escapes, which a
       JSON reader turns back into the characters. Figures not known yet are
       null. Objects may gain keys in later versions.

       message
              {"event":"message","text":TEXT}

              One message of the transfer, the line standard output would show
              without --json, or one of skyloom-cli's own lines (the generated
              password, for one). With --json the QR code is not drawn.

       started
              {"event":"started","role":"send"|"receive","files":N,
              "total_bytes":B}

              The two devices agreed and N files follow; B is the bytes of all
              of them, known to a sender, and to a receiver over the stream
              protocol (null when receiving over version 8).

       file
              {"event":"file","file":I,"files":N,"name":NAME,"size":S,
              "resumed_from":R}

              File I of N (counted from 1) starts: the name it travels under
              and its exact size in bytes. R is how many of its bytes an
              earlier transfer that was cut left in place, which do not cross
              again (0 when the file is sent whole); its bytes start there.

       progress
              {"event":"progress","file":I,"files":N,"name":NAME,
              "percent":P,"bytes":B,"size":S,"transfer_percent":Q,
              "transfer_bytes":C,"total_bytes":T,"bytes_per_second":R,
              "seconds_left":L}

              The current file moved on: its whole percentage and exact bytes
              of its size, then the whole transfer's share (null when
              receiving), bytes and total, the speed and the seconds left, both
              rounded. One object for each new percentage of the file.

       file_ended
              {"event":"file_ended","file":I,"files":N,"name":NAME,
              "result":RESULT,"disk_name":PATH,"bytes":B,"size":S}

              File I ended: RESULT is "sent", "received", "skipped" (the
              receiver already held it), "incomplete" or "failed"; PATH is where
              it is on this device (received: below the folder, a ".part" name
              when incomplete); B is the bytes that crossed.

       outcome
              {"event":"outcome","result":RESULT,"exit_status":E,
              "message":TEXT,"error":ERROR,"totals":TOTALS,
              "summary":SUMMARY}

              How the run ended: RESULT is "complete", "failed", "cancelled" or
              "refused" (nothing was started), E is the exit status, and TEXT is
              "Transfer complete", the line that says why the transfer failed,
              the reason for a cancel, or why skyloom-cli refused to start.
              ERROR, for a failure, is {"kind":K,"code":C,"category":G,
              "message":M}: K is "io" (this device), "peer" (the other device),
              "invalid" (the request) or "internal", C and G the system's error
              code and its category where there is one. TOTALS is {"files":N,
              "done":D,"bytes":B,"skipped":S,"incomplete":I,"seconds":T} once
              files were exchanged, and SUMMARY the same as one line. A mistake
              on the command line itself is reported on standard error only.

       finding
              {"event":"finding","severity":SEVERITY,"problem":TEXT,
              "fix":TEXT}

              One finding of doctor: SEVERITY is "blocks" (a transfer cannot
              work until it is fixed), "unchecked" (the check could not be
              made) or "note" (the receive folder's free space; its fix is "").
              doctor ends with an outcome object: "complete" when nothing
              blocks, "failed" otherwise.

SIGNALS
       SIGINT (Ctrl-C) or SIGTERM cancels the transfer as the desktop's Cancel
       button does: the transfer stops, the hotspot's network profile is deleted
       and skyloom-cli exits with status 130. A second signal during the
       cancellation ends the program at once.

       SIGHUP (the terminal was closed) cancels the same way, but waits at most
       5 seconds for the profile to be deleted, and exits with status 129.

EXIT STATUS
       0      The transfer completed ("Transfer complete").
       1      The transfer failed: a line starting with "Error" says why, or no
              "Transfer complete" came (a file arrived incomplete, for one);
              or doctor found something that would stop a transfer.
       2      Usage error, a path that cannot be read, a receive folder that is
              missing or not writable, a refused password, no usable WiFi
              interface, no nmcli (install the network-manager package), or a
              check before the transfer that found what would stop it.
       129    Cancelled by SIGHUP.
       130    Cancelled by SIGINT or SIGTERM.

EXAMPLES
       Receive from a phone into ~/Downloads (this machine hosts and shows a QR
       code):
              skyloom-cli receive --peer android ~/Downloads

       Send a folder and a file to another Linux machine, which runs "receive
       --peer linux" and shows the password to type here:
              skyloom-cli send --peer linux --interface wlan0 photos/ notes.txt

       Two Linux machines on the same network, no hotspot:
              server$ skyloom-cli receive --listen \
                      --password 'correct horse' /srv/in
              laptop$ skyloom-cli send --connect 192.168.1.20 \
                      --password 'correct horse' report.pdf

       Follow a transfer from a script:
              skyloom-cli send --peer windows --password "$PW" --json a.pdf |
                  jq -r 'select(.event == "outcome") | .result'
)";
}

}  // namespace skyloom::cli
