#include "ui/pages/nodes/network_image.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QUrl>

namespace {

QNetworkAccessManager& network() {
  static QNetworkAccessManager* manager = [] {
    auto* m = new QNetworkAccessManager;
    auto* cache = new QNetworkDiskCache(m);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                             QStringLiteral("/images"));
    m->setCache(cache);
    return m;
  }();
  return *manager;
}

// Pictures already decoded in this run, by address.
QHash<QString, QPixmap>& memoryCache() {
  static QHash<QString, QPixmap> cache;
  return cache;
}

}  // namespace

NetworkImage::NetworkImage(const QString& url, int size, QWidget* parent) : QWidget(parent), _url(url) {
  setObjectName(QStringLiteral("networkImage"));
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  load();
}

NetworkImage::~NetworkImage() {
  if (_reply) _reply->abort();
}

void NetworkImage::load() {
  const QUrl url(_url);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return;
  const auto cached = memoryCache().constFind(_url);
  if (cached != memoryCache().constEnd()) {
    _pixmap = *cached;
    return;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
  _reply = network().get(request);
  QNetworkReply* reply = _reply;
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) return;
    QPixmap pixmap;
    if (!pixmap.loadFromData(reply->readAll())) return;
    memoryCache().insert(_url, pixmap);
    _pixmap = pixmap;
    update();
  });
}

void NetworkImage::paintEvent(QPaintEvent*) {
  if (_pixmap.isNull()) return;
  QPainter p(this);
  p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(QRectF(rect()));
  p.setClipPath(circle);
  p.drawPixmap(rect(), _pixmap);
}
