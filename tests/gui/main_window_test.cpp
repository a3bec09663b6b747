// The main window: list editing, the Convert/Stop cycle on real media, the progress
// texts and the start-up check of the media libraries.
#include <QGroupBox>
#include <QUrl>

#include "app/about_window.h"
#include "app/error_display.h"
#include "engine/ffmpeg_exception.h"
#include "tests/gui/window_fixture.h"

using namespace velmora;
using namespace velmora::app;
using velmora::test::WindowTest;

namespace {

// True only once a batch has fully ended: the button reads "Convert" again, every group the batch
// disabled is enabled again and the progress line is hidden. The tests poll it through WaitUntil,
// so a batch that never ends fails by timeout.
bool Idle(TForm1& w) {
  return w.BtnStart->text() == "Convert" && w.BtnAdd->isEnabled() && w.GBOutput->isEnabled() &&
         w.GBOther->isEnabled() && w.BtnAbout->isEnabled() && w.LblProgress->isHidden();
}

TEST_F(WindowTest, AddingFilesBuildsRowsAndRefusesWhatTheConverterCannotRead) {
  WriteSettings();
  auto w = Open();
  // A text file with a media extension, so only reading its content can refuse it.
  QString clip = Input("clip.avi"), bad = TextFile("notes.avi", "this is no video");
  // The clip is chosen twice; the second copy is still accepted and gets its own output name.
  presenter.FilesToChoose = {clip, bad, clip};
  w->BtnAddClick();

  EXPECT_EQ(presenter.FileDialogTitle, "Choose Files to Convert");
  EXPECT_TRUE(presenter.FileDialogFilter.startsWith("All supported Media Format (*.avi *.divX"));
  // Exactly one message: the duplicate clip raises none, only the unreadable file does.
  ASSERT_EQ(presenter.Messages.size(), 1u);
  EXPECT_EQ(presenter.Messages[0].Text, "Conversion of file \"" + bad + "\" is not supported: Unknown format.");
  EXPECT_EQ(presenter.Messages[0].Caption, "Error");
  EXPECT_EQ(presenter.Messages[0].Icon, MessageIcon::Information);
  ASSERT_EQ(w->Lvw->topLevelItemCount(), 2);
  EXPECT_EQ(Cell(*w, 0, colInput), "clip");
  EXPECT_EQ(Cell(*w, 0, colDuration), "00:00:02");
  EXPECT_EQ(Cell(*w, 0, colType), "AVI");
  EXPECT_EQ(Cell(*w, 0, colPath), clip);
  // The first check's output exists while the second is built.
  EXPECT_EQ(Column(*w, colOutput), QStringList({"clip", "clip(1)"}));
  // Checking files on adding leaves no task behind in the converter.
  EXPECT_EQ(w->Converter().TaskCount(), 0);
  // Made when a batch starts, not for checking files.
  EXPECT_FALSE(QDir(out).exists());
}

TEST_F(WindowTest, RowsMoveKeepTheirSelectionAndCanBeRemovedOrCleared) {
  WriteSettings();
  auto w = Open();
  presenter.FilesToChoose = {Input("a.avi"), Input("b.avi"), Input("c.avi")};
  w->BtnAddClick();
  ASSERT_EQ(w->Lvw->topLevelItemCount(), 3);

  // With no current row, Move Up leaves the order as it was.
  w->BtnMoveUpClick();  // nothing selected
  EXPECT_EQ(Column(*w, colInput), QStringList({"a", "b", "c"}));
  w->Lvw->setCurrentItem(w->Lvw->topLevelItem(0));
  // The top row cannot move up, so the order stays a, b, c.
  w->BtnMoveUpClick();
  EXPECT_EQ(Column(*w, colInput), QStringList({"a", "b", "c"}));
  w->BtnMoveDownClick();
  EXPECT_EQ(Column(*w, colInput), QStringList({"b", "a", "c"}));
  // The moved row stays current and selected, and its hidden path column moved with it, so the row
  // moves as a whole rather than as texts.
  EXPECT_EQ(w->Lvw->currentItem()->text(colInput), "a");
  EXPECT_TRUE(w->Lvw->currentItem()->isSelected());
  EXPECT_EQ(w->Lvw->currentItem()->text(colPath), dir.path() + "/in/a.avi");
  w->BtnMoveDownClick();
  w->BtnMoveDownClick();  // last already
  EXPECT_EQ(Column(*w, colInput), QStringList({"b", "c", "a"}));
  w->BtnMoveUpClick();
  EXPECT_EQ(Column(*w, colInput), QStringList({"b", "a", "c"}));
  // After these moves exactly one row is selected, so Remove below takes only "a".
  EXPECT_EQ(w->Lvw->selectedItems().size(), 1);

  w->BtnRemoveClick();
  EXPECT_EQ(Column(*w, colInput), QStringList({"b", "c"}));
  w->BtnClearClick();
  EXPECT_EQ(w->Lvw->topLevelItemCount(), 0);
}

TEST_F(WindowTest, DroppedFolderAddsItsMediaAndCountsTheRest) {
  WriteSettings();
  auto w = Open();
  QString one = Input("drop/one.avi"), two = Input("drop/sub/TWO.MPG", "mpeg2_mp2.mpg");
  TextFile("drop/readme.txt", "x");
  // The folder holds one.avi directly and TWO.MPG in a subfolder with an upper-case extension;
  // both are expected, in that order, while readme.txt is left out and counted.
  w->AddDroppedPaths({dir.path() + "/in/drop"});
  EXPECT_EQ(Column(*w, colPath), QStringList({one, two}));
  ASSERT_EQ(presenter.Messages.size(), 1u);
  // The message begins with the count of files not taken, here the single readme.txt.
  EXPECT_TRUE(presenter.Messages[0].Text.startsWith("1 file(s)")) << presenter.Messages[0].Text.toStdString();
}

TEST_F(WindowTest, ConvertWithAnEmptyListOnlyAsksForFiles) {
  WriteSettings();
  auto w = Open();
  w->BtnStartClick();
  ASSERT_EQ(presenter.Messages.size(), 1u);
  EXPECT_EQ(presenter.Messages[0].Text, "Please select files to be converted.");
  EXPECT_EQ(presenter.Messages[0].Caption, "Information");
  // Asking for files must leave the window idle, with nothing disabled.
  EXPECT_TRUE(Idle(*w));
}

TEST_F(WindowTest, BatchOfThreeCompletesThenPowersOffBeforeTheEndMessage) {
  WriteSettings({{"Options/ShutdownAfterCompleted", "True"}});
  auto w = Open();
  presenter.FilesToChoose = {Input("a.avi"), Input("b.mpg", "mpeg2_mp2.mpg"), Input("c.avi")};
  w->BtnAddClick();
  // 99 is a value no run here reaches, so a power-off that never happens shows up as a mismatch
  // below.
  size_t messagesAtPowerOff = 99;
  // Records how many messages existed at power-off; zero there means power-off came before the end
  // message.
  shutdown.OnPowerOff = [&] { messagesAtPowerOff = presenter.Messages.size(); };

  w->BtnStartClick();
  EXPECT_FALSE(Idle(*w));
  EXPECT_EQ(w->BtnStart->text(), "Stop");
  // Power saving is held off while the batch runs and released once it ends.
  EXPECT_TRUE(shutdown.Inhibited);
  ASSERT_TRUE(WaitUntil([&] { return Idle(*w); }));

  EXPECT_EQ(Column(*w, colStatus), QStringList({"Completed", "Completed", "Completed"}));
  ASSERT_EQ(presenter.Messages.size(), 1u);
  EXPECT_EQ(presenter.Messages[0].Text, "File conversion process finished.");
  // The window is not the active one here: the desktop is told as well.
  ASSERT_FALSE(w->isActiveWindow());
  EXPECT_EQ(presenter.Notifications, QStringList({"Velmora: File conversion process finished."}));
  EXPECT_EQ(shutdown.PowerOffs, 1);
  EXPECT_EQ(messagesAtPowerOff, 0u);
  EXPECT_FALSE(shutdown.Inhibited);
  EXPECT_EQ(w->Converter().TaskCount(), 0);
  // Each output lands in the output folder with the .3gp extension; more than 1000 bytes shows
  // real content was written.
  for (const char* name : {"a.3gp", "b.3gp", "c.3gp"}) EXPECT_GT(QFileInfo(out + name).size(), 1000) << name;
}

TEST_F(WindowTest, StopMarksTheRunningRowAndTheNextBatchStillRuns) {
  WriteSettings();
  auto w = Open();
  // A long clip, copied twice, so that Stop is sure to land while a conversion is still running.
  const std::string longClip = VELMORA_LONG_FIXTURES "/mpeg4_mp3.avi";
  QString shortPath = Input("short.avi");
  QDir().mkpath(dir.path() + "/in");
  QString longA = dir.path() + "/in/longA.avi", longB = dir.path() + "/in/longB.avi";
  ASSERT_TRUE(QFile::copy(QString::fromStdString(longClip), longA));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(longClip), longB));
  presenter.FilesToChoose = {shortPath, longA, longB};
  w->BtnAddClick();
  // Progress every 100 ms, so the running row shows a percentage soon after it starts.
  w->Converter().SetProgressInterval(100);

  w->BtnStartClick();
  // Row 1 is the first long clip; once it reports a percentage it is running.
  ASSERT_TRUE(WaitUntil([&] { return Cell(*w, 1, colStatus).endsWith("% Completed"); }));
  // The second click on the same button is Stop.
  w->BtnStartClick();

  // Idle at once, without waiting: the window's stop completes within the click.
  EXPECT_TRUE(Idle(*w));
  // The stopped row reads "Stopped"; the row never reached keeps a single space as its status.
  EXPECT_EQ(Column(*w, colStatus), QStringList({"Completed", "Stopped", " "}));
  EXPECT_TRUE(presenter.Messages.empty());
  // The stopped conversion is discarded; the file never started was never created.
  const QString out = w->EdtOutputFolder->text();
  // Hidden files are listed too, so a partial output left by the stopped conversion would show
  // here.
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({"short.3gp"}));
  EXPECT_EQ(w->Converter().TaskCount(), 0);
  EXPECT_FALSE(w->Converter().Converting());
  EXPECT_FALSE(shutdown.Inhibited);

  // The component is ready for another batch.
  delete w->Lvw->takeTopLevelItem(2);
  delete w->Lvw->takeTopLevelItem(1);
  w->BtnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*w); }));
  EXPECT_EQ(Column(*w, colStatus), QStringList({"Completed"}));
  EXPECT_EQ(presenter.Texts(), QStringList({"File conversion process finished."}));
}

