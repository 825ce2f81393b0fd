#pragma once
// A wizard for one test: a private user, the file systems, fake ports (answers,
// recorded errors and queued commands) and helpers that walk the pages.

#include "app/wizard/filler/SFViewsFiller.h"
#include "app/wizard/pages/MainTasksAddFilesToCopyFrame.h"
#include "app/wizard/pages/MainTasksBeginFrame.h"
#include "app/wizard/pages/MainTasksFinishPageFrame.h"
#include "app/wizard/pages/MainTasksSelectTargetFolderFrame.h"
#include "app/wizard/window/MainTasksWizardFM.h"
#include "app/wizard/window/WizardPorts.h"
#include "foundation/options/XmlTools.h"
#include "foundation/rtl/Exceptions.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/WaitWithEvents.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <memory>

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeFileSystemManager();
    FSavedPorts = SFWizardPorts();
    auto& ports = SFWizardPorts();
    ports.AskYesNo = [this](QWidget*, const QString& ACaption, const QString& AText) {
      Asked.append(ACaption + QLatin1Char('|') + AText);
      return Answer;
    };
    ports.ShowError = [this](QWidget*, const QString& ACaption, const QString& AText) {
      Errors.append(ACaption + QLatin1Char('|') + AText);
    };
    ports.QueueLateCommand = [this](const QString& ACommand) { Commands.append(ACommand); };
    ports.AskImportFile = [this](QWidget*) { return ChosenFile; };
    ports.AskExportFile = [this](QWidget*) { return ChosenFile; };
    ports.NewNavigator = [this](QWidget*) { ++NavigatorsOpened; };
    ports.HandleException = [this](const std::exception_ptr& AError) {
      try {
        std::rethrow_exception(AError);
      } catch (const Exception& e) {
        Errors.append(e.Message());
      }
    };
  }
  void TearDown() override { SFWizardPorts() = FSavedPorts; }

  std::unique_ptr<TfmMainTasksWizard> NewWizard() {
    auto wizard = std::make_unique<TfmMainTasksWizard>(nullptr);
    wizard->Prepare();
    return wizard;
  }
  static TFrMainTasksBegin* Begin(TfmMainTasksWizard& AWizard) {
    return dynamic_cast<TFrMainTasksBegin*>(AWizard.HistoryFrame(0));
  }
  template <class T>
  static T* Current(TfmMainTasksWizard& AWizard) {
    return dynamic_cast<T*>(AWizard.CurrentFrame());
  }
  // A folder (or file, with AContents) under the private home.
  QString MakePath(const QString& ARelative, const QByteArray& AContents = QByteArray(), bool AFile = false) {
    const QString path = FUser.Path("home") + QLatin1Char('/') + ARelative;
    if (!AFile) {
      QDir().mkpath(path);
      return path;
    }
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AContents);
    return path;
  }
  // Lists a path as the add-files page's own root snapshot.
  static void AddSource(TFrMainTasksAddFilesToCopy& APage, const QString& APath) {
    const ICommonFSItemPtr item = FileSystemManager()->GetItemByFullName(APath);
    ASSERT_NE(item, nullptr) << APath.toStdString();
    std::unique_ptr<TCommonItemSnapShot> snap;
    if (Supports<ICommonContainerFSItem>(item))
      snap = std::make_unique<TFolderSnapShot>(nullptr);
    else
      snap = std::make_unique<TFileSnapShot>(nullptr);
    snap->Load(item);
    TCommonItemSnapShot* raw = snap.get();
    APage.PossibleItems().push_back(std::move(snap));
    APage.AddIntoCopyList(raw);
  }
  // Picks the target as a task file would.
  void SetTarget(TFrMainTasksSelectTargetFolder& APage, const QString& APath) {
    TXMLOptions store(FUser.Path("home") + QStringLiteral("/target-only.xml"));
    store.SetWideString(QStringLiteral("Wizard/TFrMainTasksSelectTargetFolder/Path"), APath);
    APage.ImportPart(store);
  }
  // Begin page task, sources and target: the wizard ends on the finish page.
  void WalkToFinish(TfmMainTasksWizard& AWizard, int ATask, const QStringList& ASources, const QString& ATarget) {
    Begin(AWizard)->TaskButton(ATask)->setChecked(true);
    AWizard.NextClick();
    auto* files = Current<TFrMainTasksAddFilesToCopy>(AWizard);
    ASSERT_NE(files, nullptr);
    for (const QString& source : ASources) AddSource(*files, source);
    AWizard.NextClick();
    auto* target = Current<TFrMainTasksSelectTargetFolder>(AWizard);
    ASSERT_NE(target, nullptr);
    SetTarget(*target, ATarget);
    AWizard.NextClick();
    ASSERT_NE(Current<TFrMainTasksFinishPage>(AWizard), nullptr);
  }
  // A copy task (task 0) exported to a file, to be run as a process: it replaces
  // existing targets (the fixture's files carry the epoch as their time, which "older
  // than the source" never copies) and opens no file manager at its end.
  void ExportCopyTask(const QStringList& ASources, const QString& ATarget, const QString& AFile) {
    auto wizard = NewWizard();
    WalkToFinish(*wizard, 0, ASources, ATarget);
    auto* finish = Current<TFrMainTasksFinishPage>(*wizard);
    finish->ExploreTargetAtEndBox()->setChecked(false);
    finish->SetReplaceAction(sfiReplaceFull);
    wizard->ExportToXml(AFile);
  }
  // The path as a new root of the page's tree, connected as a user would; null when
  // it did not appear.
  template <class TPage>
  static QTreeWidgetItem* ConnectRoot(TPage& APage, const QString& APath) {
    SFWizardPorts().ConnectCustomFolder = [APath](QWidget*, QString& AChosen) {
      AChosen = APath;
      return true;
    };
    APage.ConnectCustomFolderClick();
    QTreeWidget* tree = APage.Tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (const TCommonItemSnapShot* snap = SFNodeSnapShot(tree->topLevelItem(i)); snap && snap->FullName() == APath)
        return tree->topLevelItem(i);
    return nullptr;
  }
  // The add-files page of a new copy task, with the path as the tree's selected root.
  static TFrMainTasksAddFilesToCopy* AddFilesPageWithRoot(TfmMainTasksWizard& AWizard, const QString& APath,
                                                         QTreeWidgetItem*& ARoot) {
    Begin(AWizard)->SelectTask(0);
    auto* page = Current<TFrMainTasksAddFilesToCopy>(AWizard);
    ARoot = page ? ConnectRoot(*page, APath) : nullptr;
    if (ARoot) {
      page->Tree()->setCurrentItem(ARoot);
      ARoot->setSelected(true);
    }
    return page;
  }
  // A copy task file naming one source and the target.
  QString WriteCopyTask(const QString& ASource, const QString& ATarget) {
    const QString file = FUser.Path("home") + QStringLiteral("/copy-task.xml");
    TXMLOptions store(file);
    store.SetWideString(QStringLiteral("Wizard/TFrMainTasksBegin/Command"), QStringLiteral("RecoverDamagedDataFiles"));
    store.SetWideString(QStringLiteral("Wizard/TFrMainTasksAddFilesToCopy/Path/Id0"), ASource);
    store.SetWideString(QStringLiteral("Wizard/TFrMainTasksSelectTargetFolder/Path"), ATarget);
    store.Save();
    return file;
  }
  static QByteArray ReadAll(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  TSFPrivateUser FUser;
  bool Answer = true;
  QStringList Asked;
  QStringList Errors;
  QStringList Commands;
  QString ChosenFile;
  int NavigatorsOpened = 0;

 private:
  TSFWizardPorts FSavedPorts;
};
