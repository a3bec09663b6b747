// How the list shows a batch longer than it is high, and how its columns share a window
// of any width.
#include <QHeaderView>
#include <algorithm>
#include <vector>

#include "tests/gui/window_fixture.h"

using namespace velmora;
using namespace velmora::app;
using velmora::test::WindowTest;

namespace {

bool Idle(TForm1& w) { return w.BtnStart->text() == "Convert" && w.BtnAdd->isEnabled(); }

int RunningRow(TForm1& w) {
  for (int row = 0; row < w.Lvw->topLevelItemCount(); ++row)
    if (RowState(w.Lvw->topLevelItem(row)) == core::TaskState::Running) return row;
  return -1;
}

bool InSight(TForm1& w, int row) {
  return w.Lvw->viewport()->rect().contains(w.Lvw->visualItemRect(w.Lvw->topLevelItem(row)));
}

void ShowWindow(TForm1& w) {
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
}

TEST_F(WindowTest, TheRunningRowComesIntoSightAsItStartsAndTheSelectionStaysTheUsers) {
  WriteSettings();
  auto w = Open();
  ASSERT_NO_FATAL_FAILURE(ShowWindow(*w));
  // Some three screens of rows.
  const int rows = 40;
  QStringList files;
  for (int i = 0; i < rows; ++i) files << Input(QStringLiteral("clip%1.avi").arg(i, 2, 10, QLatin1Char('0')));
  presenter.FilesToChoose = files;
  w->BtnAddClick();
  ASSERT_EQ(w->Lvw->topLevelItemCount(), rows);
  int firstHidden = 0;
  while (firstHidden < rows && InSight(*w, firstHidden)) ++firstHidden;
  ASSERT_LT(firstHidden, rows) << "the list is high enough for every row: nothing to follow";

  QTreeWidgetItem* chosen = w->Lvw->topLevelItem(1);
  w->Lvw->setCurrentItem(chosen);
  std::vector<int> seen;
  w->BtnStartClick();
  ASSERT_TRUE(WaitUntil([&] {
    const int row = RunningRow(*w);
    if (row >= 0 && (seen.empty() || seen.back() != row)) {
      seen.push_back(row);
      EXPECT_TRUE(InSight(*w, row)) << "row " << row << " started out of sight";
      EXPECT_EQ(w->Lvw->currentItem(), chosen) << "at row " << row;
      EXPECT_EQ(w->Lvw->selectedItems(), QList<QTreeWidgetItem*>({chosen})) << "at row " << row;
      // The user scrolls back to the top; the next start brings the view down again.
      w->Lvw->scrollToTop();
    }
    return Idle(*w);
  }));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](int row) { return row >= firstHidden; }))
      << "no start below the first screen was seen";
  EXPECT_EQ(Column(*w, colStatus), QStringList(rows, QStringLiteral("Completed")));
}

TEST_F(WindowTest, NameColumnsShareTheWidthAWiderWindowGivesAndTheShortOnesKeepTheirs) {
  WriteSettings();
  auto w = Open();
  ASSERT_NO_FATAL_FAILURE(ShowWindow(*w));
  QHeaderView* header = w->Lvw->header();
  // Waits until the window has the width and the header has spread the view's width over
  // the columns (it does so a moment later).
  auto resizeTo = [&](int width) {
    w->resize(width, w->minimumHeight());
    return QTest::qWaitFor(
        [&] { return w->width() == width && header->length() == w->Lvw->viewport()->width(); }, 5000);
  };
  struct Case {
    const char* name;
    bool pathShown;
    std::vector<app::Column> names;
    int smallest;  // each name's width at the smallest window
  };
  for (const Case& c : {Case{"path hidden", false, {colInput, colOutput}, 120},
                        Case{"path shown", true, {colInput, colOutput, colPath}, 80}}) {
    SCOPED_TRACE(c.name);
    w->Lvw->setColumnHidden(colPath, !c.pathShown);
    ASSERT_TRUE(resizeTo(w->minimumWidth()));
    std::vector<int> before;
    for (int column = 0; column < kColumnCount; ++column) before.push_back(header->sectionSize(column));
    const int viewportBefore = w->Lvw->viewport()->width();
    for (app::Column name : c.names) EXPECT_GE(before[name], c.smallest) << "column " << name;

    ASSERT_TRUE(resizeTo(w->minimumWidth() + 600));
    const int gained = w->Lvw->viewport()->width() - viewportBefore;
    ASSERT_GE(gained, 500);
    int grown = 0;
    for (app::Column name : c.names) {
      const int growth = header->sectionSize(name) - before[name];
      // Shared evenly: the rounding leaves one pixel either way.
      EXPECT_NEAR(growth, gained / static_cast<int>(c.names.size()), 1) << "column " << name;
      grown += growth;
    }
    EXPECT_EQ(grown, gained);
    for (app::Column short_ : {colDuration, colType, colStatus})
      EXPECT_EQ(header->sectionSize(short_), before[short_]) << "column " << short_;

    ASSERT_TRUE(resizeTo(w->minimumWidth()));
    for (app::Column name : c.names) EXPECT_EQ(header->sectionSize(name), before[name]) << "column " << name;
  }
  // The longest status a row shows fits whatever the window's width.
  EXPECT_GE(header->sectionSize(colStatus), w->Lvw->fontMetrics().horizontalAdvance("100% Completed"));
  EXPECT_GE(header->sectionSize(colStatus), w->Lvw->fontMetrics().horizontalAdvance("Completed (99.9 MB)"));
}

}  // namespace
