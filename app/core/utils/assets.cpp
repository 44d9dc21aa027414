#include "core/utils/assets.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QThreadPool>
#include <QtGlobal>
#include <atomic>
#include <cmath>
#include <memory>

namespace {

// The factor the build renders every image at.
constexpr qreal kStoredScale = 2.0;

struct CacheKey {
  QString path;
  int ratioPercent;
  bool operator==(const CacheKey&) const = default;
};

size_t qHash(const CacheKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.path, key.ratioPercent);
}

QHash<CacheKey, QPixmap>& pixmapCache() {
  static QHash<CacheKey, QPixmap> cache;
  return cache;
}

qreal screenRatio() {
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  return qBound(1.0, ratio, kStoredScale);
}

// The stored image reduced to `ratio` (between 1 and 2) with smooth filtering: on a standard screen the
// painter would otherwise halve it by dropping pixels, which makes thin strokes ragged. Any thread.
QImage decodeAt(const QString& resourcePath, qreal ratio) {
  QImage image(resourcePath);
  if (!image.isNull() && ratio < kStoredScale) {
    const QSize target(qMax(1, qRound(image.width() * ratio / kStoredScale)),
                       qMax(1, qRound(image.height() * ratio / kStoredScale)));
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

QPixmap toPixmap(const QString& resourcePath, const QImage& image, qreal ratio) {
  if (image.isNull()) {
    static QSet<QString> reported;
    if (!reported.contains(resourcePath)) {
      reported.insert(resourcePath);
      qWarning("asset not found: %s", qPrintable(resourcePath));
    }
    return {};
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

// A decode under way on a worker thread: `image` is written before `done` is set.
struct Prefetch {
  std::atomic<bool> done{false};
  QImage image;
};

QHash<CacheKey, std::shared_ptr<Prefetch>>& prefetches() {
  static QHash<CacheKey, std::shared_ptr<Prefetch>> started;
  return started;
}

QPixmap cachedAt(const QString& resourcePath, qreal ratio) {
  const CacheKey key{resourcePath, qRound(ratio * 100)};
  auto& cache = pixmapCache();
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  const std::shared_ptr<Prefetch> prefetch = prefetches().take(key);
  const bool ready = prefetch && prefetch->done.load(std::memory_order_acquire);
  QPixmap pixmap = toPixmap(resourcePath, ready ? prefetch->image : decodeAt(resourcePath, ratio), ratio);
  cache.insert(key, pixmap);
  return pixmap;
}

}  // namespace

QString assetResourcePath(const QString& assetPath) {
  if (assetPath.startsWith(QLatin1String(":/"))) return assetPath;
  QString path = assetPath;
  while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  return QStringLiteral(":/") + path;
}

QPixmap assetPixmap(const QString& assetPath) {
  return cachedAt(assetResourcePath(assetPath), screenRatio());
}

void prefetchAssetPixmap(const QString& assetPath) {
  const QString path = assetResourcePath(assetPath);
  const qreal ratio = screenRatio();
  const CacheKey key{path, qRound(ratio * 100)};
  if (pixmapCache().contains(key) || prefetches().contains(key)) return;
  auto prefetch = std::make_shared<Prefetch>();
  prefetches().insert(key, prefetch);
  QThreadPool::globalInstance()->start([prefetch, path, ratio] {
    prefetch->image = decodeAt(path, ratio);
    prefetch->done.store(true, std::memory_order_release);
  });
}

QIcon assetIcon(const QString& assetPath) {
  const QString path = assetResourcePath(assetPath);
  QIcon icon;
  for (qreal ratio : {1.0, kStoredScale}) {
    const QPixmap pixmap = cachedAt(path, ratio);
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}
