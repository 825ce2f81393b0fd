#include "shellext/registration/ActionFiles.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "shellext/registration/Places.h"

#include <pugixml.hpp>

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kThunarCreatedMark = QStringLiteral("ThunarFileCreated");
// The host file the action files were written with: what they hold is then known.
const QString kHostFileValue = QStringLiteral("HostFile");
// Thunar's actions with our ids that the first registration found in place of its own.
const QString kThunarBeforeValue = QStringLiteral("ThunarBefore");
const QByteArray kThunarSkeleton = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";

bool Exists(const QString& APath) {
  struct stat st;
  return ::lstat(PathCodec::Encode(APath).constData(), &st) == 0;
}

enum class TFileState { Missing, Ours, Theirs };

// Ours only when it is a plain file holding exactly what one of our registrations wrote.
TFileState StateOf(const QString& APath, const QList<QByteArray>& AOurs) {
  struct stat st;
  if (::lstat(PathCodec::Encode(APath).constData(), &st) != 0) return TFileState::Missing;
  if (!S_ISREG(st.st_mode)) return TFileState::Theirs;
  return AOurs.contains(ReadWholeFile(APath)) ? TFileState::Ours : TFileState::Theirs;
}

QString LeftAlone(const QString& APath) {
  return QStringLiteral("\"%1\" was not written by Steadfile and is left alone").arg(APath);
}

// A key-file value: the format's own escapes for backslashes and line ends.
QString KeyFileValue(const QString& AValue) {
  QString value = AValue;
  value.replace(QLatin1String("\\"), QLatin1String("\\\\"));
  return value;
}

QString XmlText(const QString& AText) {
  QString text = AText;
  text.replace(QLatin1String("&"), QLatin1String("&amp;"));
  text.replace(QLatin1String("<"), QLatin1String("&lt;"));
  text.replace(QLatin1String(">"), QLatin1String("&gt;"));
  return text;
}

// The host file goes into command lines of three formats: refuse what none can carry.
void CheckHostFile(const QString& AHostFile) {
  for (QChar c : AHostFile)
    if (c.unicode() < 32 || c == QLatin1Char('%') || c.isSurrogate())
      throw ECheckError(
          QStringLiteral("The host program's path cannot go into an action: \"%1\"").arg(AHostFile));
  if (!AHostFile.startsWith(QLatin1Char('/')))
    throw ECheckError(QStringLiteral("The host program's path is not absolute: \"%1\"").arg(AHostFile));
}

QString ShellCommand(const QString& AHostFile, const QString& AVerb) {
  QStringList parts;
  for (const QString& argument : SFHostCommand(AHostFile, AVerb)) parts.append(SFShellQuote(argument));
  return parts.join(QLatin1Char(' '));
}

QString DesktopCommand(const QString& AHostFile, const QString& AVerb) {
  QStringList parts;
  for (const QString& argument : SFHostCommand(AHostFile, AVerb))
    parts.append(SFDesktopExecArgument(argument));
  return parts.join(QLatin1Char(' '));
}

struct TActionFile {
  QString Path;
  QByteArray Data;
  mode_t Mode;
};

