// The settings file: Options.ini under the user's configuration folder, section
// "Options", read once at start and written once at close.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace velmora::app {

// Combo-box positions, not values: the audio ones refer to the lists of the stored
// profile. The video ones come in two sets, each kept whatever profile is stored: the
// first for the lists of profiles 0 to 4, the H264 ones for the H.264 profile's lists.
struct StoredOptions {
  QString OutputPath;  // ends with "/"
  int Profile = 0;
  int VideoSize = 1;
  int AudioChannels = 0;
  int VideoBitrate = 0;
  int AudioBitrate = 0;
  int FrameRate = 0;
  int AudioSampleRate = 0;
  // -1: none stored, the list's default.
  int H264VideoSize = -1;
  int H264VideoBitrate = -1;
  int H264FrameRate = -1;
  int Thread = 1;
  bool Overwrite = true;
  bool KeepShape = true;  // pictures of another shape get black bars, else they are stretched
  bool KeepDate = true;   // outputs are dated by the input's recording date, else by the conversion
  bool ShutdownAfterCompleted = false;
  int64_t MaxFileSize = 0;  // bytes, not a position: the "Fit under" limit; 0: no limit
  QStringList Files;  // the list rows' input paths, in row order
};

// $XDG_CONFIG_HOME/Velmora/Options.ini (default ~/.config/...).
QString SettingsFilePath();
// "$HOME/My 3GP Files/".
QString DefaultOutputFolder();
// Appends the final "/" the output naming expects.
QString WithFinalSeparator(const QString& folder);

// Missing file, missing keys and unreadable numbers give the defaults.
StoredOptions LoadOptions(const QString& path);
// Creates the folder when missing. Empty on success, else the message to show.
QString SaveOptions(const QString& path, const StoredOptions& options);

}  // namespace velmora::app
