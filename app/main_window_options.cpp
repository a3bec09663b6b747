// The output settings: what the settings file restores into the boxes, what closing
// stores, the task settings the boxes give, and the lists a profile switch shows.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

#include "app/core/size_limit.h"
#include "app/main_window.h"

namespace velmora::app {
namespace {

// An index outside the list selects the list's default, so a conversion never meets
// a box without a value.
void SelectIndex(QComboBox* box, int index, int fallback) {
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : fallback);
}

int IndexIn(const core::ChoiceList& list, int index) {
  return index >= 0 && index < static_cast<int>(list.Items.size()) ? index : list.DefaultIndex;
}

// Selects the item at index, the list's default for an index outside it.
void FillBox(QComboBox* box, const core::ChoiceList& list, int index) {
  box->clear();
  for (const std::string& item : list.Items) box->addItem(QString::fromStdString(item));
  box->setCurrentIndex(IndexIn(list, index));
}

void FillAudioBox(QComboBox* box, const core::ChoiceList& list) { FillBox(box, list, list.DefaultIndex); }

// A profile of the set of video lists: every profile of a set has the same lists.
int ProfileOfVideoLists(bool h264) {
  const auto& profiles = core::kProfiles;
  const auto found =
      std::find_if(profiles.begin(), profiles.end(), [h264](const core::Profile& p) { return p.H264Lists == h264; });
  return static_cast<int>(found - profiles.begin());
}

}  // namespace

void TForm1::RestoreOptions(const StoredOptions& o) {
  EdtOutputFolder->setText(WithFinalSeparator(o.OutputPath));
  // Both sets of video choices before the profile, while the boxes hold the lists of
  // profiles 0 to 4 they were made with: selecting the profile shows its set.
  SelectIndex(CboVideoSize, o.VideoSize, core::VideoSizes().DefaultIndex);
  SelectIndex(CboVideoBitrate, o.VideoBitrate, core::VideoBitrates().DefaultIndex);
  SelectIndex(CboFrameRate, o.FrameRate, core::FrameRates().DefaultIndex);
  const int h264 = ProfileOfVideoLists(true);
  hiddenVideoChoices_ = {IndexIn(core::VideoSizes(h264), o.H264VideoSize),
                         IndexIn(core::VideoBitrates(h264), o.H264VideoBitrate),
                         IndexIn(core::FrameRates(h264), o.H264FrameRate)};
  SelectIndex(CboProfiles, o.Profile, 0);
  CboProfilesSelect();
  const int profile = CboProfiles->currentIndex();
  SelectIndex(CboAudioChannels, o.AudioChannels, core::AudioChannelsFor(profile).DefaultIndex);
  SelectIndex(CboAudioBitrate, o.AudioBitrate, core::AudioBitratesFor(profile).DefaultIndex);
  SelectIndex(CboAudioSampleRate, o.AudioSampleRate, core::AudioSampleRatesFor(profile).DefaultIndex);
  SelectIndex(CboThread, o.Thread, 1);
  ChkOverwrite->setChecked(o.Overwrite);
  ChkShutdown->setChecked(o.ShutdownAfterCompleted);
  ChkKeepShape->setChecked(o.KeepShape);
  ChkKeepDate->setChecked(o.KeepDate);
  // A limit that is none of the items (written by hand) is no limit, as other stored
  // values outside their lists give the list's default.
  const int limit = CboMaxFileSize->findData(QVariant::fromValue<qlonglong>(o.MaxFileSize));
  SelectIndex(CboMaxFileSize, limit, core::SizeLimitChoices().DefaultIndex);
}

StoredOptions TForm1::CurrentOptions() const {
  StoredOptions o;
  o.OutputPath = EdtOutputFolder->text();
  o.Profile = CboProfiles->currentIndex();
  const VideoChoices shown = ShownVideoChoices();
  const VideoChoices& old = h264ListsShown_ ? hiddenVideoChoices_ : shown;
  const VideoChoices& h264 = h264ListsShown_ ? shown : hiddenVideoChoices_;
  o.VideoSize = old.Size;
  o.VideoBitrate = old.Bitrate;
  o.FrameRate = old.FrameRate;
  o.H264VideoSize = h264.Size;
  o.H264VideoBitrate = h264.Bitrate;
  o.H264FrameRate = h264.FrameRate;
  o.AudioChannels = CboAudioChannels->currentIndex();
  o.AudioBitrate = CboAudioBitrate->currentIndex();
  o.AudioSampleRate = CboAudioSampleRate->currentIndex();
  o.Thread = CboThread->currentIndex();
  o.Overwrite = ChkOverwrite->isChecked();
  o.ShutdownAfterCompleted = ChkShutdown->isChecked();
  o.KeepShape = ChkKeepShape->isChecked();
  o.KeepDate = ChkKeepDate->isChecked();
  o.MaxFileSize = CboMaxFileSize->currentData().toLongLong();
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
  t.MaxFileSize = CboMaxFileSize->currentData().toLongLong();
  t.OutputFolder = WithFinalSeparator(EdtOutputFolder->text()).toStdString();
  return t;
}

void TForm1::CboProfilesSelect() {
  const int profile = CboProfiles->currentIndex();
  // Each profile's own audio lists: AMR-NB's, the H.264 profile's (44.1 or 48 kHz), AAC's.
  FillAudioBox(CboAudioChannels, core::AudioChannelsFor(profile));
  FillAudioBox(CboAudioBitrate, core::AudioBitratesFor(profile));
  FillAudioBox(CboAudioSampleRate, core::AudioSampleRatesFor(profile));
  ShowVideoLists(profile);
}

TForm1::VideoChoices TForm1::ShownVideoChoices() const {
  return {CboVideoSize->currentIndex(), CboVideoBitrate->currentIndex(), CboFrameRate->currentIndex()};
}

void TForm1::ShowVideoLists(int profile) {
  const bool h264 = core::ProfileAt(profile).H264Lists;
  if (h264 == h264ListsShown_) return;
  const VideoChoices chosen = std::exchange(hiddenVideoChoices_, ShownVideoChoices());
  h264ListsShown_ = h264;
  FillBox(CboVideoSize, core::VideoSizes(profile), chosen.Size);
  FillBox(CboVideoBitrate, core::VideoBitrates(profile), chosen.Bitrate);
  FillBox(CboFrameRate, core::FrameRates(profile), chosen.FrameRate);
}

}  // namespace velmora::app
