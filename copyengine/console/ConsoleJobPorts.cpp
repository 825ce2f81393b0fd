/*
 * Lets a copy job talk to its user through a terminal: it asks what to do with an existing target
 * and prints the final counts. OpenQuery turns a choice made beforehand into a standing answer,
 * while Ask gets one from the user; both leave it in FLastInstruction and FDoForAll. For the
 * result, Begin has to run before ShowModal, which prints the counts Begin stored.
 */
#include "copyengine/console/ConsoleJobPorts.h"

#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/text/SteadfileCommon.h"

#include <unistd.h>

namespace {

// Does not flush; callers do so once their output is complete, before they wait for input or
// return.
void Write(FILE* AOut, const QString& AText) {
  const QByteArray bytes = AText.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), AOut);
}

// Returns the text instead of writing it, so that Ask can put out both files in one piece. The
// path goes through SFPrintable because file names may hold control characters.
QByteArray FileLine(const char* AHeading, const QString& APath) {
  const QString when = FormatDateTime(QStringLiteral("c"), GetDateTimeOfFile(APath, fttUpdate, false, false));
  return QByteArray(AHeading) + SFPrintable(APath) + "\n    " + when.toUtf8() + ", " +
         SizeToText(GetFileSizeByPath(APath)).toUtf8() + '\n';
}

// One line without its line break; false at the end of the input.
bool ReadLine(FILE* AIn, QByteArray& ALine) {
  ALine.clear();
  char buffer[256];
  // fgets takes at most 255 characters at a time, so a longer line is gathered over several
  // rounds.
  while (std::fgets(buffer, sizeof buffer, AIn)) {
    ALine.append(buffer);
    if (ALine.endsWith('\n')) {
      ALine.chop(1);
      return true;
    }
  }
  // A last line without a line break still counts as a line; the next call then returns false.
  return !ALine.isEmpty();
}

}  // namespace

// Replaces control characters, 0x7F to 0x9F included, by question marks. An escape character in a
// file name would otherwise steer the terminal, and a line break could fake a line of output.
QByteArray SFPrintable(const QString& AText) {
  QString text = AText;
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u < 0xA0)) c = QLatin1Char('?');
  }
  return text.toUtf8();
}

TSFConsoleTargetQuery::TSFConsoleTargetQuery(int AReplaceAction, FILE* AIn, FILE* AOut)
    : FIn(AIn), FOut(AOut) {
  // The action comes as a plain int; only the values listed are taken over, and any other means
  // asking. sfiCopy becomes sfiReplaceFull.
  switch (AReplaceAction) {
    case sfiCopy:
      FPreChoice = sfiReplaceFull;
      break;
    case sfiSkip:
    case sfiReplaceFull:
    case sfiReplaceBad:
    case sfiAppend:
    case sfiReplaceOld:
      FPreChoice = static_cast<TSFInstruction>(AReplaceAction);
      break;
    default:
      FPreChoice = sfiAskMe;
      break;
  }
}

void TSFConsoleTargetQuery::OpenQuery() {
  if (FPreChoice != sfiAskMe) {
    FLastInstruction = FPreChoice;
    FDoForAll = true;
  }
  // The choice is used up by the first call. A later call finds sfiAskMe and leaves the answers
  // given since then alone.
  FPreChoice = sfiAskMe;
}

// The output arguments may be written even when the result is false, so they count only after
// true.
bool TSFConsoleTargetQuery::ParseAnswer(const QByteArray& ALine, bool AEnableReplaceBad,
                                        TSFInstruction& AInstruction, bool& AForAll) {
  const QByteArray answer = ALine.trimmed();
  if (answer.size() != 1) return false;
  const char c = answer.at(0);
  AForAll = c >= 'A' && c <= 'Z';
  // Setting bit 0x20 folds capitals to small letters: 'S' (0x53) becomes 's' (0x73). The capital
  // was already noted in AForAll.
  switch (c | 0x20) {
    case 's':
      AInstruction = sfiSkip;
      return true;
    case 'r':
      AInstruction = sfiReplaceFull;
      return true;
    case 'b':
      AInstruction = sfiReplaceBad;
      // Where this choice was not offered, it is treated as a wrong answer and Ask prompts again.
      return AEnableReplaceBad;
    case 'a':
      AInstruction = sfiAppend;
      return true;
    case 'c':
      // sfiAskMe stands for cancel here; Ask turns it into false.
      AInstruction = sfiAskMe;
      AForAll = false;
      return true;
    default:
      return false;
  }
}

bool TSFConsoleTargetQuery::Ask(const QString& ASource, const QString& ATarget, TThreadSafeSFCopyInfo& ARep,
                                bool AEnableReplaceBad) {
  // Piped input is refused even if it holds answers; the job is cancelled instead of waiting for a
  // user who is not there.
  if (!FIn || !::isatty(::fileno(FIn))) {
    TraceLine(QStringLiteral("Target exists and no terminal can answer: ") + ATarget);
    Write(FOut, QStringLiteral("The target file exists and there is no terminal to ask; cancelled.\n"));
    std::fflush(FOut);
    return false;
  }
  const QByteArray files =
      "The target file exists.\n" + FileLine("Source file: ", ASource) + FileLine("Target file: ", ATarget);
  std::fwrite(files.constData(), 1, static_cast<size_t>(files.size()), FOut);
  const QString prompt =
      AEnableReplaceBad
          ? QStringLiteral("s)kip, r)eplace, b)ad-only, a)ppend, c)ancel (capital letter = for all): ")
          : QStringLiteral("s)kip, r)eplace, a)ppend, c)ancel (capital letter = for all): ");
  for (;;) {
    Write(FOut, prompt);
    std::fflush(FOut);
    QByteArray line;
    // The end of the input cancels too; prompting again would loop forever.
    if (!ReadLine(FIn, line)) return false;
    TSFInstruction instruction;
    bool forAll;
    if (!ParseAnswer(line, AEnableReplaceBad, instruction, forAll)) continue;
    if (instruction == sfiAskMe) return false;
    // Stored only for a valid answer, so a cancelled question leaves the previous one in place.
    FLastInstruction = instruction;
    FDoForAll = forAll;
    return true;
  }
}

TSFConsoleCopyResult::TSFConsoleCopyResult(FILE* AOut) : FOut(AOut) {}

// Keeps the counts for ShowModal and tells the caller whether showing them is worthwhile.
bool TSFConsoleCopyResult::Begin(TUTF8RTHashedStringList& APaths) {
  FCounts = SFCountCopyOutcomes(APaths);
  return SFCopyResultWorthShowing(FCounts);
}

// Waits for no key: it prints and reports OK at once.
int TSFConsoleCopyResult::ShowModal() {
  Write(FOut, Format(QStringLiteral("Files copied completely: %d\n"), {FCounts.FullCount}));
  Write(FOut, Format(QStringLiteral("Files copied partially: %d\n"), {FCounts.PartialCount}));
  Write(FOut, Format(QStringLiteral("Files not copied: %d\n"), {FCounts.NotCopied}));
  std::fflush(FOut);
  return kSFModalResultOK;
}
