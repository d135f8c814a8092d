#include "services/system_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos_view.hpp"

namespace veldrano {
namespace {

// A name that no longer stands for the file read, as read, refuses each step on it with 70 and
// carries no errno; a real errno is carried as it is.
TEST(SystemErrors, NameNoLongerAsReadIsPermissionDenied) {
  for (int code : {platform::kOtherFile, platform::kFileChanged}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(delete_failure(code), 70);
    EXPECT_EQ(rename_failure(code), 70);
    EXPECT_EQ(publish_failure(code), 70);
    EXPECT_EQ(carried_error(code), 0);
  }
  EXPECT_EQ(carried_error(EROFS), EROFS);
}

}  // namespace
}  // namespace veldrano
