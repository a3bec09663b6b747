// The settings file: first start, what closing writes, what the next start restores,
// the list kept between runs, and a file that cannot be written.
#include "tests/gui/window_fixture.h"

using namespace velmora;
using namespace velmora::app;
using velmora::test::WindowTest;

namespace {

TEST_F(WindowTest, FirstStartShowsTheDefaultsAndClosingWritesThirteenKeys) {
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
  EXPECT_TRUE(w->LblProgress->isHidden());
  EXPECT_TRUE(w->Lvw->isColumnHidden(colPath));
  w->close();

  QSettings s(settingsPath, QSettings::IniFormat);
  s.beginGroup("Options");
  EXPECT_EQ(s.childKeys().size(), 13);
  EXPECT_EQ(s.value("Overwrite").toString(), "True");
  EXPECT_EQ(s.value("ShutdownAfterCompleted").toString(), "False");
  EXPECT_EQ(s.value("KeepPictureShape").toString(), "True");
  EXPECT_EQ(s.value("KeepRecordingDate").toString(), "True");
  EXPECT_EQ(s.value("VideoSize").toString(), "1");
  EXPECT_EQ(s.value("Thread").toString(), "1");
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
    presenter.FolderToChoose = dir.path() + "/elsewhere";
    w->BtnChangeOutputFolderClick();
    EXPECT_EQ(presenter.FolderPrompt, "Please select output folder");
    w->close();
  }
  EXPECT_EQ(QSettings(settingsPath, QSettings::IniFormat).value("Options/KeepRecordingDate").toString(), "False");
  ASSERT_TRUE(QFile::remove(lost));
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
  EXPECT_FALSE(w->ChkOverwrite->isChecked());  // only "True" ticks it
  EXPECT_TRUE(w->ChkKeepShape->isChecked());   // missing: ticked, as in files written before it
  EXPECT_TRUE(w->ChkKeepDate->isChecked());    // the same
  EXPECT_EQ(w->CboAudioBitrate->currentText(), "320kbps");
  EXPECT_EQ(w->CboVideoSize->currentText(), "176x144");
  EXPECT_EQ(w->CboFrameRate->currentText(), "15fps");  // outside the list: the list's default
}

TEST_F(WindowTest, ASettingsFileThatCannotBeWrittenIsReportedAndClosingGoesOn) {
  QDir().mkpath(dir.path() + "/config");
  TextFile("../config/Velmora", "a file where the folder should be");
  auto w = Open();
  w->close();
  EXPECT_FALSE(w->isVisible());
  ASSERT_EQ(presenter.Messages.size(), 1u);
  EXPECT_EQ(presenter.Messages[0].Text, "Unable to write to " + settingsPath + ".");
  EXPECT_EQ(presenter.Messages[0].Caption, "Velmora");
}

}  // namespace
