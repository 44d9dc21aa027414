#pragma once
// Account records of the service protocol: the signed-in user, login answers and the account requests.
#include "core/generated/json/json_record.h"

// The signed-in account.
#define USER_INFO_ENTITY_FIELDS(F, D) \
  F(qint64, userId)                   \
  F(QString, userName)                \
  F(qint64, canalId)                  \
  F(qint64, vipLevel)                 \
  F(qint64, vipExpire)                \
  F(qint64, vipSecond)                \
  F(QString, clientIp)                \
  F(qint64, maxDev)                   \
  F(qint64, parentId)                 \
  F(qint64, isGuest)                  \
  F(qint64, disableNode)              \
  F(QString, mobile)                  \
  F(QString, email)                   \
  F(qint64, isRealName)

struct UserInfoEntity {
  ZARVO_RECORD(UserInfoEntity, USER_INFO_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(UserInfoEntity)

// Answer of account login, registration and guest login.
#define RESULT_USER_INFO_ENTITY_FIELDS(F, D) \
  F(QString, token)                          \
  F(UserInfoEntity, userInfo)

struct ResultUserInfoEntity {
  ZARVO_RECORD(ResultUserInfoEntity, RESULT_USER_INFO_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ResultUserInfoEntity)

// Body of the account login and of the guest login.
#define REQ_LOGIN_ENTITY_FIELDS(F, D) \
  F(QString, userName)                \
  F(QString, passwd)                  \
  F(qint64, canalId)                  \
  F(QString, macId)                   \
  F(qint64, ostype)                   \
  F(QString, devName)                 \
  F(QString, appVer)                  \
  F(qint64, regType)                  \
  F(QString, sysVer)                  \
  F(QString, sysLan)                  \
  F(qint64, removeId)

struct ReqLoginEntity {
  ZARVO_RECORD(ReqLoginEntity, REQ_LOGIN_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqLoginEntity)

// Body of the registration.
#define REQ_REGISTER_ENTITY_FIELDS(F, D) \
  F(QString, userName)                   \
  F(QString, passwd)                     \
  F(qint64, canalId)                     \
  F(QString, macId)                      \
  F(qint64, ostype)                      \
  F(QString, devName)                    \
  F(QString, appVer)                     \
  F(qint64, parentId)                    \
  F(QString, vcode)                      \
  F(qint64, regType)                     \
  F(QString, sysVer)                     \
  F(QString, sysLan)                     \
  F(QString, agentCode)                  \
  F(QString, spreadVid)

struct ReqRegisterEntity {
  ZARVO_RECORD(ReqRegisterEntity, REQ_REGISTER_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqRegisterEntity)

// Body of the send-verification-code request.
#define REQ_AUTH_CODE_ENTITY_FIELDS(F, D) \
  F(qint64, canalId)                      \
  F(QString, userName)                    \
  F(qint64, userType)                     \
  F(qint64, usedfor)

struct ReqAuthCodeEntity {
  ZARVO_RECORD(ReqAuthCodeEntity, REQ_AUTH_CODE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqAuthCodeEntity)

// Answer of the send-code request.
#define VERIFY_CODE_ENTITY_FIELDS(F, D) F(QString, verifyCode)

struct VerifyCodeEntity {
  ZARVO_RECORD(VerifyCodeEntity, VERIFY_CODE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(VerifyCodeEntity)

// Body of the password reset.
#define REQ_RESET_PASSWD_ENTITY_FIELDS(F, D) \
  F(QString, recvName)                       \
  F(QString, newPasswd)                      \
  F(QString, vcode)                          \
  F(qint64, regType)

struct ReqResetPasswdEntity {
  ZARVO_RECORD(ReqResetPasswdEntity, REQ_RESET_PASSWD_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqResetPasswdEntity)

// Answer of the password reset.
#define RESET_PWD_ENTITY_FIELDS(F, D) F(QString, recvName)

struct ResetPwdEntity {
  ZARVO_RECORD(ResetPwdEntity, RESET_PWD_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ResetPwdEntity)

// Body of the password change of the signed-in account.
#define REQ_MODIFY_PWD_ENTITY_FIELDS(F, D) F(QString, newPasswd)

struct ReqModifyPwdEntity {
  ZARVO_RECORD(ReqModifyPwdEntity, REQ_MODIFY_PWD_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqModifyPwdEntity)

// Referral, real-name and message records: part of the protocol, not used by the client.
#define REQ_REFERRER_ENTITY_FIELDS(F, D) F(qint64, parentId)

struct ReqReferrerEntity {
  ZARVO_RECORD(ReqReferrerEntity, REQ_REFERRER_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqReferrerEntity)

#define REQ_REAL_NAME_ENTITY_FIELDS(F, D) \
  F(QString, certName)                    \
  F(QString, certNo)

struct ReqRealNameEntity {
  ZARVO_RECORD(ReqRealNameEntity, REQ_REAL_NAME_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqRealNameEntity)

#define RESULT_REAL_NAME_ENTITY_FIELDS(F, D) F(QString, certifyId)

struct ResultRealNameEntity {
  ZARVO_RECORD(ResultRealNameEntity, RESULT_REAL_NAME_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ResultRealNameEntity)

// The service spells this key in snake case.
#define REQ_QUERY_REAL_NAME_ENTITY_FIELDS(F, D) F(QString, certify_id)

struct ReqQueryRealNameEntity {
  ZARVO_RECORD(ReqQueryRealNameEntity, REQ_QUERY_REAL_NAME_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ReqQueryRealNameEntity)

#define GIVE_RECORD_ENTITY_FIELDS(F, D) \
  F(QString, giveDate)                  \
  F(QString, userName)                  \
  F(qint64, giveTime)

struct GiveRecordEntity {
  ZARVO_RECORD(GiveRecordEntity, GIVE_RECORD_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(GiveRecordEntity)

#define RESULT_QUERY_CHILD_ENTITY_FIELDS(F, D) \
  F(qint64, childCount)                        \
  F(qint64, childGiveTime)                     \
  F(QList<GiveRecordEntity>, records)

struct ResultQueryChildEntity {
  ZARVO_RECORD(ResultQueryChildEntity, RESULT_QUERY_CHILD_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ResultQueryChildEntity)

#define RESULT_GIVE_RECORD_ENTITY_FIELDS(F, D) F(QList<GiveRecordEntity>, records)

struct ResultGiveRecordEntity {
  ZARVO_RECORD(ResultGiveRecordEntity, RESULT_GIVE_RECORD_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ResultGiveRecordEntity)

#define MESSAGE_ENTITY_FIELDS(F, D) \
  F(qint64, msgId)                  \
  F(QString, content)               \
  F(qint64, action)

struct MessageEntity {
  ZARVO_RECORD(MessageEntity, MESSAGE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(MessageEntity)

#define RESULT_MESSAGE_ENTITY_FIELDS(F, D) \
  F(QList<MessageEntity>, txts)            \
  F(QList<MessageEntity>, pictures)

struct ResultMessageEntity {
  ZARVO_RECORD(ResultMessageEntity, RESULT_MESSAGE_ENTITY_FIELDS)
};
ZARVO_RECORD_FUNCTIONS(ResultMessageEntity)
