#pragma once
// File masks, the command-line tokenizer and the simple text splitter.
//
// Masks match whole names: '*' any run (also empty; a '?' right after '*' adds
// nothing), '?' one character, '[...]' one character of a set ('!' inverts, 'x-y'
// ranges); only the letters a-z match regardless of case. Masks come from task files,
// so matching is linear in the name for each '*' segment and never backtracks.

#include "foundation/rtl/Exceptions.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TStringList;
class TUTF8NamedInterfaceList;

// An invalid mask: "'%s' is an invalid mask at (%d)" with the mask and a 1-based
// position.
SF_DECLARE_EXCEPTION(EMaskException, Exception);

class TWideMask {
 public:
  // Compiles the mask; raises EMaskException when it is invalid.
  explicit TWideMask(const QString& mask);
  ~TWideMask();
  TWideMask(const TWideMask&) = delete;
  TWideMask& operator=(const TWideMask&) = delete;

  // True when the whole name matches.
  bool Matches(const QString& fileName) const;

 private:
  struct TCompiledMask;
  std::unique_ptr<TCompiledMask> FInternalMask;
};

bool WideMatchesMask(const QString& fileName, const QString& mask);
// The mask list is ';'-separated; each piece is trimmed of blanks and control
// characters. True at the first piece that matches.
bool IsMatchesMask(const QString& fileName, const QString& maskList);
// The trimmed pieces of such a list, empty ones included.
QStringList MaskListPieces(const QString& maskList);

// The next command-line token at or after pos (0-based); pos is moved past it. Blanks
// separate tokens; double quotes group blanks into a token and are dropped; there is
// no escape character. An empty result means the text has no more tokens.
QString WideGetParamStr(const QString& text, int& pos);

// Index 0: the full path of the running program. Index n > 0: the n-th token of the
// process command line (token 0 is the program as written); empty past the last one.
QString WideParamStr(int index);
// Replaces the process arguments with a command-line text read by WideGetParamStr
// (hosts that receive one command text, and tests); no value restores the process's
// own arguments.
void SetWideCommandLine(const std::optional<QString>& commandLine);

// True when text begins with prefix, ignoring case; an empty prefix gives true.
bool WideStartsText(const QString& prefix, const QString& text);

// Clears the target and adds every piece between delimiters, untrimmed and unquoted:
// "" gives one empty item, "a;;b" three, "a;" a last empty one.
void WideSetSimpleDelimitedText(const QString& text, QChar delimiter, TStringList& target);
// The same into a named list; every entry gets no interface.
void WideSetSimpleDelimitedText(const QString& text, QChar delimiter, TUTF8NamedInterfaceList& target);
