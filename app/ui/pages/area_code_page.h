#pragma once
#include <QList>
#include <QString>
#include <QWidget>

#include "core/model/service_entities.h"

class CityListView;
class QLineEdit;
class QStackedLayout;

// The dialling-code picker ("/areaCodePage"): the countries and areas of the asset "assets/data/city.json",
// the entries of China first, the others grouped by the first letter of their pinyin under an alphabet
// index; a live search over the names. Closes with the chosen entry's code (a QString), or without a
// result from the back button.
class AreaCodePage : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    // The resource or file holding the JSON array of entries.
    QString assetPath = QStringLiteral(":/assets/data/city.json");
  };

  // The result of reading and preparing the asset.
  struct Loaded {
    QList<CityCodeEntity> allEntries;
    QList<CityCodeEntity> pinnedEntries;
    QString error;  // empty: loaded
  };

  explicit AreaCodePage(QWidget* parent = nullptr);
  explicit AreaCodePage(Options options, QWidget* parent = nullptr);

  // The indexed list: pinned entries first, then the others by tag.
  const QList<CityCodeEntity>& allEntries() const { return _allEntries; }
  // Entries whose city contains "中国", in asset order.
  const QList<CityCodeEntity>& pinnedEntries() const { return _pinnedEntries; }
  const QList<CityCodeEntity>& searchResults() const { return _searchResults; }
  bool isSearching() const { return _isSearching; }
  // Loading has ended (the lists stay empty when it failed).
  bool isLoaded() const { return _loaded; }
  const QString& loadError() const { return _loadError; }

  QLineEdit* searchField() const { return _searchField; }
  CityListView* indexedList() const { return _indexedList; }
  CityListView* searchList() const { return _searchList; }

  // The search on every change of the search text.
  void onSearchChanged(const QString& text);
  // A tap on a row: closes the page with the entry's code.
  void onEntryTapped(const CityCodeEntity& entry);

  // Reads the asset and prepares the list; runs off the UI thread. Never throws.
  static Loaded load(const QString& assetPath);
  // Sets pinyin and tag of every entry, sorts by tag and marks the group headers (the preparation of the
  // non-pinned entries), then puts `pinned` in front unchanged.
  static QList<CityCodeEntity> prepare(QList<CityCodeEntity> others, const QList<CityCodeEntity>& pinned);
  // Letter groups in alphabetical order, "#" last ("@" first); entries of one tag keep their order.
  static void _sortListBySuspensionTag(QList<CityCodeEntity>& list);
  // Marks the first entry of every tag run.
  static void _setShowSuspensionStatus(QList<CityCodeEntity>& list);

 Q_SIGNALS:
  // Loading has ended.
  void loaded();

 private:
  void buildLayout();
  void startLoading();
  void applyLoaded(const Loaded& result);

  Options _options;
  QList<CityCodeEntity> _allEntries;
  QList<CityCodeEntity> _pinnedEntries;
  QList<CityCodeEntity> _searchResults;
  bool _isSearching = false;
  bool _loaded = false;
  QString _loadError;

  QLineEdit* _searchField = nullptr;
  QStackedLayout* _lists = nullptr;
  CityListView* _indexedList = nullptr;
  CityListView* _searchList = nullptr;
};
