#include "ui/widget/invite_register_dialog.h"

#include "core/common/event_bus.h"
#include "ui/toolkit/dialogs.h"

void showInviteRegisterDialog() {
  Dialogs::showAlert({QStringLiteral("您未登录"),
                      QStringLiteral("请先登录。如还未注册，现注册送3天免费时长哦，快来体验吧。"),
                      QStringLiteral("去登录"), QStringLiteral("立即注册"), false},
                     [](DialogResult result) {
                       if (result == DialogResult::Ok || result == DialogResult::Cancel)
                         eventBus.emit(Events::goLoginPage);
                     });
}
