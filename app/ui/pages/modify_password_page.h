#pragma once
#include <QWidget>

class QLineEdit;

// Changes the password of the signed-in account ("/modifyPasswordPage"): the old password is checked
// against the stored one before anything is sent. Closes itself after success.
class ModifyPasswordPage : public QWidget {
  Q_OBJECT
 public:
  explicit ModifyPasswordPage(QWidget* parent = nullptr);

  // The change flow of "确认修改", with the two texts as typed.
  void _modifyPasswd(const QString& oldPassword, const QString& newPassword);

 private:
  QLineEdit* _oldPasswordController = nullptr;
  QLineEdit* _newPasswordController = nullptr;
};
