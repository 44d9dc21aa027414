#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

// Observable base of every view model. Listeners are told by notifyListeners, which does nothing once the
// model is disposed: callbacks of requests that finish after their screen is gone rebuild nothing.
class BaseViewModel : public QObject {
  Q_OBJECT
 public:
  using Listener = std::function<void()>;

  BaseViewModel() = default;
  ~BaseViewModel() override = default;

  // Returns an id for removeListener.
  int addListener(Listener listener);
  void removeListener(int id);

  void notifyListeners();
  virtual void dispose();
  bool disposed() const { return _disposed; }

 signals:
  // Emitted by notifyListeners alongside the plain listeners, for widgets that prefer Qt connections.
  void changed();

 private:
  bool _disposed = false;
  int _nextId = 1;
  std::vector<std::pair<int, Listener>> _listeners;
};
