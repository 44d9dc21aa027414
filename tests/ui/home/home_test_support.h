#pragma once
// Shared pieces of the home page tests: the fake daemon behind the method channel, the window that hosts
// dialogs and the overlay, the local settings opened once per test binary, and the fake service behind the
// HTTP client.
#include "support/app_test_support.h"
#include "support/fake_channel_daemon.h"
#include "support/fake_service_test.h"

#include <QWindow>

namespace home_test {

using test_support::closeAllDialogs;
using test_support::DaemonCall;
using test_support::FakeDaemon;
using test_support::FakeServiceTest;
using test_support::hostWindow;
using test_support::openAlerts;
using test_support::openSettings;
using test_support::useFakeService;

// Clicks where `target` shows in its window, so whatever lies above it (a dialog, an overlay's mask) takes
// the click instead.
inline void clickThroughWindow(QWidget* target) {
  QWidget* window = target->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                    target->mapTo(window, target->rect().center()));
}

}  // namespace home_test
