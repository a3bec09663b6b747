// What the window shows of a batch beyond each row's status: why a row failed and
// its log, the overall progress, and the way to the finished files; plus the list's
// extended selection.
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QUrl>

#include "app/core/size_limit.h"
#include "tests/gui/window_fixture.h"

using namespace velmora;
using namespace velmora::app;
using velmora::test::WindowTest;

namespace {

bool Idle(TForm1& w) { return w.BtnStart->text() == "Convert" && w.BtnAdd->isEnabled(); }

void DoubleClickRow(TForm1& w, int row) {
  const QPoint at = w.Lvw->visualItemRect(w.Lvw->topLevelItem(row)).center();
  // As a real double-click comes: the view only takes one on the item it saw pressed.
  QTest::mouseClick(w.Lvw->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(w.Lvw->viewport(), Qt::LeftButton, {}, at);
}

TEST_F(WindowTest, FailedRowsKeepTheirReasonAndLogAndCompletedOnesOpenTheirOutput) {
  WriteSettings();
  auto w = Open();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QString subtitles = TextFile("subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
  QString gone = Input("gone.avi");
  presenter.FilesToChoose = {Input("a.avi"), subtitles, gone};
  w->BtnAddClick();
  ASSERT_EQ(w->Lvw->topLevelItemCount(), 3);
  ASSERT_TRUE(QFile::remove(gone));

  // Before any batch the folder is not there to open.
  w->BtnOpenOutputFolderClick();
  ASSERT_EQ(presenter.Messages.size(), 1u);
  EXPECT_TRUE(presenter.Messages[0].Text.contains("does not exist yet"));
  EXPECT_TRUE(presenter.Opened.empty());
  presenter.Messages.clear();

  w->BtnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*w); }));
  ASSERT_EQ(Column(*w, colStatus), QStringList({"Completed", "Failed", "Failed"}));

  // The reason is the one the terminate event (or the refusal) gave.
  const QString runFailure = "Output file does not contain any stream";
  struct Row {
    int row;
    QString tooltipPart;
  };
  for (const Row& r : {Row{1, runFailure}, Row{2, gone}}) {
    SCOPED_TRACE(r.row);
    const QString tooltip = w->Lvw->topLevelItem(r.row)->toolTip(colStatus);
    EXPECT_TRUE(tooltip.contains(r.tooltipPart)) << tooltip.toStdString();
    EXPECT_TRUE(w->LogText(r.row).startsWith("Failed: " + tooltip + "\n\n")) << w->LogText(r.row).toStdString();
  }
  EXPECT_EQ(w->Lvw->topLevelItem(1)->toolTip(colStatus), runFailure);
  EXPECT_TRUE(w->Lvw->topLevelItem(0)->toolTip(colStatus).isEmpty());
  EXPECT_FALSE(w->LogText(0).startsWith("Completed"));
  // The libraries' own report of the run, kept per row.
  EXPECT_TRUE(w->LogText(0).contains("Output #0, 3gp, to '" + out + "a.3gp'")) << w->LogText(0).toStdString();

  // The Log view shows the selected row's text; the log moves with its row.
  w->Lvw->setCurrentItem(w->Lvw->topLevelItem(1));
  w->BtnMoveUpClick();
  ASSERT_EQ(Column(*w, colStatus), QStringList({"Failed", "Completed", "Failed"}));
  QString shown;
  presenter.OnModal = [&](QDialog& d) {
    if (auto* text = d.findChild<QPlainTextEdit*>("LogText")) shown = text->toPlainText();
  };
  w->BtnLogClick();
  EXPECT_EQ(presenter.ModalTitles.back(), "Log - subs");
  EXPECT_EQ(shown, w->LogText(0));
  EXPECT_TRUE(shown.startsWith("Failed: " + runFailure)) << shown.toStdString();

  // A completed row opens its file; a failed one opens nothing.
  presenter.Messages.clear();
  DoubleClickRow(*w, 0);
  EXPECT_TRUE(presenter.Opened.empty());
  DoubleClickRow(*w, 1);
  ASSERT_EQ(presenter.Opened.size(), 1u);
  EXPECT_EQ(presenter.Opened[0], QUrl::fromLocalFile(out + "a.3gp"));
  w->BtnOpenOutputFolderClick();
  ASSERT_EQ(presenter.Opened.size(), 2u);
  EXPECT_EQ(presenter.Opened[1], QUrl::fromLocalFile(out));
  EXPECT_TRUE(presenter.Messages.empty()) << presenter.Texts().join(" | ").toStdString();

  // The next batch starts the rows afresh.
  w->BtnStartClick();
  EXPECT_TRUE(w->Lvw->topLevelItem(0)->toolTip(colStatus).isEmpty());
  ASSERT_TRUE(WaitUntil([&] { return Idle(*w); }));
}

