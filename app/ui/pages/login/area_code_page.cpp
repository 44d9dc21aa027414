#include "ui/pages/area_code_page.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "core/generated/json/json_text.h"
#include "core/utils/assets.h"
#include "core/utils/logger_util.h"
#include "ui/pages/login/auth_widgets.h"
#include "ui/pages/login/city_list_view.h"
#include "ui/pages/login/pinyin.h"

namespace {

const QString kPinned = QStringLiteral("中国");

QString tagOf(const CityCodeEntity& entry) {
  return entry.tagIndex.value_or(QString());
}

// "@" first, letters, then "#".
int tagRank(const QString& tag) {
  if (tag == QLatin1String("@")) return 0;
  if (tag == QLatin1String("#")) return 2;
  return 1;
}

}  // namespace

AreaCodePage::AreaCodePage(QWidget* parent) : AreaCodePage(Options{}, parent) {}

AreaCodePage::AreaCodePage(Options options, QWidget* parent) : QWidget(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("AreaCodePage"));
  buildLayout();
  startLoading();
}

void AreaCodePage::buildLayout() {
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#AreaCodePage{background:#182241;}"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new AuthTopBar(QStringLiteral("选择区号"), this);
  auto* searchBox = new AuthInputBox(32, 0xFFF7F7F7, 16, header);
  searchBox->row()->setContentsMargins(10, 0, 12, 0);
  _searchField = authField(QString(), 14, false, searchBox, 0xFF111111, 0xFF999999);
  _searchField->setObjectName(QStringLiteral("searchField"));
  _searchField->addAction(assetIcon(QStringLiteral("assets/images/ic_search.png")),
                          QLineEdit::LeadingPosition);
  searchBox->row()->addWidget(_searchField, 1);
  header->row()->addSpacing(16);
  header->row()->addWidget(searchBox, 1, Qt::AlignVCenter);
  header->row()->addSpacing(16);
  column->addWidget(header);
  connect(_searchField, &QLineEdit::textChanged, this, &AreaCodePage::onSearchChanged);

  // Both lists stay built; only one is visible.
  auto* lists = new QWidget(this);
  _lists = new QStackedLayout(lists);
  _indexedList = new CityListView(true, lists);
  _indexedList->setObjectName(QStringLiteral("indexedList"));
  _searchList = new CityListView(false, lists);
  _searchList->setObjectName(QStringLiteral("searchList"));
  _lists->addWidget(_indexedList);
  _lists->addWidget(_searchList);
  connect(_indexedList, &CityListView::entryTapped, this,
          [this](int index) { onEntryTapped(_indexedList->entries().at(index)); });
  connect(_searchList, &CityListView::entryTapped, this,
          [this](int index) { onEntryTapped(_searchList->entries().at(index)); });
  column->addWidget(lists, 1);
  column->addSpacing(20);
}

void AreaCodePage::startLoading() {
  // Pinyin conversion (and the converter's first creation) would stall the window; the page shows empty
  // lists until the worker is done.
  QPointer<AreaCodePage> self(this);
  const QString path = _options.assetPath;
  QThreadPool::globalInstance()->start([self, path] {
    auto result = std::make_shared<Loaded>(load(path));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, result] {
          if (self) self->applyLoaded(*result);
        },
        Qt::QueuedConnection);
  });
}

void AreaCodePage::applyLoaded(const Loaded& result) {
  _loaded = true;
  _loadError = result.error;
  if (!result.error.isEmpty()) {
    qWarning("area codes: %s", qPrintable(result.error));
  } else {
    _allEntries = result.allEntries;
    _pinnedEntries = result.pinnedEntries;
    _indexedList->setEntries(_allEntries);
  }
  Q_EMIT loaded();
}

AreaCodePage::Loaded AreaCodePage::load(const QString& assetPath) {
  Loaded result;
  try {
    QFile file(assetPath);
    if (!file.open(QIODevice::ReadOnly)) {
      result.error = QStringLiteral("cannot read ") + assetPath;
      return result;
    }
    const QByteArray text = file.readAll();
    const Json json = parseJsonText(std::string_view(text.constData(), size_t(text.size())));
    if (!json.is_array()) {
      result.error = QStringLiteral("not a JSON array: ") + assetPath;
      return result;
    }
    QList<CityCodeEntity> others;
    for (const Json& element : json) {
      CityCodeEntity entry = CityCodeEntityFromJson(element);
      if (entry.city.value_or(QString()).isEmpty()) {
        result.error = QStringLiteral("an entry without a city in ") + assetPath;
        return result;
      }
      // Without a code the row would answer an empty dialling code: such an entry is not offered.
      if (entry.code.value_or(QString()).isEmpty()) continue;
      if (entry.city->contains(kPinned))
        result.pinnedEntries.append(entry);
      else
        others.append(entry);
    }
    result.allEntries = prepare(std::move(others), result.pinnedEntries);
  } catch (const std::exception& error) {
    result.error = QString::fromUtf8(error.what());
    result.allEntries.clear();
    result.pinnedEntries.clear();
  }
  return result;
}

QList<CityCodeEntity> AreaCodePage::prepare(QList<CityCodeEntity> others,
                                            const QList<CityCodeEntity>& pinned) {
  for (CityCodeEntity& entry : others) {
    entry.namePinyin = Pinyin::toneless(entry.city.value_or(QString()));
    const QString first = entry.namePinyin->left(1).toUpper();
    const bool letter =
        first.size() == 1 && first.at(0) >= QLatin1Char('A') && first.at(0) <= QLatin1Char('Z');
    entry.tagIndex = letter ? first : QStringLiteral("#");
  }
  _sortListBySuspensionTag(others);
  _setShowSuspensionStatus(others);
  // Pinned entries keep the tag and pinyin of the asset and have no header.
  QList<CityCodeEntity> all = pinned;
  for (CityCodeEntity& entry : all) entry.showGroupHeader = false;
  all.append(others);
  return all;
}

void AreaCodePage::_sortListBySuspensionTag(QList<CityCodeEntity>& list) {
  std::stable_sort(list.begin(), list.end(), [](const CityCodeEntity& a, const CityCodeEntity& b) {
    const QString ta = tagOf(a);
    const QString tb = tagOf(b);
    if (tagRank(ta) != tagRank(tb)) return tagRank(ta) < tagRank(tb);
    return ta < tb;
  });
}

void AreaCodePage::_setShowSuspensionStatus(QList<CityCodeEntity>& list) {
  QString previous;
  for (int i = 0; i < list.size(); ++i) {
    const QString tag = tagOf(list.at(i));
    list[i].showGroupHeader = i == 0 || tag != previous;
    previous = tag;
  }
}

void AreaCodePage::onSearchChanged(const QString& text) {
  if (text.isEmpty()) {
    _isSearching = false;
  } else {
    _isSearching = true;
    _searchResults.clear();
    for (const CityCodeEntity& entry : _allEntries)
      if (entry.city.value_or(QString()).contains(text, Qt::CaseSensitive)) _searchResults.append(entry);
    LoggerUtil::instance().e(QStringLiteral("mes_searchListsage ") + QString::number(_searchResults.size()));
    _searchList->setEntries(_searchResults);
  }
  _lists->setCurrentWidget(_isSearching ? static_cast<QWidget*>(_searchList) : _indexedList);
}

void AreaCodePage::onEntryTapped(const CityCodeEntity& entry) {
  popAuthPage(this, entry.code.value_or(QString()));
}
