#pragma once
#include <QByteArray>
#include <QFile>
#include <QIODevice>

// Request bodies that Qt's HTTP stack cannot rewind, so that a request carrying one reaches the server at
// most once.
//
// Qt's HTTP/1 channel sends a request again by itself, whatever its method, when the connection closes
// after the request went out and before any reply came (a fresh connection as much as a reused one). Before
// sending again it rewinds the request body with `reset()`; when that fails it ends the reply with
// ContentReSendError instead. No request attribute turns the resend off; the body is the one lever. A
// request that changes something on the service (a login, a code by SMS, an order) must not be repeated
// behind the caller's back.

// A body held in memory. Not sequential, so Qt sends it as it is, with its length, without buffering it.
class SinglePassBody : public QIODevice {
 public:
  explicit SinglePassBody(QByteArray data, QObject* parent = nullptr);

  bool isSequential() const override { return false; }
  qint64 size() const override { return _data.size(); }
  bool reset() override { return false; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 maxSize) override;

 private:
  QByteArray _data;
};

// A file sent as (part of) a body, e.g. in a multipart form.
class SinglePassFile : public QFile {
 public:
  using QFile::QFile;
  bool reset() override { return false; }
};
