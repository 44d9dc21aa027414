#pragma once
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>

class QPropertyAnimation;

// Arguments and results travel as std::any; an empty std::any stands for null.
struct RouteSettings {
  QString name;
  std::any arguments;
};

// A route that onGenerateRoute produced: builds the page when pushed.
struct PageRoute {
  QString name;
  std::function<QWidget*()> builder;
};

// Route stack over the window's page area. Every page fills the navigator; covered pages stay alive
// (their state is kept) and are hidden. Push and pop slide pages in and out horizontally.
class Navigator : public QWidget {
  Q_OBJECT
 public:
  using ResultCallback = std::function<void(const std::any& result)>;
  using RouteFactory = std::function<std::optional<PageRoute>(const RouteSettings&)>;
  using UnknownRouteHandler = std::function<void(const RouteSettings&)>;
  using RoutePredicate = std::function<bool(const QString& routeName)>;

  explicit Navigator(RouteFactory factory, QWidget* parent = nullptr);
  ~Navigator() override;

  // The navigator of the window (the last one created), for code that has no widget at hand.
  static Navigator* instance();
  // The navigator that holds `widget`, else instance().
  static Navigator* of(const QWidget* widget);

  // Called for names that produce no route; no page opens either way.
  void setUnknownRouteHandler(UnknownRouteHandler handler) { _unknown = std::move(handler); }
  // Animation length; 0 switches pages at once (tests).
  void setTransitionDuration(int ms) { _durationMs = ms; }

  // Each returns false when the name produces no route.
  bool pushNamed(const QString& name, const std::any& arguments = {}, ResultCallback onResult = {});
  bool pushReplacementNamed(const QString& name, const std::any& arguments = {},
                            ResultCallback onResult = {});
  // Pushes the route, then removes every route below it until `keep` accepts one (a predicate that is
  // always false removes them all).
  bool pushNamedAndRemoveUntil(const QString& name, const RoutePredicate& keep,
                               const std::any& arguments = {});
  // Pushes an anonymous page route.
  void push(QWidget* page, ResultCallback onResult = {}, const QString& name = {});
  // Removes the top route and hands `result` to whoever pushed it. Does nothing on the last route.
  void pop(const std::any& result = {});
  bool canPop() const { return _stack.size() > 1; }

  QWidget* currentPage() const;
  QString currentRouteName() const;
  QStringList routeNames() const;

 signals:
  void routesChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Entry {
    QString name;
    QPointer<QWidget> page;
    ResultCallback onResult;
  };
  std::optional<PageRoute> resolve(const QString& name, const std::any& arguments);
  void pushEntry(Entry entry);
  void slide(QWidget* incoming, QWidget* outgoing, bool forward, std::function<void()> done);
  void finishAnimation();

  RouteFactory _factory;
  UnknownRouteHandler _unknown;
  QList<Entry> _stack;
  int _durationMs = 300;
  QPointer<QPropertyAnimation> _animation;
  std::function<void()> _animationDone;
};