TEST_F(WindowTest, FailedFilesAreMarkedAndTheBatchStillCompletes) {
  WriteSettings();
  auto w = Open();
  // A subtitle file opens as an input but gives the output no stream.
  QString subtitles = TextFile("subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
  QString gone = Input("gone.avi");
  presenter.FilesToChoose = {Input("a.avi"), subtitles, gone, Input("c.avi")};
  w->BtnAddClick();
  ASSERT_EQ(w->Lvw->topLevelItemCount(), 4);
  // The file is removed after the add check passed it, so the refusal happens only when the batch
  // starts.
  ASSERT_TRUE(QFile::remove(gone));  // refused when the batch starts

  w->BtnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*w); }));

  EXPECT_EQ(Column(*w, colStatus), QStringList({"Completed", "Failed", "Failed", "Completed"}));
  // The failed row explains itself in the status cell's tooltip.
  EXPECT_FALSE(w->Lvw->topLevelItem(2)->toolTip(colStatus).isEmpty());
  QStringList texts = presenter.Texts();
  // Three messages in order: the missing file, the stream error of the subtitle file, then the end
  // of the batch.
  ASSERT_EQ(texts.size(), 3) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts[0].contains(gone)) << texts[0].toStdString();
  EXPECT_EQ(texts[1], "Output file does not contain any stream");
  // The conversion error is shown with the program's name as caption and a warning icon.
  EXPECT_EQ(presenter.Messages[1].Caption, "Velmora");
  EXPECT_EQ(presenter.Messages[1].Icon, MessageIcon::Warning);
  EXPECT_EQ(texts[2], "File conversion process finished.");
}

