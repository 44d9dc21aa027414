// The version check and rule-file download against the fake service.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <algorithm>

#include "core/common/constants.h"
#include "core/common/web_addresses.h"
#include "core/utils/loading_overlay.h"
#include "core/utils/platform.h"
#include "ui/home/home_test_support.h"
#include "ui/pages/main/version_check.h"
#include "ui/version/platform_fakes.h"

using namespace home_test;

namespace {

const QString kCheckVersion = QStringLiteral("/api/app/base/check_version");

// Target paths of the six steps, in download order.
const QStringList kTargets = {Constants::kLibGameDomainPath,   Constants::kLibGameIpPath,
                              Constants::kLibVideoDomainPath,  Constants::kLibVideoIpPath,
                              Constants::kLibDirectDomainPath, Constants::kLibProxyDomainPath};

// A version record whose six rule-file versions are `v` (step order); step i is served at /files/s<i>.
VersionInfoEntity record(const QStringList& v, const QString& base) {
  auto url = [&](int step) { return base + QStringLiteral("/files/s%1").arg(step); };
  VersionInfoEntity r;
  r.appVer = QStringLiteral("1.0.0");
  r.isForce = 0;
  r.updateUrl = base + QStringLiteral("/app.dmg");
  r.gameVer = ProxyVerEntity{v[1], url(1), v[0], url(0)};
  r.videoVer = ProxyVerEntity{v[3], url(3), v[2], url(2)};
  r.directVer = ProxyVerEntity{QStringLiteral("0"), base + QStringLiteral("/files/direct_ip"), v[4], url(4)};
  r.proxyVer = ProxyVerEntity{QStringLiteral("0"), base + QStringLiteral("/files/proxy_ip"), v[5], url(5)};
  return r;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class VersionCheckTest : public FakeServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeServiceTest::SetUp());
    SpUtil::instance().remove(storeKey(StoreKeys::versionInfo));
    folder = Platform::applicationSupportDirectory();
    QDir(folder + QStringLiteral("/.qopmr_zarvo/libs")).removeRecursively();
    serveRuleFiles();
    closeAllDialogs();
    LoadingOverlay::dismiss();
  }
  void TearDown() override { closeAllDialogs(); }

  // Every rule file answers with its own address, so a test sees which file landed where.
  void serveRuleFiles() {
    fake.setHandler(QStringLiteral("/files/*"), [](const RecordedRequest& r) {
      return FakeReply::withStatus(200, "rules of " + r.path.toUtf8() + "\n", "text/plain");
    });
  }
  // Runs the version check and records whether the loading overlay showed at any point while its answer
  // and downloads were awaited (until `done`).
  bool overlayShownDuringCheck(const std::function<bool()>& done) {
    bool shown = false;
    auto look = [&] { shown = shown || LoadingOverlay::currentKind() != LoadingOverlay::Kind::None; };
    VersionCheck::_checkVersion();
    look();  // an overlay of the call shows as the call starts and stays until its answer
    const bool finished = QTest::qWaitFor([&] { return look(), done(); }, 15000);
    EXPECT_TRUE(finished);
    look();
    return shown;
  }

  QString target(int step) const { return folder + kTargets[step]; }
  void putFile(int step, const QByteArray& content) {
    QDir().mkpath(QFileInfo(target(step)).absolutePath());
    QFile f(target(step));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  // Runs the download of `v` and waits until it has finished or stopped.
  void loadLibs(const VersionInfoEntity& v) {
    bool finished = false;
    VersionCheck::_loadLibs(v, [&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 15000));
  }
  // Steps whose file was fetched, in request order.
  QList<int> fetchedSteps() const {
    QList<int> out;
    for (const auto& r : fake.requests())
      if (r.path.startsWith(QLatin1String("/files/s"))) out.append(r.path.mid(8).toInt());
    return out;
  }

  QString folder;
};

struct LoadCase {
  const char* name;
  std::optional<QStringList> stored;  // versions of the stored record; none: first run
  QStringList offered;
  QList<bool> present;  // rule files on disk before the run
  QList<int> expected;  // steps downloaded
};

