#pragma once
// A test with the fake service behind the real HTTP client, above the shared host window and settings.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

// Sign-in answers (login, registration, guest login) that carry only half of an account, made from the
// full answer `full`: the token without the user, the user without the token, the user with an empty token.
inline std::vector<std::pair<const char*, Json>> halfSignInAnswers(const Json& full) {
  Json withoutToken = full;
  withoutToken.erase("token");
  Json emptyToken = full;
  emptyToken["token"] = "";
  return {{"without user", Json{{"token", full.at("token")}}},
          {"without token", withoutToken},
          {"with an empty token", emptyToken}};
}

}  // namespace test_support
