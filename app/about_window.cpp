/*
 * Builds the About dialog: a header row with the icon and the version title, two clickable link
 * labels, and an OK button that accepts the dialog. Neither label opens its link by itself. Each
 * label's linkActivated signal goes to a handler that asks the Presenter to open a URL. That URL
 * is built from the same macros as the label text, so what is shown and what is opened come from
 * one definition.
 */
#include "app/about_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_icon.h"
#include "app/error_display.h"

#ifndef VELMORA_WEBSITE
// The #ifndef guards let a build-time definition of either macro replace these defaults.
#define VELMORA_WEBSITE "https://velmora.example.org"
#endif
#ifndef VELMORA_SUPPORT_EMAIL
#define VELMORA_SUPPORT_EMAIL "support@velmora.example.org"
#endif

namespace velmora::app {
namespace {

// The interaction flags make the anchor clickable by mouse and keyboard. openExternalLinks stays
// at its default of off, so a click only emits linkActivated, which the constructor routes to the
// presenter.
QLabel* LinkLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setCursor(Qt::PointingHandCursor);
  label->setAlignment(Qt::AlignCenter);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return label;
}

QString Link(const QString& caption, const QString& target, const QString& shown) {
  // The URL and the shown text are HTML-escaped because QLabel renders this as rich text; the
  // caption is prepended unescaped. For example, target and shown "a&b" become <a
  // href="a&amp;b">a&amp;b</a>.
  return caption + QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped());
}

}  // namespace

TFrmAbout::TFrmAbout(QWidget* owner, Presenter& presenter) : QDialog(owner), presenter_(presenter) {
  setWindowTitle(QStringLiteral("About Velmora"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setMinimumSize(280, 233);

  auto* picture = new QLabel(this);
  picture->setPixmap(AppIcon().pixmap(32, 32));
  picture->setFixedSize(32, 32);
  LblTitle = new QLabel(QStringLiteral("Velmora V") + QString::fromLatin1(kAppVersion), this);
  LblTitle->setAlignment(Qt::AlignCenter);
  auto* header = new QHBoxLayout;
  header->addWidget(picture);
  header->addWidget(LblTitle, 1);

  LblWebsite = LinkLabel(Link(QStringLiteral("Website: "), QStringLiteral(VELMORA_WEBSITE),
                              QStringLiteral(VELMORA_WEBSITE)), this);
  LblEmail = LinkLabel(Link(QStringLiteral("Support Email: "), QStringLiteral("mailto:" VELMORA_SUPPORT_EMAIL),
                            QStringLiteral(VELMORA_SUPPORT_EMAIL)), this);
  // The lambdas ignore the link string the signal carries; each handler rebuilds its URL from the
  // macro.
  connect(LblWebsite, &QLabel::linkActivated, this, [this] { LblWebsiteClick(); });
  connect(LblEmail, &QLabel::linkActivated, this, [this] { LblEmailClick(); });

  BtnOk = new QPushButton(QStringLiteral("OK"), this);
  BtnOk->setFixedSize(80, 27);
  // As the default button, OK is triggered by Enter anywhere in the dialog.
  BtnOk->setDefault(true);
  connect(BtnOk, &QPushButton::clicked, this, &TFrmAbout::BtnOkClick);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 24, 16, 8);
  layout->addLayout(header);
  // The stretch keeps the header at the top and pushes the links and the button to the bottom when
  // the dialog grows.
  layout->addStretch(1);
  layout->addWidget(LblWebsite);
  layout->addWidget(LblEmail);
  layout->addWidget(BtnOk, 0, Qt::AlignHCenter);
}

void TFrmAbout::LblWebsiteClick() { presenter_.OpenUrl(QUrl(QStringLiteral(VELMORA_WEBSITE))); }

void TFrmAbout::LblEmailClick() { presenter_.OpenUrl(QUrl(QStringLiteral("mailto:" VELMORA_SUPPORT_EMAIL))); }

}  // namespace velmora::app