// Every action file but Thunar's shared one, as a registration with this host writes it.
QList<TActionFile> ActionFiles(const TRegistrationSession& ASession, const QString& AHostFile,
                               const QList<TMenuAction>& AActions) {
  QList<TActionFile> files;
  // Dolphin: one service menu with both actions, executable as Dolphin requires.
  QString dolphin = QStringLiteral(
      "[Desktop Entry]\n"
      "Type=Service\n"
      "ServiceTypes=KonqPopupMenu/Plugin\n"
      "MimeType=all/all;\n"
      "X-KDE-Protocols=file\n"
      "Actions=");
  for (const TMenuAction& action : AActions) dolphin += action.Verb + QLatin1Char(';');
  dolphin += QLatin1Char('\n');
  for (const TMenuAction& action : AActions)
    dolphin += QStringLiteral("\n[Desktop Action %1]\nName=%2\nIcon=steadfile\nExec=%3 %F\n")
                   .arg(action.Verb, KeyFileValue(action.Name),
                        KeyFileValue(DesktopCommand(AHostFile, action.Verb)));
  files.append({SFDolphinServiceMenuFile(ASession), dolphin.toUtf8(), 0755});

  for (const TMenuAction& action : AActions) {
    // Nautilus: a script per action; it gets the selection as its arguments.
    const QString script = SFNautilusScriptFile(ASession, action);
    if (!script.isEmpty())
      files.append({script,
                    (QStringLiteral("#!/bin/sh\nexec ") + ShellCommand(AHostFile, action.Verb) +
                     QStringLiteral(" \"$@\"\n"))
                        .toUtf8(),
                    0755});
    // Nemo: an action per item, for any selection of local files and folders. Nemo
    // before 5.6 splits names at blanks unless it is told to escape them.
    const QString nemo = QStringLiteral(
                             "[Nemo Action]\n"
                             "Name=%1\n"
                             "Comment=%2\n"
                             "Exec=%3 %F\n"
                             "Icon-Name=steadfile\n"
                             "Selection=notnone\n"
                             "Extensions=any;\n"
                             "EscapeSpaces=true\n")
                             .arg(KeyFileValue(action.Name), KeyFileValue(action.HelpText),
                                  KeyFileValue(ShellCommand(AHostFile, action.Verb)));
    files.append({SFNemoActionFile(ASession, action), nemo.toUtf8(), 0644});
  }
  return files;
}

// Our actions as one piece of text in Thunar's own layout: added before the closing
// tag, and taken out again as it stands, so the rest of the file keeps its bytes.
QByteArray ThunarBlock(const QString& AHostFile, const QList<TMenuAction>& AActions) {
  QString block;
  for (const TMenuAction& action : AActions) {
    block += QStringLiteral("<action>\n");
    block += QStringLiteral("\t<icon>steadfile</icon>\n");
    block += QStringLiteral("\t<name>%1</name>\n").arg(XmlText(action.Name));
    block += QStringLiteral("\t<submenu></submenu>\n");
    block += QStringLiteral("\t<unique-id>%1</unique-id>\n").arg(XmlText(SFThunarUniqueId(action)));
    block +=
        QStringLiteral("\t<command>%1 %F</command>\n").arg(XmlText(ShellCommand(AHostFile, action.Verb)));
    block += QStringLiteral("\t<description>%1</description>\n").arg(XmlText(action.HelpText));
    block += QStringLiteral("\t<range></range>\n");
    block += QStringLiteral("\t<patterns>*</patterns>\n");
    for (const char* kind :
         {"directories", "audio-files", "image-files", "other-files", "text-files", "video-files"})
      block += QStringLiteral("\t<%1/>\n").arg(QLatin1String(kind));
    block += QStringLiteral("</action>\n");
  }
  return block.toUtf8();
}

void ParseXml(pugi::xml_document& ADoc, const QByteArray& AData, const QString& AFile) {
  const pugi::xml_parse_result parsed =
      ADoc.load_buffer(AData.constData(), size_t(AData.size()), pugi::parse_default);
  if (!parsed)
    throw ECheckError(QStringLiteral("\"%1\" cannot be read as XML: %2")
                          .arg(AFile, QString::fromUtf8(parsed.description())));
}

// The host a Thunar command of ours names, or nothing when the command is not ours for
// that verb. Thunar may have saved the file itself, with its own escapes: the command
// is compared as the XML text it stands for, not as bytes.
std::optional<QString> HostOfThunarCommand(const QString& ACommand, const QString& AVerb) {
  QStringList tail;
  for (const QString& argument : SFHostCommand(QString(), AVerb).mid(1)) tail.append(SFShellQuote(argument));
  const QString suffix = QLatin1Char(' ') + tail.join(QLatin1Char(' ')) + QStringLiteral(" %F");
  if (!ACommand.endsWith(suffix)) return std::nullopt;
  const QString quoted = ACommand.chopped(suffix.size());
  if (quoted.size() < 2 || !quoted.startsWith(QLatin1Char('\'')) || !quoted.endsWith(QLatin1Char('\'')))
    return std::nullopt;
  QString host = quoted.mid(1, quoted.size() - 2);
  host.replace(QLatin1String("'\\''"), QLatin1String("'"));
  if (SFShellQuote(host) != quoted || !host.startsWith(QLatin1Char('/'))) return std::nullopt;
  return host;
}

