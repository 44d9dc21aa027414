#pragma once
#include <QWidget>

class Navigator;
struct RouteSettings;

// The application shell: the navigator with the route table, and above it the dialog layer and the
// loading overlay. Starts at "/splashPage".
class MyApp : public QWidget {
  Q_OBJECT
 public:
  static inline const QString title = QStringLiteral("Zarvo加速器");

  explicit MyApp(QWidget* parent = nullptr);
  Navigator* navigator() const { return _navigator; }

  // What the navigator does with a name outside the route table: "/webViewPage" opens its "webUrl" in the
  // browser when it is an http or https address; "/rechargeListPage" shows the main frame's purchase tab.
  static void onUnknownRoute(const RouteSettings& settings);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  Navigator* _navigator;
};
