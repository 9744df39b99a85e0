#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/log.hpp"

namespace skyloom::network {

// A hotspot profile holds the transfer's password and connects again on its own, so one that a
// crash, a power cut or a kill left behind must not stay. Every profile this program makes is
// recorded under $XDG_STATE_HOME/skyloom/ (~/.local/state/skyloom/) from just before it is
// added until its deletion succeeded; each process keeps its own records, marked with its pid
// and start time, so two programs at once never touch each other's.

// Where the records are kept; nothing when neither XDG_STATE_HOME nor HOME is an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> ledger_folder();

// Notes that this process is about to add the profile `ssid`. A record that cannot be written
// costs only the clean-up after a crash, so it is no reason to refuse the transfer.
void record_profile(const std::string& ssid);
// Notes that the profile `ssid` of this process is gone.
void forget_profile(const std::string& ssid);

// Deletes the recorded profiles whose process has ended (so they belong to no running
// transfer) and that still exist, saying so in one line each through `say`; records of
// profiles that no longer exist are dropped silently. Profiles nobody recorded are never
// touched. Two programs starting at once take turns.
void remove_left_profiles(const LogSink& say);

}  // namespace skyloom::network
