#include "transfer/streamed.hpp"

#include <utility>

namespace skyloom::streamed {

// Placeholder so the integration links; the file stream itself follows.
asio::awaitable<Outcome> send_files(const Send& /*send*/, const wire::SessionKeys& /*keys*/,
                                    wire::Connection& /*connection*/, UI& /*ui*/,
                                    const ConnectionLimits& /*limits*/) {
  co_return Outcome::failed("The stream protocol's file stream is not built yet",
                            Error{"not built yet", ErrorKind::Internal});
}

asio::awaitable<Outcome> receive_files(const Receive& /*receive*/,
                                       const wire::SessionKeys& /*keys*/,
                                       wire::Connection& /*connection*/, UI& /*ui*/,
                                       const ConnectionLimits& /*limits*/) {
  co_return Outcome::failed("The stream protocol's file stream is not built yet",
                            Error{"not built yet", ErrorKind::Internal});
}

}  // namespace skyloom::streamed
