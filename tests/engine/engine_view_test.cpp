#include "engine/engine_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QPointer>

#include "engine/engine.h"

using engine::EngineView;

TEST(EngineView, RunLoadsTheLibraryBesideTheExecutableAndCallsItsEntry) {
  EngineView view;
  EXPECT_EQ(engine::Engine::instance().view(), &view);
  ASSERT_TRUE(view.run("EngineTestApp", "test_app_main")) << view.lastError().toStdString();
  ASSERT_NE(view.rootWidget(), nullptr);
  EXPECT_EQ(view.rootWidget()->objectName(), "testAppRoot");
}

TEST(EngineView, RunReportsAMissingLibraryOrSymbol) {
  EngineView view;
  EXPECT_FALSE(view.run("NoSuchLibrary", "test_app_main"));
  EXPECT_TRUE(view.lastError().contains("NoSuchLibrary"));

  EXPECT_FALSE(view.run("EngineTestApp", "no_such_entry"));
  EXPECT_TRUE(view.lastError().contains("no_such_entry"));
  EXPECT_EQ(view.rootWidget(), nullptr);
}

TEST(EngineView, RootWidgetFillsTheViewAndReplacesTheOldOne) {
  EngineView view;
  view.resize(400, 300);
  QPointer<QLabel> first = new QLabel("first");
  view.setRootWidget(first);
  auto* second = new QLabel("second");
  view.setRootWidget(second);
  EXPECT_TRUE(first.isNull());  // the old root is deleted
  view.show();
  view.layout()->activate();
  EXPECT_EQ(second->parentWidget(), &view);
  EXPECT_EQ(second->geometry(), view.rect());
}

TEST(EngineView, TheViewIsForgottenWhenDestroyed) {
  { EngineView view; }
  EXPECT_EQ(engine::Engine::instance().view(), nullptr);
}
