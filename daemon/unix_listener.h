#pragma once
// The daemon's listening Unix domain socket. Unlike QLocalServer, a failed accept() never closes it: when
// the process runs out of descriptors it pauses accepting and tries again shortly, so the daemon cannot
// go deaf while it keeps running. Only a failure of the listening socket itself ends it (lost()), and the
// daemon then exits for the service manager to restart it.

#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>
#include <set>

class QSocketNotifier;

namespace helperd {

// Lets exactly `users` (besides the file's owner) connect to the socket file at `path`: mode 0600 with one
// access-list entry per user. Works on the file itself, never through a link: a path that is not a
// socket is refused. Where the file system keeps no access lists, the file is opened to everyone (mode
// 0666) and the daemon's peer check alone decides. False with the reason in `error`.
bool allowUsersOnSocket(const QString& path, const std::set<uid_t>& users, QString* error);

class UnixListener : public QObject {
  Q_OBJECT

 public:
  explicit UnixListener(QObject* parent = nullptr);
  ~UnixListener() override;

  // Binds a socket at `path` (its folder must exist; a stale file there is replaced) and listens. The
  // file is created with mode 0600, set on the socket before bind(), so it never exists with a wider
  // mode. False with the reason in `error`.
  bool listen(const QString& path, QString* error);
  // Stops listening and removes the socket file, if it is still the one this listener made.
  void close();
  bool isListening() const { return _fd >= 0; }

  // How long accepting pauses after the process ran out of descriptors.
  static constexpr int kRetryAfterExhaustionMs = 100;
  // Connections waiting to be accepted (the system may allow fewer), and the most taken in one turn of
  // the event loop: a full backlog is emptied in a few turns.
  static constexpr int kBacklog = 4096;
  static constexpr int kMaxAcceptsPerTurn = 1024;

 signals:
  // A new connection; the receiver owns the descriptor.
  void accepted(int fd);
  // The listening socket failed for good; it is closed.
  void lost(const QString& reason);

 private:
  void acceptPending();

  int _fd = -1;
  QString _path;
  dev_t _device = 0;
  ino_t _inode = 0;
  QSocketNotifier* _notifier = nullptr;
  QTimer _retry;
};

}  // namespace helperd
