/*
 * Orders the rows of a folder by keys instead of by nodes. KeyOf reads an item once into a
 * TOrderKey, turning size and date texts into fixed-width strings whose text order is the order of
 * their values; KeyLess compares two such keys, and Order builds the keys, sorts and hands items
 * and keys back side by side. Keys can be compared only under the spec they were built for, since
 * each holds the text of one column.
 */
#include "app/shell/listview/ShellListSort.h"

#include "foundation/rtl/Conversions.h"

#include <QRegularExpression>

#include <algorithm>

namespace ShellListSort {

// Adding 1023 before the division rounds up, so 1 byte gives 1 KB; a negative size counts as 0.
// The blanks go in from the right: 12345678 bytes are 12057 KB, shown as "12 057 KB".
QString FormatSize(qint64 bytes) {
  const qint64 kb = bytes <= 0 ? 0 : (bytes + 1023) / 1024;
  QString digits = QString::number(kb);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u' ');
  return digits + QStringLiteral(" KB");
}

// Padding to a fixed width makes text order equal numeric order: "999 KB" ends in 0F9C00 and "1
// MB" in 100000, so the megabyte comes later although "9" follows "1" as text.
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
  // The pattern lets through values such as month 13 or 02/30; they fail to encode and the text
  // stays as it is. A time left out gives empty captures, which read as 0, so 03/07/2024 becomes
  // 20240307000000000.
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

TOrderKey KeyOf(const TShellFolderPtr& item, const TOrderSpec& spec, quint64 seq, const TColumnText& textOf) {
  TOrderKey key;
  key.Seq = seq;
  // The order as listed needs nothing but Seq, so the node is not read at all.
  if (spec.Column == -1 && !spec.Sorted) return key;
  key.Container = item->IsContainer();
  if (spec.Column == -1) {
    key.Text = item->DisplayName();
  } else {
    key.Text = textOf(item, spec.Column);
    // A container without text in the column takes its caption, so that containers still order by
    // name among themselves.
    if (key.Container && key.Text.isEmpty()) key.Text = textOf(item, 0);
    if (spec.Column == 1) key.Text = SizeKey(key.Text);
    if (spec.Column == 3) key.Text = DateKey(key.Text);
  }
  // Names in plain ASCII keep their lower-case bytes: comparing those is the
  // comparison without case, at a fraction of its cost.
  key.Ascii = true;
  key.Lower.resize(key.Text.size());
  for (qsizetype i = 0; i < key.Text.size() && key.Ascii; ++i) {
    const char16_t c = key.Text.at(i).unicode();
    key.Ascii = c < 0x80;
    key.Lower[i] = static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c);
  }
  // The loop stops at the first character outside ASCII and leaves Lower half filled;
  // CompareWithoutCase then falls back to Text.
  if (!key.Ascii) key.Lower.clear();
  return key;
}

namespace {
int CompareWithoutCase(const TOrderKey& a, const TOrderKey& b) {
  if (a.Ascii && b.Ascii) return a.Lower.compare(b.Lower);
  return a.Text.compare(b.Text, Qt::CaseInsensitive);
}

bool ForwardLess(const TOrderKey& a, const TOrderKey& b, const TOrderSpec& spec) {
  if (spec.Column != -1 || spec.Sorted) {
    if (a.Container != b.Container) return a.Container;
    if (const int byText = CompareWithoutCase(a, b); byText != 0) return byText < 0;
    // Names equal but for case: in the default order, by case.
    if (spec.Column == -1 && a.Text != b.Text) return a.Text < b.Text;
  }
  return a.Seq < b.Seq;
}
}  // namespace

// Swapping the arguments, rather than negating the result, keeps the order strict. It turns round
// the container test and Seq as well, so backwards puts containers last.
bool KeyLess(const TOrderKey& a, const TOrderKey& b, const TOrderSpec& spec) {
  // Backwards applies to column orders only: the whole order turned round.
  return spec.Column != -1 && spec.BackOrder ? ForwardLess(b, a, spec) : ForwardLess(a, b, spec);
}

void Order(std::vector<TShellFolderPtr>& items, const TOrderSpec& spec, const TColumnText& textOf,
           std::vector<TOrderKey>* keys, quint64 firstSeq) {
  struct TKeyed {
    TOrderKey Key;
    TShellFolderPtr Item;
  };
  std::vector<TKeyed> keyed;
  keyed.reserve(items.size());
  // The braces evaluate left to right: the key is read from the node before the pointer is moved
  // out of items.
  for (size_t i = 0; i < items.size(); ++i)
    keyed.push_back({KeyOf(items[i], spec, firstSeq + i, textOf), std::move(items[i])});
  std::sort(keyed.begin(), keyed.end(), [&](const TKeyed& a, const TKeyed& b) { return KeyLess(a.Key, b.Key, spec); });
  if (keys) {
    keys->clear();
    keys->reserve(keyed.size());
  }
  for (size_t i = 0; i < keyed.size(); ++i) {
    items[i] = std::move(keyed[i].Item);
    if (keys) keys->push_back(std::move(keyed[i].Key));
  }
}

void SortByColumn(std::vector<TShellFolderPtr>& items, int column, bool backOrder, const TColumnText& textOf) {
  Order(items, TOrderSpec{column, true, backOrder}, textOf);
}

}  // namespace ShellListSort
