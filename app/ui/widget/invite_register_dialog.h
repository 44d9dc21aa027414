#pragma once

// The "您未登录" alert of the home and purchase pages: either of its buttons leads to the login page.
void showInviteRegisterDialog();
