// Adding to the list: one message per add action whatever number of files it
// refuses, the list restored at start-up and the command line's files after it, and the
// output folder left alone until a batch starts.
#include <QDir>

#include "tests/gui/window_fixture.h"

using namespace velmora;
using namespace velmora::app;
using velmora::test::WindowTest;

namespace {

class FileListTest : public WindowTest {
 protected:
  // `good` copies of a clip and `bad` files of kinds the converter refuses, mixed.
  QStringList Mixed(int good, int bad, QStringList* badFiles) {
    QStringList files;
    // The loop runs until `good` clips exist and `bad` refused files are collected. A refused file
    // goes in while more are needed and either the clips are done or i % 4 == 1. For 15 and 5 it
    // fills i = 1, 5, 9, 13, 17 and clips fill the other 15 slots, 20 paths in all. For 0 and 3
    // every slot is refused.
    for (int i = 0, g = 0; g < good || badFiles->size() < bad; ++i) {
      if (!(badFiles->size() < bad && (g >= good || i % 4 == 1))) {
        files << Input(QStringLiteral("clip%1.avi").arg(g++));
        continue;
      }
      QString path;
      // The kind cycles with the count so far: text posing as a video, an empty file, then a path
      // that is never created. The name carries i, so no two collide.
      switch (badFiles->size() % 3) {
        case 0: path = TextFile(QStringLiteral("notes%1.avi").arg(i), "this is no video"); break;
        case 1: path = TextFile(QStringLiteral("empty%1.mpg").arg(i), ""); break;
        default: path = dir.path() + QStringLiteral("/in/absent%1.avi").arg(i); break;
      }
      *badFiles << path;
      files << path;
    }
    return files;
  }
};

TEST_F(FileListTest, OneAddActionWithRefusedFilesGivesOneMessageNamingEachOfThem) {
  WriteSettings();
  struct Case {
    const char* name;
    int good, bad;
    bool drop;
  };
  // The dialog and the drop get the same mix, so both add paths must report alike.
  for (const Case& c : {Case{"dialog", 15, 5, false}, Case{"drop", 15, 5, true}, Case{"all refused", 0, 3, false}}) {
    SCOPED_TRACE(c.name);
    // A fresh window for each case, but the presenter is shared, so the earlier case's message is
    // cleared first.
    auto w = Open();
    presenter.Messages.clear();
    QStringList bad;
    QStringList files = Mixed(c.good, c.bad, &bad);
    ASSERT_EQ(bad.size(), c.bad);
    if (c.drop) {
      w->AddDroppedPaths(files);
    } else {
      presenter.FilesToChoose = files;
      w->BtnAddClick();
    }
    EXPECT_EQ(w->Lvw->topLevelItemCount(), c.good);
    ASSERT_EQ(presenter.Messages.size(), 1u) << presenter.Texts().join(" | ").toStdString();
    const test::Shown& m = presenter.Messages[0];
    // With 15 and 5 this reads "5 of the 20 files…"; with no good file it reads "None of the 3
    // files…".
    EXPECT_EQ(m.Text, c.good == 0 ? QStringLiteral("None of the %1 files could be added to the list.").arg(c.bad)
                                   : QStringLiteral("%1 of the %2 files could not be added to the list.")
                                         .arg(c.bad)
                                         .arg(c.good + c.bad));
    EXPECT_EQ(m.Icon, MessageIcon::Warning);
    // One line per refused file, in the order they were offered, each with a reason after ": ".
    const QStringList lines = m.Details.split('\n');
    ASSERT_EQ(lines.size(), c.bad) << m.Details.toStdString();
    for (int i = 0; i < c.bad; ++i) {
      EXPECT_TRUE(lines[i].contains(bad[i])) << lines[i].toStdString();
      EXPECT_TRUE(lines[i].contains(": ")) << "no reason: " << lines[i].toStdString();
    }
    // Only the good files are named "clip", so any "clip" in the details would mean an added file
    // was listed.
    EXPECT_FALSE(m.Details.contains("clip")) << "good files are not listed";
  }
}

TEST_F(FileListTest, ASingleRefusedFileKeepsItsPlainMessage) {
  WriteSettings();
  auto w = Open();
  QString bad = TextFile("notes.avi", "this is no video");
  presenter.FilesToChoose = {bad};
  w->BtnAddClick();
  ASSERT_EQ(presenter.Messages.size(), 1u);
  // A lone refusal keeps the plain error with the format's reason and no details list.
  EXPECT_EQ(presenter.Messages[0].Text, "Conversion of file \"" + bad + "\" is not supported: Unknown format.");
  EXPECT_EQ(presenter.Messages[0].Caption, "Error");
  EXPECT_TRUE(presenter.Messages[0].Details.isEmpty());
}

TEST_F(FileListTest, ADroppedFolderReportsItsRefusedAndSkippedFilesTogether) {
  WriteSettings();
  auto w = Open();
  QString good = Input("drop/good.avi");
  // bad2.mov sits in a subfolder, so it only counts if the drop walks into subfolders.
  QString bad1 = TextFile("drop/bad1.avi", "x"), bad2 = TextFile("drop/sub/bad2.mov", "y");
  TextFile("drop/readme.txt", "z");
  w->AddDroppedPaths({dir.path() + "/in/drop"});
  EXPECT_EQ(Column(*w, colPath), QStringList({good}));
  ASSERT_EQ(presenter.Messages.size(), 1u);
  EXPECT_TRUE(presenter.Messages[0].Text.contains("2 of the 3 files")) << presenter.Messages[0].Text.toStdString();
  // readme.txt is skipped, not refused: it is left out of the "3 files" and counted on its own
  // line.
  EXPECT_TRUE(presenter.Messages[0].Text.contains("1 file(s) in the dropped folders were skipped"));
  EXPECT_TRUE(presenter.Messages[0].Details.contains(bad1));
  EXPECT_TRUE(presenter.Messages[0].Details.contains(bad2));
}

TEST_F(FileListTest, RestoredListDropsWhatIsGoneAndReportsOnceAfterTheWindowAppears) {
  QString a = Input("a.avi"), b = Input("b.avi"), bad = TextFile("bad.avi", "no video");
  QString gone1 = dir.path() + "/in/gone1.avi", gone2 = dir.path() + "/in/sub/gone2.avi";
  WriteSettings();
  {
    // The inner scope destroys QSettings, so the list is written before Open reads it.
    QSettings s(settingsPath, QSettings::IniFormat);
    s.setValue("FileList/Paths", QStringList({a, gone1, bad, b, gone2}));
  }
  auto w = Open();
  // The surviving paths keep their stored order.
  EXPECT_EQ(Column(*w, colPath), QStringList({a, b}));
  EXPECT_TRUE(presenter.Messages.empty()) << "nothing is shown before the window";
  // Starting with a list creates no output folder.
  EXPECT_FALSE(QDir(out).exists());

  w->show();
  ASSERT_TRUE(WaitUntil([&] { return !presenter.Messages.empty(); }));
  // The short wait gives any second message a chance to arrive before counting.
  QTest::qWait(50);
  ASSERT_EQ(presenter.Messages.size(), 1u);
  const test::Shown& m = presenter.Messages[0];
  EXPECT_EQ(m.Text, "3 of the 5 files could not be added to the list.");
  const QStringList lines = m.Details.split('\n');
  ASSERT_EQ(lines.size(), 3);
  // The missing files come first although `bad` was stored between them.
  EXPECT_EQ(lines[0], "\"" + gone1 + "\" no longer exists and was removed from the list.");
  EXPECT_EQ(lines[1], "\"" + gone2 + "\" no longer exists and was removed from the list.");
  EXPECT_TRUE(lines[2].contains(bad));

  // Shown once: showing again does not repeat it.
  w->hide();
  // Showing again checks the report is tied to the first show only.
  w->show();
  QTest::qWait(50);
  EXPECT_EQ(presenter.Messages.size(), 1u);
  w->close();
  QSettings s(settingsPath, QSettings::IniFormat);
  // Closing saves only the paths that made it into the list.
  EXPECT_EQ(s.value("FileList/Paths").toStringList(), QStringList({a, b}));
  EXPECT_FALSE(QDir(out).exists());
}

TEST_F(FileListTest, CommandLineFilesFollowTheRestoredListLikeADropAndReportAfterTheWindowAppears) {
  QString a = Input("a.avi"), b = Input("b.avi"), gone = dir.path() + "/in/gone.avi";
  // The uppercase extension checks that the folder walk still takes D.MPG.
  QString c = Input("cmd/c.avi"), d = Input("cmd/sub/D.MPG", "mpeg2_mp2.mpg");
  QString badInFolder = TextFile("cmd/bad2.mov", "no video"), bad = TextFile("bad.avi", "no video either");
  TextFile("cmd/readme.txt", "skipped");
  WriteSettings();
  {
    QSettings s(settingsPath, QSettings::IniFormat);
    s.setValue("FileList/Paths", QStringList({a, gone}));
  }
  // The command line mixes a file, a folder and a refused file; they follow a and b like a drop.
  startFiles = {b, dir.path() + "/in/cmd", bad};
  auto w = Open();
  EXPECT_EQ(Column(*w, colPath), QStringList({a, b, c, d}));
  EXPECT_TRUE(presenter.Messages.empty()) << "nothing is shown before the window";

  w->show();
  ASSERT_TRUE(WaitUntil([&] { return presenter.Messages.size() >= 2; })) << presenter.Texts().join(" | ").toStdString();
  QTest::qWait(50);
  // The restored list's report first, then the command line's: each with its own count.
  ASSERT_EQ(presenter.Messages.size(), 2u) << presenter.Texts().join(" | ").toStdString();
  // With a single missing file the restored report is the plain message, with no details list.
  EXPECT_EQ(presenter.Messages[0].Text, "\"" + gone + "\" no longer exists and was removed from the list.");
  EXPECT_TRUE(presenter.Messages[0].Details.isEmpty());
  const test::Shown& m = presenter.Messages[1];
  // The 5 are b, c, D.MPG, bad2.mov and bad.avi; readme.txt is skipped, not counted.
  EXPECT_EQ(m.Text, "2 of the 5 files could not be added to the list.\n"
                    "1 file(s) in the folders of the command line were skipped: not a supported media format.");
  EXPECT_EQ(m.Icon, MessageIcon::Warning);
  const QStringList lines = m.Details.split('\n');
  ASSERT_EQ(lines.size(), 2) << m.Details.toStdString();
  // The folder's refused file is listed before bad.avi, the order the command line gave them.
  EXPECT_TRUE(lines[0].contains(badInFolder)) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(bad)) << lines[1].toStdString();