// One action of the file that carries one of our ids, with the bytes it takes.
struct TThunarAction {
  qsizetype Begin = 0;
  qsizetype End = 0;
  QString UniqueId;
  std::optional<QString> Host;  // set when its command is ours
};

QList<TThunarAction> ThunarActionsWithOurIds(const pugi::xml_document& ADoc, const QByteArray& AText,
                                             const QString& AFile, const QList<TMenuAction>& AActions) {
  QList<TThunarAction> found;
  for (pugi::xml_node node : ADoc.child("actions").children("action")) {
    const QString id = QString::fromUtf8(node.child_value("unique-id"));
    const TMenuAction* action = nullptr;
    for (const TMenuAction& candidate : AActions)
      if (SFThunarUniqueId(candidate) == id) action = &candidate;
    if (!action) continue;
    TThunarAction entry;
    entry.UniqueId = id;
    entry.Host = HostOfThunarCommand(QString::fromUtf8(node.child_value("command")), action->Verb);
    // The element's text: from its '<' to the end tag after its last child.
    const ptrdiff_t name = node.offset_debug();
    const ptrdiff_t last = node.last_child().offset_debug();
    entry.Begin = name > 0 ? AText.lastIndexOf('<', qsizetype(name)) : -1;
    entry.End = last > 0 ? AText.indexOf("</action>", qsizetype(last)) : -1;
    if (entry.Begin < 0 || entry.End < 0)
      throw ECheckError(
          QStringLiteral("\"%1\": the action \"%2\" cannot be told apart from the rest of the file")
              .arg(AFile, id));
    entry.End += qsizetype(sizeof("</action>") - 1);
    qsizetype lineStart = entry.Begin;
    while (lineStart > 0 && (AText[lineStart - 1] == ' ' || AText[lineStart - 1] == '\t')) --lineStart;
    qsizetype lineEnd = entry.End;
    while (lineEnd < AText.size() && (AText[lineEnd] == ' ' || AText[lineEnd] == '\t')) ++lineEnd;
    // The line break after it goes with it (each action of ours ends its line); so does
    // the indent before it when it starts its line.
    if (lineEnd < AText.size() && AText[lineEnd] == '\n') {
      entry.End = lineEnd + 1;
      if (lineStart == 0 || AText[lineStart - 1] == '\n') entry.Begin = lineStart;
    }
    found.append(entry);
  }
  return found;
}

// The text with the actions taken out and AInsert put where the first of them was.
QByteArray ReplaceThunarActions(const QByteArray& AText, const QList<TThunarAction>& AActions,
                                const QByteArray& AInsert) {
  QByteArray text = AText;
  for (qsizetype i = AActions.size() - 1; i >= 0; --i)
    text.replace(AActions.at(i).Begin, AActions.at(i).End - AActions.at(i).Begin,
                 i == 0 ? AInsert : QByteArray());
  return text;
}

QByteArray WithThunarBlock(const QByteArray& AText, const QByteArray& ABlock, const QString& AFile) {
  QByteArray text = AText;
  const qsizetype close = text.lastIndexOf("</actions>");
  if (close >= 0) {
    text.insert(close, ABlock);
  } else {
    static const QRegularExpression kEmpty(QStringLiteral("<actions\\s*/>"));
    const QRegularExpressionMatch empty = kEmpty.match(QString::fromUtf8(text));
    if (!empty.hasMatch())
      throw ECheckError(
          QStringLiteral("\"%1\" has no <actions> element that Steadfile's actions could be added to")
              .arg(AFile));
    const qsizetype at = QString::fromUtf8(text).left(empty.capturedStart()).toUtf8().size();
    text.replace(at, empty.captured().toUtf8().size(), "<actions>\n" + ABlock + "</actions>");
  }
  return text;
}

// The new text must hold each of our actions once, under the root, with this host.
void CheckThunarResult(const QByteArray& AText, const QString& AFile, const QString& AHostFile,
                       const QList<TMenuAction>& AActions) {
  pugi::xml_document doc;
  ParseXml(doc, AText, AFile);
  const QList<TThunarAction> ours = ThunarActionsWithOurIds(doc, AText, AFile, AActions);
  bool whole = ours.size() == AActions.size();
  for (const TThunarAction& action : ours) whole = whole && action.Host == AHostFile;
  if (!whole)
    throw ECheckError(QStringLiteral("Steadfile's actions cannot be added to \"%1\": its <actions> element "
                                     "is not the file's root, or it is not closed where the file ends")
                          .arg(AFile));
}

