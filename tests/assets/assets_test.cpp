// The compiled-in assets: every picture the screens show is there at its on-screen size, the helper maps
// asset paths to the resource, and the dialling-code list is well formed.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <nlohmann/json.hpp>

#include "core/utils/assets.h"

namespace {

struct Asset {
  const char* path;
  QSize logical;  // the size the screens show it at
};

// Every picture the screens name, with its on-screen size.
const Asset kScreenAssets[] = {
    {"assets/images/splash_icon.png", {160, 160}},    {"assets/images/ic_home.png", {20, 20}},
    {"assets/images/ic_home_h.png", {20, 20}},        {"assets/images/ic_nodes.png", {20, 20}},
    {"assets/images/ic_nodes_h.png", {20, 20}},       {"assets/images/ic_purchase.png", {20, 20}},
    {"assets/images/ic_purchase_h.png", {20, 20}},    {"assets/images/ic_welfare.png", {20, 20}},
    {"assets/images/ic_welfare_h.png", {20, 20}},     {"assets/images/ic_phone.png", {20, 20}},
    {"assets/images/ic_phone_h.png", {20, 20}},       {"assets/images/ic_user.png", {64, 64}},
    {"assets/images/ic_default_user.png", {64, 64}},  {"assets/images/ic_app_s.png", {32, 32}},
    {"assets/images/ic_movie_proxy.png", {36, 36}},   {"assets/images/ic_game_proxy.png", {36, 36}},
    {"assets/images/ic_global_proxy.png", {36, 36}},  {"assets/images/ic_choose.png", {20, 20}},
    {"assets/images/ic_unchoose.png", {20, 20}},      {"assets/images/img_home_bg.png", {760, 580}},
    {"assets/images/ic_arrows.png", {12, 12}},        {"assets/images/ic_lightning.png", {14, 14}},
    {"assets/images/ic_connected.png", {40, 40}},     {"assets/images/ic_disconnect.png", {40, 40}},
    {"assets/images/ic_velocity.png", {10, 10}},      {"assets/images/ic_node_tag.png", {14, 14}},
    {"assets/images/ic_select.png", {17, 17}},        {"assets/images/ic_unselect.png", {17, 17}},
    {"assets/images/ic_expand_arrows.png", {12, 12}}, {"assets/images/ic_back.png", {24, 24}},
    {"assets/images/ic_search.png", {16, 16}},        {"assets/images/ic_arrow_down.png", {10, 10}},
    {"assets/images/icon_height_vip.png", {20, 20}},  {"assets/images/icon_low_vip.png", {20, 20}},
    {"assets/images/ic_select_item.png", {24, 24}},   {"assets/images/ic_alipay.png", {24, 24}},
    {"assets/images/ic_support.png", {16, 16}},       {"assets/images/ic_unsupport.png", {16, 16}},
    {"assets/images/ic_user_s.png", {16, 16}},        {"assets/images/ic_member_s.png", {16, 16}},
};

class ScreenAssetTest : public ::testing::TestWithParam<Asset> {};

TEST_P(ScreenAssetTest, IsStoredAtTwiceItsSizeAndLoadsAtItsSize) {
  const Asset& asset = GetParam();
  const QImage stored(QStringLiteral(":/") + QLatin1String(asset.path));
  ASSERT_FALSE(stored.isNull()) << asset.path;
  EXPECT_EQ(stored.size(), asset.logical * 2) << asset.path;
  EXPECT_TRUE(stored.hasAlphaChannel()) << asset.path;

  const QPixmap pixmap = assetPixmap(QLatin1String(asset.path));
  ASSERT_FALSE(pixmap.isNull()) << asset.path;
  EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), asset.logical) << asset.path;
}

TEST_P(ScreenAssetTest, IconOffersTheFullDensityPicture) {
  const Asset& asset = GetParam();
  const QIcon icon = assetIcon(QLatin1String(asset.path));
  ASSERT_FALSE(icon.isNull()) << asset.path;
  EXPECT_EQ(icon.pixmap(asset.logical, 2.0).size(), asset.logical * 2) << asset.path;
  EXPECT_EQ(icon.pixmap(asset.logical, 1.0).size(), asset.logical) << asset.path;
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenAssetTest, ::testing::ValuesIn(kScreenAssets),
                         [](const ::testing::TestParamInfo<Asset>& info) {
                           return QString::fromLatin1(info.param.path)
                               .section(QLatin1Char('/'), -1)
                               .section(QLatin1Char('.'), 0, 0)
                               .toStdString();
                         });

