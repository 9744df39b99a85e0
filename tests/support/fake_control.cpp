/*
 * Every public call takes the one mutex; record then logs the call and looks up a set failure by
 * the operation name before the call has its own effect. Starting or joining raises a count per
 * profile name before any failure is returned. Stopping lowers that count and fails when it is
 * zero, so the counts follow the profiles the daemon would hold.
 */
#include "support/fake_control.hpp"

#include <algorithm>
#include <utility>

namespace skyloom::testing {

void FakeControl::set_gateway(const std::string& gateway) {
  std::lock_guard lock(mutex_);
  gateway_ = gateway;
}

void FakeControl::set_interfaces(const std::vector<WiFiInterface>& interfaces) {
  std::lock_guard lock(mutex_);
  interfaces_ = interfaces;
}

void FakeControl::fail(const std::string& operation, const std::string& message) {
  std::lock_guard lock(mutex_);
  failures_[operation] = message;
}

std::vector<FakeControl::Call> FakeControl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeControl::count(const Call& call) const {
  std::lock_guard lock(mutex_);
  // Whole calls are compared, so {"stop", "x"} counts only stop calls with exactly that ssid.
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

// Needs mutex_ held by the caller. The call is stored even when it fails, so calls() and count()
// show failed attempts too. The lookup comes before the move because call is empty after it.
std::optional<Error> FakeControl::record(Call call) {
  const auto failure = failures_.find(call.front());
  calls_.push_back(std::move(call));
  if (failure == failures_.end())
    return std::nullopt;
  return Error{failure->second, ErrorKind::Io};
}

Status FakeControl::add_profile(const std::string& operation, const std::string& ssid,
                                const std::string& password, const std::string& interface) {
  std::lock_guard lock(mutex_);
  const auto failure = record({operation, ssid, password, interface});
  // Counted even when the call fails, as when only activation fails. A failing start followed by a
  // stop of that ssid still succeeds and brings the count back to 0.
  ++profiles_[ssid];
  if (failure)
    return tl::unexpected(*failure);
  return {};
}

Status FakeControl::start_hotspot(const std::string& ssid, const std::string& password,
                                  const std::string& interface) {
  return add_profile("start", ssid, password, interface);
}

Status FakeControl::join_hotspot(const std::string& ssid, const std::string& password,
                                 const std::string& interface) {
  return add_profile("join", ssid, password, interface);
}

Status FakeControl::stop_hotspot(const std::string& ssid) {
  std::lock_guard lock(mutex_);
  // A set stop failure returns before the count is checked, so the profile stays counted.
  if (auto failure = record({"stop", ssid}))
    return tl::unexpected(*failure);
  auto held = profiles_.find(ssid);
  if (held == profiles_.end() || held->second == 0) {
    return skyloom::fail("Error: unknown connection '" + ssid +
                             "'.\nError: cannot delete unknown connection(s): '" + ssid + "'.\n",
                         ErrorKind::Io);
  }
  --held->second;
  return {};
}

Result<std::string> FakeControl::find_gateway(const std::string& interface) {
  std::lock_guard lock(mutex_);
  if (auto failure = record({"gateway", interface}))
    return tl::unexpected(*failure);
  return gateway_;
}

Result<std::vector<WiFiInterface>> FakeControl::wifi_interfaces() {
  std::lock_guard lock(mutex_);
  if (auto failure = record({"interfaces"}))
    return tl::unexpected(*failure);
  return interfaces_;
}

}  // namespace skyloom::testing
