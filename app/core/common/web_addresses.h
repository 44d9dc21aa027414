#pragma once
#include <QString>

// Web addresses of the maker that the screens open in the browser.
namespace WebAddresses {
// The customer-service chat.
inline const QString supportChat = QStringLiteral("https://www.zarvo.net/support");
// The download page of the desktop and mobile apps.
inline const QString downloadPage = QStringLiteral("https://www.zarvo.net/download");
// The maker's site.
inline const QString site = QStringLiteral("https://www.zarvo.net");
// The terms of service and the privacy policy on the maker's site.
inline const QString termsOfService = QStringLiteral("https://www.zarvo.net/fuwuxieyi.html");
inline const QString privacyPolicy = QStringLiteral("https://www.zarvo.net/yinsixieyi.html");
}  // namespace WebAddresses
