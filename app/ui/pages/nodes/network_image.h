#pragma once
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QNetworkReply;

// A picture loaded from a web address, shown in a fixed box and clipped to a circle. Pictures are kept
// in memory for the run and in a disk cache in the cache folder, so a rebuilt list shows them at once.
// Only http and https addresses are fetched; anything else shows nothing.
class NetworkImage : public QWidget {
  Q_OBJECT
 public:
  NetworkImage(const QString& url, int size, QWidget* parent = nullptr);
  ~NetworkImage() override;

  QString url() const { return _url; }
  bool hasPicture() const { return !_pixmap.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void load();

  QString _url;
  QPixmap _pixmap;
  QPointer<QNetworkReply> _reply;
};
