#include "app/shell/listview/ShellListSort.h"

#include "foundation/rtl/Conversions.h"

#include <QRegularExpression>

#include <algorithm>

namespace ShellListSort {

QString FormatSize(qint64 bytes) {
  const qint64 kb = bytes <= 0 ? 0 : (bytes + 1023) / 1024;
  QString digits = QString::number(kb);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u' ');
  return digits + QStringLiteral(" KB");
}

QString SizeKey(const QString& text) {
  if (!std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }) || text.size() < 2) return text;
  const QString unit = text.right(2);
  QString number = text.left(text.size() - 2);
  number.remove(u' ');
  qint64 n = 0;
  if (!TryStrToInt64(number, n)) return text;
  auto hex = [](quint64 value, int digits) { return QString::number(value, 16).toUpper().rightJustified(digits, u'0'); };
  if (unit == QLatin1String("KB")) return hex(static_cast<quint64>(n) * 1024ULL, 32);
  if (unit == QLatin1String("MB")) return hex(static_cast<quint64>(n) * 1024ULL * 1024ULL, 32);
  if (unit == QLatin1String("GB")) return hex(static_cast<quint64>(n) * 1024ULL * 1024ULL * 1024ULL, 32);
  return hex(static_cast<quint64>(n), 64);
}

QString DateKey(const QString& text) {
  static const QRegularExpression form(
      QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{4})(?: (\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
  const QRegularExpressionMatch m = form.match(text.trimmed());
  if (!m.hasMatch()) return text;
  const int month = m.captured(1).toInt(), day = m.captured(2).toInt(), year = m.captured(3).toInt();
  const int hour = m.captured(4).toInt(), minute = m.captured(5).toInt(), second = m.captured(6).toInt();
  TDateTime check = 0;
  if (!TryEncodeDate(year, month, day, check) || !TryEncodeTime(hour, minute, second, 0, check)) return text;
  return QString::asprintf("%04d%02d%02d%02d%02d%02d000", year, month, day, hour, minute, second);
}

bool ContainersFirstLess(const TShellFolderPtr& a, const TShellFolderPtr& b) {
  const bool ca = a->IsContainer(), cb = b->IsContainer();
  return ContainersFirstLessOf(ca, a->DisplayName(), cb, b->DisplayName());
}

bool ContainersFirstLessOf(bool ca, const QString& na, bool cb, const QString& nb) {
  if (ca != cb) return ca;
  const int byText = na.compare(nb, Qt::CaseInsensitive);
  if (byText != 0) return byText < 0;
  return na < nb;
}

void SortByColumn(std::vector<TShellFolderPtr>& items, int column, bool backOrder,
                  const std::function<QString(const TShellFolderPtr&, int column)>& textOf) {
  using TKeyed = std::pair<QString, TShellFolderPtr>;
  std::vector<TKeyed> containers, others;
  for (const TShellFolderPtr& item : items) {
    QString key = textOf(item, column);
    const bool container = item->IsContainer();
    if (container && key.isEmpty()) key = textOf(item, 0);
    if (column == 1) key = SizeKey(key);
    if (column == 3) key = DateKey(key);
    (container ? containers : others).emplace_back(key, item);
  }
  auto byKey = [](const TKeyed& x, const TKeyed& y) { return x.first.compare(y.first, Qt::CaseInsensitive) < 0; };
  std::stable_sort(containers.begin(), containers.end(), byKey);
  std::stable_sort(others.begin(), others.end(), byKey);
  items.clear();
  for (auto& k : containers) items.push_back(std::move(k.second));
  for (auto& k : others) items.push_back(std::move(k.second));
  if (backOrder) std::reverse(items.begin(), items.end());
}

}  // namespace ShellListSort
