#include "app/wizard/window/WizardPorts.h"

#include "foundation/LangTools.h"
#include "foundation/forms/MessageDialog.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <QFileDialog>

namespace {
QString Tr(const char* AKey, const char* ADefault) {
  return LocaleData()->TranslateString(QLatin1String(AKey), QLatin1String(ADefault));
}

TSFWizardPorts MakeDefaults() {
  TSFWizardPorts ports;
  ports.AskYesNo = [](QWidget* AOwner, const QString& ACaption, const QString& AText) {
    return ShowMessageDlgFM(AOwner, TMsgDlgType::mtWarning, mbYes | mbNo, AText, ACaption, QString()) == mrYes;
  };
  ports.ShowError = [](QWidget* AOwner, const QString& ACaption, const QString& AText) {
    ShowMessageDlgFM(AOwner, TMsgDlgType::mtError, mbOK, AText, ACaption, QString());
  };
  const QString filter = QStringLiteral("Settings files (*.xml);;All files (*)");
  ports.AskImportFile = [filter](QWidget* AOwner) {
    QFileDialog dialog(AOwner, Tr("UMainTasksBeginFrame_ImportSettingsDialog",
                                  "Please, select file to import settings from"));
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                  : QString();
  };
  ports.AskExportFile = [filter](QWidget* AOwner) {
    QFileDialog dialog(AOwner, Tr("UMainTasksFinishPageFrame_ExportToXMLDialog",
                                  "Please, enter file name to export settings into"));
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                  : QString();
  };
  ports.HandleException = [](const std::exception_ptr& AError) {
    QString text;
    try {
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
  static TSFWizardPorts ports = MakeDefaults();
  return ports;
}

void SFRunGuarded(QWidget*, const std::function<void()>& AWork) {
  try {
    AWork();
  } catch (...) {
    if (SFWizardPorts().HandleException) SFWizardPorts().HandleException(std::current_exception());
  }
}
