// The help page names every control the window shows, so a control added to the window
// without a word in the help fails here instead of leaving the page behind.
#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>

#include "tests/gui/window_fixture.h"

using namespace velmora::app;
using velmora::test::WindowTest;

namespace {

// A control's text as the help would quote it: no "&" accelerator marks, no trailing
// "..." or ":" (the "..." button alone stays "...").
QString AsQuoted(const QString& text) {
  QString plain = text;
  plain.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace('\x01', '&');
  plain = plain.trimmed();
  static const QRegularExpression kTail(QStringLiteral("(\\.\\.\\.|:)$"));
  const QString stripped = plain.remove(kTail).trimmed();
  return stripped.isEmpty() ? text.trimmed() : stripped;
}

// Buttons, check boxes, group box titles, labels and column headers a user sees.
QStringList VisibleTexts(TForm1& w) {
  QStringList texts;
  for (QAbstractButton* button : w.findChildren<QAbstractButton*>())
    if (button->isVisibleTo(&w)) texts << button->text();
  for (QGroupBox* group : w.findChildren<QGroupBox*>())
    if (group->isVisibleTo(&w)) texts << group->title();
  for (QLabel* label : w.findChildren<QLabel*>())
    if (label->isVisibleTo(&w)) texts << label->text();
  for (int column = 0; column < w.Lvw->columnCount(); ++column)
    if (!w.Lvw->isColumnHidden(column)) texts << w.Lvw->headerItem()->text(column);
  QStringList quoted;
  for (const QString& text : texts)
    if (!text.trimmed().isEmpty()) quoted << AsQuoted(text);
  return quoted;
}

QString HelpPageText() {
  QFile page(QStringLiteral(VELMORA_HELP_PAGE));
  EXPECT_TRUE(page.open(QIODevice::ReadOnly)) << VELMORA_HELP_PAGE;
  QTextDocument document;
  document.setHtml(QString::fromUtf8(page.readAll()));
  return document.toPlainText().simplified();
}

class HelpPageTest : public WindowTest {};

TEST_F(HelpPageTest, NamesEveryVisibleControlOfTheWindow) {
  WriteSettings();
  auto w = Open();
  const QStringList texts = VisibleTexts(*w);
  // One of each kind, so a collector that finds nothing cannot pass.
  for (const char* known : {"Add", "Keep picture shape (add black bars)", "Output Settings", "Output Folder",
                            "Video Frame Rate", "Input Filename", "..."})
    EXPECT_TRUE(texts.contains(QString::fromLatin1(known)))
        << known << " not among " << texts.join(" | ").toStdString();
  // Not shown: the window converts one file at a time.
  EXPECT_FALSE(texts.contains(QStringLiteral("files simultaneously")));

  const QString help = HelpPageText();
  ASSERT_FALSE(help.isEmpty());
  for (const QString& text : texts)
    EXPECT_TRUE(help.contains(text)) << "the help page does not name \"" << text.toStdString() << '"';
}

}  // namespace