TEST_F(WindowTest, ProgressShowsPercentOrTimeAndTheProgressLine) {
  WriteSettings();
  auto w = Open();
  presenter.FilesToChoose = {Input("a.avi")};
  w->BtnAddClick();

  // 30000 ms of 120000 ms gives 25%; the progress line shows the time in whole seconds, 30.
  w->VEDAZProgress(0, 1500, 25, 30000, 0, 0, 0, 120000);
  EXPECT_EQ(Cell(*w, 0, colStatus), "25% Completed");
  EXPECT_EQ(w->LblProgress->text(), "Current Frame=1500 Time=30 FPS=25");
  // Seven hours in: the product needs more than 32 bits.
  w->VEDAZProgress(0, 1, 25, 25'200'000, 0, 0, 0, 28'800'000);
  EXPECT_EQ(Cell(*w, 0, colStatus), "87% Completed");
  // With a length of -1 no percentage can be formed, so the elapsed 83000 ms is shown as a time,
  // 00:01:23.
  w->VEDAZProgress(0, 1, 25, 83000, 0, 0, 0, -1);
  EXPECT_EQ(Cell(*w, 0, colStatus), "00:01:23");
}

// Profile 1 offers a single channel choice with 10.2kbps and 8000Hz as defaults; profile 2
// switches to stereo with 14 bitrates, defaulting to 96kbps and 32000Hz.
TEST_F(WindowTest, ProfileSwitchRefillsTheAudioLists) {
  WriteSettings();
  auto w = Open();
  w->CboProfiles->setCurrentIndex(1);
  w->CboProfilesSelect();
  EXPECT_EQ(w->CboAudioChannels->count(), 1);
  EXPECT_EQ(w->CboAudioBitrate->currentText(), "10.2kbps");
  EXPECT_EQ(w->CboAudioSampleRate->currentText(), "8000Hz");
  w->CboProfiles->setCurrentIndex(2);
  w->CboProfilesSelect();
  EXPECT_EQ(w->CboAudioChannels->currentText(), "2 (Stereo)");
  EXPECT_EQ(w->CboAudioBitrate->currentText(), "96kbps");
  EXPECT_EQ(w->CboAudioSampleRate->currentText(), "32000Hz");
  EXPECT_EQ(w->CboAudioBitrate->count(), 14);
}