void WriteThunar(TRegistrationSession& ASession, const QString& AHostFile,
                 const QList<TMenuAction>& AActions) {
  const TRegistrationPlaces& places = ASession.Places();
  const QString file = places.ThunarUcaFile;
  QString base = file;
  QByteArray text;
  const bool created = !Exists(file);
  if (created) {
    // Thunar reads the system's actions only while the user has none of their own.
    base = QStringLiteral("(new)");
    text = kThunarSkeleton;
    if (!places.ThunarSeedFile.isEmpty() && Exists(places.ThunarSeedFile)) {
      base = places.ThunarSeedFile;
      text = ReadWholeFile(base);
    }
  } else if (::access(PathCodec::Encode(file).constData(), F_OK) != 0) {
    ASession.Note(QStringLiteral("\"%1\" is a link to nothing and is left alone").arg(file));
    return;
  } else {
    text = ReadWholeFile(file);
  }
  pugi::xml_document doc;
  ParseXml(doc, text, base);
  const QList<TThunarAction> present = ThunarActionsWithOurIds(doc, text, base, AActions);
  for (const TThunarAction& action : present)
    if (!action.Host) {
      ASession.Note(QStringLiteral("\"%1\" holds an action with Steadfile's id \"%2\" that does not run "
                                   "Steadfile's host; Thunar's file is left alone")
                        .arg(file, action.UniqueId));
      return;
    }

  // What stood in our place before the first registration (the system's actions in a
  // copy of its file, or an older install's) comes back when we go.
  if (ASession.RecordValue(kHostFileValue).isEmpty()) {
    QByteArray before;
    for (const TThunarAction& action : present) before += text.mid(action.Begin, action.End - action.Begin);
    ASession.SetRecordValue(kThunarBeforeValue, QString::fromLatin1(before.toBase64()));
  }

  bool current = present.size() == AActions.size();
  for (const TThunarAction& action : present) current = current && action.Host == AHostFile;
  if (!current) {
    const QByteArray block = ThunarBlock(AHostFile, AActions);
    text =
        present.isEmpty() ? WithThunarBlock(text, block, file) : ReplaceThunarActions(text, present, block);
    CheckThunarResult(text, file, AHostFile, AActions);
  } else if (!created) {
    return;
  }
  if (created) {
    ASession.WriteFile(file, text, 0644);
    ASession.SetMark(kThunarCreatedMark, true);
  } else {
    ASession.RewriteFile(file, text);
  }
}

