#pragma once
// Shared pieces of the home page tests: the fake daemon behind the method channel, the window that hosts
// dialogs and the overlay, the local settings opened once per test binary, and the fake service behind the
// HTTP client.
#include "support/app_test_support.h"
#include "support/fake_channel_daemon.h"
#include "support/fake_service_test.h"

namespace home_test {

using test_support::closeAllDialogs;
using test_support::DaemonCall;
using test_support::FakeDaemon;
using test_support::FakeServiceTest;
using test_support::hostWindow;
using test_support::openAlerts;
using test_support::openSettings;
using test_support::useFakeService;

}  // namespace home_test
