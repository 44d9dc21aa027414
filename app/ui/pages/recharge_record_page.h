#pragma once
#include <QWidget>

// Placeholder until the screen is built.
class RechargeRecordPage : public QWidget {
  Q_OBJECT
 public:
  explicit RechargeRecordPage(QWidget* parent = nullptr);
};
