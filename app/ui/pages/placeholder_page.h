#pragma once
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// Stands in for a screen that is not built yet: its class name, centred.
class PlaceholderPage : public QWidget {
 public:
  explicit PlaceholderPage(const QString& name, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(name, this);
    label->setStyleSheet(QStringLiteral("color:#8FA0DE;"));
    layout->addWidget(label, 0, Qt::AlignCenter);
  }
};
