// Reading and writing the records of the service protocol.
#include <gtest/gtest.h>

#include <QStringList>

#include "core/generated/json/json_convert.h"
#include "core/json/console_capture.h"

namespace {

Json J(const char* text) {
  return Json::parse(text);
}

std::string keysOf(const Json& object) {
  std::string keys;
  for (const auto& [key, value] : object.items()) keys += (keys.empty() ? "" : ",") + key;
  return keys;
}

// The keys every writer emits, in order, as the service protocol spells them.
const std::map<std::string_view, std::string> kKeys = {
    {"AreaInfoEntity", "areaId,areaName,areaIconUrl,nodes,isExpansion"},
    {"BaseInfoEntity",
     "banner,customUrl,playUrl,helpUrl,officialUrl,regType,regGiveTime,enableGuestNode,payUrl,"
     "enableMobileCode,"
     "enableEMailCode,pingGame,pingVideo,uploadLogUrl,apiUrls,delayMill"},
    {"CheckUserEntity", "ip,location,disableNode,vipSecond"},
    {"CityCodeEntity", "city,code,namePinyin,tagIndex"},
    {"DeviceInfoEntity", "devId,devName,ostype,macId,appVer,isonline"},
    {"DnsInfoEntity", "Status,TC,RD,RA,AD,CD,Question,Answer"},
    {"DnsInfoQuestion", "name,type"},
    {"DnsInfoAnswer", "name,TTL,type,data"},
    {"GiveRecordEntity", "giveDate,userName,giveTime"},
    {"MessageEntity", "msgId,content,action"},
    {"NodeInfoEntity",
     "nodeId,nodeName,nodeIP,nodePort,pingPort,vipLevel,nodeType,nodeStatus,vendorType,weight,mill"},
    {"PayInfoEntity", "payMode,payType,orderNo,data,amount,callback"},
    {"PayItemEntity",
     "payId,vipLevel,vipName,rmbPrice,usdPrice,promoteRmbPrice,promoteUsdPrice,validDay,validDayDesc,"
     "giveDayDesc,"
     "showFlag,googleProductId,appleProductId,forbidden,itemDesc"},
    {"PayRecordEntity", "payItem,orderNo,addTime,payType,rmbPay,usdPay,giveDay"},
    {"PayTypeEntity", "merchantId,merchantName,payTypeId,currency"},
    {"PingModelEntity", "nodeId,mill,addr,nodeIP,state,vendorType,weight,type"},
    {"ProxyVerEntity", "ipResVer,ipResUrl,domainResVer,domainResUrl"},
    {"ReqAuthCodeEntity", "canalId,userName,userType,usedfor"},
    {"ReqDeviceListEntity", "userName"},
    {"ReqLoginEntity", "userName,passwd,canalId,macId,ostype,devName,appVer,regType,sysVer,sysLan,removeId"},
    {"ReqModifyPwdEntity", "newPasswd"},
    {"ReqOrderStateEntity", "merchantId,orderNo,data,transactionId"},
    {"ReqPageEntity", "pageIndex,linePerPage"},
    {"ReqPayInfoEntity", "userId,merchantId,payId"},
    {"ReqQueryRealNameEntity", "certify_id"},
    {"ReqRealNameEntity", "certName,certNo"},
    {"ReqReferrerEntity", "parentId"},
    {"ReqRegisterEntity",
     "userName,passwd,canalId,macId,ostype,devName,appVer,parentId,vcode,regType,sysVer,sysLan,agentCode,"
     "spreadVid"},
    {"ReqRemoveDeviceEntity", "devId"},
    {"ReqReportPingEntity", "nodeId,mill,dst,mode"},
    {"ReqResetPasswdEntity", "recvName,newPasswd,vcode,regType"},
    {"ReqUploadLogEntity", "log_file_path,ostype_id,os_version,app_version,userid"},
    {"ReqVersionEntity", "canalId,ostype"},
    {"ResetPwdEntity", "recvName"},
    {"ReslutRemoveDeviceEntity", "devId"},
    {"ResultAreaEntity", "games,videos"},
    {"ResultDevicesEntity", "devices"},
    {"ResultGiveRecordEntity", "records"},
    {"ResultMessageEntity", "txts,pictures"},
    {"ResultPayListEntity", "payItems,payTypes"},
    {"ResultPayRecordsEntity", "records"},
    {"ResultQueryChildEntity", "childCount,childGiveTime,records"},
    {"ResultRealNameEntity", "certifyId"},
    {"ResultUserInfoEntity", "token,userInfo"},
    {"UploadFileEntity", "file_url,file_name,file_size,file_type"},
    {"UserInfoEntity",
     "userId,userName,canalId,vipLevel,vipExpire,vipSecond,clientIp,maxDev,parentId,isGuest,disableNode,"
     "mobile,email,"
     "isRealName"},
    {"VerifyCodeEntity", "verifyCode"},
    {"VersionInfoEntity", "appVer,isForce,updateUrl,updateDesc,videoVer,gameVer,directVer,proxyVer"},
};

TEST(JsonRecordsTest, EmptyRecordWritesEveryKeyInOrderAsNull) {
  ASSERT_EQ(JsonConvert::convertFuncMap().size(), kKeys.size());
  for (const auto& entry : JsonConvert::convertFuncMap()) {
    SCOPED_TRACE(std::string(entry.name));
    const Json written = entry.toJson(entry.fromJson(Json::object()));
    ASSERT_TRUE(kKeys.count(entry.name));
    EXPECT_EQ(keysOf(written), kKeys.at(entry.name));
    for (const auto& [key, value] : written.items()) {
      if (entry.name == "AreaInfoEntity" && key == "isExpansion")
        EXPECT_EQ(value, false);
      else
        EXPECT_TRUE(value.is_null()) << key;
    }
  }
}

TEST(JsonRecordsTest, RecordReaderListRule) {
  struct Case {
    const char* type;
    const char* input;
    bool readable;
  };
  const Case cases[] = {
      {"ResultDevicesEntity", R"({"devices":[]})", true},
      {"ResultDevicesEntity", R"({"devices":null})", true},
      {"ResultDevicesEntity", R"({})", true},
      {"ResultDevicesEntity", R"({"devices":[{"devId":1},null]})", false},
      {"ResultDevicesEntity", R"({"devices":[{"devId":1},3]})", false},
      {"ResultDevicesEntity", R"({"devices":"str"})", false},
      {"ResultDevicesEntity", R"({"devices":{"devId":1}})", false},
      {"ResultAreaEntity", R"({"games":[{"nodes":5}]})", false},
      {"ResultAreaEntity", R"({"games":[{"nodes":[{"nodeId":[]}]}]})", true},  // a bad scalar only empties it
      {"BaseInfoEntity", R"({"apiUrls":["a",null]})", false},
      {"BaseInfoEntity", R"({"apiUrls":["a",5,{"x":1}]})", true},
      {"ResultPayListEntity", R"({"payTypes":[{"merchantId":1},"x"]})", false},
      {"ResultMessageEntity", R"({"txts":[],"pictures":[[]]})", false},
      {"DnsInfoEntity", R"({"Answer":[{"TTL":"x"}]})", true},
      {"DnsInfoEntity", R"({"Question":[{"name":"a"}]})", true},  // an unreadable nested record stays empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.input);
    ConsoleCapture console;
    const auto* entry = JsonConvert::findRecord(c.type);
    ASSERT_NE(entry, nullptr);
    if (c.readable) {
      EXPECT_NO_THROW(entry->fromJson(J(c.input)));
      EXPECT_TRUE(jsonConvert.convertByName(c.type, J(c.input)).has_value());
    } else {
      EXPECT_THROW(entry->fromJson(J(c.input)), JsonReadError);
      EXPECT_FALSE(jsonConvert.convertByName(c.type, J(c.input)).has_value());
    }
  }
}

TEST(JsonRecordsTest, AreaExpansionFlagDefaultsToFalse) {
  ConsoleCapture console;
  EXPECT_EQ(AreaInfoEntity{}.isExpansion, false);
  EXPECT_EQ(AreaInfoEntity::fromJson(J(R"({"areaId":1})")).isExpansion, false);
  EXPECT_EQ(AreaInfoEntity::fromJson(J(R"({"isExpansion":null})")).isExpansion, false);
  EXPECT_EQ(AreaInfoEntity::fromJson(J(R"({"isExpansion":"1"})")).isExpansion, true);
  const auto open = AreaInfoEntity::fromJson(J(R"({"isExpansion":true})"));
  EXPECT_EQ(open.isExpansion, true);
  EXPECT_EQ(open.toJson()["isExpansion"], true);
}

TEST(JsonRecordsTest, NodeTextForm) {
  EXPECT_EQ(NodeInfoEntity::fromJson(Json::object()).toString(),
            R"({"nodeId":null,"nodeName":null,"nodeIP":null,"nodePort":null,"pingPort":null,"vipLevel":null,)"
            R"("nodeType":null,"nodeStatus":null,"vendorType":null,"weight":null,"mill":null})");
  NodeInfoEntity node;
  node.nodeId = -3;
  node.nodeName = "东京 1";
  EXPECT_TRUE(node.toString().startsWith(R"({"nodeId":-3,"nodeName":"东京 1","nodeIP":null,)"))
      << node.toString().toStdString();
}

TEST(JsonRecordsTest, VersionTextForm) {
  EXPECT_EQ(
      VersionInfoEntity{}.toString(),
      R"({"appVer":null,"isForce":null,"updateUrl":null,"updateDesc":null,"videoVer":null,"gameVer":null,)"
      R"("directVer":null,"proxyVer":null})");
  VersionInfoEntity version;
  version.gameVer = ProxyVerEntity{};
  version.gameVer->ipResVer = "3";
  EXPECT_EQ(version.toString(),
            R"({"appVer":null,"isForce":null,"updateUrl":null,"updateDesc":null,"videoVer":null,)"
            R"("gameVer":{"ipResVer":"3","ipResUrl":null,"domainResVer":null,"domainResUrl":null},)"
            R"("directVer":null,"proxyVer":null})");
}

TEST(JsonRecordsTest, LenientFieldsAndNestedRecords) {
  ConsoleCapture console;
  const auto device = DeviceInfoEntity::fromJson(J(R"({"devId":"12","devName":"MacBookPro18,1"})"));
  EXPECT_EQ(device.devId, 12);
  EXPECT_EQ(device.devName, "MacBookPro18,1");
  EXPECT_EQ(
      device.toJson().dump(),
      R"({"devId":12,"devName":"MacBookPro18,1","ostype":null,"macId":null,"appVer":null,"isonline":null})");

  const auto item = PayItemEntity::fromJson(J(R"({"rmbPrice":19.9,"promoteRmbPrice":"","vipLevel":"1"})"));
  EXPECT_EQ(item.rmbPrice, "19.9");
  EXPECT_EQ(item.promoteRmbPrice, "");
  EXPECT_EQ(item.vipLevel, 1);

  const auto record = PayRecordEntity::fromJson(J(R"({"rmbPay":30,"usdPay":"4.5","payItem":{"payId":2}})"));
  EXPECT_EQ(record.rmbPay, 30.0);
  EXPECT_EQ(record.usdPay, 4.5);
  ASSERT_TRUE(record.payItem.has_value());
  EXPECT_EQ(record.toJson()["payItem"].size(), 15u);
  EXPECT_TRUE(PayRecordEntity{}.toJson()["payItem"].is_null());

  // An unreadable nested record leaves only that field empty, with one line.
  EXPECT_TRUE(ConsoleCapture::lines().empty());
  const auto login = ResultUserInfoEntity::fromJson(J(R"({"token":"t","userInfo":"oops"})"));
  EXPECT_EQ(login.token, "t");
  EXPECT_EQ(login.userInfo, std::nullopt);
  EXPECT_EQ(ConsoleCapture::lines().size(), 1u);
  EXPECT_TRUE(login.toJson()["userInfo"].is_null());

  const auto messages = ResultMessageEntity::fromJson(J(R"({"pictures":[{"msgId":"4","content":"c"}]})"));
  ASSERT_TRUE(messages.pictures.has_value());
  EXPECT_EQ(messages.pictures->at(0).msgId, 4);
  EXPECT_EQ(messages.txts, std::nullopt);

  const auto dns = DnsInfoEntity::fromJson(
      J(R"({"Status":0,"TC":false,"RD":1,"RA":"true","Question":{"name":"a.","type":1},)"
        R"("Answer":[{"name":"a.","TTL":"60","type":1,"data":"1.2.3.4"}]})"));
  EXPECT_EQ(dns.RD, true);
  EXPECT_EQ(dns.RA, true);
  EXPECT_EQ(dns.AD, std::nullopt);
  EXPECT_EQ(dns.Question->name, "a.");
  EXPECT_EQ(dns.Answer->at(0).TTL, 60);
}

TEST(JsonRecordsTest, ListsKeepOrderAndKeysMayComeInAnyOrder) {
  const auto base =
      BaseInfoEntity::fromJson(J(R"({"delayMill":"20","apiUrls":["https://a","https://b",7]})"));
  EXPECT_EQ(base.apiUrls, QList<QString>({"https://a", "https://b", "7"}));
  EXPECT_EQ(base.delayMill, 20);
  EXPECT_EQ(base.toJson()["apiUrls"], J(R"(["https://a","https://b","7"])"));

  const auto area = AreaInfoEntity::fromJson(J(
      R"({"isExpansion":false,"nodes":[{"mill":5,"nodeId":2},{"nodeId":1}],"areaName":"亚洲","areaId":3})"));
  EXPECT_EQ(area.areaId, 3);
  EXPECT_EQ(area.areaName, "亚洲");
  ASSERT_EQ(area.nodes->size(), 2);
  EXPECT_EQ(area.nodes->at(0).nodeId, 2);
  EXPECT_EQ(area.nodes->at(0).mill, 5);
  EXPECT_EQ(area.nodes->at(1).nodeId, 1);
}

TEST(JsonRecordsTest, CityCodeGroupHeaderIsNeverWritten) {
  auto city = CityCodeEntity::fromJson(J(R"({"city":"中国","code":"+86","showGroupHeader":true})"));
  EXPECT_EQ(city.namePinyin, std::nullopt);
  EXPECT_EQ(city.tagIndex, std::nullopt);
  EXPECT_FALSE(city.showGroupHeader);
  city.showGroupHeader = true;
  EXPECT_EQ(city.toJson().dump(), R"({"city":"中国","code":"+86","namePinyin":null,"tagIndex":null})");
}

TEST(JsonRecordsTest, RequestBodies) {
  ReqLoginEntity guest;
  guest.canalId = 10000;
  guest.macId = "";
  guest.ostype = 4;
  guest.devName = "Mac";
  guest.appVer = "1.0.0";
  guest.sysVer = "14";
  guest.sysLan = "zh";
  const Json body = guest.toJson();
  EXPECT_EQ(body.size(), 11u);
  for (const char* key : {"userName", "passwd", "regType", "removeId"})
    EXPECT_TRUE(body[key].is_null()) << key;
  EXPECT_EQ(body["macId"], "");

  ReqReportPingEntity report;
  report.dst = "";
  EXPECT_EQ(report.toJson()["dst"], "");

  ReqRemoveDeviceEntity remove;
  remove.devId = 7;
  ReslutRemoveDeviceEntity answer;
  answer.devId = 7;
  EXPECT_EQ(remove.toJson().dump(), R"({"devId":7})");
  EXPECT_EQ(answer.toJson().dump(), remove.toJson().dump());

  EXPECT_TRUE(ReqUploadLogEntity{}.toJson()["userid"].is_null());
}

TEST(JsonRecordsTest, RoundTripKeepsEveryField) {
  const Json ping =
      J(R"({"nodeId":1,"mill":20,"addr":"1.2.3.4:53","nodeIP":"1.2.3.4","state":1,"vendorType":0,)"
        R"("weight":5,"type":1})");
  EXPECT_EQ(PingModelEntity::fromJson(ping).toJson(), ping);

  const Json user = J(R"({"userId":1,"userName":"a@b.c","canalId":10000,"vipLevel":1,"vipExpire":1700000000,)"
                      R"("vipSecond":3600,"clientIp":"1.1.1.1","maxDev":3,"parentId":0,"isGuest":0,)"
                      R"("disableNode":0,"mobile":"","email":"a@b.c","isRealName":1})");
  EXPECT_EQ(UserInfoEntityToJson(UserInfoEntityFromJson(user)), user);
  EXPECT_THROW(UserInfoEntity::fromJson(Json(user.dump())), JsonReadError);  // a text is not an object
}

TEST(JsonRecordsTest, AreaListsByName) {
  auto result = ResultAreaEntity::fromJson(J(R"({"games":[{"areaId":1}],"videos":[]})"));
  ASSERT_NE(result.listByName("games"), nullptr);
  EXPECT_EQ(result.listByName("games")->value().at(0).areaId, 1);
  EXPECT_TRUE(result.listByName("videos")->value().isEmpty());
  EXPECT_EQ(result.listByName("nodes"), nullptr);
  result.listByName("videos")->value().append(AreaInfoEntity{});
  EXPECT_EQ(result.videos->size(), 1);
}

}  // namespace
