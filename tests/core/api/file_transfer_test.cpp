// Multipart upload and download into a file.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "api_test_support.h"

namespace {

using namespace std::chrono_literals;

const QString kUpload = QStringLiteral("/api/upload");

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

class TransferTest : public ClientTest {
 protected:
  Outcome<UploadFileEntity> upload(const QString& url, const QString& path, const QString& name) {
    return await<UploadFileEntity>(
        [&](auto ok, auto fail) { client().uploadFile<UploadFileEntity>(url, path, name, ok, fail); });
  }

  bool download(const QString& url, const QString& target) {
    std::optional<bool> result;
    int calls = 0;
    client().downloadFile(url, target, [&](bool ok) {
      result = ok;
      ++calls;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 15000));
    QTest::qWait(20);
    EXPECT_EQ(calls, 1);
    return result.value_or(false);
  }

  QTemporaryDir dir;
};

TEST_F(TransferTest, UploadSendsTheFileInTheFileFieldUnderTheGivenName) {
  const QString path = dir.filePath(QStringLiteral("2024-01-01.log"));
  writeFile(path, "line one\nline two\n");
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("tok"));
  const Outcome<UploadFileEntity> outcome =
      upload(primary.baseUrl() + kUpload, path, QStringLiteral("user7.log"));
  ASSERT_TRUE(outcome.succeeded());
  ASSERT_TRUE(outcome.value.has_value());
  EXPECT_EQ(outcome.value->file_url, primary.baseUrl() + QStringLiteral("/files/uploaded.log"));

  ASSERT_EQ(primary.requestCount(), 1);
  const RecordedRequest request = primary.requests().first();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("token"), "tok");
  EXPECT_EQ(request.header("ostype"), "4");
  EXPECT_TRUE(request.header("Content-Type").startsWith("multipart/form-data"));
  ASSERT_EQ(request.files.size(), 1);
  EXPECT_EQ(request.files[0].name, "file");
  EXPECT_EQ(request.files[0].fileName, "user7.log");
  EXPECT_EQ(request.files[0].content, "line one\nline two\n");
}

TEST_F(TransferTest, EveryUploadFailureIsCode273) {
  const QString path = dir.filePath(QStringLiteral("a.log"));
  writeFile(path, "x");
  struct Case {
    const char* name;
    QString file;
    std::optional<FakeReply> reply;
  };
  const QList<Case> cases = {
      {"missing file", dir.filePath(QStringLiteral("missing.log")), std::nullopt},
      {"service error", path, FakeReply::serviceError(3, QStringLiteral("bad"))},
      {"refused reply", path, FakeReply::withStatus(500, R"({"code":500,"msg":"busy"})")},
      {"unreadable reply", path, FakeReply::malformed()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) primary.failNext(kUpload, *c.reply);
    const Outcome<UploadFileEntity> outcome =
        upload(primary.baseUrl() + kUpload, c.file, QStringLiteral("a.log"));
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code, 273);
    EXPECT_EQ(outcome.error->message, QStringLiteral("未知错误"));
  }
  const Outcome<UploadFileEntity> refused = upload(refusedAddress() + kUpload, path, QStringLiteral("a.log"));
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->code, 273);
  EXPECT_EQ(primary.requestCount(), 3);  // the missing file never reached the service
  EXPECT_EQ(backup.requestCount(), 0);
}

TEST_F(TransferTest, DownloadCreatesMissingFolders) {
  const QString target = dir.filePath(QStringLiteral(".hidden/libs/game/ip.txt"));
  ASSERT_TRUE(download(primary.baseUrl() + QStringLiteral("/files/game_ip.txt"), target));
  EXPECT_EQ(readFile(target), "# rule file served by the fake service\n127.0.0.1\n");
  EXPECT_EQ(primary.requests().first().method, "GET");
}

// A download address comes from a service answer and may name any host: it gets no shared headers.
TEST_F(TransferTest, DownloadSendsNeitherTheTokenNorTheOtherSharedHeader) {
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("tok-secret"));
  ASSERT_TRUE(
      download(primary.baseUrl() + QStringLiteral("/files/ip.txt"), dir.filePath(QStringLiteral("ip.txt"))));
  ASSERT_EQ(primary.requestCount(), 1);
  EXPECT_FALSE(primary.requests().first().hasHeader("token"));
  EXPECT_FALSE(primary.requests().first().hasHeader("ostype"));
}

TEST_F(TransferTest, DownloadReplacesAnExistingFile) {
  const QString target = dir.filePath(QStringLiteral("ip.txt"));
  writeFile(target, "old content that is longer than the new one......................................");
  ASSERT_TRUE(download(primary.baseUrl() + QStringLiteral("/files/ip.txt"), target));
  EXPECT_EQ(readFile(target), "# rule file served by the fake service\n127.0.0.1\n");
}

TEST_F(TransferTest, FailedDownloadKeepsTheOldFileAndLeavesNothingBehind) {
  const QString target = dir.filePath(QStringLiteral("ip.txt"));
  writeFile(target, "good rules");
  client().setTimeouts({1500ms, 1500ms, 700ms});
  const QString file = QStringLiteral("/files/ip.txt");
  struct Case {
    const char* name;
    FakeReply reply;
  };
  const QList<Case> cases = {
      {"404", FakeReply::withStatus(404, "not here", "text/plain")},
      {"500", FakeReply::withStatus(500, "error page", "text/html")},
      {"body stops half way", FakeReply::pause(20s)},
      {"connection dropped", FakeReply::drop()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    primary.failNext(file, c.reply, 2);  // a dropped GET is resent once by Qt itself
    EXPECT_FALSE(download(primary.baseUrl() + file, target));
    EXPECT_EQ(readFile(target), "good rules");
    primary.resetReplies();
  }
  EXPECT_FALSE(download(refusedAddress() + file, target));
  EXPECT_EQ(readFile(target), "good rules");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("ip.txt")});
}

TEST_F(TransferTest, DownloadFetchesOnlyWebAddresses) {
  const QString source = dir.filePath(QStringLiteral("secret.txt"));
  writeFile(source, "secret");
  const QString target = dir.filePath(QStringLiteral("copy.txt"));
  EXPECT_FALSE(download(QUrl::fromLocalFile(source).toString(), target));
  EXPECT_FALSE(download(QStringLiteral("ftp://127.0.0.1/x"), target));
  EXPECT_FALSE(download(QStringLiteral("not an address"), target));
  EXPECT_FALSE(QFile::exists(target));
}

}  // namespace
