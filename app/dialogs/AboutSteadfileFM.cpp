/*
 * Builds the about box row by row and turns a click on one of its link labels into an opened web
 * page. The table below ties a label's object name to its two address keys, and the constructor
 * uses the same names for the labels it makes. A click goes to OpenLink, which gets the text from
 * LinkAddress, checks it and only then calls the opener kept in FOpener.
 */
#include "app/dialogs/AboutSteadfileFM.h"

#include "app/dialogs/DialogParts.h"
#include "app/services/ServiceAddress.h"
#include "app/settings/ProgramSettings.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/forms/Pictures.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/WinTools.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// These names must equal the ones the constructor passes to its link helper. A label whose name is
// missing here gets an empty address, so its click is traced and opens nothing.
constexpr TSFAboutLink kLinks[] = {
    {"ProductName", "Links/SiteURL", "USFAboutSteadfile_ProductURL"},
    {"LabelCompany", "Links/MakerURL", "USFAboutSteadfile_MakerURL"},
    {"LabelRelativeSoftware", "Links/DownloadsURL", "USFAboutSteadfile_DownloadsURL"},
    {"LabelOtherProduct1", "Links/OtherProduct1URL", "USFAboutSteadfile_OtherProduct1URL"},
    {"LabelOtherProduct2", "Links/OtherProduct2URL", "USFAboutSteadfile_OtherProduct2URL"},
};

// Compares names exactly, case included. The result points into the static table, so it stays
// valid for the whole run; an unknown name gives null.
const TSFAboutLink* FindLink(const QString& AName) {
  for (const TSFAboutLink& link : kLinks)
    if (AName == QLatin1String(link.Name)) return &link;
  return nullptr;
}
}  // namespace

TfmSteadfileAboutBox::TfmSteadfileAboutBox(QWidget* AOwner, ICommonOptionsPtr AOptions, TOpener AOpener)
    : QDialog(AOwner), FOptions(std::move(AOptions)), FOpener(std::move(AOpener)) {
  // Filled in here so that OpenLink can call FOpener without a test; calling an empty
  // std::function would throw.
  if (!FOpener) FOpener = [](const QUrl& AUrl) { QDesktopServices::openUrl(AUrl); };
  setObjectName(QStringLiteral("fmSteadfileAboutBox"));
  setWindowTitle(QStringLiteral("About"));
  resize(389, 450);
  auto* root = new QVBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  // The program's own picture, as its windows carry it.
  QIcon program = SFPicture(QStringLiteral("steadfile"), QStringLiteral("steadfile"));
  // Each fallback is tried only while the icon is still null: the named picture, then the
  // application's window icon, then the style's drive icon.
  if (program.isNull()) program = QApplication::windowIcon();
  if (program.isNull()) program = style()->standardIcon(QStyle::SP_DriveHDIcon);
  icon->setPixmap(program.pixmap(64, 64));
  icon->setAlignment(Qt::AlignCenter);
  root->addWidget(icon);
  // The click handler keeps the bare AName pointer, not a copy of the text, so callers must pass
  // string literals or other text that outlives the dialog.
  auto link = [this, root](const char* AName, const QString& ACaption) {
    QLabel* label = SFLinkLabel(this, QLatin1String(AName), ACaption);
    label->setAlignment(Qt::AlignCenter);
    // The address is looked up at the click, not when the label is made.
    connect(label, &QLabel::linkActivated, this, [this, AName] { OpenLink(QLatin1String(AName)); });
    root->addWidget(label);
    return label;
  };
  link("ProductName", QStringLiteral("Steadfile"));
  auto* version = new QLabel(QStringLiteral("Version"), this);
  version->setAlignment(Qt::AlignCenter);
  root->addWidget(version);
  LabelVersionNumber = new QLabel(this);
  LabelVersionNumber->setObjectName(QStringLiteral("LabelVersionNumber"));
  LabelVersionNumber->setAlignment(Qt::AlignCenter);
  QString fileVersion = GetFileVersionString(SFProgramFile());
  // The version stored in the program file wins; the application's own version stands in when that
  // is empty.
  LabelVersionNumber->setText(fileVersion.isEmpty() ? QCoreApplication::applicationVersion() : fileVersion);
  root->addWidget(LabelVersionNumber);
  link("LabelCompany", QStringLiteral("Orvane"));
  auto* comments = new QLabel(QStringLiteral("Steadfile is intended to recover files from physically damaged disks and "
                                             "for copying files in the unstable (for example, Wireless or VPN) networks."),
                              this);
  comments->setObjectName(QStringLiteral("Comments"));
  comments->setWordWrap(true);
  root->addWidget(comments);
  link("LabelRelativeSoftware", QStringLiteral("Software, relative to Steadfile:"));
  link("LabelOtherProduct1", QStringLiteral("Tools for failing disks"));
  link("LabelOtherProduct2", QStringLiteral("Quillmere online storage"));
  root->addStretch();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  root->addWidget(buttons);
  // Comes last, when the labels and the button exist and the link labels have their object names.
  TranslateForm(this);
}

// For "LabelCompany" it reads Links/MakerURL and passes the result as the default text for
// USFAboutSteadfile_MakerURL. An unknown name gives an empty string, and without options a setting
// counts as empty.
QString TfmSteadfileAboutBox::LinkAddress(const QString& AName) const {
  const TSFAboutLink* link = FindLink(AName);
  if (!link) return {};
  // The product site has an environment override, read first as everywhere else.
  const QString configured =
      QLatin1String(link->SettingsKey) == QLatin1String(kSiteAddress.Key)
          ? SFServiceAddress(FOptions, kSiteAddress)
          : (FOptions ? FOptions->GetAsWideStringDef(QLatin1String(link->SettingsKey), {}).trimmed() : QString());
  return TranslateText(QLatin1String(link->LanguageKey), configured).trimmed();
}

bool TfmSteadfileAboutBox::OpenLink(const QString& AName) {
  const QUrl url(LinkAddress(AName));
  const QString scheme = url.scheme().toLower();
  // Language files come from outside: they may name a web page and nothing else.
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    TraceLine(QStringLiteral("About box: no web address behind ") + AName);
    return false;
  }
  FOpener(url);
  return true;
}
