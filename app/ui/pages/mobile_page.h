#pragma once
#include <QWidget>

// The mobile-app tab: the maker's web site, where the phone app is offered, as text, as a QR code and
// behind a button that opens it in the browser. Keeps no state; the main frame builds it anew each visit.
class MobilePage : public QWidget {
  Q_OBJECT
 public:
  explicit MobilePage(QWidget* parent = nullptr);

  // The address that the text, the QR code and the button all use.
  static QString address();

 private:
  void _openAddress();
};
