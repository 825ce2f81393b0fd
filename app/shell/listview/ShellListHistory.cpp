/*
 * Packs a focus and a selection into one string per folder and splits it again. Remember stores
 * what EncodeValue builds, replacing the folder's earlier value. DecodeValue undoes the same
 * quoting, so the two must change together.
 */
#include "app/shell/listview/ShellListHistory.h"

namespace {

constexpr QChar kQuote = u'"';
constexpr QChar kDelimiter = u'/';

QString Quoted(const QString& text) {
  QString result = text;
  result.replace(kQuote, QStringLiteral("\"\""));
  return kQuote + result + kQuote;
}

bool NeedsQuotes(const QString& text) {
  // Control characters count as blanks here; an empty text needs no quotes.
  for (QChar c : text)
    if (c.unicode() <= u' ' || c == kQuote || c == kDelimiter) return true;
  return false;
}

}  // namespace

void TShellListHistory::Remember(const QString& folderPath, const QString& focusedCaption,
                                 const QStringList& selectedCaptions) {
  FItems.insert(folderPath, EncodeValue(focusedCaption, selectedCaptions));
}

QString TShellListHistory::EncodeValue(const QString& focusedCaption, const QStringList& selectedCaptions) {
  QString value = focusedCaption.isEmpty() ? QString() : Quoted(focusedCaption);
  // Written even without a focus, so that position 0 stays the focus: selected a and b give /a/b,
  // decoded as an empty item, a, b.
  value += kDelimiter;
  QStringList parts;
  for (const QString& caption : selectedCaptions) parts.append(NeedsQuotes(caption) ? Quoted(caption) : caption);
  return value + parts.join(kDelimiter);
}

// An empty selection comes back as one empty caption: "x"/ gives x and an empty item.
QStringList TShellListHistory::DecodeValue(const QString& value) {
  QStringList result;
  if (value.isEmpty()) return result;
  qsizetype i = 0;
  const qsizetype n = value.size();
  while (i <= n) {
    QString item;
    // A quote opens a quoted item only at its start; left unclosed, it takes the rest of the
    // value.
    if (i < n && value[i] == kQuote) {
      ++i;
      while (i < n) {
        if (value[i] == kQuote) {
          if (i + 1 < n && value[i + 1] == kQuote) {
            item += kQuote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += value[i++];
      }
      // Anything up to the next delimiter belongs to no caption.
      while (i < n && value[i] != kDelimiter) ++i;
    } else {
      while (i < n && value[i] != kDelimiter) item += value[i++];
    }
    result.append(item);
    if (i >= n) break;
    ++i;  // the delimiter; one at the very end gives an empty last item
    if (i == n) {
      result.append(QString());
      break;
    }
  }
  return result;
}
