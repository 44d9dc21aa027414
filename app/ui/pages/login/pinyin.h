#pragma once
#include <QString>

// Chinese text to tone-less pinyin, syllables separated by single spaces ("中国" -> "zhong guo"); other
// text passes through as ASCII where it has an ASCII form. Safe from any thread: the converter is created
// once, on first use, and used under a lock.
namespace Pinyin {
QString toneless(const QString& text);
}  // namespace Pinyin
