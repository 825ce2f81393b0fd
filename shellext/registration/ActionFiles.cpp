#include "shellext/registration/ActionFiles.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "shellext/registration/Places.h"

#include <pugixml.hpp>

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <tuple>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kThunarCreatedMark = QStringLiteral("ThunarFileCreated");
// The host file the action files were written with: what they hold is then known.
const QString kHostFileValue = QStringLiteral("HostFile");
// Thunar's actions with our ids that the first registration found in place of its own.
const QString kThunarBeforeValue = QStringLiteral("ThunarBefore");
// A per-user file registration made: the hash of its text without our actions.
const QString kThunarSeedHashValue = QStringLiteral("ThunarSeedHash");
// The same file's actions but ours, by what they say: Thunar saves its file in its own
// spelling, so a file the user only saved again still says what it said.
const QString kThunarSeedMeaningValue = QStringLiteral("ThunarSeedMeaning");
// Set when registration could not edit Thunar's file and nothing of ours can be in it:
// unregistration then leaves the file alone, however it reads by then.
const QString kThunarNotAddedMark = QStringLiteral("ThunarNotAdded");
// The spelling of an empty <actions/> that registration opened, in Base64: it may span
// lines, which a record value cannot.
const QString kThunarEmptyRootValue = QStringLiteral("ThunarEmptyRoot");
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
  // What earlier versions wrote here for the same host: still ours to replace or remove.
  QList<QByteArray> Earlier;
};

// Nemo hands the selection as paths (%F): a phone or a share that Nemo reaches through
// its own mounts has a local path there, but no file:// URI, so URIs (%U) would turn
// those places away. The URI form written by one earlier build is still ours to replace.
QByteArray NemoAction(const QString& AHostFile, const TMenuAction& AAction, bool AEarlierPaths,
                      bool AEscapeSpaces) {
  QString nemo = QStringLiteral(
                     "[Nemo Action]\n"
                     "Name=%1\n"
                     "Comment=%2\n"
                     "Exec=%3 %4\n"
                     "Icon-Name=steadfile\n"
                     "Selection=notnone\n"
                     "Extensions=any;\n")
                     .arg(KeyFileValue(AAction.Name), KeyFileValue(AAction.HelpText),
                          KeyFileValue(ShellCommand(AHostFile, AAction.Verb)),
                          AEarlierPaths ? QStringLiteral("%F") : QStringLiteral("%U"));
  if (!AEarlierPaths) nemo += QStringLiteral("Quote=double\n");
  if (AEscapeSpaces) nemo += QStringLiteral("EscapeSpaces=true\n");
  return nemo.toUtf8();
}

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
  files.append({SFDolphinServiceMenuFile(ASession), dolphin.toUtf8(), 0755, {}});

  for (const TMenuAction& action : AActions) {
    // Nautilus: a script per action; it gets the selection as its arguments.
    const QString script = SFNautilusScriptFile(ASession, action);
    if (!script.isEmpty())
      files.append({script,
                    (QStringLiteral("#!/bin/sh\nexec ") + ShellCommand(AHostFile, action.Verb) +
                     QStringLiteral(" \"$@\"\n"))
                        .toUtf8(),
                    0755,
                    {}});
    // Nemo: an action per item, for any selection of local files and folders.
    files.append({SFNemoActionFile(ASession, action),
                  NemoAction(AHostFile, action, true, true),
                  0644,
                  {NemoAction(AHostFile, action, false, false), NemoAction(AHostFile, action, true, false)}});
  }
  return files;
}

// Our actions as one piece of text in Thunar's own layout, with the file's own line
// ends: added before the closing tag, and taken out again as it stands, so the rest of
// the file keeps its bytes.
QByteArray ThunarBlock(const QString& AHostFile, const QList<TMenuAction>& AActions, const QByteArray& AEol) {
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
  return block.toUtf8().replace("\n", AEol);
}