TEST_F(WindowTest, TheH264ProfileShowsItsOwnVideoListsAndTheTaskGetsTheirItems) {
  WriteSettings();
  auto w = Open();
  SelectProfile(*w, 5);
  EXPECT_EQ(Items(w->CboVideoSize), QStringList({"Source", "1080p", "720p", "480p", "360p", "240p"}));
  EXPECT_EQ(Items(w->CboVideoBitrate), QStringList({"Auto", "500kbps", "1000kbps", "1500kbps", "2500kbps",
                                                    "4000kbps", "6000kbps", "8000kbps"}));
  EXPECT_EQ(Items(w->CboFrameRate).size(), 12);
  // The H.264 lists' own defaults are shown on first switching to profile 5.
  EXPECT_EQ(VideoChoices(*w), QStringList({"720p", "Auto", "Auto"}));
  core::TaskSettings task = w->CurrentTaskSettings();
  EXPECT_EQ(task.Profile, 5);
  EXPECT_EQ(task.VideoSize, "720p");
  EXPECT_EQ(task.VideoBitrate, "Auto");
  EXPECT_EQ(task.FrameRate, "Auto");
  // The task carries the item's text, and building the output options turns "720p" into a 1280x720
  // frame.
  EXPECT_EQ(core::BuildOutputOptions(task, "aac").FrameSizeText, "1280x720");

  ChooseVideo(*w, {"240p", "1500kbps", "30fps"});
  task = w->CurrentTaskSettings();
  EXPECT_EQ(task.VideoSize, "240p");
  const TOutputOptions out = core::BuildOutputOptions(task, "aac");
  // "240p" becomes 426x240 fitted inside, "1500kbps" becomes 1500000 bits per second, and "30fps"
  // becomes "30".
  EXPECT_EQ(out.FrameSizeText, "426x240");
  EXPECT_EQ(out.Fit, FitMode::Inside);
  EXPECT_EQ(out.VideoBitrate, 1500000);
  EXPECT_EQ(out.FrameRateText, "30");
}

