#include "ui/pages/login/city_list_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "ui/toolkit/theme.h"

namespace {
constexpr QRgb kHeaderFill = 0xFF2E3B67;
constexpr QRgb kHeaderText = 0xFF666666;
constexpr QRgb kIndexText = 0xFF8FA0DE;

QString tagOf(const CityCodeEntity& entry) {
  return entry.tagIndex.value_or(QString());
}
}  // namespace

const QStringList CityListView::indexLetters = [] {
  QStringList letters;
  for (char c = 'A'; c <= 'Z'; ++c) letters.append(QString(QLatin1Char(c)));
  letters.append(QStringLiteral("#"));
  return letters;
}();

CityListView::CityListView(bool indexed, QWidget* parent) : QAbstractScrollArea(parent), _indexed(indexed) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The wheel still scrolls; the index bar is the way to jump.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QAbstractScrollArea{background:transparent;}"));
  viewport()->setCursor(Qt::PointingHandCursor);
  if (_indexed) {
    _indexBar = new CityIndexBar([this](const QString& letter) { scrollToTag(letter); }, this);
    _indexBar->setObjectName(QStringLiteral("indexBar"));
  }
}

void CityListView::setEntries(const QList<CityCodeEntity>& entries) {
  _entries = entries;
  _pressed = -1;
  relayout();
}

bool CityListView::hasHeader(int index) const {
  return _indexed && _entries.at(index).showGroupHeader && !tagOf(_entries.at(index)).isEmpty();
}

int CityListView::rowTop(int index) const {
  return _blockTops.at(index) + (hasHeader(index) ? kHeaderHeight : 0);
}

int CityListView::scrollOffset() const {
  return verticalScrollBar()->value();
}

void CityListView::relayout() {
  _blockTops.clear();
  int y = 0;
  for (int i = 0; i < _entries.size(); ++i) {
    _blockTops.append(y);
    y += (hasHeader(i) ? kHeaderHeight : 0) + kRowHeight;
  }
  _contentHeight = y;
  verticalScrollBar()->setRange(0, qMax(0, _contentHeight - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kRowHeight / 2);
  viewport()->update();
}

bool CityListView::scrollToTag(const QString& tag) {
  for (int i = 0; i < _entries.size(); ++i) {
    if (hasHeader(i) && tagOf(_entries.at(i)) == tag) {
      verticalScrollBar()->setValue(_blockTops.at(i));
      return true;
    }
  }
  return false;
}

int CityListView::entryAtContentY(int y) const {
  if (y < 0 || y >= _contentHeight) return -1;
  // The last block that starts at or above y.
  const auto it = std::upper_bound(_blockTops.begin(), _blockTops.end(), y);
  return int(it - _blockTops.begin()) - 1;
}

int CityListView::entryAt(const QPoint& pos) const {
  const int y = pos.y() + scrollOffset();
  const int index = entryAtContentY(y);
  if (index < 0 || y < rowTop(index)) return -1;
  // The pinned header covers the rows under it.
  if (!stickyTag().isEmpty() && pos.y() < kHeaderHeight) return -1;
  return index;
}

QString CityListView::stickyTag() const {
  if (!_indexed) return {};
  const int first = entryAtContentY(scrollOffset());
  return first < 0 ? QString() : tagOf(_entries.at(first));
}

void CityListView::paintHeader(QPainter& p, const QString& tag, int y) const {
  const QRect box(0, y, viewport()->width(), kHeaderHeight);
  p.fillRect(box, Theme::argb(kHeaderFill));
  QFont f = font();
  f.setPixelSize(14);
  p.setFont(f);
  p.setPen(Theme::argb(kHeaderText));
  p.drawText(box.adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, tag);
}

void CityListView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::TextAntialiasing);
  const int offset = scrollOffset();
  const int height = viewport()->height();
  const int width = viewport()->width();
  QFont rowFont = font();
  rowFont.setPixelSize(14);

  for (int i = qMax(0, entryAtContentY(offset)); i >= 0 && i < _entries.size(); ++i) {
    const int blockTop = _blockTops.at(i) - offset;
    if (blockTop >= height) break;
    if (hasHeader(i)) paintHeader(p, tagOf(_entries.at(i)), blockTop);
    const QRect row(0, rowTop(i) - offset, width, kRowHeight);
    if (i == _pressed) p.fillRect(row, QColor(255, 255, 255, 20));
    p.setFont(rowFont);
    p.setPen(Qt::white);
    const CityCodeEntity& entry = _entries.at(i);
    const QString text = entry.city.value_or(QString()) + QLatin1Char(' ') + entry.code.value_or(QString());
    p.drawText(row.adjusted(16, 0, -16 - (_indexBar ? CityIndexBar::kWidth : 0), 0),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  }

  // The current group's header stays at the top; the next group's header pushes it out.
  const QString sticky = stickyTag();
  if (sticky.isEmpty()) return;
  int y = 0;
  const int first = entryAtContentY(offset);
  for (int i = first + 1; i < _entries.size(); ++i) {
    if (!hasHeader(i)) continue;
    y = qMin(0, _blockTops.at(i) - offset - kHeaderHeight);
    break;
  }
  paintHeader(p, sticky, y);
}

void CityListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (_indexBar) _indexBar->setGeometry(width() - CityIndexBar::kWidth, 0, CityIndexBar::kWidth, height());
  relayout();
}

void CityListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _pressed = entryAt(event->position().toPoint());
  viewport()->update();
}

void CityListView::mouseReleaseEvent(QMouseEvent* event) {
  const int pressed = _pressed;
  _pressed = -1;
  viewport()->update();
  if (event->button() == Qt::LeftButton && pressed >= 0 && entryAt(event->position().toPoint()) == pressed)
    Q_EMIT entryTapped(pressed);
}

void CityListView::scrollContentsBy(int, int) {
  _pressed = -1;
  viewport()->update();
}

// --- index bar ---

CityIndexBar::CityIndexBar(std::function<void(const QString&)> onLetter, QWidget* parent)
    : QWidget(parent), _onLetter(std::move(onLetter)) {
  setCursor(Qt::PointingHandCursor);
}

qreal CityIndexBar::letterHeight() const {
  return qMin<qreal>(16, qreal(height()) / CityListView::indexLetters.size());
}

qreal CityIndexBar::lettersTop() const {
  return (height() - letterHeight() * CityListView::indexLetters.size()) / 2;
}

QString CityIndexBar::letterAt(const QPoint& pos) const {
  const qreal h = letterHeight();
  if (h <= 0) return {};
  const int index = int((pos.y() - lettersTop()) / h);
  if (pos.y() < lettersTop() || index < 0 || index >= CityListView::indexLetters.size()) return {};
  return CityListView::indexLetters.at(index);
}

void CityIndexBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal h = letterHeight();
  const qreal top = lettersTop();
  if (_pressed) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 25));
    p.drawRoundedRect(QRectF(3, top - 4, width() - 6, h * CityListView::indexLetters.size() + 8), 9, 9);
  }
  QFont f = font();
  f.setPixelSize(11);
  p.setFont(f);
  for (int i = 0; i < CityListView::indexLetters.size(); ++i) {
    const QString& letter = CityListView::indexLetters.at(i);
    p.setPen(_pressed && letter == _current ? QColor(Qt::white) : Theme::argb(kIndexText));
    p.drawText(QRectF(0, top + i * h, width(), h), Qt::AlignCenter, letter);
  }
}

void CityIndexBar::touch(const QPoint& pos) {
  const QString letter = letterAt(pos);
  if (letter.isEmpty() || letter == _current) return;
  _current = letter;
  update();
  if (_onLetter) _onLetter(letter);
}

void CityIndexBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _pressed = true;
  _current.clear();
  touch(event->position().toPoint());
  update();
}

void CityIndexBar::mouseMoveEvent(QMouseEvent* event) {
  if (_pressed) touch(event->position().toPoint());
}

void CityIndexBar::mouseReleaseEvent(QMouseEvent*) {
  _pressed = false;
  _current.clear();
  update();
}