TEST(Assets, PicturesAreNotBlank) {
  // A broken drawing renders as a fully transparent image; every picture must have visible pixels.
  for (const Asset& asset : kScreenAssets) {
    const QImage image =
        QImage(QStringLiteral(":/") + QLatin1String(asset.path)).convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) opaque += qAlpha(line[x]) > 128;
    }
    EXPECT_GT(opaque, image.width() * image.height() / 50) << asset.path;
  }
}

TEST(Assets, ResourcePathOfAnAssetPath) {
  const std::pair<QString, QString> cases[] = {
      {"assets/images/ic_back.png", ":/assets/images/ic_back.png"},
      {"/assets/images/ic_back.png", ":/assets/images/ic_back.png"},
      {":/assets/images/ic_back.png", ":/assets/images/ic_back.png"},
      {"assets/data/city.json", ":/assets/data/city.json"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(assetResourcePath(in), out) << in.toStdString();
}

TEST(Assets, MissingAssetGivesNullPictureAndIcon) {
  EXPECT_TRUE(assetPixmap(QStringLiteral("assets/images/no_such_picture.png")).isNull());
  EXPECT_TRUE(assetIcon(QStringLiteral("assets/images/no_such_picture.png")).isNull());
}

TEST(Assets, RepeatedLoadsShareOnePixmap) {
  const QPixmap a = assetPixmap(QStringLiteral("assets/images/ic_back.png"));
  const QPixmap b = assetPixmap(QStringLiteral(":/assets/images/ic_back.png"));
  EXPECT_EQ(a.cacheKey(), b.cacheKey());
}

// A picture decoded ahead on a worker thread (the splash screen's, for its first frame) is the picture
// decoding it at its first use gives, whether the worker has finished by then or not; a missing one stays
// missing.
TEST(Assets, PrefetchedPictureIsTheOneDecodedAtFirstUse) {
  struct Case {
    const char* path;
    bool workerDone;
  };
  const Case cases[] = {
      {"assets/images/splash_icon.png", true},
      {"assets/images/img_home_bg.png", false},
      {"assets/images/ic_user.png", true},
  };
  for (const Case& c : cases) {
    const QString path = QLatin1String(c.path);
    prefetchAssetPixmap(path);
    if (c.workerDone) QThreadPool::globalInstance()->waitForDone();
    const QPixmap pixmap = assetPixmap(path);
    const QImage stored(assetResourcePath(path));
    ASSERT_FALSE(pixmap.isNull()) << c.path;
    EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), stored.size() / 2) << c.path;
    const QImage expected = stored.scaled(pixmap.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              expected.convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << c.path;
  }
  prefetchAssetPixmap(QStringLiteral("assets/images/not_there.png"));
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_TRUE(assetPixmap(QStringLiteral("assets/images/not_there.png")).isNull());
}

TEST(Assets, DiallingCodeListIsWellFormed) {
  QFile file(assetResourcePath(QStringLiteral("assets/data/city.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto list = nlohmann::json::parse(file.readAll().toStdString());
  ASSERT_TRUE(list.is_array());
  ASSERT_GT(list.size(), 100u);

  const QRegularExpression codeShape(QStringLiteral("^\\+[0-9]{1,4}$"));
  const QRegularExpression pinyinShape(QStringLiteral("^[a-z]+( [a-z]+)*$"));
  QSet<QString> cities;
  QStringList pinned;
  bool pinnedPhase = true;
  for (const auto& entry : list) {
    ASSERT_TRUE(entry.is_object());
    const QString city = QString::fromStdString(entry.at("city").get<std::string>());
    const QString code = QString::fromStdString(entry.at("code").get<std::string>());
    const QString pinyin = QString::fromStdString(entry.at("namePinyin").get<std::string>());
    const QString tag = QString::fromStdString(entry.at("tagIndex").get<std::string>());
    EXPECT_FALSE(city.isEmpty());
    EXPECT_FALSE(cities.contains(city)) << city.toStdString() << " twice";
    cities.insert(city);
    EXPECT_TRUE(codeShape.match(code).hasMatch()) << city.toStdString() << " " << code.toStdString();
    EXPECT_TRUE(pinyinShape.match(pinyin).hasMatch()) << city.toStdString();
    if (city.contains(QStringLiteral("中国"))) {
      // Pinned entries come first and carry no letter group (no group header above them).
      EXPECT_TRUE(pinnedPhase) << city.toStdString() << " after the letter groups";
      EXPECT_TRUE(tag.isEmpty()) << city.toStdString();
      pinned << city;
    } else {
      pinnedPhase = false;
      EXPECT_EQ(tag, pinyin.left(1).toUpper()) << city.toStdString();
    }
  }
  EXPECT_EQ(pinned.size(), 4);
  EXPECT_TRUE(pinned.contains(QStringLiteral("中国大陆")));
}

}  // namespace