// The audio boxes follow the profile too: the H.264 profile's sound is 44.1 or 48 kHz at
// 128 kbit/s by default; back on an AAC profile its own lists and defaults return.
TEST_F(WindowTest, AudioBoxesShowTheChosenProfilesListsAndDefaults) {
  WriteSettings();
  auto w = Open();
  // Going into the H.264 set, out to two AAC profiles and back checks both directions; the
  // expectations come from core's own lists, so they follow whatever those define.
  for (int profile : {5, 0, 1, 5}) {
    SCOPED_TRACE(profile);
    SelectProfile(*w, profile);
    const core::ChoiceList& rates = core::AudioSampleRatesFor(profile);
    const core::ChoiceList& bitrates = core::AudioBitratesFor(profile);
    EXPECT_EQ(w->CboAudioSampleRate->count(), static_cast<int>(rates.Items.size()));
    EXPECT_EQ(w->CboAudioSampleRate->currentText().toStdString(), rates.Items[rates.DefaultIndex]);
    EXPECT_EQ(w->CboAudioBitrate->currentText().toStdString(), bitrates.Items[bitrates.DefaultIndex]);
  }
  SelectProfile(*w, 5);
  EXPECT_EQ(w->CboAudioBitrate->currentText(), "128kbps");
  // 32000Hz is not in the H.264 profile's sample rate list.
  EXPECT_EQ(w->CboAudioSampleRate->findText("32000Hz"), -1);
}

// Turns a core choice list into texts to compare with a combo box's items.
QStringList Texts(const core::ChoiceList& list) {
  QStringList texts;
  for (const std::string& item : list.Items) texts << QString::fromStdString(item);
  return texts;
}

TEST_F(WindowTest, SwitchingProfilesKeepsTheVideoChoicesOfEachSetOfLists) {
  WriteSettings();
  auto w = Open();
  const QStringList old = {"352x288", "256kbps", "25fps"}, h264 = {"1080p", "4000kbps", "60fps"};
  ChooseVideo(*w, old);
  SelectProfile(*w, 5);
  ChooseVideo(*w, h264);
  struct Step {
    int profile;
    QStringList shown;
  };
  // Within a set (0 -> 3, 5 -> 5) the boxes are left alone.
  for (const Step& step : {Step{0, old}, Step{3, old}, Step{5, h264}, Step{5, h264}, Step{1, old}, Step{5, h264}}) {
    SelectProfile(*w, step.profile);
    EXPECT_EQ(Items(w->CboVideoSize), Texts(core::VideoSizes(step.profile))) << step.profile;
    EXPECT_EQ(Items(w->CboVideoBitrate), Texts(core::VideoBitrates(step.profile))) << step.profile;
    EXPECT_EQ(VideoChoices(*w), step.shown) << step.profile;
    const core::TaskSettings task = w->CurrentTaskSettings();
    EXPECT_EQ(QStringList({QString::fromStdString(task.VideoSize), QString::fromStdString(task.VideoBitrate),
                           QString::fromStdString(task.FrameRate)}),
              step.shown)
        << step.profile;
  }
}

