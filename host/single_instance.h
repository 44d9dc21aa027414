#pragma once
// One running instance per user. Starting the program again asks the running instance to bring its
// window back (the desktop's "reopen"), and the new process ends.

#include <QObject>
#include <QString>

class QLocalServer;

namespace host {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `socketPath`: the local socket's full path; by default in the user's runtime folder. Empty: no check.
  explicit SingleInstance(QString socketPath = defaultSocketPath());

  // In the user's runtime folder, or else in a folder of the user's own (mode 0700) in the temporary
  // folder; empty when neither is private to the user.
  static QString defaultSocketPath();

  // True when another instance is running and got the request to reopen (waits at most `timeoutMs`).
  bool notifyRunningInstance(int timeoutMs = 1000);
  // Listens for later instances; false when the socket cannot be created.
  bool listen();

 signals:
  // A later instance asked to reopen.
  void reopenRequested();

 private:
  QString _socketPath;
  QLocalServer* _server = nullptr;
};

}  // namespace host
