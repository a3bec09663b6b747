/*
 * Reads and writes StoredOptions in an INI file through QSettings. LoadOptions starts from the
 * struct's defaults and overwrites only the fields whose keys under "Options" are present and
 * readable. SaveOptions writes every field back as text, with booleans as "True" or "False", and
 * keeps the row paths under a separate FileList key. Numbers are stored as strings and trimmed
 * when read, so a hand-edited " 3 " still loads, while an unparsable value keeps the default.
 */
#include "app/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace velmora::app {
namespace {

// The row paths live beside the options, not among them, so the Options keys stay what
// older files hold (which lack only KeepPictureShape, KeepRecordingDate, MaxFileSize and
// the H264 ones).
constexpr const char* kFilesKey = "FileList/Paths";

// A missing key gives an empty string, so toInt fails and the fallback is returned, and text such
// as "abc" does the same; " 2 " gives 2.
int ReadIndex(const QSettings& s, const char* key, int fallback) {
  bool ok = false;
  int value = s.value(QStringLiteral("Options/") + key).toString().trimmed().toInt(&ok);
  return ok ? value : fallback;
}

// Missing, unreadable or negative: no limit.
int64_t ReadBytes(const QSettings& s, const char* key) {
  bool ok = false;
  const qlonglong value = s.value(QStringLiteral("Options/") + key).toString().trimmed().toLongLong(&ok);
  // For example, "1048576" gives 1048576, while "0" and "-5" both give 0.
  return ok && value > 0 ? value : 0;
}

// A present key with any other text, such as "False", "1" or "true", reads as false rather than as
// the fallback.
bool ReadFlag(const QSettings& s, const char* key, bool fallback) {
  QVariant v = s.value(QStringLiteral("Options/") + key);
  // Only the exact text "True" ticks the box; "true" does not.
  return v.isValid() ? v.toString() == QLatin1String("True") : fallback;
}

}  // namespace

QString SettingsFilePath() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // If writableLocation returns an empty path, the file goes under ~/.config instead.
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/Velmora/Options.ini");
}

QString DefaultOutputFolder() { return QDir::homePath() + QStringLiteral("/My 3GP Files/"); }

QString WithFinalSeparator(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

StoredOptions LoadOptions(const QString& path) {
  StoredOptions o;
  QSettings s(path, QSettings::IniFormat);
  QString out = s.value(QStringLiteral("Options/OutputPath")).toString();
  // An empty or missing OutputPath falls back to the default folder, and either way the result
  // ends with "/".
  o.OutputPath = WithFinalSeparator(out.isEmpty() ? DefaultOutputFolder() : out);
  o.Profile = ReadIndex(s, "Profile", o.Profile);
  o.VideoSize = ReadIndex(s, "VideoSize", o.VideoSize);
  o.AudioChannels = ReadIndex(s, "AudioChannels", o.AudioChannels);
  o.VideoBitrate = ReadIndex(s, "VideoBitrate", o.VideoBitrate);
  o.AudioBitrate = ReadIndex(s, "AudioBitrate", o.AudioBitrate);
  o.FrameRate = ReadIndex(s, "FrameRate", o.FrameRate);
  o.AudioSampleRate = ReadIndex(s, "AudioSampleRate", o.AudioSampleRate);
  o.H264VideoSize = ReadIndex(s, "H264VideoSize", o.H264VideoSize);
  o.H264VideoBitrate = ReadIndex(s, "H264VideoBitrate", o.H264VideoBitrate);
  o.H264FrameRate = ReadIndex(s, "H264FrameRate", o.H264FrameRate);
  o.Thread = ReadIndex(s, "Thread", o.Thread);
  o.Overwrite = ReadFlag(s, "Overwrite", o.Overwrite);
  o.ShutdownAfterCompleted = ReadFlag(s, "ShutdownAfterCompleted", o.ShutdownAfterCompleted);
  o.KeepShape = ReadFlag(s, "KeepPictureShape", o.KeepShape);
  o.KeepDate = ReadFlag(s, "KeepRecordingDate", o.KeepDate);
  // No fallback is passed because ReadBytes already yields 0 (no limit) for anything missing or
  // not positive.
  o.MaxFileSize = ReadBytes(s, "MaxFileSize");
  // The key lies outside the Options group, so it is read with its full name; a missing key gives
  // an empty list.
  o.Files = s.value(kFilesKey).toStringList();
  return o;
}

QString SaveOptions(const QString& path, const StoredOptions& o) {
  // The folder is made first so the file can be written into it; mkpath's own result is not
  // checked, and status() after sync decides the return value.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings s(path, QSettings::IniFormat);
  s.beginGroup(QStringLiteral("Options"));
  s.setValue(QStringLiteral("OutputPath"), o.OutputPath);
  const std::pair<const char*, int> indexes[] = {
      {"Profile", o.Profile},           {"VideoSize", o.VideoSize},     {"AudioChannels", o.AudioChannels},
      {"VideoBitrate", o.VideoBitrate}, {"AudioBitrate", o.AudioBitrate}, {"FrameRate", o.FrameRate},
      {"AudioSampleRate", o.AudioSampleRate}, {"Thread", o.Thread},
      {"H264VideoSize", o.H264VideoSize},     {"H264VideoBitrate", o.H264VideoBitrate},
      {"H264FrameRate", o.H264FrameRate}};
  // Written as text so the file reads the same as one written by hand.
  for (const auto& [key, value] : indexes) s.setValue(QLatin1String(key), QString::number(value));
  s.setValue(QStringLiteral("Overwrite"), o.Overwrite ? QStringLiteral("True") : QStringLiteral("False"));
  s.setValue(QStringLiteral("ShutdownAfterCompleted"),
             o.ShutdownAfterCompleted ? QStringLiteral("True") : QStringLiteral("False"));
  s.setValue(QStringLiteral("KeepPictureShape"), o.KeepShape ? QStringLiteral("True") : QStringLiteral("False"));
  s.setValue(QStringLiteral("KeepRecordingDate"), o.KeepDate ? QStringLiteral("True") : QStringLiteral("False"));
  s.setValue(QStringLiteral("MaxFileSize"), QString::number(o.MaxFileSize));
  s.endGroup();
  // An empty list removes the key instead of storing an empty value, so a later load finds it
  // missing and still gets an empty list.
  if (o.Files.isEmpty())
    s.remove(kFilesKey);
  else
    s.setValue(kFilesKey, o.Files);
  // sync writes the file before status is read, so a write failure is reported here and not lost
  // at destruction.
  s.sync();
  return s.status() == QSettings::NoError ? QString() : QStringLiteral("Unable to write to %1").arg(path);
}

}  // namespace velmora::app
