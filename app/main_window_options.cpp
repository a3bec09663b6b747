// The output settings: what the settings file restores into the boxes, what closing
// stores, the task settings the boxes give, and the lists a profile switch shows.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include "app/main_window.h"

namespace velmora::app {
namespace {

// An index outside the list selects the list's default, so a conversion never meets
// a box without a value.
void SelectIndex(QComboBox* box, int index, int fallback) {
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : fallback);
}

void FillAudioBox(QComboBox* box, const core::ChoiceList& list) {
  box->clear();
  for (const std::string& item : list.Items) box->addItem(QString::fromStdString(item));
  box->setCurrentIndex(list.DefaultIndex);
}

}  // namespace

void TForm1::RestoreOptions(const StoredOptions& o) {
  EdtOutputFolder->setText(WithFinalSeparator(o.OutputPath));
  SelectIndex(CboProfiles, o.Profile, 0);
  CboProfilesSelect();
  const bool amr = core::ProfileAt(CboProfiles->currentIndex()).AmrAudio;
  SelectIndex(CboVideoSize, o.VideoSize, core::VideoSizes().DefaultIndex);
  SelectIndex(CboAudioChannels, o.AudioChannels, core::AudioChannels(amr).DefaultIndex);
  SelectIndex(CboVideoBitrate, o.VideoBitrate, core::VideoBitrates().DefaultIndex);
  SelectIndex(CboAudioBitrate, o.AudioBitrate, core::AudioBitrates(amr).DefaultIndex);
  SelectIndex(CboFrameRate, o.FrameRate, core::FrameRates().DefaultIndex);
  SelectIndex(CboAudioSampleRate, o.AudioSampleRate, core::AudioSampleRates(amr).DefaultIndex);
  SelectIndex(CboThread, o.Thread, 1);
  ChkOverwrite->setChecked(o.Overwrite);
  ChkShutdown->setChecked(o.ShutdownAfterCompleted);
  ChkKeepShape->setChecked(o.KeepShape);
  ChkKeepDate->setChecked(o.KeepDate);
}

StoredOptions TForm1::CurrentOptions() const {
  StoredOptions o;
  o.OutputPath = EdtOutputFolder->text();
  o.Profile = CboProfiles->currentIndex();
  o.VideoSize = CboVideoSize->currentIndex();
  o.AudioChannels = CboAudioChannels->currentIndex();
  o.VideoBitrate = CboVideoBitrate->currentIndex();
  o.AudioBitrate = CboAudioBitrate->currentIndex();
  o.FrameRate = CboFrameRate->currentIndex();
  o.AudioSampleRate = CboAudioSampleRate->currentIndex();
  o.Thread = CboThread->currentIndex();
  o.Overwrite = ChkOverwrite->isChecked();
  o.ShutdownAfterCompleted = ChkShutdown->isChecked();
  o.KeepShape = ChkKeepShape->isChecked();
  o.KeepDate = ChkKeepDate->isChecked();
  for (int row = 0; row < Lvw->topLevelItemCount(); ++row) o.Files << Lvw->topLevelItem(row)->text(colPath);
  return o;
}

core::TaskSettings TForm1::CurrentTaskSettings() const {
  core::TaskSettings t;
  t.Profile = CboProfiles->currentIndex();
  t.VideoSize = CboVideoSize->currentText().toStdString();
  t.VideoBitrate = CboVideoBitrate->currentText().toStdString();
  t.FrameRate = CboFrameRate->currentText().toStdString();
  t.ChannelsIndex = CboAudioChannels->currentIndex();
  t.AudioBitrate = CboAudioBitrate->currentText().toStdString();
  t.SampleRate = CboAudioSampleRate->currentText().toStdString();
  t.Overwrite = ChkOverwrite->isChecked();
  t.Fit = ChkKeepShape->isChecked() ? FitMode::Pad : FitMode::Stretch;
  t.KeepDate = ChkKeepDate->isChecked();
  t.OutputFolder = WithFinalSeparator(EdtOutputFolder->text()).toStdString();
  return t;
}

void TForm1::CboProfilesSelect() {
  const bool amr = core::ProfileAt(CboProfiles->currentIndex()).AmrAudio;
  FillAudioBox(CboAudioChannels, core::AudioChannels(amr));
  FillAudioBox(CboAudioBitrate, core::AudioBitrates(amr));
  FillAudioBox(CboAudioSampleRate, core::AudioSampleRates(amr));
}

}  // namespace velmora::app
