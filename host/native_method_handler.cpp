#include "host/native_method_handler.h"

#include <QVariantMap>
#include <limits>
#include <optional>

#include "host/decimal_rule.h"

namespace host {

namespace {

// Reads a call's argument map key by key. The first problem is kept and every later read returns a
// default, so a handler reads all its keys and then checks failed() once.
class ArgumentReader {
 public:
  ArgumentReader(const engine::MethodCall& call, const char* firstKey) : _method(call.method) {
    if (call.arguments.typeId() == QMetaType::QVariantMap) {
      _map = call.arguments.toMap();
    } else {
      fail(QString::fromLatin1(firstKey), QStringLiteral("the argument is not a map"));
    }
  }

  // A text value.
  QString text(const char* key) {
    const QVariant* v = find(key);
    if (!v) return {};
    if (v->typeId() != QMetaType::QString) {
      fail(QString::fromLatin1(key), QStringLiteral("the value is not a text"));
      return {};
    }
    return v->toString();
  }

  // An integer written as decimal text, narrowed to 32 bits.
  qint32 textInteger(const char* key) {
    const QVariant* v = find(key);
    if (!v) return 0;
    if (v->typeId() != QMetaType::QString) {
      fail(QString::fromLatin1(key), QStringLiteral("the value is not a text integer"));
      return 0;
    }
    const QString text = v->toString();
    const std::optional<qint64> wide = parseDecimal(text);
    if (!wide) {
      fail(QString::fromLatin1(key), QStringLiteral("\"%1\" is not a decimal integer").arg(text));
      return 0;
    }
    return narrow(key, *wide);
  }

  // An integer value of the codec, narrowed to 32 bits.
  qint32 integer(const char* key) {
    const QVariant* v = find(key);
    if (!v) return 0;
    if (v->typeId() != QMetaType::Int && v->typeId() != QMetaType::LongLong) {
      fail(QString::fromLatin1(key), QStringLiteral("the value is not an integer"));
      return 0;
    }
    return narrow(key, v->toLongLong());
  }

  bool failed() const { return !_key.isNull(); }

  void answerError(const engine::MethodResponder& responder) const {
    responder.error(QString::fromLatin1(kBadArgument),
                    QStringLiteral("\"%1\": argument \"%2\": %3").arg(_method, _key, _why),
                    QVariantMap{{QStringLiteral("method"), _method}, {QStringLiteral("key"), _key}});
  }

 private:
  const QVariant* find(const char* key) {
    if (failed()) return nullptr;
    auto it = _map.constFind(QString::fromLatin1(key));
    if (it == _map.constEnd()) {
      fail(QString::fromLatin1(key), QStringLiteral("the key is missing"));
      return nullptr;
    }
    return &it.value();
  }

  qint32 narrow(const char* key, qint64 value) {
    const std::optional<qint32> narrow = narrowToInt32(value);
    if (!narrow) {
      fail(QString::fromLatin1(key), QStringLiteral("%1 does not fit a 32-bit integer").arg(value));
      return 0;
    }
    return *narrow;
  }

  void fail(const QString& key, const QString& why) {
    if (failed()) return;
    _key = key;
    _why = why;
  }

  QString _method;
  QVariantMap _map;
  QString _key;  // null while nothing failed
  QString _why;
};

// Probes mostly wait for the daemon, so the pool is sized for waiting, not for the processor count.
QThreadPool* defaultDopingPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(16);
    return p;
  }();
  return pool;
}

// The integer-or-null answer; a value that fits 32 bits travels as int32.
QVariant integerOrNull(const std::optional<qint64>& value) {
  if (!value) return QVariant();
  if (narrowToInt32(*value)) return QVariant(int(*value));
  return QVariant(qlonglong(*value));
}

}  // namespace

NativeMethodHandler::NativeMethodHandler(DaemonProvider daemon, std::function<void()> makeKeyAndOrderFront,
                                         QThreadPool* pool)
    : _daemon(std::move(daemon)),
      _makeKeyAndOrderFront(std::move(makeKeyAndOrderFront)),
      _pool(pool ? pool : defaultDopingPool()) {}

const QStringList& NativeMethodHandler::methodNames() {
  static const QStringList names{
      QStringLiteral("makeKeyAndOrderFront"),
      QStringLiteral("buildProxy"),
      QStringLiteral("start"),
      QStringLiteral("stop"),
      QStringLiteral("reconn"),
      QStringLiteral("setProxyMode"),
      QStringLiteral("doping"),
      QStringLiteral("setIPRule"),
      QStringLiteral("setDomainRule"),
      QStringLiteral("queryProcessCode"),
      QStringLiteral("upBandwidth"),
      QStringLiteral("downBandwidth"),
      QStringLiteral("checkDNS"),
  };
  return names;
}

