#pragma once
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>

class MainPageVM;
class QLabel;
class QMenu;
class QStackedWidget;
class NodesPage;
class TabListItem;

// The window's frame after start-up: a sidebar with the account, five tab rows and the version on the
// left, one of six pages on the right. The whole window can be dragged. Installs the tray icon and listens
// to the event bus for navigation and account changes. Lives for the rest of the run.
class MainPage : public QWidget {
  Q_OBJECT
 public:
  static inline const QString tabTexts[5] = {QStringLiteral("首页"), QStringLiteral("线路"),
                                             QStringLiteral("续费"), QStringLiteral("诊断"),
                                             QStringLiteral("移动端")};

  explicit MainPage(QWidget* parent = nullptr);
  ~MainPage() override;

  MainPageVM* vm() const { return _vm.get(); }
  int currentIndex() const;
  QWidget* currentPageWidget() const;
  // The tab rule of a tap on row i (tab 1 only while connected).
  void onTabTapped(int index);
  // Shows page n and marks its row.
  void switchTab(int index);
  // Whether the left press under way can still end as a tap: no window drag has started from it.
  bool isTapPress() const { return _pressed; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* buildSidebar();
  void refreshAccount();
  void registerListeners();
  void _initSystemTray();
  QWidget* pageFor(int index);
  void onPageChanged(int index);
  void onAvatarTapped();
  bool isRegisteredUser() const;

  std::shared_ptr<MainPageVM> _vm;
  QStackedWidget* _pages = nullptr;
  QHash<int, QPointer<QWidget>> _builtPages;
  QPointer<NodesPage> _nodesPage;
  TabListItem* _tabRows[5] = {};
  QLabel* _avatar = nullptr;
  QLabel* _name = nullptr;
  QLabel* _badge = nullptr;
  QLabel* _version = nullptr;
  QMenu* _menu = nullptr;
  QPoint _pressPos;
  bool _pressed = false;
};
