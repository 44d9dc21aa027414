#pragma once
// Small per-widget state values of one page that outlive the widgets themselves: a page keeps one
// PageStorage, and a widget that is rebuilt (a card re-created when its list is rebuilt) finds its earlier
// state under its key. It lives as long as the page; a new page starts with an empty one.
#include <QHash>
#include <QString>
#include <QVariant>

class PageStorage {
 public:
  // The value written under `key`, or an invalid QVariant when there is none.
  QVariant readState(const QString& key) const { return _values.value(key); }
  void writeState(const QString& key, const QVariant& value) { _values.insert(key, value); }

 private:
  QHash<QString, QVariant> _values;
};
