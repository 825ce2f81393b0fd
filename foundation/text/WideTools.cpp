/*
 * Matches names against wildcard masks, reads command-line arguments and splits delimited text. A
 * mask is compiled once into segments of one-character tests, and a name is then checked by fixing
 * the first and last segment at its ends and placing the others from left to right. Mask lists
 * pass through the same splitter that fills string lists, then are trimmed and tried in order.
 * Arguments come either from a replacement text, which is tokenized anew on each request, or from
 * the process's own argument block; a mutex guards the replacement text.
 */
#include "foundation/text/WideTools.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/text/HashedStringList.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

// ---------------------------------------------------------------------------
// Masks

namespace {

// Counts runs, not single stars: "a**b" uses one of them.
constexpr int kMaxStarRuns = 30;

// One character of the text with the UTF-16 position it starts at. Surrogate pairs are
// one character; a lone surrogate (an undecodable byte of a file name) is one too.
struct TCodePoint {
  char32_t ch;
  int pos;
};

// Applied to the mask and to the name alike, so both sides compare in upper case; a character
// outside a-z passes unchanged.
char32_t FoldAsciiLetter(char32_t c) {
  return (c >= U'a' && c <= U'z') ? c - (U'a' - U'A') : c;
}

std::vector<TCodePoint> CodePoints(const QString& s) {
  std::vector<TCodePoint> out;
  out.reserve(s.size());
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = s.at(i).unicode();
    // The bounds test comes before the look at the next unit, so a high surrogate at the very end
    // falls to the other branch and is kept as a character of its own.
    if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
      out.push_back({QChar::surrogateToUcs4(u, s.at(i + 1).unicode()), static_cast<int>(i)});
      ++i;
    } else {
      out.push_back({u, static_cast<int>(i)});
    }
  }
  return out;
}

// One position of a segment: a literal, '?' or a set.
struct TMaskChar {
  enum class Kind { Literal, AnyChar, Set } kind = Kind::Literal;
  char32_t literal = 0;
  bool negate = false;
  // Inclusive bounds; a single member is stored with both ends equal.
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool Accepts(char32_t c) const {
    switch (kind) {
      case Kind::Literal:
        return c == literal;
      case Kind::AnyChar:
        return true;
      case Kind::Set: {
        bool in = false;
        for (const auto& [lo, hi] : ranges)
          if (c >= lo && c <= hi) {
            in = true;
            break;
          }
        // A set whose ranges were all reversed has an empty list: it accepts nothing, or
        // everything when negated.
        return in != negate;
      }
    }
    return false;
  }
};

using TSegment = std::vector<TMaskChar>;

bool SegmentMatchesAt(const TSegment& seg, const std::vector<char32_t>& name, size_t at) {
  // Keeps the index below inside the name, so callers may pass a place where the segment no longer
  // fits.
  if (at + seg.size() > name.size()) return false;
  for (size_t k = 0; k < seg.size(); ++k)
    if (!seg[k].Accepts(name[at + k])) return false;
  return true;
}

[[noreturn]] void InvalidMask(const QString& mask, int pos1) {
  throw EMaskException(QStringLiteral("'%1' is an invalid mask at (%2)").arg(mask).arg(pos1));
}

}  // namespace

// The mask as fixed-length segments split at the '*' runs. Each segment holds only
// one-character states, so the leftmost place a segment fits is always the right one
// and matching needs no backtracking.
struct TWideMask::TCompiledMask {
  std::vector<TSegment> segments;  // star runs lie between consecutive segments
};

