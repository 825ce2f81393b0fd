#include "app/wizard/window/WizardOpeners.h"

#include "app/commands/CommandText.h"
#include "app/commands/WindowOpeners.h"
#include "app/mainwindow/SteadfileMainFM.h"
#include "app/wizard/window/MainTasksWizardFM.h"
#include "app/wizard/window/WizardPorts.h"
#include "app/navigator/delete/DeleteFilesAndFoldersFM.h"
#include "app/navigator/folders/CreateNewFolderFM.h"
#include "app/remote/logon/ConnectCustomFolderFM.h"
#include "foundation/ipc/JobTotals.h"
#include "foundation/rtl/Trace.h"
#include "foundation/threads/ThreadTools.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <memory>

TfmMainTasksWizard* SFOpenNewWizard(QWidget* AOwner) {
  auto* main = qobject_cast<TfmSteadfileMain*>(AOwner);
  auto* wizard = new TfmMainTasksWizard(nullptr);
  if (main && main->MdiArea()) {
    QMdiSubWindow* sub = main->MdiArea()->addSubWindow(wizard);
    sub->setAttribute(Qt::WA_DeleteOnClose, true);
    sub->resize(wizard->size() + QSize(8, 32));
    sub->show();
  } else {
    wizard->setAttribute(Qt::WA_DeleteOnClose, true);
    wizard->show();
  }
  try {
    wizard->Prepare();
  } catch (...) {
    wizard->close();
    throw;
  }
  return wizard;
}

void SFExecuteTaskFile(const QString& APath, const QString& ANotifyFlag) {
  TraceLine(QStringLiteral("Execute task file ") + APath);
  bool queued = false;
  QString notFound;
  // The copy runs later, as a command of its own: a task run nobody watches hands that
  // on, so the job asks nothing and shows no result window either.
  const bool unattended = TUnattendedScope::Active();
  {
    auto wizard = std::make_unique<TfmMainTasksWizard>(nullptr);
    wizard->SetNotifyFlag(ANotifyFlag);
    // A file that is missing, not a file or not XML, or a task that cannot run, is a
    // failed command naming the file, never an empty task.
    wizard->ImportFromXml(APath);
    SFCheckTaskRunnable(*wizard, APath);
    notFound = SFTaskSourcesNotFoundText(*wizard, APath);
    // Part of this command's outcome: the caller waiting on the event (the helper, or a
    // start nobody watches, handed over or not) names them and counts them as not
    // copied; the job copies the others. A person is told in a box below.
    SFReportMissingSources(ANotifyFlag, SFTaskSourcesNotFound(*wizard));
    // The import lets the window serve, and another task file may run meanwhile: the
    // queue is taken over only around this task's own finish, which runs straight through.
    auto& ports = SFWizardPorts();
    const auto queue = ports.QueueLateCommand;
    struct TRestore {
      TSFWizardPorts& Ports;
      std::function<void(const QString&)> Queue;
      ~TRestore() { Ports.QueueLateCommand = Queue; }
    } restore{ports, queue};
    ports.QueueLateCommand = [&queued, queue, unattended](const QString& ACommand) {
      if (!queue) throw ECheckError(QStringLiteral("No main window takes the copy command"));
      if (unattended) {
        TStringList command;
        command.SetCommaText(ACommand);
        command.Add(QStringLiteral("Silent=True"));
        queue(command.CommaText());
      } else {
        queue(ACommand);
      }
      queued = true;
    };
    wizard->Finish();
  }
  if (!notFound.isEmpty()) {
    TraceLine(notFound);
    // The sources that were found are copied all the same: the message waits until
    // the copy command, queued just now, has started. Nobody would close it when
    // nobody watches.
    if (!TUnattendedScope::Active()) {
      QTimer::singleShot(0, qApp, [notFound] {
        if (SFWizardPorts().ShowError) SFWizardPorts().ShowError(nullptr, SFTaskSourcesNotFoundCaption(), notFound);
      });
    }
  }
  if (!queued) {
    // No copy job will ever set the caller's end-of-job event.
    TraceLine(QStringLiteral("The task file starts no copy: ") + APath);
    SFNotifyFlagAtEnd(ANotifyFlag);
  }
}

void SFInstallWizard() {
  SFWindowOpeners().NewWizard = [](QWidget* AOwner) { SFOpenNewWizard(AOwner); };
  SFWindowOpeners().ExecuteXml = [](QWidget*, const QString& APath, const QString& ANotifyFlag) {
    SFExecuteTaskFile(APath, ANotifyFlag);
  };
  auto& ports = SFWizardPorts();
  ports.QueueLateCommand = [](const QString& ACommand) {
    TfmSteadfileMain* main = SteadfileMainForm();
    if (!main) throw ECheckError(QStringLiteral("No main window takes the copy command"));
    main->AddLateCommand(ACommand);
  };
  ports.NewNavigator = [](QWidget*) {
    if (TfmSteadfileMain* main = SteadfileMainForm()) main->AskForSrcTargetAndRun();
  };
  ports.ShowHelp = [](QWidget*) {
    TfmSteadfileMain* main = SteadfileMainForm();
    if (QAction* help = main ? main->findChild<QAction*>(QStringLiteral("acHelpTopics")) : nullptr) help->trigger();
  };
  ports.CreateFolder = [](QWidget* AOwner, const QString& AParentPath) {
    TfmCreateNewFolder dialog(AOwner);
    dialog.SetParentFolderPath(AParentPath);
    return dialog.exec() == QDialog::Accepted;
  };
  ports.DeleteItems = [](QWidget* AOwner, const QStringList& AItems) {
    TfmDeleteFilesAndFolders dialog(AOwner);
    for (const QString& item : AItems) dialog.AddItem(item);
    // Even a run with failures may have removed some items: the page reloads either way.
    return dialog.exec() == QDialog::Accepted || dialog.ErrorFlag();
  };
  ports.ConnectCustomFolder = [](QWidget* AOwner, QString& APath) {
    TfmConnectCustomFolder dialog(AOwner);
    if (dialog.exec() != QDialog::Accepted) return false;
    APath = dialog.Path();
    return true;
  };
  ports.HandleException = [](const std::exception_ptr& AError) {
    if (TfmSteadfileMain* main = SteadfileMainForm()) main->OnExceptionHandler(AError);
  };
}
