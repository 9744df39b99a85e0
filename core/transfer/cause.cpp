/*
 * Rewrites an error for the case where the peer closed or reset the connection, so the user learns
 * how far the transfer got.
 */
#include "transfer/cause.hpp"

#include <string>

#include <asio/error.hpp>

namespace skyloom {

bool peer_ended_connection(const Error& error) {
  const std::error_code& code = error.code;
  // Broken pipe counts too: it is how a write sees a peer that has already gone.
  return code == asio::error::eof || code == std::errc::connection_reset ||
         code == std::errc::broken_pipe;
}

Error explain_stop(const Error& error, Role role, const Totals& totals, std::uint64_t confirmed) {
  if (error.kind != ErrorKind::Peer || !peer_ended_connection(error))
    return error;
  Error explained = error;
  // A sender with no confirmed file gets the likely causes instead of a count.
  if (role == Role::Send && confirmed == 0) {
    explained.message = "The receiver stopped (" + error.message +
                        "). Likely causes: a wrong password, a full disk on the receiving "
                        "device, or a cancel there.";
    return explained;
  }
  // End of stream reads as a close, and a reset or broken pipe reads as a reset. For example, with
  // done 2 and files 5 after a reset, the message is "the other device stopped after 2 of 5 files
  // (connection reset)".
  const bool closed = error.code == asio::error::eof;
  explained.message = "the other device stopped after " + std::to_string(totals.done) + " of " +
                      std::to_string(totals.files) + (totals.files == 1 ? " file" : " files") +
                      (closed ? " (connection closed)" : " (connection reset)");
  return explained;
}

}  // namespace skyloom
