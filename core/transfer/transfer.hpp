#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/types.hpp"
#include "network/control.hpp"
#include "runtime/task.hpp"

namespace skyloom {

// A value behind its own lock.
template <class T>
struct Locked {
  std::mutex mutex;
  std::optional<T> value;
};

using SsidCell = std::shared_ptr<Locked<std::string>>;

// The application-wide transfer state. Where both locks are held they are taken in the order
// task, ssid; neither is ever held across a suspension point.
struct Transfer {
  // The network manager every transfer and cancel of this state goes through; tests put an
  // in-process stand-in here.
  std::shared_ptr<network::Control> network = network::nmcli();
  // The network name of the current or last transfer; never emptied once set.
  SsidCell ssid = std::make_shared<Locked<std::string>>();
  // The most recently started transfer task; only commands touch it.
  Locked<TaskHandle> task;
};

}  // namespace skyloom
