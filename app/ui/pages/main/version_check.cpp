#include "ui/pages/main/version_check.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <memory>

#include "core/api/api_service.h"
#include "core/api/http_utils.h"
#include "core/api/request_client.h"
#include "core/common/constants.h"
#include "core/common/web_addresses.h"
#include "core/utils/app_paths.h"
#include "core/utils/platform.h"
#include "core/utils/sp_util.h"
#include "ui/pages/main/background_task.h"
#include "ui/toolkit/dialogs.h"

const VersionCheck::LibStep VersionCheck::libSteps[6] = {
    {&VersionInfoEntity::gameVer, &ProxyVerEntity::domainResVer, &ProxyVerEntity::domainResUrl, 3,
     Constants::kLibGameDomainPath},
    {&VersionInfoEntity::gameVer, &ProxyVerEntity::ipResVer, &ProxyVerEntity::ipResUrl, 2,
     Constants::kLibGameIpPath},
    {&VersionInfoEntity::videoVer, &ProxyVerEntity::domainResVer, &ProxyVerEntity::domainResUrl, 3,
     Constants::kLibVideoDomainPath},
    {&VersionInfoEntity::videoVer, &ProxyVerEntity::ipResVer, &ProxyVerEntity::ipResUrl, 2,
     Constants::kLibVideoIpPath},
    {&VersionInfoEntity::directVer, &ProxyVerEntity::domainResVer, &ProxyVerEntity::domainResUrl, 0,
     Constants::kLibDirectDomainPath},
    {&VersionInfoEntity::proxyVer, &ProxyVerEntity::domainResVer, &ProxyVerEntity::domainResUrl, 0,
     Constants::kLibProxyDomainPath},
};

namespace {

struct LoadState {
  VersionInfoEntity v;
  std::optional<VersionInfoEntity> stored;
  QString folder;
  int step = 0;
  std::function<void()> done;
};

void finish(const std::shared_ptr<LoadState>& state) {
  if (state->done) state->done();
}

void blankAddresses(VersionInfoEntity& v) {
  v.updateUrl = QString();
  for (auto* record : {&v.videoVer, &v.gameVer}) {
    if (!*record) continue;
    (*record)->ipResUrl = QString();
    (*record)->domainResUrl = QString();
  }
  // The direct and proxied lists have no IP file; their IP address is kept as received.
  for (auto* record : {&v.directVer, &v.proxyVer})
    if (*record) (*record)->domainResUrl = QString();
}

void runStep(std::shared_ptr<LoadState> state);

void nextStep(std::shared_ptr<LoadState> state) {
  ++state->step;
  runStep(std::move(state));
}

// The version to remember for a step whose file could not be fetched: the one stored before, so the next
// start still sees the offered version as newer and tries again ("0", below every version that is fetched
// at all, when nothing was stored yet).
QString versionBeforeFailure(const LoadState& state, const VersionCheck::LibStep& step) {
  if (state.stored) {
    if (const std::optional<ProxyVerEntity>& record = (*state.stored).*step.record)
      if (const std::optional<QString>& version = (*record).*step.version) return *version;
  }
  return QStringLiteral("0");
}

void download(std::shared_ptr<LoadState> state) {
  const VersionCheck::LibStep& step = VersionCheck::libSteps[state->step];
  const std::optional<QString>& url = (*(state->v.*step.record)).*step.url;
  if (!url) return finish(state);
  // A failed download leaves the old file (it is replaced only by a complete one) and does not stop the
  // steps that follow; the step's old version is what gets stored for it.
  RequestClient::instance().downloadFile(*url, state->folder + step.targetPath, [state](bool ok) mutable {
    if (!ok) {
      const VersionCheck::LibStep& failed = VersionCheck::libSteps[state->step];
      (*(state->v.*failed.record)).*failed.version = versionBeforeFailure(*state, failed);
    }
    nextStep(std::move(state));
  });
}

void runStep(std::shared_ptr<LoadState> state) {
  if (state->step >= int(std::size(VersionCheck::libSteps))) {
    blankAddresses(state->v);
    SpUtil::instance().setVersionInfo(state->v);
    return finish(state);
  }
  const VersionCheck::LibStep& step = VersionCheck::libSteps[state->step];
  const std::optional<ProxyVerEntity>& record = state->v.*step.record;
  if (!record || !((*record).*step.version)) return finish(state);
  const qint64 offered = VersionCheck::versionNumber((*record).*step.version);
  if (offered <= step.threshold) return nextStep(std::move(state));
  if (!state->stored) return download(std::move(state));

  const std::optional<ProxyVerEntity>& storedRecord = (*state->stored).*step.record;
  if (!storedRecord || !((*storedRecord).*step.version)) return finish(state);
  if (VersionCheck::versionNumber((*storedRecord).*step.version) < offered) return download(std::move(state));

  const QString target = state->folder + step.targetPath;
  runInBackground<bool>([target] { return QFileInfo::exists(target); },
                        [state](bool exists) mutable {
                          if (exists) return nextStep(std::move(state));
                          download(std::move(state));
                        });
}

}  // namespace

qint64 VersionCheck::versionNumber(const std::optional<QString>& text) {
  if (!text) return 0;
  bool ok = false;
  const qint64 n = text->trimmed().toLongLong(&ok, 10);
  return ok ? n : 0;
}

bool VersionCheck::isNewerAppVersion(const QString& offered, const QString& running) {
  // Plain text order of the UTF-16 code units, as the service's versions have always been compared.
  return QString::compare(offered, running, Qt::CaseSensitive) > 0;
}

void VersionCheck::_checkVersion() {
  const QString appVersion = Platform::packageInfo().version;
  HttpUtils().request(
      [appVersion](HttpUtils::Call call) {
        ReqVersionEntity req;
        req.canalId = ApiService::canalId;
        req.ostype = 4;
        ApiService().checkVersion(req, call.then([appVersion](std::optional<VersionInfoEntity> v) {
          if (!v) return;
          _loadLibs(*v);
          if (v->appVer && isNewerAppVersion(*v->appVer, appVersion)) _showVersionDialog();
        }),
                                  call.errorHandler());
      },
      [](const ApiException&) {},  // silent: no notice, no download, nothing stored
      /*showLoading=*/false);
}

void VersionCheck::_loadLibs(VersionInfoEntity v, std::function<void()> done) {
  auto state = std::make_shared<LoadState>();
  state->v = std::move(v);
  state->done = std::move(done);
  state->folder = Platform::applicationSupportDirectory();
  const QString hidden = AppPaths::hiddenDataDir(state->folder);
  runInBackground<bool>([hidden] { return QDir().mkpath(hidden); },
                        [state](bool) mutable {
                          state->stored = SpUtil::instance().getVersionInfo();
                          runStep(std::move(state));
                        });
}

void VersionCheck::_showVersionDialog() {
  AlertOptions options;
  options.title = QStringLiteral("发现新版本");
  options.message = QStringLiteral("立即更新，流畅体验！");
  options.okText = QStringLiteral("马上更新");
  options.dismissible = false;
  Dialogs::showAlert(options, [](DialogResult result) {
    if (result == DialogResult::Ok) Platform::launchUrl(QUrl(WebAddresses::downloadPage));
  });
}