TWideMask::TWideMask(const QString& mask) : FInternalMask(std::make_unique<TCompiledMask>()) {
  const std::vector<TCodePoint> cps = CodePoints(mask);
  // The 1-based position just past the last unit, reported when the mask ends inside a set: "[ab"
  // fails at 4.
  const int endPos = static_cast<int>(mask.size()) + 1;
  auto& segments = FInternalMask->segments;
  // Starting with one segment and adding one per star run keeps a head and a tail in place, though
  // either may be empty: "*.txt" gives an empty head and the tail ".txt".
  segments.emplace_back();
  int starRuns = 0;
  size_t i = 0;
  while (i < cps.size()) {
    const char32_t c = cps[i].ch;
    if (c == U'*') {
      if (++starRuns > kMaxStarRuns) InvalidMask(mask, cps[i].pos + 1);
      // Further '*' and '?' right after a '*' belong to the same run.
      while (i < cps.size() && (cps[i].ch == U'*' || cps[i].ch == U'?')) ++i;
      segments.emplace_back();
      continue;
    }
    TMaskChar state;
    if (c == U'?') {
      state.kind = TMaskChar::Kind::AnyChar;
      ++i;
    } else if (c == U'[') {
      state.kind = TMaskChar::Kind::Set;
      ++i;
      if (i < cps.size() && cps[i].ch == U'!') {
        state.negate = true;
        ++i;
      }
      int members = 0;
      for (;;) {
        if (i >= cps.size()) InvalidMask(mask, endPos);
        const char32_t first = FoldAsciiLetter(cps[i].ch);
        // A closing bracket ends the set only after at least one member, so "[]" is refused at
        // position 2.
        if (first == U']') {
          if (members == 0) InvalidMask(mask, cps[i].pos + 1);
          ++i;
          break;
        }
        // A '-' cannot begin a member: "[-a]" is refused at 2. One that follows a member must have
        // an end after it, so "[a-]" is refused at 4.
        if (first == U'-') InvalidMask(mask, cps[i].pos + 1);
        ++i;
        ++members;
        if (i < cps.size() && cps[i].ch == U'-') {
          ++i;
          if (i >= cps.size()) InvalidMask(mask, endPos);
          if (cps[i].ch == U']') InvalidMask(mask, cps[i].pos + 1);
          const char32_t last = FoldAsciiLetter(cps[i].ch);
          ++i;
          // A reversed range adds nothing but is no error.
          if (last >= first) state.ranges.emplace_back(first, last);
        } else {
          state.ranges.emplace_back(first, first);
        }
      }
    } else {
      state.literal = FoldAsciiLetter(c);
      ++i;
    }
    segments.back().push_back(std::move(state));
  }
}

TWideMask::~TWideMask() = default;

bool TWideMask::Matches(const QString& fileName) const {
  std::vector<char32_t> name;
  for (const TCodePoint& cp : CodePoints(fileName)) name.push_back(FoldAsciiLetter(cp.ch));
  const auto& segs = FInternalMask->segments;
  // Without a star there is nothing to stretch, so the lengths must be equal.
  if (segs.size() == 1) return segs[0].size() == name.size() && SegmentMatchesAt(segs[0], name, 0);

  // Anchored head and tail, then every middle segment at its leftmost fit.
  const TSegment& head = segs.front();
  const TSegment& tail = segs.back();
  // Head and tail may not share characters: "ab*ba" needs four, so "aba" fails here although both
  // ends would fit on their own. The check also keeps tailAt from wrapping below zero.
  if (head.size() + tail.size() > name.size()) return false;
  if (!SegmentMatchesAt(head, name, 0)) return false;
  const size_t tailAt = name.size() - tail.size();
  if (!SegmentMatchesAt(tail, name, tailAt)) return false;
  size_t pos = head.size();
  for (size_t s = 1; s + 1 < segs.size(); ++s) {
    const TSegment& seg = segs[s];
    bool found = false;
    // A middle segment must end before the tail begins. For "a*b*c" on "axbxc" the tail sits at 4
    // and the search starts at 1; "b" fits at 2, and the next search would start at 3.
    while (pos + seg.size() <= tailAt) {
      if (SegmentMatchesAt(seg, name, pos)) {
        found = true;
        break;
      }
      ++pos;
    }
    if (!found) return false;
    pos += seg.size();
  }
  return true;
}

bool WideMatchesMask(const QString& fileName, const QString& mask) {
  // Compiles the mask on each call; a caller with many names for one mask can keep a TWideMask
  // instead. An invalid mask raises EMaskException.
  return TWideMask(mask).Matches(fileName);
}

namespace {
QString TrimControls(const QString& s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && s.at(b).unicode() <= 32) ++b;
  while (e > b && s.at(e - 1).unicode() <= 32) --e;
  return s.mid(b, e - b);
}
}  // namespace

QStringList MaskListPieces(const QString& maskList) {
  TStringList pieces;
  WideSetSimpleDelimitedText(maskList, QLatin1Char(';'), pieces);
  QStringList result;
  for (int i = 0; i < pieces.Count(); ++i) result.append(TrimControls(pieces.Get(i)));
  return result;
}

