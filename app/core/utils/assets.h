#pragma once
// The application's image and data assets, compiled into App as a Qt resource (see assets/).
//
// Screens name an asset by its path in the source tree, "assets/images/ic_back.png"; the resource holds
// it at ":/assets/images/ic_back.png". Each image is stored at twice the size it is shown at, so the
// pixmaps returned here carry a device pixel ratio: they lay out at their on-screen (logical) size and
// stay sharp on high-density screens. UI thread only.
#include <QIcon>
#include <QPixmap>
#include <QString>

// "assets/images/x.png" -> ":/assets/images/x.png"; a path that already starts with ":/" is unchanged.
QString assetResourcePath(const QString& assetPath);

// The picture of an image asset, cached. Its deviceIndependentSize() is the size the screens show it at.
// A missing asset gives a null pixmap and one warning in the log.
QPixmap assetPixmap(const QString& assetPath);

// The same picture as an icon (tray, window, buttons), with the full- and the standard-density version.
QIcon assetIcon(const QString& assetPath);

// Decodes the picture of an image asset on a worker thread, for an assetPixmap() still to come (a first
// paint): when the picture is ready by then it is taken as it is, otherwise assetPixmap() decodes it
// itself, as without this call. Never waits.
void prefetchAssetPixmap(const QString& assetPath);
