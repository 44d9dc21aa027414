#pragma once
// A test with the fake service behind the real HTTP client, above the shared host window and settings.
#include <gtest/gtest.h>

#include "core/api/request_client.h"
#include "fakes/fake_service.h"
#include "support/app_test_support.h"

namespace test_support {

// Points the HTTP client at the fake service.
inline void useFakeService(const FakeService& fake) {
  primaryBaseUrl = fake.baseUrl();
  backupBaseUrl = fake.baseUrl();
  RequestClient::instance().resetForTesting();
}

// Derived fixtures call ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp()) first.
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostWindow();
    openSettings();
    ASSERT_TRUE(fake.start());
    useFakeService(fake);
  }

  FakeService fake;
};

}  // namespace test_support
