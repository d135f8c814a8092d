#include "services/trap.hpp"

#include <gtest/gtest.h>

namespace veldrano {
namespace {

TEST(StopReport, IsWrittenByteForByte) {
  EXPECT_EQ(
      stop_report(53, 0, {0x1A2B, 0x00FF}),
      "\r\nFile not found in line No line number in module VELDRANO at address 1A2B:00FF\r\n");
  EXPECT_EQ(stop_report(61, 200, {0, 0x12}),
            "\r\nDisk full in line 200 of module VELDRANO at address 0000:0012\r\n");
  EXPECT_EQ(stop_report(1, 0, {0xFFFF, 0xFFFF}),
            "\r\nUnprintable error in line No line number in module VELDRANO at address "
            "FFFF:FFFF\r\n");
}

}  // namespace
}  // namespace veldrano
