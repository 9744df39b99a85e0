#include <gtest/gtest.h>

#include "transfer/transfer.hpp"

namespace skyloom {
namespace {

TEST(TransferState, StartsEmptyWithIndependentCells) {
  Transfer transfer;
  EXPECT_FALSE(transfer.ssid->value);
  EXPECT_FALSE(transfer.task.value);
  // The task holds its own references to the same cells.
  SsidCell shared = transfer.ssid;
  shared->value = "skyloom_0aff";
  EXPECT_EQ(transfer.ssid->value, "skyloom_0aff");
}

}  // namespace
}  // namespace skyloom
