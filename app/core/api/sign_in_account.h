#pragma once
#include <QString>

#include "core/model/account_entities.h"

// The account a sign-in answer (login, registration, guest login) hands over. Its token and its user are
// taken together or not at all: either one stored beside the other half of the account signed in before
// mixes two accounts, and an empty token stored is no sign-in at all (the next start signs in a new guest).
struct SignInAccount {
  QString token;
  UserInfoEntity user;
};

// The answer's token and user. An answer missing either, or with an empty token, is unreadable: throws
// ApiException(-1, "未知错误"), which fails the service call it is taken in.
SignInAccount signInAccount(const ResultUserInfoEntity& answer);
