#include "shellext/registration/ActionFiles.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "shellext/registration/Places.h"

#include <pugixml.hpp>

#include <QFileInfo>

#include <cerrno>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kThunarCreatedMark = QStringLiteral("ThunarFileCreated");

bool Exists(const QString& APath) {
  return ::access(PathCodec::Encode(APath).constData(), F_OK) == 0;
}

void RemoveFile(const QString& APath) {
  if (::unlink(PathCodec::Encode(APath).constData()) != 0 && errno != ENOENT)
    throw EOSError(errno, QStringLiteral("Cannot remove \"%1\"").arg(APath));
}

void WriteFile(TRegistrationSession& ASession, const QString& APath, const QByteArray& AData, mode_t AMode) {
  ASession.ForceFolder(QFileInfo(APath).path());
  WriteFileAtomically(APath, AData);
  if (::chmod(PathCodec::Encode(APath).constData(), AMode) != 0)
    throw EOSError(errno, QStringLiteral("Cannot set the mode of \"%1\"").arg(APath));
}

// A key-file value: the format's own escapes for backslashes and line ends.
QString KeyFileValue(const QString& AValue) {
  QString value = AValue;
  value.replace(QLatin1String("\\"), QLatin1String("\\\\"));
  return value;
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

QByteArray Serialized(const pugi::xml_document& ADoc) {
  std::ostringstream out;
  ADoc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  return QByteArray::fromStdString(out.str());
}

void LoadXml(pugi::xml_document& ADoc, const QString& AFile) {
  const QByteArray data = ReadWholeFile(AFile);
  const pugi::xml_parse_result parsed =
      ADoc.load_buffer(data.constData(), size_t(data.size()), pugi::parse_full);
  if (!parsed)
    throw ECheckError(QStringLiteral("\"%1\" cannot be read as XML: %2")
                          .arg(AFile, QString::fromUtf8(parsed.description())));
}

void RemoveThunarActions(pugi::xml_node AActions, const QList<TMenuAction>& AActions_) {
  for (const TMenuAction& action : AActions_) {
    const std::string id = SFThunarUniqueId(action).toStdString();
    for (pugi::xml_node node = AActions.child("action"); node;) {
      pugi::xml_node next = node.next_sibling("action");
      if (id == node.child_value("unique-id")) AActions.remove_child(node);
      node = next;
    }
  }
}

void AddText(pugi::xml_node AParent, const char* AName, const QString& AText) {
  AParent.append_child(AName).text().set(AText.toUtf8().constData());
}

void WriteThunar(TRegistrationSession& ASession, const QString& AHostFile,
                 const QList<TMenuAction>& AActions) {
  const TRegistrationPlaces& places = ASession.Places();
  pugi::xml_document doc;
  if (Exists(places.ThunarUcaFile)) {
    LoadXml(doc, places.ThunarUcaFile);
  } else {
    // Thunar reads the system's actions only while the user has none of their own.
    if (!places.ThunarSeedFile.isEmpty() && Exists(places.ThunarSeedFile))
      LoadXml(doc, places.ThunarSeedFile);
    ASession.SetMark(kThunarCreatedMark, true);
  }
  pugi::xml_node actions = doc.child("actions");
  if (!actions) {
    if (doc.document_element())
      throw ECheckError(QStringLiteral("\"%1\" holds no custom actions").arg(places.ThunarUcaFile));
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    actions = doc.append_child("actions");
  }
  RemoveThunarActions(actions, AActions);
  for (const TMenuAction& action : AActions) {
    pugi::xml_node node = actions.append_child("action");
    AddText(node, "icon", QStringLiteral("steadfile"));
    AddText(node, "name", action.Name);
    AddText(node, "submenu", {});
    AddText(node, "unique-id", SFThunarUniqueId(action));
    AddText(node, "command", ShellCommand(AHostFile, action.Verb) + QStringLiteral(" %F"));
    AddText(node, "description", action.HelpText);
    AddText(node, "range", {});
    AddText(node, "patterns", QStringLiteral("*"));
    for (const char* kind :
         {"directories", "audio-files", "image-files", "other-files", "text-files", "video-files"})
      node.append_child(kind);
  }
  WriteFile(ASession, places.ThunarUcaFile, Serialized(doc), 0644);
}

void RemoveThunar(TRegistrationSession& ASession, const QList<TMenuAction>& AActions) {
  const TRegistrationPlaces& places = ASession.Places();
  if (!Exists(places.ThunarUcaFile)) return;
  pugi::xml_document doc;
  LoadXml(doc, places.ThunarUcaFile);
  pugi::xml_node actions = doc.child("actions");
  if (!actions) return;
  const QByteArray before = Serialized(doc);
  RemoveThunarActions(actions, AActions);
  const QByteArray after = Serialized(doc);
  if (ASession.Mark(kThunarCreatedMark)) {
    // The file was ours: it goes when it holds nothing but what it started from.
    QByteArray seed;
    if (!places.ThunarSeedFile.isEmpty() && Exists(places.ThunarSeedFile)) {
      pugi::xml_document seedDoc;
      LoadXml(seedDoc, places.ThunarSeedFile);
      seed = Serialized(seedDoc);
    }
    if (actions.first_child() == pugi::xml_node() || after == seed) {
      RemoveFile(places.ThunarUcaFile);
      return;
    }
  }
  if (after != before) WriteFileAtomically(places.ThunarUcaFile, after);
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

  // Thunar's file is the one that may hold something unreadable: it goes first, so a
  // failure leaves no other file behind.
  WriteThunar(ASession, AHostFile, AActions);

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
  WriteFile(ASession, SFDolphinServiceMenuFile(ASession), dolphin.toUtf8(), 0755);

  for (const TMenuAction& action : AActions) {
    // Nautilus: a script per action; it gets the selection as its arguments.
    const QString script = SFNautilusScriptFile(ASession, action);
    if (!script.isEmpty())
      WriteFile(ASession, script,
                (QStringLiteral("#!/bin/sh\nexec ") + ShellCommand(AHostFile, action.Verb) +
                 QStringLiteral(" \"$@\"\n"))
                    .toUtf8(),
                0755);
    // Nemo: an action per item, for any selection of local files and folders.
    const QString nemo = QStringLiteral(
                             "[Nemo Action]\n"
                             "Name=%1\n"
                             "Comment=%2\n"
                             "Exec=%3 %F\n"
                             "Icon-Name=steadfile\n"
                             "Selection=notnone\n"
                             "Extensions=any;\n")
                             .arg(KeyFileValue(action.Name), KeyFileValue(action.HelpText),
                                  KeyFileValue(ShellCommand(AHostFile, action.Verb)));
    WriteFile(ASession, SFNemoActionFile(ASession, action), nemo.toUtf8(), 0644);
  }
}

void SFRemoveActionFiles(TRegistrationSession& ASession, const QList<TMenuAction>& AActions) {
  RemoveFile(SFDolphinServiceMenuFile(ASession));
  for (const TMenuAction& action : AActions) {
    const QString script = SFNautilusScriptFile(ASession, action);
    if (!script.isEmpty()) RemoveFile(script);
    RemoveFile(SFNemoActionFile(ASession, action));
  }
  RemoveThunar(ASession, AActions);
}
