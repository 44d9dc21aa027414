#include "ui/pages/login/pinyin.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <QtGlobal>
#include <memory>
#include <mutex>

namespace {

struct Converter {
  std::mutex mutex;
  std::unique_ptr<icu::Transliterator> transliterator;
};

// Creating the transliterator takes about a tenth of a second, so there is only ever one. It is never
// destroyed: no thread can meet it half torn down at exit.
Converter& converter() {
  static Converter* instance = [] {
    auto* c = new Converter;
    UErrorCode status = U_ZERO_ERROR;
    c->transliterator.reset(icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8("Han-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
    if (U_FAILURE(status)) {
      qWarning("pinyin: no Han-Latin transliterator: %s", u_errorName(status));
      c->transliterator.reset();
    }
    return c;
  }();
  return *instance;
}

}  // namespace

namespace Pinyin {

QString toneless(const QString& text) {
  Converter& c = converter();
  if (!c.transliterator) return text.simplified();
  icu::UnicodeString buffer(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
  {
    std::lock_guard lock(c.mutex);
    c.transliterator->transliterate(buffer);
  }
  return QString(reinterpret_cast<const QChar*>(buffer.getBuffer()), buffer.length()).simplified();
}

}  // namespace Pinyin