TEST_F(VersionCheckTest, DownloadsNewerOrMissingRuleFiles) {
  const QStringList seven(6, QStringLiteral("7"));
  const QList<bool> all(6, true);
  const LoadCase cases[] = {
      // Domain files need a version above 3, IP files above 2, the direct and proxied lists above 0.
      {"first run", std::nullopt, {"5", "3", "3", "2", "1", "0"}, QList<bool>(6, false), {0, 1, 4}},
      {"first run, files present", std::nullopt, {"4", "3", "4", "3", "1", "1"}, all, {0, 1, 2, 3, 4, 5}},
      {"same versions, files present", seven, seven, all, {}},
      {"same versions, one file deleted", seven, seven, {true, false, true, true, true, true}, {1}},
      {"newer versions, files present",
       QStringList{"4", "7", "4", "7", "1", "1"},
       {"5", "7", "5", "8", "1", "2"},
       all,
       {0, 2, 3, 5}},
      {"older versions offered", QStringList(6, QStringLiteral("9")), seven, all, {}},
      {"versions that are no numbers",
       std::nullopt,
       {"abc", "", "4.5", "x1", "-1", " "},
       QList<bool>(6, false),
       {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder + QStringLiteral("/.qopmr_zarvo/libs")).removeRecursively();
    fake.clearRequests();
    if (c.stored)
      SpUtil::instance().setVersionInfo(record(*c.stored, fake.baseUrl()));
    else
      SpUtil::instance().remove(storeKey(StoreKeys::versionInfo));
    for (int i = 0; i < 6; ++i)
      if (c.present[i]) putFile(i, "old");

    loadLibs(record(c.offered, fake.baseUrl()));

    EXPECT_EQ(fetchedSteps(), c.expected);
    for (int i = 0; i < 6; ++i) {
      const QByteArray expected = c.expected.contains(i) ? "rules of /files/s" + QByteArray::number(i) + "\n"
                                  : c.present[i]         ? QByteArray("old")
                                                         : QByteArray("<missing>");
      EXPECT_EQ(readAll(target(i)), expected) << "step " << i;
    }
    // The offered versions are remembered whatever was downloaded.
    const auto stored = SpUtil::instance().getVersionInfo();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->gameVer->domainResVer, c.offered[0]);
    EXPECT_EQ(stored->proxyVer->domainResVer, c.offered[5]);
  }
}

TEST_F(VersionCheckTest, StoresTheRecordWithDownloadAddressesBlanked) {
  const VersionInfoEntity offered = record({"5", "5", "5", "5", "5", "5"}, fake.baseUrl());
  loadLibs(offered);

  VersionInfoEntity expected = offered;
  expected.updateUrl = QString();
  expected.gameVer->ipResUrl = expected.gameVer->domainResUrl = QString();
  expected.videoVer->ipResUrl = expected.videoVer->domainResUrl = QString();
  // The direct and proxied lists keep their IP address as received.
  expected.directVer->domainResUrl = QString();
  expected.proxyVer->domainResUrl = QString();
  const auto stored = SpUtil::instance().getVersionInfo();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->toString(), expected.toString());
  EXPECT_EQ(*stored->directVer->ipResUrl, fake.baseUrl() + "/files/direct_ip");
}