  w->hide();
  w->show();
  QTest::qWait(50);
  EXPECT_EQ(presenter.Messages.size(), 2u) << "shown once";
  w->close();
  QSettings s(settingsPath, QSettings::IniFormat);
  // The saved list now includes what the command line added.
  EXPECT_EQ(s.value("FileList/Paths").toStringList(), QStringList({a, b, c, d}));
}

TEST_F(FileListTest, CommandLineFilesThatAllAddShowNoMessage) {
  WriteSettings();
  QString a = Input("a.avi"), b = Input("b.avi");
  startFiles = {a, b};
  auto w = Open();
  w->show();
  // The wait leaves room for a late report to show up before checking that none came.
  QTest::qWait(100);
  EXPECT_EQ(Column(*w, colPath), QStringList({a, b}));
  EXPECT_TRUE(presenter.Messages.empty()) << presenter.Texts().join(" | ").toStdString();
}

TEST_F(FileListTest, TheOutputFolderIsMadeWhenABatchStartsOrItsFailureReported) {
  WriteSettings({{"Options/OutputPath", dir.path() + "/deep/er/out/"}});
  auto w = Open();
  presenter.FilesToChoose = {Input("a.avi")};
  w->BtnAddClick();
  EXPECT_TRUE(presenter.Messages.empty());
  // Adding a file does not create the output folder yet.
  EXPECT_FALSE(QDir(dir.path() + "/deep").exists());

  // A file where a folder of the path should be.
  TextFile("../blocker", "x");
  // The chosen folder needs blocker as a directory, but a file stands there, so it cannot be
  // created.
  presenter.FolderToChoose = dir.path() + "/blocker/out";
  w->BtnChangeOutputFolderClick();
  w->BtnStartClick();
  // The refused batch leaves the window idle and every row's status untouched.
  EXPECT_TRUE(w->BtnAdd->isEnabled());
  EXPECT_EQ(w->BtnStart->text(), "Convert");
  ASSERT_EQ(presenter.Messages.size(), 1u);
  EXPECT_EQ(presenter.Messages[0].Text,
            "The output folder \"" + dir.path() + "/blocker/out/\" could not be created: Not a directory.");
  EXPECT_EQ(Column(*w, colStatus), QStringList({""}));

  presenter.Messages.clear();
  presenter.FolderToChoose = dir.path() + "/deep/er/out";
  w->BtnChangeOutputFolderClick();
  // Creating all the missing levels of deep/er/out is left to the start of the batch.
  w->BtnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return w->BtnStart->text() == "Convert"; }));
  // The only message is the finish notice, so making the folder raised none.
  EXPECT_EQ(presenter.Texts(), QStringList({"File conversion process finished."}));
  EXPECT_GT(QFileInfo(dir.path() + "/deep/er/out/a.3gp").size(), 1000);
}

}  // namespace