void RemoveThunar(TRegistrationSession& ASession, const QStringList& AHosts,
                  const QList<TMenuAction>& AActions) {
  const TRegistrationPlaces& places = ASession.Places();
  const QString file = places.ThunarUcaFile;
  if (::access(PathCodec::Encode(file).constData(), F_OK) != 0) return;
  QByteArray text = ReadWholeFile(file);
  pugi::xml_document doc;
  ParseXml(doc, text, file);
  QList<TThunarAction> ours;
  bool others = false;
  for (const TThunarAction& action : ThunarActionsWithOurIds(doc, text, file, AActions)) {
    if (action.Host && AHosts.contains(*action.Host))
      ours.append(action);
    else
      others = true;
  }
  if (ours.isEmpty()) {
    if (others)
      ASession.Note(QStringLiteral("The actions with Steadfile's ids in \"%1\" run another host than this "
                                   "registration's and are left alone")
                        .arg(file));
    return;
  }
  text = ReplaceThunarActions(text, ours,
                              QByteArray::fromBase64(ASession.RecordValue(kThunarBeforeValue).toLatin1()));
  if (ASession.Mark(kThunarCreatedMark)) {
    // The file was ours: it goes when it holds nothing but what it started from.
    QByteArray seed = kThunarSkeleton;
    if (!places.ThunarSeedFile.isEmpty() && Exists(places.ThunarSeedFile))
      seed = ReadWholeFile(places.ThunarSeedFile);
    struct stat st;
    if ((text == kThunarSkeleton || text == seed) && ::lstat(PathCodec::Encode(file).constData(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      ASession.RemoveFile(file);
      return;
    }
  }
  ASession.RewriteFile(file, text);
}

QStringList HostsOf(const TRegistrationSession& ASession, const QString& AHostFile) {
  QStringList hosts{AHostFile};
  const QString previous = ASession.RecordValue(kHostFileValue);
  if (!previous.isEmpty() && previous != AHostFile) hosts.append(previous);
  return hosts;
}

// What each host's registration wrote at the index's file.
QList<QByteArray> OursAt(const TRegistrationSession& ASession, const QStringList& AHosts,
                         const QList<TMenuAction>& AActions, qsizetype AIndex) {
  QList<QByteArray> ours;
  for (const QString& host : AHosts) ours.append(ActionFiles(ASession, host, AActions).at(AIndex).Data);
  return ours;
}
}  // namespace

QStringList SFHostCommand(const QString& AHostFile, const QString& AVerb) {
  return {AHostFile, QStringLiteral("--menu=context"), QStringLiteral("--verb=") + AVerb,
          QStringLiteral("--")};
}

QString SFShellQuote(const QString& AArgument) {
  QString quoted = AArgument;
  quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString SFDesktopExecArgument(const QString& AArgument) {
  static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool quote = AArgument.isEmpty();
  for (QChar c : AArgument) quote = quote || kReserved.contains(c);
  if (!quote) return AArgument;
  QString inner;
  for (QChar c : AArgument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      inner += QLatin1Char('\\');
    inner += c;
  }
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString SFDolphinServiceMenuFile(const TRegistrationSession& ASession) {
  return ASession.Places().DolphinFolder + QStringLiteral("/steadfile-shell.desktop");
}

QString SFNautilusScriptFile(const TRegistrationSession& ASession, const TMenuAction& AAction) {
  if (ASession.Places().NautilusFolder.isEmpty()) return {};
  return ASession.Places().NautilusFolder + QLatin1Char('/') + AAction.Name;
}

QString SFNemoActionFile(const TRegistrationSession& ASession, const TMenuAction& AAction) {
  return ASession.Places().NemoFolder + QStringLiteral("/steadfile-") + AAction.Verb.toLower() +
         QStringLiteral(".nemo_action");
}

QString SFThunarUniqueId(const TMenuAction& AAction) {
  return QStringLiteral("steadfile-") + AAction.Verb.toLower();
}

void SFWriteActionFiles(TRegistrationSession& ASession, const QString& AHostFile,
                        const QList<TMenuAction>& AActions) {
  CheckHostFile(AHostFile);
  for (const TMenuAction& action : AActions)
    if (action.Name.contains(QLatin1Char('/')) || action.Name.startsWith(QLatin1Char('.')))
      throw ECheckError(QStringLiteral("An action's name cannot be a file name: \"%1\"").arg(action.Name));
  const QStringList hosts = HostsOf(ASession, AHostFile);

  // Thunar's file is the one that may hold something unreadable: it goes first.
  WriteThunar(ASession, AHostFile, AActions);

  const QList<TActionFile> files = ActionFiles(ASession, AHostFile, AActions);
  for (qsizetype i = 0; i < files.size(); ++i) {
    const TActionFile& file = files.at(i);
    if (StateOf(file.Path, OursAt(ASession, hosts, AActions, i)) == TFileState::Theirs) {
      ASession.Note(LeftAlone(file.Path));
      continue;
    }
    ASession.WriteFile(file.Path, file.Data, file.Mode);
  }
  ASession.SetRecordValue(kHostFileValue, AHostFile);
}

void SFRemoveActionFiles(TRegistrationSession& ASession, const QString& AHostFile,
                         const QList<TMenuAction>& AActions) {
  const QStringList hosts = HostsOf(ASession, AHostFile);
  const QList<TActionFile> files = ActionFiles(ASession, AHostFile, AActions);
  for (qsizetype i = 0; i < files.size(); ++i) {
    switch (StateOf(files.at(i).Path, OursAt(ASession, hosts, AActions, i))) {
      case TFileState::Ours:
        ASession.RemoveFile(files.at(i).Path);
        break;
      case TFileState::Theirs:
        ASession.Note(LeftAlone(files.at(i).Path));
        break;
      case TFileState::Missing:
        break;
    }
  }
  RemoveThunar(ASession, hosts, AActions);
}