TEST_F(VersionCheckTest, FailedDownloadKeepsTheOldFileAndIsTriedAgainNextStart) {
  const std::pair<const char*, FakeReply> failures[] = {
      {"status 500", FakeReply::withStatus(500, "{}")},
      {"connection dropped", FakeReply::drop()},
  };
  for (const auto& [name, reply] : failures) {
    for (const bool firstRun : {false, true}) {
      SCOPED_TRACE(std::string(name) + (firstRun ? ", first run" : ", stored record"));
      fake.resetReplies();
      serveRuleFiles();
      fake.clearRequests();
      if (firstRun)
        SpUtil::instance().remove(storeKey(StoreKeys::versionInfo));
      else
        SpUtil::instance().setVersionInfo(record(QStringList(6, QStringLiteral("4")), fake.baseUrl()));
      putFile(0, "good old rules");
      fake.setReply(QStringLiteral("/files/s0"), reply);

      loadLibs(record(QStringList(6, QStringLiteral("5")), fake.baseUrl()));

      EXPECT_EQ(readAll(target(0)), "good old rules");
      QList<int> steps = fetchedSteps();
      steps.erase(std::unique(steps.begin(), steps.end()), steps.end());  // Qt may resend a dropped GET
      EXPECT_EQ(steps, QList<int>({0, 1, 2, 3, 4, 5}));
      EXPECT_EQ(readAll(target(5)), "rules of /files/s5\n");
      // No temporary files stay behind.
      EXPECT_EQ(QDir(folder + "/.qopmr_zarvo/libs").entryList(QDir::Files).size(), 6);
      // The steps that worked remember the new version; the failed one does not.
      const auto stored = SpUtil::instance().getVersionInfo();
      ASSERT_TRUE(stored);
      EXPECT_NE(stored->gameVer->domainResVer, QStringLiteral("5"));
      EXPECT_EQ(stored->gameVer->ipResVer, QStringLiteral("5"));
      EXPECT_EQ(stored->proxyVer->domainResVer, QStringLiteral("5"));

      // The next start, with the same offer and the file still there, fetches the failed file only.
      fake.resetReplies();
      serveRuleFiles();
      fake.clearRequests();
      loadLibs(record(QStringList(6, QStringLiteral("5")), fake.baseUrl()));
      EXPECT_EQ(fetchedSteps(), QList<int>{0});
      EXPECT_EQ(readAll(target(0)), "rules of /files/s0\n");
      EXPECT_EQ(SpUtil::instance().getVersionInfo()->gameVer->domainResVer, QStringLiteral("5"));
    }
  }
}

TEST_F(VersionCheckTest, StopsWhereARecordOrFieldIsMissing) {
  struct Case {
    const char* name;
    std::function<void(VersionInfoEntity& offered, VersionInfoEntity& stored)> change;
    bool withStored;
    QList<int> expected;
  };
  const Case cases[] = {
      {"no video record offered", [](auto& o, auto&) { o.videoVer.reset(); }, false, {0, 1}},
      {"no version field offered",
       [](auto& o, auto&) { o.directVer->domainResVer.reset(); },
       false,
       {0, 1, 2, 3}},
      {"no address while a download is due", [](auto& o, auto&) { o.gameVer->ipResUrl.reset(); }, false, {0}},
      {"stored record lacks the video record", [](auto&, auto& s) { s.videoVer.reset(); }, true, {0, 1}},
      {"stored record lacks a version", [](auto&, auto& s) { s.gameVer->ipResVer.reset(); }, true, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    SpUtil::instance().remove(storeKey(StoreKeys::versionInfo));
    VersionInfoEntity offered = record(QStringList(6, QStringLiteral("5")), fake.baseUrl());
    VersionInfoEntity stored = record(QStringList(6, QStringLiteral("4")), fake.baseUrl());
    c.change(offered, stored);
    if (c.withStored) SpUtil::instance().setVersionInfo(stored);

    loadLibs(offered);

    EXPECT_EQ(fetchedSteps(), c.expected);
    // Nothing new is stored.
    const auto now = SpUtil::instance().getVersionInfo();
    if (c.withStored) {
      ASSERT_TRUE(now);
      EXPECT_EQ(now->toString(), stored.toString());
    } else {
      EXPECT_FALSE(now);
    }
  }
}

TEST_F(VersionCheckTest, CheckAsksForTheRecordAndLoadsRuleFilesQuietly) {
  page_test::RecordingUrlLauncher launcher;
  page_test::Published published(engine::plugin_keys::kUrlLauncher, &launcher);
  // The fixture offers version 1 of every file: only the direct and proxied lists pass their threshold.
  // No overlay at any point.
  EXPECT_FALSE(overlayShownDuringCheck([] { return SpUtil::instance().getVersionInfo().has_value(); }));
  ASSERT_EQ(fake.requestsTo(kCheckVersion).size(), 1);
  EXPECT_EQ(fake.requestsTo(kCheckVersion).first().json(), (Json{{"canalId", 10000}, {"ostype", 4}}));
  QStringList files;
  for (const auto& r : fake.requests())
    if (r.path.startsWith(QLatin1String("/files/"))) files.append(r.path);
  EXPECT_EQ(files, QStringList({"/files/direct_domain.txt", "/files/proxy_domain.txt"}));
  EXPECT_EQ(readAll(folder + Constants::kLibDirectDomainPath), "rules of /files/direct_domain.txt\n");
  EXPECT_FALSE(QFile::exists(folder + Constants::kLibGameDomainPath));
  EXPECT_EQ(*SpUtil::instance().getVersionInfo()->updateUrl, QString());
  // The app is up to date: no dialog.
  EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
}

// Where no browser opens the download page, its address is copied and a toast says so.
TEST_F(VersionCheckTest, NewerAppVersionOffersTheDownloadPage) {
  for (const bool browser : {true, false}) {
    SCOPED_TRACE(browser ? "a browser opens it" : "no browser");
    page_test::RecordingUrlLauncher launcher;
    launcher.opens = browser;
    page_test::Published published(engine::plugin_keys::kUrlLauncher, &launcher);
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier text"));
    LoadingOverlay::dismiss();
    Json data = fake.fixtureData(kCheckVersion);
    data["appVer"] = "1.0.1";  // the running app is 1.0.0
    fake.setData(kCheckVersion, data);

    VersionCheck::_checkVersion();
    ASSERT_TRUE(QTest::qWaitFor([] { return !Dialogs::openDialogs().isEmpty(); }, 15000));
    EXPECT_EQ(openAlerts(), QStringList({"发现新版本|立即更新，流畅体验！"}));
    DialogRoute* dialog = Dialogs::openDialogs().first();
    EXPECT_FALSE(dialog->dismissible());
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("alertCancel")), nullptr);
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("alertOk"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("马上更新"));
    ok->click();
    EXPECT_EQ(launcher.opened, QList<QUrl>({QUrl(WebAddresses::downloadPage)}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              browser ? QStringLiteral("earlier text") : WebAddresses::downloadPage);
    EXPECT_EQ(LoadingOverlay::currentText(),
              browser ? QString() : QStringLiteral("无法打开浏览器，网址已复制"));
    // The rule files go on regardless of the dialog.
    EXPECT_TRUE(QTest::qWaitFor([] { return SpUtil::instance().getVersionInfo().has_value(); }, 15000));
    SpUtil::instance().remove(storeKey(StoreKeys::versionInfo));
  }
}

