// Certificates are verified against the trusted issuers: the fake's self-signed certificate is refused
// until a test trusts it.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslConfiguration>

#include "api_test_support.h"

namespace {

const QString kPath = QStringLiteral("/api/app/client/check_user");

class TlsTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_TRUE(secure.start());
  }
  void TearDown() override {
    QSslConfiguration::setDefaultConfiguration(_original);
    ClientTest::TearDown();
  }

  void trustTheFake() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(FakeService::tlsCertificatePath());
    ASSERT_EQ(certificates.size(), 1);
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
  }

  FakeService secure{FakeService::Options{true}};

 private:
  QSslConfiguration _original = QSslConfiguration::defaultConfiguration();
};

TEST_F(TlsTest, UntrustedCertificateIsAConnectionFailure) {
  const Outcome<Json> outcome = post(secure.baseUrl() + kPath);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, -1);
  EXPECT_TRUE(outcome.error->message.startsWith(QStringLiteral("The connection errored: ")))
      << outcome.error->message.toStdString();
  EXPECT_EQ(secure.requestCount(), 0);
}

TEST_F(TlsTest, UntrustedPrimaryFailsOverToTheBackup) {
  primaryBaseUrl = secure.baseUrl();
  ASSERT_TRUE(post(kPath).succeeded());
  EXPECT_EQ(secure.requestCount(), 0);
  EXPECT_EQ(backup.requestCount(), 1);
}

TEST_F(TlsTest, TrustedCertificateIsAccepted) {
  trustTheFake();
  SpUtil::instance().putString(QStringLiteral("token"), QStringLiteral("secret-token"));
  const Outcome<Json> outcome = post(secure.baseUrl() + kPath, Json{{"a", 1}});
  ASSERT_TRUE(outcome.succeeded()) << outcome.error->message.toStdString();
  ASSERT_EQ(secure.requestCount(), 1);
  EXPECT_EQ(secure.requests().first().header("token"), "secret-token");
}

}  // namespace
