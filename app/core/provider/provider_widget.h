#pragma once
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "core/common/base_view_model.h"

// Hands a screen's view model to the screen's widget subtree. The provider owns the model: when the
// provider leaves the widget tree (is destroyed), it disposes the model, so late callbacks notify nobody.
// Widgets below find the model with ProviderWidget<T>::of(widget).
template <class T>
class ProviderWidget : public QWidget {
 public:
  ProviderWidget(std::shared_ptr<T> model, QWidget* child, QWidget* parent = nullptr)
      : QWidget(parent), _model(std::move(model)) {
    setProperty(kModelProperty, QVariant::fromValue(static_cast<QObject*>(_model.get())));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
  }
  ~ProviderWidget() override {
    if (_model) _model->dispose();
  }

  T* model() const { return _model.get(); }

  // The nearest provider's model above `widget`, or null.
  static T* of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
      const QVariant v = w->property(kModelProperty);
      if (v.isValid())
        if (auto* m = dynamic_cast<T*>(v.value<QObject*>())) return m;
    }
    return nullptr;
  }

 private:
  static constexpr const char* kModelProperty = "_providerModel";
  std::shared_ptr<T> _model;
};