TEST_F(VersionCheckTest, FailedCheckChangesNothingAndShowsNothing) {
  const std::pair<const char*, FakeReply> failures[] = {
      {"service error", FakeReply::serviceError(402, QStringLiteral("服务繁忙"))},
      {"connection dropped", FakeReply::drop()},
      {"no record", FakeReply::envelope(nullptr)},
  };
  for (const auto& [name, reply] : failures) {
    SCOPED_TRACE(name);
    fake.clearRequests();
    fake.setReply(kCheckVersion, reply);
    // No overlay while the call runs, and no error notice after it: the failure stays silent.
    QElapsedTimer waited;
    waited.start();
    // Both base addresses point at the fake, so a transport failure is asked twice; the wait covers it.
    EXPECT_FALSE(overlayShownDuringCheck(
        [&] { return !fake.requestsTo(kCheckVersion).isEmpty() && waited.elapsed() >= 300; }));
    EXPECT_FALSE(SpUtil::instance().getVersionInfo());
    EXPECT_EQ(fake.requests().size(), fake.requestsTo(kCheckVersion).size());  // no downloads
    EXPECT_TRUE(Dialogs::openDialogs().isEmpty());
  }
}

TEST(AppVersionOrder, ComparesAsPlainText) {
  const struct {
    const char* offered;
    const char* running;
    bool newer;
  } cases[] = {
      {"1.0.1", "1.0.0", true},  {"1.0.0", "1.0.0", false}, {"1.10.0", "1.9.0", false},
      {"1.9.0", "1.10.0", true}, {"2.0", "10.0", true},     {"1.0.0.1", "1.0.0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VersionCheck::isNewerAppVersion(QString::fromLatin1(c.offered), QString::fromLatin1(c.running)),
              c.newer)
        << c.offered << " vs " << c.running;
}

}  // namespace