TEST_F(WindowTest, BrokenLibrariesAskForReinstallAndKeepTheSettings) {
  WriteSettings({{"Options/Profile", "3"}});
  QString libs = dir.path() + "/LibAV";
  QDir().mkpath(libs);
  // Named as a media library, but it holds plain text, so loading from this folder must fail.
  QFile broken(libs + "/libavutil.so.57");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a library");
  broken.close();
  // The loader would otherwise keep the libraries already loaded, and the broken file would never
  // be tried.
  medialib::UnloadMediaLibraries();  // the loader would otherwise keep what is loaded
  {
    auto w = Open(libs);
    EXPECT_FALSE(w->LibrariesLoaded());
    ASSERT_EQ(presenter.Messages.size(), 1u);
    EXPECT_TRUE(presenter.Messages[0].Text.contains("libavutil.so.57"));
    EXPECT_TRUE(presenter.Messages[0].Text.endsWith(" Please re-install the program and try it again."));
    EXPECT_EQ(presenter.Messages[0].Caption, "Error");
    // Closing a window whose libraries failed to load must not write its settings.
    w->close();
  }
  QSettings s(settingsPath, QSettings::IniFormat);
  EXPECT_EQ(s.value("Options/Profile").toString(), "3");
  // The stored profile survives and no video key was added, so the settings file was left
  // untouched.
  EXPECT_FALSE(s.contains("Options/VideoSize"));
  // Loads the libraries again so the tests that follow can convert.
  ASSERT_TRUE(medialib::LoadMediaLibraries("", 1));
}

TEST_F(WindowTest, AboutAndHelpGoThroughThePresenter) {
  WriteSettings();
  auto w = Open();
  w->BtnAboutClick();
  EXPECT_EQ(presenter.ModalTitles, QStringList({"About Velmora"}));
  // Opened with the same presenter, so its link clicks are recorded alongside the window's.
  TFrmAbout about(w.get(), presenter);
  EXPECT_EQ(about.LblTitle->text(), "Velmora V3.5");
  EXPECT_TRUE(about.LblWebsite->text().startsWith("Website: "));
  EXPECT_TRUE(about.LblEmail->text().startsWith("Support Email: "));
  about.LblWebsiteClick();
  about.LblEmailClick();
  ASSERT_EQ(presenter.Opened.size(), 2u);
  // The second link opened is the email address, as a mailto URL.
  EXPECT_EQ(presenter.Opened[1].scheme(), "mailto");

  // With no help page present a message is shown and nothing is opened.
  w->BtnHelpClick();  // no page yet
  ASSERT_EQ(presenter.Messages.size(), 1u);
  // Relative to the input folder, so the page ends up in the help folder beside it, where the
  // window looks.
  TextFile("../help/index.html", "<html></html>");
  w->BtnHelpClick();
  ASSERT_EQ(presenter.Opened.size(), 3u);
  EXPECT_EQ(presenter.Opened[2], QUrl::fromLocalFile(dir.path() + "/help/index.html"));
}

TEST(ErrorDisplay, AppendsAStopAndPicksTheIcon) {
  // A full stop is added only when the text does not already end in punctuation; an empty text
  // stays empty.
  EXPECT_EQ(ErrorDisplayText("Disk full"), "Disk full.");
  EXPECT_EQ(ErrorDisplayText("Disk full."), "Disk full.");
  EXPECT_EQ(ErrorDisplayText("Disk full!"), "Disk full!");  // "!" sorts below "."
  EXPECT_EQ(ErrorDisplayText(""), "");
  test::RecordingPresenter presenter;
  // A media library error is shown as a warning under the program's name; any other exception is
  // shown as an error.
  ShowException(presenter, nullptr, FFMpegException("Invalid frame size"));
  ShowException(presenter, nullptr, std::runtime_error("boom"));
  ASSERT_EQ(presenter.Messages.size(), 2u);
  EXPECT_EQ(presenter.Messages[0].Icon, MessageIcon::Warning);
  EXPECT_EQ(presenter.Messages[0].Caption, "Velmora");
  EXPECT_EQ(presenter.Messages[1].Icon, MessageIcon::Error);
}

}  // namespace
