#pragma once

#include <chrono>
#include <filesystem>

#include <asio/awaitable.hpp>

#include "error.hpp"
#include "transfer/ui.hpp"
#include "wire/wire.hpp"

namespace skyloom::receiving {

// How long the last file of a transfer waits for the sender's acknowledgement.
inline constexpr std::chrono::seconds last_acknowledgement_limit{2};

// Receives one file into `folder`: skips a file already held, never overwrites (a taken name
// becomes "(1) name"), creates the folders the name needs, writes the decrypted chunks, and
// reports name, size, progress, time and speed through `ui`. The name comes from the peer and is
// refused when it could lead outside `folder`. A failure after the output file was created
// leaves it on the disk as far as it was written.
[[nodiscard]] asio::awaitable<Status> receive_file(const std::filesystem::path& folder,
                                                   const wire::Key& key,
                                                   wire::Connection& connection, UI& ui,
                                                   bool last_file);

}  // namespace skyloom::receiving
