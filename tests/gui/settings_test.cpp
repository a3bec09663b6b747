// The settings file: first start, what closing writes, what the next start restores,
// the list kept between runs, and a file that cannot be written.
#include <tuple>

#include "tests/gui/window_fixture.h"

using namespace velmora;
using namespace velmora::app;
using velmora::test::WindowTest;

namespace {

TEST_F(WindowTest, FirstStartShowsTheDefaultsAndClosingWritesSeventeenKeys) {
  // No WriteSettings here: the settings file does not exist, as on a first start.
  auto w = Open();
  EXPECT_EQ(w->EdtOutputFolder->text(), QDir::homePath() + "/My 3GP Files/");
  EXPECT_EQ(w->CboProfiles->currentIndex(), 0);
  EXPECT_EQ(w->CboVideoSize->currentText(), "176x144");
  EXPECT_EQ(w->CboAudioChannels->currentText(), "1 (Mono)");
  EXPECT_EQ(w->CboVideoBitrate->currentText(), "40kbps");
  EXPECT_EQ(w->CboAudioBitrate->currentText(), "32kbps");
  EXPECT_EQ(w->CboFrameRate->currentText(), "Auto");
  EXPECT_EQ(w->CboAudioSampleRate->currentText(), "8000Hz");
  EXPECT_EQ(w->CboThread->currentText(), "2");
  EXPECT_TRUE(w->ChkOverwrite->isChecked());
  EXPECT_FALSE(w->ChkShutdown->isChecked());
  EXPECT_TRUE(w->ChkKeepShape->isChecked());
  EXPECT_TRUE(w->ChkKeepDate->isChecked());
  EXPECT_EQ(w->CboMaxFileSize->currentText(), "No limit");
  EXPECT_TRUE(w->LblProgress->isHidden());
  EXPECT_TRUE(w->Lvw->isColumnHidden(colPath));
  // Closing is what writes the settings file.
  w->close();

  QSettings s(settingsPath, QSettings::IniFormat);
  s.beginGroup("Options");
  EXPECT_EQ(s.childKeys().size(), 17);
  EXPECT_EQ(s.value("Overwrite").toString(), "True");
  EXPECT_EQ(s.value("ShutdownAfterCompleted").toString(), "False");
  EXPECT_EQ(s.value("KeepPictureShape").toString(), "True");
  EXPECT_EQ(s.value("KeepRecordingDate").toString(), "True");
  // Choices are stored as positions in their lists: "1" is the position of 176x144, and "1" for
  // Thread is the position of "2".
  EXPECT_EQ(s.value("VideoSize").toString(), "1");
  EXPECT_EQ(s.value("Thread").toString(), "1");
  EXPECT_EQ(s.value("MaxFileSize").toString(), "0");
  // The H.264 lists' defaults: 720p, Auto, Auto.
  EXPECT_EQ(s.value("H264VideoSize").toString(), "2");
  EXPECT_EQ(s.value("H264VideoBitrate").toString(), "0");
  EXPECT_EQ(s.value("H264FrameRate").toString(), "0");
}

TEST_F(WindowTest, SettingsAndTheListComeBackAfterARestart) {
  WriteSettings();
  QString kept = Input("kept.avi"), lost = Input("lost.avi");
  {
    auto w = Open();
    presenter.FilesToChoose = {kept, lost};
    w->BtnAddClick();
    w->CboProfiles->setCurrentIndex(1);
    w->CboProfilesSelect();
    w->CboAudioBitrate->setCurrentIndex(7);
    w->CboVideoBitrate->setCurrentIndex(2);
    w->CboFrameRate->setCurrentIndex(7);
    w->ChkShutdown->setChecked(true);
    w->ChkKeepShape->setChecked(false);
    w->ChkKeepDate->setChecked(false);
    // The folder chooser's answer; the window appends a slash on restoring it.
    presenter.FolderToChoose = dir.path() + "/elsewhere";
    w->BtnChangeOutputFolderClick();
    EXPECT_EQ(presenter.FolderPrompt, "Please select output folder");
    w->close();
  }
  // Check boxes are stored as the words "True" and "False".
  EXPECT_EQ(QSettings(settingsPath, QSettings::IniFormat).value("Options/KeepRecordingDate").toString(), "False");
  // A listed file deleted between runs is dropped from the restored list.
  ASSERT_TRUE(QFile::remove(lost));
  // Clears the first run's messages so only the restart's messages are counted.
  presenter.Messages.clear();
  auto w = Open();
  EXPECT_EQ(w->EdtOutputFolder->text(), dir.path() + "/elsewhere/");
  EXPECT_EQ(w->CboAudioBitrate->currentText(), "12.2kbps");
  EXPECT_EQ(w->CboVideoBitrate->currentText(), "120kbps");
  EXPECT_EQ(w->CboFrameRate->currentText(), "23.97fps");
  EXPECT_TRUE(w->ChkShutdown->isChecked());
  EXPECT_FALSE(w->ChkKeepShape->isChecked());
  EXPECT_FALSE(w->ChkKeepDate->isChecked());
  EXPECT_FALSE(w->ChkOverwrite->isChecked());
  EXPECT_EQ(Column(*w, colPath), QStringList({kept}));
  // Told once the window is there to tell it on.
  EXPECT_TRUE(presenter.Messages.empty());
  w->show();
  ASSERT_TRUE(WaitUntil([&] { return !presenter.Messages.empty(); }));
  ASSERT_EQ(presenter.Messages.size(), 1u);
  EXPECT_TRUE(presenter.Messages[0].Text.contains(lost));
}

TEST_F(WindowTest, StoredValuesAreReadStrictly) {
  WriteSettings({{"Options/OutputPath", dir.path() + "/Out"},
                 {"Options/Overwrite", "true"},
                 {"Options/AudioBitrate", "13"},
                 {"Options/VideoSize", "x"},
                 {"Options/FrameRate", "99"}});
  auto w = Open();
  EXPECT_EQ(w->EdtOutputFolder->text(), dir.path() + "/Out/");
  // The value is compared as written, case included: "true" stays unticked.
  EXPECT_FALSE(w->ChkOverwrite->isChecked());  // only "True" ticks it
  EXPECT_TRUE(w->ChkKeepShape->isChecked());   // missing: ticked, as in files written before it
  EXPECT_TRUE(w->ChkKeepDate->isChecked());    // the same
  EXPECT_EQ(w->CboAudioBitrate->currentText(), "320kbps");
  // A value that is not a number gives the list's default item.
  EXPECT_EQ(w->CboVideoSize->currentText(), "176x144");
  // Out of range gives the list's default, 15fps, which differs from the first item "Auto" that a
  // first start shows.
  EXPECT_EQ(w->CboFrameRate->currentText(), "15fps");  // outside the list: the list's default
}

TEST_F(WindowTest, EachSetOfVideoChoicesComesBackFromItsOwnKeys) {
  WriteSettings();
  const QStringList old = {"352x288", "256kbps", "25fps"}, h264 = {"480p", "1500kbps", "30fps"};
  {
    auto w = Open();
    ChooseVideo(*w, old);
    SelectProfile(*w, 5);
    ChooseVideo(*w, h264);
    w->close();
  }
  {
    QSettings s(settingsPath, QSettings::IniFormat);
    s.beginGroup("Options");
    // Positions in the lists: the old keys keep meaning the lists of profiles 0 to 4.
    const std::pair<const char*, const char*> stored[] = {
        {"Profile", "5"},       {"VideoSize", "2"},        {"VideoBitrate", "3"},   {"FrameRate", "8"},
        {"H264VideoSize", "3"}, {"H264VideoBitrate", "3"}, {"H264FrameRate", "10"}};
    for (const auto& [key, value] : stored) EXPECT_EQ(s.value(key).toString(), value) << key;
  }
  {
    auto w = Open();
    EXPECT_EQ(w->CboProfiles->currentIndex(), 5);
    EXPECT_EQ(VideoChoices(*w), h264);
    SelectProfile(*w, 0);
    EXPECT_EQ(VideoChoices(*w), old);
    // Closing while profile 0 is shown must still keep the H.264 choices in their keys.
    w->close();  // the H.264 choices are not shown now
  }
  auto w = Open();
  EXPECT_EQ(VideoChoices(*w), old);
  SelectProfile(*w, 5);
  EXPECT_EQ(VideoChoices(*w), h264);
  // The restored H.264 position reaches the task as the item's text.
  EXPECT_EQ(w->CurrentTaskSettings().VideoSize, "480p");
}

TEST_F(WindowTest, UnknownStoredVideoValuesGiveTheListsDefaultsInBothSets) {
  WriteSettings({{"Options/Profile", "5"},
                 {"Options/H264VideoSize", "x"},
                 {"Options/H264VideoBitrate", "8"},
                 {"Options/H264FrameRate", "-2"},
                 {"Options/VideoSize", "9"},
                 {"Options/FrameRate", "99"}});
  {
    auto w = Open();
    EXPECT_EQ(VideoChoices(*w), QStringList({"720p", "Auto", "Auto"}));
    SelectProfile(*w, 0);
    // VideoBitrate missing: the first item, as on a first start.
    EXPECT_EQ(VideoChoices(*w), QStringList({"176x144", "40kbps", "15fps"}));
    w->close();
  }
  QSettings s(settingsPath, QSettings::IniFormat);
  // Closing rewrites the unreadable values with the defaults' positions: 720p is 2, Auto is 0 and
  // 15fps is 5.
  EXPECT_EQ(s.value("Options/H264VideoSize").toString(), "2");
  EXPECT_EQ(s.value("Options/H264VideoBitrate").toString(), "0");
  EXPECT_EQ(s.value("Options/FrameRate").toString(), "5");
}

// "Fit under" is stored in bytes: a stored limit of the list selects its item, any
// other value is no limit; the limit chosen reaches the tasks and comes back.
TEST_F(WindowTest, FitUnderComesBackFromItsKeyAndReachesTheTasks) {
  // Each entry holds the stored text, the item expected and the bytes the task receives; only an
  // exact list limit, spaces around it allowed, selects an item.
  const std::tuple<QString, QString, int64_t> stored[] = {
      {"25000000", "25 MB", 25000000}, {" 500000000 ", "500 MB", 500000000}, {"12345678", "No limit", 0},
      {"-8000000", "No limit", 0},     {"25 MB", "No limit", 0},             {"", "No limit", 0},
  };
  for (const auto& [value, item, bytes] : stored) {
    SCOPED_TRACE(value.toStdString());
    // Rewritten on each pass, so every case starts from a file holding only this key.
    WriteSettings({{"Options/MaxFileSize", value}});
    auto w = Open();
    EXPECT_EQ(Items(w->CboMaxFileSize),
              QStringList({"No limit", "8 MB", "10 MB", "16 MB", "25 MB", "50 MB", "100 MB", "500 MB"}));
    EXPECT_EQ(w->CboMaxFileSize->currentText(), item);
    EXPECT_EQ(w->CurrentTaskSettings().MaxFileSize, bytes);
  }
  {
    auto w = Open();
    w->CboMaxFileSize->setCurrentText("16 MB");
    w->close();
  }
  // The limit is stored in bytes counting one MB as 1,000,000: "16 MB" becomes 16000000.
  EXPECT_EQ(QSettings(settingsPath, QSettings::IniFormat).value("Options/MaxFileSize").toString(), "16000000");
  auto w = Open();
  EXPECT_EQ(w->CboMaxFileSize->currentText(), "16 MB");
  EXPECT_EQ(w->CurrentTaskSettings().MaxFileSize, 16000000);
}

TEST_F(WindowTest, ASettingsFileThatCannotBeWrittenIsReportedAndClosingGoesOn) {
  QDir().mkpath(dir.path() + "/config");
  // A file where the program's settings folder should be, so the settings cannot be written there.
  TextFile("../config/Velmora", "a file where the folder should be");
  auto w = Open();
  w->close();
  // The failed write is reported, but the window still closes.
  EXPECT_FALSE(w->isVisible());
  ASSERT_EQ(presenter.Messages.size(), 1u);
  EXPECT_EQ(presenter.Messages[0].Text, "Unable to write to " + settingsPath + ".");
  EXPECT_EQ(presenter.Messages[0].Caption, "Velmora");
}

}  // namespace
