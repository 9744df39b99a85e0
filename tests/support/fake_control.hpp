#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "network/control.hpp"

namespace skyloom::testing {

// An in-process network manager for tests of the engine, where NetworkManager itself is not
// under test. It records every call, keeps the profiles that starting or joining added, and
// fails to delete a profile it does not hold the way NetworkManager does (so deleting twice
// fails). Two engines in one test may share it; it may be asked from any thread.
class FakeControl final : public network::Control {
 public:
  // One call: the operation and its arguments, {"start", ssid, password, interface},
  // {"join", ssid, password, interface}, {"stop", ssid}, {"gateway", interface} or
  // {"interfaces"}.
  using Call = std::vector<std::string>;

  // What find_gateway reports from now on; empty (the start) means no route yet.
  void set_gateway(const std::string& gateway);
  // What wifi_interfaces lists.
  void set_interfaces(const std::vector<WiFiInterface>& interfaces);
  // Makes every later call of `operation` ("start", "join", "stop", "gateway", "interfaces")
  // fail with `message`. A failing start or join has added its profile first, as when only the
  // activation fails.
  void fail(const std::string& operation, const std::string& message);

  [[nodiscard]] std::vector<Call> calls() const;
  [[nodiscard]] std::size_t count(const Call& call) const;

  Status start_hotspot(const std::string& ssid, const std::string& password,
                       const std::string& interface) override;
  Status join_hotspot(const std::string& ssid, const std::string& password,
                      const std::string& interface) override;
  Status stop_hotspot(const std::string& ssid) override;
  Result<std::string> find_gateway(const std::string& interface) override;
  Result<std::vector<WiFiInterface>> wifi_interfaces() override;

 private:
  // Records the call; the failure it was told to give, if any.
  std::optional<Error> record(Call call);
  Status add_profile(const std::string& operation, const std::string& ssid,
                     const std::string& password, const std::string& interface);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, int> profiles_;  // how many profiles bear each name
  std::map<std::string, std::string> failures_;
  std::string gateway_;
  std::vector<WiFiInterface> interfaces_;
};

}  // namespace skyloom::testing