TEST_F(WindowTest, OverallProgressFollowsTheBatchInTheBarTheTimeAndTheTitle) {
  WriteSettings();
  auto w = Open();
  presenter.FilesToChoose = {Input("a.avi"), Input("b.mpg", "mpeg2_mp2.mpg"), Input("c.avi")};
  w->BtnAddClick();
  w->Converter().SetProgressInterval(100);
  std::vector<int> values;
  QStringList titles, times;
  QObject::connect(w->PrbOverall, &QProgressBar::valueChanged, [&](int v) {
    values.push_back(v);
    times << w->LblTime->text();
  });
  QObject::connect(w.get(), &QWidget::windowTitleChanged, [&](const QString& t) { titles << t; });

  w->BtnStartClick();
  EXPECT_FALSE(w->PrbOverall->isHidden());
  ASSERT_TRUE(WaitUntil([&] { return Idle(*w); }));

  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "the bar went back";
  EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }));
  EXPECT_EQ(values.back(), 100);
  const QRegularExpression percentTitle("^\\d{1,3}% - Velmora$");
  EXPECT_TRUE(std::any_of(titles.begin(), titles.end(),
                          [&](const QString& t) { return percentTitle.match(t).hasMatch(); }))
      << titles.join(" | ").toStdString();
  EXPECT_EQ(w->windowTitle(), "Velmora");
  EXPECT_TRUE(w->PrbOverall->isHidden());
  EXPECT_TRUE(w->LblTime->isHidden());
  ASSERT_FALSE(times.isEmpty());
  EXPECT_TRUE(times.back().startsWith("Elapsed 00:")) << times.back().toStdString();
  EXPECT_TRUE(times.back().contains(", remaining 00:")) << times.back().toStdString();
}

TEST_F(WindowTest, OverallProgressMovesWithinALongFileAndDeleteWaitsForTheBatch) {
  WriteSettings();
  auto w = Open();
  QDir().mkpath(dir.path() + "/in");
  QString longA = dir.path() + "/in/longA.avi";
  ASSERT_TRUE(QFile::copy(VELMORA_LONG_FIXTURES "/mpeg4_mp3.avi", longA));
  presenter.FilesToChoose = {longA, Input("short.avi")};
  w->BtnAddClick();
  w->Converter().SetProgressInterval(100);

  w->BtnStartClick();
  // Still on the first file, which is nearly all of the batch.
  ASSERT_TRUE(WaitUntil([&] { return w->PrbOverall->value() >= 5 || Idle(*w); }));
  ASSERT_FALSE(Idle(*w));
  EXPECT_TRUE(Cell(*w, 0, colStatus).endsWith("% Completed"));
  EXPECT_TRUE(w->windowTitle().endsWith("% - Velmora")) << w->windowTitle().toStdString();
  // The log view has the lines so far while converting.
  EXPECT_TRUE(w->LogText(0).contains("Output #0")) << w->LogText(0).toStdString();

  w->Lvw->setCurrentItem(w->Lvw->topLevelItem(1));
  QTest::keyClick(w->Lvw, Qt::Key_Delete);
  EXPECT_EQ(w->Lvw->topLevelItemCount(), 2);

  w->BtnStartClick();  // Stop
  EXPECT_TRUE(Idle(*w));
  EXPECT_EQ(w->windowTitle(), "Velmora");
  EXPECT_EQ(Column(*w, colStatus), QStringList({"Stopped", " "}));
}

TEST_F(WindowTest, SelectedRowsMoveAndGoTogether) {
  WriteSettings();
  auto w = Open();
  presenter.FilesToChoose = {Input("a.avi"), Input("b.avi"), Input("c.avi"), Input("d.avi"), Input("e.avi")};
  w->BtnAddClick();
  ASSERT_EQ(w->Lvw->selectionMode(), QAbstractItemView::ExtendedSelection);
  w->Lvw->topLevelItem(1)->setSelected(true);
  w->Lvw->topLevelItem(3)->setSelected(true);

  struct Step {
    void (TForm1::*click)();
    QStringList order;
  };
  const Step steps[] = {
      {&TForm1::BtnMoveUpClick, {"b", "a", "d", "c", "e"}},
      {&TForm1::BtnMoveUpClick, {"b", "d", "a", "c", "e"}},
      {&TForm1::BtnMoveUpClick, {"b", "d", "a", "c", "e"}},  // held at the top together
      {&TForm1::BtnMoveDownClick, {"a", "b", "d", "c", "e"}},
      {&TForm1::BtnMoveDownClick, {"a", "c", "b", "d", "e"}},
      {&TForm1::BtnMoveDownClick, {"a", "c", "e", "b", "d"}},
      {&TForm1::BtnMoveDownClick, {"a", "c", "e", "b", "d"}},  // and at the bottom
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    (w.get()->*steps[i].click)();
    EXPECT_EQ(Column(*w, colInput), steps[i].order);
    QStringList selected;
    for (QTreeWidgetItem* item : w->Lvw->selectedItems()) selected << item->text(colInput);
    selected.sort();
    EXPECT_EQ(selected, QStringList({"b", "d"}));
  }

  QTest::keyClick(w->Lvw, Qt::Key_Delete);
  EXPECT_EQ(Column(*w, colInput), QStringList({"a", "c", "e"}));
  w->Lvw->selectAll();
  w->BtnRemoveClick();
  EXPECT_EQ(w->Lvw->topLevelItemCount(), 0);
}

// Under a limit a completed row says what its file came to, in the units the limit is
// chosen in; it is still a completed row.
TEST_F(WindowTest, ACompletedRowUnderALimitShowsItsSize) {
  WriteSettings({{"Options/MaxFileSize", "500000000"}});
  auto w = Open();
  presenter.FilesToChoose = {Input("a.avi")};
  w->BtnAddClick();
  w->BtnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*w); }));
  const qint64 size = QFileInfo(out + "a.3gp").size();
  ASSERT_GT(size, 1000);
  EXPECT_EQ(Cell(*w, 0, colStatus), "Completed (" + QString::fromStdString(core::SizeText(size)) + ")");
  EXPECT_EQ(RowState(w->Lvw->topLevelItem(0)), core::TaskState::Completed);
  EXPECT_TRUE(w->Lvw->topLevelItem(0)->toolTip(colStatus).isEmpty());
  EXPECT_FALSE(w->LogText(0).startsWith("Completed"));
}

}  // namespace
