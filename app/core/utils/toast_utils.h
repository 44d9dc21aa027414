#pragma once
#include <QString>

// Short transient messages in the centre of the window, shown through the loading overlay for 2 seconds.
class ToastUtils {
 public:
  // An empty text shows nothing.
  static void showToast(const QString& text);
};
