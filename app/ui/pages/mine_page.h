#pragma once
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/viewmodel/mine_page_vm.h"

class QVBoxLayout;

// The account page (page 5 of the main frame, opened from the avatar): the account, the membership with
// its remaining time, and the account's signed-in devices with this computer's own marked. Removes
// another device, and logs out: takes this computer off the account, forgets the login and signs in as a
// guest. The main frame builds a new page at every visit.
class MinePage : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    // Milliseconds since the epoch; empty: the wall clock.
    std::function<qint64()> nowMs;
  };

  explicit MinePage(QWidget* parent = nullptr);
  explicit MinePage(Options options, QWidget* parent = nullptr);

  MinePageVM* viewModel() const { return _vm.get(); }

  // This computer's identifier: the machine GUID that the login sends as "macId" ("" when there is none).
  static QString _getMacId();
  // The remaining membership time in its largest whole unit: "3天", "5小时", "50分钟", "0分钟".
  static QString _calculationTime(std::optional<qint64> vipExpire, qint64 nowMs);

  // A device row's action: the logout dialog for this computer's row, else the remove dialog.
  void onDeviceAction(const MinePageVM::Device& device);
  void _showKickDialog(const MinePageVM::Device& device);
  void _showLogoutDialog();

 private:
  void buildBody();
  QWidget* buildCards();
  void rebuildDevices();
  // The logout after its confirmation. It holds the view model, not the page: once confirmed it finishes
  // even when the user leaves the page meanwhile.
  static void logout(const std::shared_ptr<MinePageVM>& vm);
  bool isOwnDevice(const MinePageVM::Device& device) const;

  std::shared_ptr<MinePageVM> _vm;
  Options _options;
  QString _macId;
  int _builtDevices = -1;
  QWidget* _deviceList = nullptr;
  QVBoxLayout* _deviceRows = nullptr;
};
