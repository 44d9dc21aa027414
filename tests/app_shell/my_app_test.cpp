// The application shell's pieces that no page owns: names outside the route table and the provider that
// owns a screen's view model.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>
#include <memory>

#include "core/common/event_bus.h"
#include "core/common/routes.h"
#include "core/my_app.h"
#include "core/provider/provider_widget.h"
#include "core/utils/loading_overlay.h"
#include "ui/version/platform_fakes.h"

namespace {

TEST(MyAppUnknownRoutes, WebPagesOpenInTheBrowserOnlyOverHttpAndHttps) {
  struct Case {
    std::any arguments;
    QList<QUrl> opened;
  };
  auto page = [](const char* url) {
    return std::any(QVariantMap{{"webUrl", QString::fromLatin1(url)}, {"title", QStringLiteral("服务条款")}});
  };
  const QList<Case> cases = {
      {page("https://example.com/fuwuxieyi.html"), {QUrl("https://example.com/fuwuxieyi.html")}},
      {page("http://example.com/yinsixieyi.html"), {QUrl("http://example.com/yinsixieyi.html")}},
      {page("file:///etc/passwd"), {}},
      {page("javascript:alert(1)"), {}},
      {page("ftp://example.com/a"), {}},
      {page(""), {}},
      {std::any(QStringLiteral("https://example.com/")), {}},  // not a map
      {std::any(), {}},
  };
  for (const Case& c : cases) {
    page_test::RecordingUrlLauncher launcher;
    page_test::Published published(engine::plugin_keys::kUrlLauncher, &launcher);
    MyApp::onUnknownRoute(RouteSettings{Routes::webViewPage, c.arguments});
    EXPECT_EQ(launcher.opened, c.opened);
  }
}

// A web page that nothing on this desktop opens (no browser) is not lost: its address goes to the clipboard
// and a toast says so. Addresses refused as no web page, and pages a browser opened, leave both alone.
TEST(MyAppUnknownRoutes, AWebPageNoBrowserOpensIsCopiedAndTold) {
  struct Case {
    const char* url;
    bool browserOpens;
    bool copied;
  };
  const Case cases[] = {
      {"https://example.com/fuwuxieyi.html", false, true},
      {"http://example.com/yinsixieyi.html?x=1&y=2", false, true},
      {"https://example.com/fuwuxieyi.html", true, false},
      {"file:///etc/passwd", false, false},
  };
  QClipboard* clipboard = QGuiApplication::clipboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.browserOpens ? ", a browser opens it" : ", no browser"));
    clipboard->setText(QStringLiteral("earlier text"));
    LoadingOverlay::dismiss();
    page_test::RecordingUrlLauncher launcher;
    launcher.opens = c.browserOpens;
    page_test::Published published(engine::plugin_keys::kUrlLauncher, &launcher);
    MyApp::onUnknownRoute(RouteSettings{
        Routes::webViewPage,
        QVariantMap{{"webUrl", QString::fromLatin1(c.url)}, {"title", QStringLiteral("服务条款")}}});
    EXPECT_EQ(clipboard->text().toStdString(), c.copied ? c.url : "earlier text");
    EXPECT_EQ(LoadingOverlay::currentText().toStdString(), c.copied ? "无法打开浏览器，网址已复制" : "");
  }
  LoadingOverlay::dismiss();
}

TEST(MyAppUnknownRoutes, RechargeListAsksForThePurchaseTabAndOtherNamesDoNothing) {
  int purchaseTab = 0;
  const auto listener = eventBus.on(Events::toRecharge, [&](const std::any&) { ++purchaseTab; });
  page_test::RecordingUrlLauncher launcher;
  page_test::Published published(engine::plugin_keys::kUrlLauncher, &launcher);
  MyApp::onUnknownRoute(RouteSettings{Routes::rechargeListPage, {}});
  EXPECT_EQ(purchaseTab, 1);
  MyApp::onUnknownRoute(RouteSettings{QStringLiteral("/nothing"),
                                      QVariantMap{{"webUrl", QStringLiteral("https://example.com/")}}});
  EXPECT_EQ(purchaseTab, 1);
  EXPECT_TRUE(launcher.opened.isEmpty());
  eventBus.off(Events::toRecharge, listener);
}

TEST(ProviderWidget, DisposesItsModelWhenDestroyed) {
  // Alone, and as a child of a page that goes.
  for (const bool asChild : {false, true}) {
    auto model = std::make_shared<BaseViewModel>();
    int told = 0;
    model->addListener([&] { ++told; });
    auto page = std::make_unique<QWidget>();
    auto* provider = new ProviderWidget<BaseViewModel>(model, new QWidget, asChild ? page.get() : nullptr);
    EXPECT_EQ(ProviderWidget<BaseViewModel>::of(provider->findChild<QWidget*>()), model.get());
    model->notifyListeners();
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(model->disposed());
    if (asChild)
      page.reset();
    else
      delete provider;
    EXPECT_TRUE(model->disposed());
    model->notifyListeners();
    EXPECT_EQ(told, 1);
  }
}

}  // namespace
