#include "core/utils/toast_utils.h"

#include "core/utils/loading_overlay.h"

void ToastUtils::showToast(const QString& text) {
  if (text.isEmpty()) return;
  LoadingOverlay::showToast(text);
}