bool IsMatchesMask(const QString& fileName, const QString& maskList) {
  // The pieces are compiled one at a time, so an invalid mask raises only when no earlier piece
  // has matched. An empty piece matches only an empty name.
  for (const QString& mask : MaskListPieces(maskList))
    if (WideMatchesMask(fileName, mask)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Command line

QString WideGetParamStr(const QString& text, int& pos) {
  const int n = static_cast<int>(text.size());
  // A NUL ends the text, as it ends a command-line buffer.
  auto code = [&](int i) { return i < n ? text.at(i).unicode() : char16_t(0); };
  int p = std::max(pos, 0);
  for (;;) {
    while (code(p) >= 1 && code(p) <= 32) ++p;
    // An empty pair of quotes before a token is skipped like a blank, because an empty result
    // already means the end: a "" b gives the tokens a and b.
    if (code(p) == u'"' && code(p + 1) == u'"')
      p += 2;
    else
      break;
  }
  QString token;
  while (code(p) > 32) {
    // Quotes may open in the middle of a token: a"b c"d gives ab cd. An unclosed quote takes
    // everything up to the end of the text.
    if (code(p) == u'"') {
      ++p;
      while (code(p) != 0 && code(p) != u'"') token += text.at(p++);
      if (code(p) == u'"') ++p;
    } else {
      token += text.at(p++);
    }
  }
  pos = p;
  return token;
}

namespace {
std::mutex gCommandLineMutex;
// Guarded by gCommandLineMutex; while it holds no value, WideParamStr reads the process's own
// arguments.
std::optional<QString> gCommandLine;

QByteArray ReadProcFile(const char* path) {
  QByteArray data;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives, so it is repeated. Any other error
    // ends the loop with the bytes read so far.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    data.append(buf, r);
  }
  ::close(fd);
  return data;
}

QString OwnExecutablePath() {
  QByteArray buf(4096, '\0');
  for (;;) {
    const ssize_t r = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (r < 0) return QString();
    // readlink cuts a long path without an error and writes no terminator. A result that fills the
    // buffer may therefore be cut, and the call is repeated with twice the room.
    if (r < buf.size()) return PathCodec::Decode(buf.constData(), r);
    buf.resize(buf.size() * 2);
  }
}
}  // namespace

void SetWideCommandLine(const std::optional<QString>& commandLine) {
  std::lock_guard lock(gCommandLineMutex);
  gCommandLine = commandLine;
}

QString WideParamStr(int index) {
  if (index < 0) return QString();
  if (index == 0) return OwnExecutablePath();
  std::optional<QString> commandLine;
  {
    // Copied under the lock, so the tokenizing below works on a stable text without holding it.
    std::lock_guard lock(gCommandLineMutex);
    commandLine = gCommandLine;
  }
  if (commandLine) {
    int pos = 0;
    QString token;
    // Tokens can only be found in order, so index 2 takes three reads, the first being the program
    // name.
    for (int k = 0; k <= index; ++k) {
      token = WideGetParamStr(*commandLine, pos);
      if (token.isEmpty()) return QString();
    }
    return token;
  }
  // Linux hands over the arguments already split; take them as they are, each name
  // decoded losslessly.
  const QByteArray raw = ReadProcFile("/proc/self/cmdline");
  // Each argument ends with a zero byte. Unlike in the text form above, an empty argument counts
  // as one and does not end the search.
  int k = 0;
  qsizetype start = 0;
  while (start < raw.size()) {
    qsizetype end = raw.indexOf('\0', start);
    if (end < 0) end = raw.size();
    if (k == index) return PathCodec::Decode(raw.constData() + start, end - start);
    ++k;
    start = end + 1;
  }
  return QString();
}

// ---------------------------------------------------------------------------
// Text

bool WideStartsText(const QString& prefix, const QString& text) {
  if (prefix.isEmpty()) return true;
  if (text.size() < prefix.size()) return false;
  return QStringView(text).left(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

namespace {
// Calls add once more than there are delimiters. For "a;" the first piece is "a", the search then
// starts at 2, finds nothing, and the empty rest becomes the last piece.
template <typename AddPiece>
void SplitSimple(const QString& text, QChar delimiter, AddPiece add) {
  qsizetype start = 0;
  for (;;) {
    const qsizetype d = text.indexOf(delimiter, start);
    if (d < 0) {
      add(text.mid(start));
      return;
    }
    add(text.mid(start, d - start));
    start = d + 1;
  }
}
}  // namespace

void WideSetSimpleDelimitedText(const QString& text, QChar delimiter, TStringList& target) {
  target.BeginUpdate();
  try {
    target.Clear();
    SplitSimple(text, delimiter, [&](const QString& piece) { target.Add(piece); });
  } catch (...) {
    // EndUpdate must run on failure too, or the list would stay in its update state.
    target.EndUpdate();
    throw;
  }
  target.EndUpdate();
}

void WideSetSimpleDelimitedText(const QString& text, QChar delimiter, TUTF8NamedInterfaceList& target) {
  target.Clear();
  SplitSimple(text, delimiter, [&](const QString& piece) { target.Add(piece, nullptr); });
}
