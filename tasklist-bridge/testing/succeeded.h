// A Status as a test assertion that shows the failure's message.
#pragma once

#include <gtest/gtest.h>

#include "tasklist-bridge/status.h"

namespace tasklist {

inline ::testing::AssertionResult succeeded(const Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.message();
}

}  // namespace tasklist
