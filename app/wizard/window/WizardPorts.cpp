/*
 * Holds the one table of replaceable functions through which the wizard reaches dialogs and the
 * error handler. MakeDefaults fills the message boxes, the file dialogs and the handler; the other
 * entries stay empty until they are assigned, so callers test them first. SFRunGuarded runs a
 * piece of work and passes what it throws to the handler entry in force at that moment.
 */
#include "app/wizard/window/WizardPorts.h"

#include "foundation/forms/MessageDialog.h"
#include "foundation/language/LangTools.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <QFileDialog>

namespace {
QString Tr(const char* AKey, const char* ADefault) {
  return LocaleData()->TranslateString(QLatin1String(AKey), QLatin1String(ADefault));
}

// The task-file dialog: an existing file to import, or a name to save under (asking
// before an existing file is replaced).
QString AskSettingsFile(QWidget* AOwner, const QString& ATitle, bool ASave) {
  QFileDialog dialog(AOwner, ATitle);
  dialog.setNameFilter(QStringLiteral("Settings files (*.xml);;All files (*)"));
  // When saving, a name typed without a suffix, such as backup, comes back as backup.xml.
  dialog.setDefaultSuffix(QStringLiteral("xml"));
  dialog.setAcceptMode(ASave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(ASave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                : QString();
}

TSFWizardPorts MakeDefaults() {
  TSFWizardPorts ports;
  ports.AskYesNo = [](QWidget* AOwner, const QString& ACaption, const QString& AText) {
    return ShowMessageDlgFM(AOwner, TMsgDlgType::mtWarning, mbYes | mbNo, AText, ACaption, QString()) == mrYes;
  };
  ports.ShowError = [](QWidget* AOwner, const QString& ACaption, const QString& AText) {
    ShowMessageDlgFM(AOwner, TMsgDlgType::mtError, mbOK, AText, ACaption, QString());
  };
  // The title is translated inside the lambda, at each opening, so it is not fixed when the table
  // is built.
  ports.AskImportFile = [](QWidget* AOwner) {
    return AskSettingsFile(AOwner, Tr("UMainTasksBeginFrame_ImportSettingsDialog",
                                      "Please, select file to import settings from"),
                           false);
  };
  ports.AskExportFile = [](QWidget* AOwner) {
    return AskSettingsFile(AOwner, Tr("UMainTasksFinishPageFrame_ExportToXMLDialog",
                                      "Please, enter file name to export settings into"),
                           true);
  };
  ports.HandleException = [](const std::exception_ptr& AError) {
    QString text;
    try {
      // Rethrowing gives the stored exception its type back, so AError must not be null. EAbort
      // ends quietly, with neither trace nor box; a cancelled import raises it.
      std::rethrow_exception(AError);
    } catch (const EAbort&) {
      return;
    } catch (const Exception& e) {
      text = e.Message();
    } catch (const std::exception& e) {
      text = QString::fromUtf8(e.what());
    } catch (...) {
      text = QStringLiteral("Unknown error");
    }
    TraceLine(QStringLiteral("[Error]: ") + text);
    ShowMessageDlgFM(nullptr, TMsgDlgType::mtError, mbOK, text, QString(), QString());
  };
  return ports;
}
}  // namespace

TSFWizardPorts& SFWizardPorts() {
  // Built on the first call and handed out by reference, so a replaced entry serves later calls
  // until it is put back.
  static TSFWizardPorts ports = MakeDefaults();
  return ports;
}

void SFRunGuarded(QWidget*, const std::function<void()>& AWork) {
  try {
    AWork();
  } catch (...) {
    // With this entry empty the error is dropped.
    if (SFWizardPorts().HandleException) SFWizardPorts().HandleException(std::current_exception());
  }
}