// A file whose first line ends in CR LF gets CR LF from us too.
QByteArray EolOf(const QByteArray& AText) {
  const qsizetype lf = AText.indexOf('\n');
  return lf > 0 && AText[lf - 1] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

// Every node is kept (blank text, comments, CDATA, processing instructions), so that
// what follows an element in the file is a node whose place the parser knows. The text
// is read as UTF-8 whatever its declaration says, as Thunar reads it: a conversion would
// move the places the parser reports away from the file's bytes.
void ParseXml(pugi::xml_document& ADoc, const QByteArray& AData, const QString& AFile) {
  const pugi::xml_parse_result parsed =
      ADoc.load_buffer(AData.constData(), size_t(AData.size()),
                       pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi |
                           pugi::parse_declaration | pugi::parse_doctype,
                       pugi::encoding_utf8);
  if (!parsed)
    throw ECheckError(QStringLiteral("\"%1\" cannot be read as XML: %2")
                          .arg(AFile, QString::fromUtf8(parsed.description())));
}

// An element's text as a markup reader hands it over: its text and CDATA pieces joined.
QString ElementText(const pugi::xml_node& ANode) {
  QByteArray text;
  for (pugi::xml_node child : ANode.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return QString::fromUtf8(text);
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

// Where the end tag of the document's root element begins.
qsizetype RootEndTag(const pugi::xml_document& ADoc, const QByteArray& AText) {
  const pugi::xml_node root = ADoc.document_element();
  qsizetype after = AText.size();
  // Only blanks, comments and processing instructions may follow the root. The place of
  // a comment is that of its text, which may itself begin with "</".
  if (const pugi::xml_node next = root.next_sibling()) after = qsizetype(next.offset_debug());
  return AText.lastIndexOf("</", after - 1);
}

// The bytes of a child element of the root, from its '<' to the '>' of its end tag (or
// of its empty-element tag): what follows it is its next sibling, or the root's end tag.
// Nothing but the opening characters of that node lies between, and none of them is '>'.
std::pair<qsizetype, qsizetype> ElementExtent(const pugi::xml_document& ADoc, const pugi::xml_node& ANode,
                                              const QByteArray& AText) {
  const qsizetype name = qsizetype(ANode.offset_debug());
  const pugi::xml_node next = ANode.next_sibling();
  const qsizetype follows = next ? qsizetype(next.offset_debug()) : RootEndTag(ADoc, AText);
  if (name < 1 || AText[name - 1] != '<' || follows <= name) return {-1, -1};
  const qsizetype close = AText.lastIndexOf('>', follows - 1);
  if (close < name) return {-1, -1};
  return {name - 1, close + 1};
}

QList<TThunarAction> ThunarActionsWithOurIds(const pugi::xml_document& ADoc, const QByteArray& AText,
                                             const QString& AFile, const QList<TMenuAction>& AActions) {
  QList<TThunarAction> found;
  for (pugi::xml_node node : ADoc.child("actions").children("action")) {
    const QString id = ElementText(node.child("unique-id"));
    const TMenuAction* action = nullptr;
    for (const TMenuAction& candidate : AActions)
      if (SFThunarUniqueId(candidate) == id) action = &candidate;
    if (!action) continue;
    TThunarAction entry;
    entry.UniqueId = id;
    entry.Host = HostOfThunarCommand(ElementText(node.child("command")), action->Verb);
    std::tie(entry.Begin, entry.End) = ElementExtent(ADoc, node, AText);
    if (entry.Begin < 0)
      throw ECheckError(
          QStringLiteral("\"%1\": the action \"%2\" cannot be told apart from the rest of the file")
              .arg(AFile, id));
    qsizetype lineStart = entry.Begin;
    while (lineStart > 0 && (AText[lineStart - 1] == ' ' || AText[lineStart - 1] == '\t')) --lineStart;
    qsizetype lineEnd = entry.End;
    while (lineEnd < AText.size() && (AText[lineEnd] == ' ' || AText[lineEnd] == '\t')) ++lineEnd;
    // The line end after it goes with it (each action of ours ends its line); so does
    // the indent before it when it starts its line.
    qsizetype eol = 0;
    if (AText.mid(lineEnd, 2) == "\r\n")
      eol = 2;
    else if (lineEnd < AText.size() && AText[lineEnd] == '\n')
      eol = 1;
    if (eol > 0) {
      entry.End = lineEnd + eol;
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

// An empty root opened for our actions, as it stands in the file.
QByteArray OpenedRoot(const QByteArray& AEmptyRoot, const QByteArray& AEol) {
  return AEmptyRoot.chopped(2) + '>' + AEol + "</actions>";
}

// The text with the block added at the end of the root; AEmptyRoot receives the
// spelling of an empty root that had to be opened for it.
QByteArray WithThunarBlock(const pugi::xml_document& ADoc, const QByteArray& AText, const QByteArray& ABlock,
                           const QString& AFile, QByteArray& AEmptyRoot) {
  const pugi::xml_node root = ADoc.document_element();
  const qsizetype name = qsizetype(root.offset_debug());
  if (QLatin1String(root.name()) != QLatin1String("actions") || name < 1)
    throw ECheckError(
        QStringLiteral("\"%1\" has no <actions> element that Steadfile's actions could be added to")
            .arg(AFile));
  // The end of the root's start tag, past any quoted attribute value.
  qsizetype close = name;
  char quote = 0;
  for (; close < AText.size(); ++close) {
    const char c = AText[close];
    if (quote)
      quote = c == quote ? 0 : quote;
    else if (c == '"' || c == '\'')
      quote = c;
    else if (c == '>')
      break;
  }
  QByteArray text = AText;
  if (close < AText.size() && AText[close - 1] == '/') {
    AEmptyRoot = AText.mid(name - 1, close + 1 - (name - 1));
    const QByteArray eol = EolOf(AText);
    return text.replace(name - 1, AEmptyRoot.size(),
                        OpenedRoot(AEmptyRoot, eol).insert(AEmptyRoot.size() - 1 + eol.size(), ABlock));
  }
  const qsizetype end = RootEndTag(ADoc, AText);
  if (end < name)
    throw ECheckError(
        QStringLiteral("\"%1\" has no <actions> element that Steadfile's actions could be added to")
            .arg(AFile));
  // An end tag on a line of its own keeps its indent: the block goes before the indent,
  // where taking our lines out again leaves it.
  qsizetype at = end;
  while (at > 0 && (AText[at - 1] == ' ' || AText[at - 1] == '\t')) --at;
  return text.insert(at > 0 && AText[at - 1] == '\n' ? at : end, ABlock);
}

// What an action says, whatever its layout and escapes: each child's name, attributes
// and text.
QString ActionSignature(const pugi::xml_node& AAction) {
  QString signature;
  for (pugi::xml_node child : AAction.children()) {
    if (child.type() != pugi::node_element) continue;
    signature += QString::fromUtf8(child.name());
    for (pugi::xml_attribute attribute : child.attributes())
      signature += QLatin1Char(' ') + QString::fromUtf8(attribute.name()) + QLatin1Char('=') +
                   QString::fromUtf8(attribute.value());
    signature += QLatin1Char('>') + ElementText(child) + QLatin1Char('\n');
  }
  return signature;
}

// The signatures of the root's actions, but those at the given places.
QStringList ActionSignatures(const pugi::xml_document& ADoc, const QByteArray& AText,
                             const QList<TThunarAction>& AExcept = {}) {
  QStringList signatures;
  for (pugi::xml_node node : ADoc.document_element().children("action")) {
    const qsizetype begin = ElementExtent(ADoc, node, AText).first;
    bool excepted = false;
    for (const TThunarAction& action : AExcept)
      excepted = excepted || (begin >= action.Begin && begin < action.End);
    if (!excepted) signatures.append(ActionSignature(node));
  }
  return signatures;
}

QStringList BlockSignatures(const QByteArray& ABlock, const QString& AFile) {
  pugi::xml_document doc;
  const QByteArray text = "<actions>" + ABlock + "</actions>";
  ParseXml(doc, text, AFile);
  return ActionSignatures(doc, text);
}

// Before an edited file is written it is read back: XML with <actions> as its root,
// holding exactly the actions it held, but the ones taken out and with the ones put in,
// each saying what it said. Anything else means the edit went wrong.
void CheckThunarEdit(const QByteArray& AText, const QString& AFile, QStringList AExpected,
                     const QString& AWhat) {
  pugi::xml_document doc;
  QStringList actual;
  try {
    ParseXml(doc, AText, AFile);
    if (QLatin1String(doc.document_element().name()) == QLatin1String("actions"))
      actual = ActionSignatures(doc, AText);
    else
      actual.append(QString());
  } catch (const ECheckError&) {
    actual.append(QString());
  }
  actual.sort();
  AExpected.sort();
  if (actual != AExpected)
    throw ECheckError(QStringLiteral("Steadfile's actions cannot be %1 \"%2\": its <actions> element is not "
                                     "the file's root, or it is not closed where the file ends, or its "
                                     "layout is one Steadfile cannot edit safely")
                          .arg(AWhat, AFile));
}

QByteArray Sha256(const QByteArray& AData) {
  return QCryptographicHash::hash(AData, QCryptographicHash::Sha256).toHex();
}

// What a set of actions says, in any order and spelling.
QString Meaning(QStringList ASignatures) {
  ASignatures.sort();
  return QString::fromLatin1(Sha256(ASignatures.join(QChar(0)).toUtf8()));
}

// A file with our ids in place of Thunar's own: told, and left alone.
bool ActionsWithOurIdsAreOurs(TRegistrationSession& ASession, const QList<TThunarAction>& APresent,
                              const QString& AFile) {
  for (const TThunarAction& action : APresent)
    if (!action.Host) {
      ASession.Note(QStringLiteral("\"%1\" holds an action with Steadfile's id \"%2\" that does not run "
                                   "Steadfile's host; Thunar's file is left alone")
                        .arg(AFile, action.UniqueId));
      return false;
    }
  return true;
}

// The text of Thunar's file with our actions for this host, from the text it starts as.
struct TThunarEdit {
  QByteArray Text;
  QList<TThunarAction> Present;  // our ids in the text it started as
  QByteArray Before;             // their bytes
  QByteArray EmptyRoot;          // the spelling of an empty root that was opened
  QByteArray Without;            // the text it started as with them taken out
  QStringList Others;            // what the actions but ours say
  bool Changed = false;
  bool Foreign = false;  // an action with our id runs something else
};

TThunarEdit EditThunar(TRegistrationSession& ASession, const QByteArray& AText, const QString& ABase,
                       const QString& AFile, const QString& AHostFile, const QList<TMenuAction>& AActions) {
  TThunarEdit edit;
  edit.Text = AText;
  pugi::xml_document doc;
  ParseXml(doc, AText, ABase);
  edit.Present = ThunarActionsWithOurIds(doc, AText, ABase, AActions);
  // The file named is the one holding the action: the system's, for a file still to be made.
  if (!ActionsWithOurIdsAreOurs(ASession, edit.Present, ABase)) {
    edit.Foreign = true;
    return edit;
  }
  for (const TThunarAction& action : edit.Present)
    edit.Before += AText.mid(action.Begin, action.End - action.Begin);
  edit.Without = ReplaceThunarActions(AText, edit.Present, {});
  edit.Others = ActionSignatures(doc, AText, edit.Present);

  bool current = edit.Present.size() == AActions.size();
  for (const TThunarAction& action : edit.Present) current = current && action.Host == AHostFile;
  if (current) return edit;
  const QByteArray block = ThunarBlock(AHostFile, AActions, EolOf(AText));
  // The layout that cannot take our actions is the one of the file the text came from.
  edit.Text = edit.Present.isEmpty() ? WithThunarBlock(doc, AText, block, ABase, edit.EmptyRoot)
                                     : ReplaceThunarActions(AText, edit.Present, block);
  CheckThunarEdit(edit.Text, ABase, edit.Others + BlockSignatures(block, ABase), QStringLiteral("added to"));
  edit.Changed = true;
  return edit;
}

void WriteThunar(TRegistrationSession& ASession, const QString& AHostFile,
                 const QList<TMenuAction>& AActions) {
  const TRegistrationPlaces& places = ASession.Places();
  const QString file = places.ThunarUcaFile;
  TThunarEdit edit;
  const bool created = !Exists(file);
  if (created) {
    // Thunar reads the system's actions only while the user has none of their own: a new
    // file starts from them. When they cannot be read, Thunar shows none of them either,
    // and the user's file starts empty.
    bool seeded = false;
    if (!places.ThunarSeedFile.isEmpty() && Exists(places.ThunarSeedFile)) {
      try {
        edit = EditThunar(ASession, ReadWholeFile(places.ThunarSeedFile), places.ThunarSeedFile, file,
                          AHostFile, AActions);
        seeded = true;
      } catch (const Exception& e) {
        ASession.Note(
            QStringLiteral("The system's Thunar actions cannot be used (%1); \"%2\" starts without them")
                .arg(e.Message(), file));
      }
    }
    if (!seeded)
      edit = EditThunar(ASession, kThunarSkeleton, QStringLiteral("(new)"), file, AHostFile, AActions);
  } else if (::access(PathCodec::Encode(file).constData(), F_OK) != 0) {
    ASession.Note(QStringLiteral("\"%1\" is a link to nothing and is left alone").arg(file));
    return;
  } else {
    edit = EditThunar(ASession, ReadWholeFile(file), file, file, AHostFile, AActions);
  }
  if (edit.Foreign || (!edit.Changed && !created)) return;

  if (created) {
    ASession.WriteFile(file, edit.Text, 0644);
    ASession.SetMark(kThunarCreatedMark, true);
    // What the file is without our actions: while it stays so, it goes when we go.
    ASession.SetRecordValue(kThunarSeedHashValue, QString::fromLatin1(Sha256(edit.Without)));
    ASession.SetRecordValue(kThunarSeedMeaningValue, Meaning(edit.Others));
  } else {
    ASession.RewriteFile(file, edit.Text);
  }
  // What stood in our place before the first registration (an older install's actions,
  // or the system's in a copy of its file) comes back when we go.
  if (ASession.RecordValue(kHostFileValue).isEmpty())
    ASession.SetRecordValue(kThunarBeforeValue, QString::fromLatin1(edit.Before.toBase64()));
  if (!edit.EmptyRoot.isEmpty())
    ASession.SetRecordValue(kThunarEmptyRootValue, QString::fromLatin1(edit.EmptyRoot.toBase64()));
}

// An empty root that registration opened is closed again as it was written.
QByteArray WithEmptyRootBack(const QByteArray& AText, const QByteArray& AEmptyRoot) {
  if (AEmptyRoot.size() < 3) return AText;
  pugi::xml_document doc;
  ParseXml(doc, AText, {});
  const qsizetype at = qsizetype(doc.document_element().offset_debug()) - 1;
  for (const QByteArray& eol : {QByteArrayLiteral("\n"), QByteArrayLiteral("\r\n")}) {
    const QByteArray opened = OpenedRoot(AEmptyRoot, eol);
    if (at >= 0 && AText.mid(at, opened.size()) == opened)
      return QByteArray(AText).replace(at, opened.size(), AEmptyRoot);
  }
  return AText;
}

// Whether the system's file still holds the actions that stood in our place, by what
// they say: only then do they go back into a per-user copy that stays.
bool SystemStillHolds(const TRegistrationPlaces& APlaces, const QByteArray& ABefore,
                      const QList<TMenuAction>& AActions) {
  if (ABefore.isEmpty() || APlaces.ThunarSeedFile.isEmpty() || !Exists(APlaces.ThunarSeedFile)) return false;
  try {
    const QByteArray text = ReadWholeFile(APlaces.ThunarSeedFile);
    pugi::xml_document doc;
    ParseXml(doc, text, APlaces.ThunarSeedFile);
    QStringList held = ActionSignatures(doc, text);
    for (const QString& other :
         ActionSignatures(doc, text, ThunarActionsWithOurIds(doc, text, APlaces.ThunarSeedFile, AActions)))
      held.removeOne(other);
    return Meaning(held) == Meaning(BlockSignatures(ABefore, APlaces.ThunarSeedFile));
  } catch (const Exception&) {
    return false;
  }
}

void RemoveThunar(TRegistrationSession& ASession, const QStringList& AHosts,
                  const QList<TMenuAction>& AActions) {
  const TRegistrationPlaces& places = ASession.Places();
  const QString file = places.ThunarUcaFile;
  if (ASession.Mark(kThunarNotAddedMark)) return;
  if (::access(PathCodec::Encode(file).constData(), F_OK) != 0) return;
  QByteArray original;
  pugi::xml_document doc;
  try {
    original = ReadWholeFile(file);
    ParseXml(doc, original, file);
  } catch (const Exception&) {
    // Nothing of ours is in it when no registration on record added to it and its text
    // holds none of our ids: the file is left as it is.
    const bool holdsOurs = std::any_of(AActions.begin(), AActions.end(), [&original](const TMenuAction& AAction) {
      return original.contains(SFThunarUniqueId(AAction).toUtf8());
    });
    if (ASession.RecordValue(kHostFileValue).isEmpty() && !holdsOurs) return;
    throw;
  }
  QList<TThunarAction> ours;
  bool foreignHosts = false;
  for (const TThunarAction& action : ThunarActionsWithOurIds(doc, original, file, AActions)) {
    if (action.Host && AHosts.contains(*action.Host))
      ours.append(action);
    else
      foreignHosts = true;
  }
  if (ours.isEmpty()) {
    if (foreignHosts)
      ASession.Note(QStringLiteral("The actions with Steadfile's ids in \"%1\" run another host than this "
                                   "registration's and are left alone")
                        .arg(file));
    return;
  }
  const QByteArray emptyRoot = QByteArray::fromBase64(ASession.RecordValue(kThunarEmptyRootValue).toLatin1());
  const QString seedHash = ASession.RecordValue(kThunarSeedHashValue);
  const QString seedMeaning = ASession.RecordValue(kThunarSeedMeaningValue);
  const bool created = ASession.Mark(kThunarCreatedMark);
  const QByteArray before = QByteArray::fromBase64(ASession.RecordValue(kThunarBeforeValue).toLatin1());
  // A file registration made came from the system's file as it was then: what stood in
  // our place goes back only while the system's file still says the same.
  QByteArray restore;
  if (!created || seedHash.isEmpty() || SystemStillHolds(places, before, AActions)) restore = before;
  const QStringList others = ActionSignatures(doc, original, ours);
  const QByteArray text = WithEmptyRootBack(ReplaceThunarActions(original, ours, restore), emptyRoot);
  CheckThunarEdit(text, file, others + BlockSignatures(restore, file), QStringLiteral("taken out of"));
  if (created) {
    // The file was ours: it goes while it holds nothing but what it started from,
    // whatever the system's file became since.
    bool unchanged =
        !seedMeaning.isEmpty()
            ? Meaning(others) == seedMeaning
            : !seedHash.isEmpty() && Sha256(WithEmptyRootBack(ReplaceThunarActions(original, ours, {}),
                                                              emptyRoot)) == seedHash.toLatin1();
    if (seedHash.isEmpty()) {
      // Recorded before the start was kept: the start was the system's file or nothing.
      QByteArray seed = kThunarSkeleton;
      if (!places.ThunarSeedFile.isEmpty() && Exists(places.ThunarSeedFile)) {
        try {
          seed = ReadWholeFile(places.ThunarSeedFile);
        } catch (const Exception&) {
        }
      }
      unchanged = text == kThunarSkeleton || text == seed;
    }
    struct stat st;
    if (unchanged && ::lstat(PathCodec::Encode(file).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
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
  for (const QString& host : AHosts) {
    const TActionFile file = ActionFiles(ASession, host, AActions).at(AIndex);
    ours.append(file.Data);
    ours.append(file.Earlier);
  }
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

  // One file manager's trouble does not keep the menus from the others: a Thunar file
  // that cannot be edited safely is told about, and the rest is registered.
  // Nothing of ours can be in Thunar's file when no registration on record added to it.
  const bool nothingAddedBefore =
      ASession.RecordValue(kHostFileValue).isEmpty() || ASession.Mark(kThunarNotAddedMark);
  try {
    WriteThunar(ASession, AHostFile, AActions);
    if (ASession.Mark(kThunarNotAddedMark)) ASession.SetMark(kThunarNotAddedMark, false);
  } catch (const Exception& e) {
    ASession.Fail(QStringLiteral("Thunar's actions were not added: ") + e.Message());
    if (nothingAddedBefore) ASession.SetMark(kThunarNotAddedMark, true);
  }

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
  try {
    RemoveThunar(ASession, hosts, AActions);
  } catch (const Exception& e) {
    ASession.Fail(QStringLiteral("Thunar's actions were not taken out: ") + e.Message());
    // What a later unregistration needs to finish the job.
    for (const QString& name : {kHostFileValue, kThunarBeforeValue, kThunarCreatedMark, kThunarSeedHashValue,
                                kThunarSeedMeaningValue, kThunarEmptyRootValue})
      ASession.KeepRecordValue(name);
  }
}