void NativeMethodHandler::handleMethodCall(const engine::MethodCall& call,
                                           const engine::MethodResponder& responder) const {
  const QString& method = call.method;
  if (method == u"makeKeyAndOrderFront") {
    if (_makeKeyAndOrderFront) _makeKeyAndOrderFront();
    responder.success(true);
  } else if (method == u"buildProxy") {
    ArgumentReader args(call, "proxy");
    const QString proxy = args.text("proxy");
    const QString userName = args.text("userName");
    const QString pwd = args.text("pwd");
    const QString logLevel = args.text("logLevel");
    const QString gameDomainPath = args.text("gameDomainPath");
    const QString gameIpPath = args.text("gameIpPath");
    const QString videoDomainPath = args.text("videoDomainPath");
    const QString videoIpPath = args.text("videoIpPath");
    const QString uniqueId = args.text("uniqueId");
    const QString device = args.text("device");
    const qint32 gfwIn = args.textInteger("gfwIn");
    const qint32 smartMode = args.textInteger("smartMode");
    if (args.failed()) return args.answerError(responder);
    responder.success(integerOrNull(_daemon().buildProxy(proxy, userName, pwd, logLevel, gameDomainPath,
                                                         gameIpPath, videoDomainPath, videoIpPath, uniqueId,
                                                         device, gfwIn, smartMode)));
  } else if (method == u"start") {
    responder.success(integerOrNull(_daemon().start()));
  } else if (method == u"stop") {
    _daemon().stop();
    responder.success(true);
  } else if (method == u"reconn") {
    _daemon().reconn();
    responder.success(true);
  } else if (method == u"setProxyMode") {
    ArgumentReader args(call, "mode");
    const qint32 mode = args.textInteger("mode");
    if (args.failed()) return args.answerError(responder);
    _daemon().setSmartMode(mode);
    responder.success(true);
  } else if (method == u"doping") {
    doping(call, responder);
  } else if (method == u"setIPRule") {
    ArgumentReader args(call, "ip");
    const QString ip = args.text("ip");
    const qint32 smart = args.textInteger("smart");
    const qint32 flag = args.textInteger("flag");
    if (args.failed()) return args.answerError(responder);
    responder.success(integerOrNull(_daemon().setIPRule(ip, smart, flag)));
  } else if (method == u"setDomainRule") {
    ArgumentReader args(call, "domain");
    const QString domain = args.text("domain");
    const qint32 smart = args.textInteger("smart");
    const qint32 flag = args.textInteger("flag");
    if (args.failed()) return args.answerError(responder);
    responder.success(integerOrNull(_daemon().setDomainRule(domain, smart, flag)));
  } else if (method == u"queryProcessCode") {
    responder.success(integerOrNull(_daemon().queryProcessCode()));
  } else if (method == u"upBandwidth") {
    responder.success(integerOrNull(_daemon().upBandwidth()));
  } else if (method == u"downBandwidth") {
    responder.success(integerOrNull(_daemon().downBandwidth()));
  } else if (method == u"checkDNS") {
    _daemon().checkDNS();
    responder.success(true);
  } else {
    responder.notImplemented();
  }
}

void NativeMethodHandler::doping(const engine::MethodCall& call,
                                 const engine::MethodResponder& responder) const {
  // The arguments are checked here, so a broken call never reaches the pool or the daemon.
  ArgumentReader args(call, "model");
  const QString model = args.text("model");
  const qint32 isProxy = args.integer("isProxy");
  if (args.failed()) return args.answerError(responder);
  // Several probes may wait at once, each on its own worker, without holding up the host thread.
  _pool->start([daemon = _daemon, model, isProxy, responder] {
    const std::optional<QString> reply = daemon().doPing(model, isProxy);
    responder.success(reply ? QVariant(*reply) : QVariant());
  });
}

void NativeMethodHandler::install(engine::BinaryMessenger* messenger,
                                  std::shared_ptr<const NativeMethodHandler> handler, QObject* context) {
  engine::MethodChannel channel(messenger, QString::fromLatin1(kNativeChannelName));
  channel.setMethodCallHandler(
      [handler = std::move(handler)](const engine::MethodCall& call, engine::MethodResponder responder) {
        handler->handleMethodCall(call, responder);
      },
      context);
}

}  // namespace host
