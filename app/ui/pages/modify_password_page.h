#pragma once
#include <QWidget>

// Placeholder until the screen is built.
class ModifyPasswordPage : public QWidget {
  Q_OBJECT
 public:
  explicit ModifyPasswordPage(QWidget* parent = nullptr);
};
