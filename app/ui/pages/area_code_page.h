#pragma once
#include <QWidget>

// Placeholder until the screen is built.
class AreaCodePage : public QWidget {
  Q_OBJECT
 public:
  explicit AreaCodePage(QWidget* parent = nullptr);
};
