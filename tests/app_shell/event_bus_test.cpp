#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "core/common/event_bus.h"

namespace {
// Each test uses its own event names: the bus is one instance for the whole process.
QString uniqueName() {
  static int n = 0;
  return QStringLiteral("event_test_%1").arg(++n);
}
}  // namespace

TEST(EventBus, LastRegisteredRunsFirstAndNullArgument) {
  const QString name = uniqueName();
  QStringList calls;
  eventBus.on(name, [&](const std::any& a) { calls << QStringLiteral("A:%1").arg(a.has_value()); });
  eventBus.on(name, [&](const std::any& a) { calls << QStringLiteral("B:%1").arg(a.has_value()); });
  eventBus.emit(name);
  EXPECT_EQ(calls, (QStringList{"B:0", "A:0"}));
}

TEST(EventBus, ArgumentReachesListeners) {
  const QString name = uniqueName();
  int got = 0;
  eventBus.on(name, [&](const std::any& a) { got = std::any_cast<int>(a); });
  eventBus.emit(name, 42);
  EXPECT_EQ(got, 42);
}

TEST(EventBus, UnknownOrEmptiedNameDoesNothing) {
  const QString name = uniqueName();
  EXPECT_NO_THROW(eventBus.emit(name));
  int calls = 0;
  auto l = eventBus.on(name, [&](const std::any&) { ++calls; });
  eventBus.off(name, l);
  EXPECT_NO_THROW(eventBus.emit(name));
  EXPECT_EQ(calls, 0);
  EXPECT_NO_THROW(eventBus.off(uniqueName(), l));
}

TEST(EventBus, OffRemovesOneOfTwoRegistrations) {
  const QString name = uniqueName();
  int calls = 0;
  auto l = eventBus.on(name, [&](const std::any&) { ++calls; });
  eventBus.on(name, l);
  eventBus.off(name, l);
  eventBus.emit(name);
  EXPECT_EQ(calls, 1);
}

TEST(EventBus, ListenerAddedDuringEmissionIsNotCalledByIt) {
  const QString name = uniqueName();
  int late = 0;
  eventBus.on(name, [&](const std::any&) { eventBus.on(name, [&](const std::any&) { ++late; }); });
  eventBus.emit(name);
  EXPECT_EQ(late, 0);
  eventBus.emit(name);
  EXPECT_EQ(late, 1);
}

TEST(EventBus, ExceptionReachesEmitterAndSkipsTheRest) {
  const QString name = uniqueName();
  int firstRegistered = 0;
  eventBus.on(name, [&](const std::any&) { ++firstRegistered; });
  eventBus.on(name, [](const std::any&) { throw std::runtime_error("boom"); });
  EXPECT_THROW(eventBus.emit(name), std::runtime_error);
  EXPECT_EQ(firstRegistered, 0);
}
