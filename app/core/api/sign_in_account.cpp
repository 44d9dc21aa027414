#include "core/api/sign_in_account.h"

#include "core/api/api_exception.h"

SignInAccount signInAccount(const ResultUserInfoEntity& answer) {
  if (!answer.userInfo || answer.token.value_or(QString()).isEmpty())
    throw ApiException(-1, ApiMessages::unknown);
  return {*answer.token, *answer.userInfo};
}
