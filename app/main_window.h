// The main window: the list of files, the output folder and settings, and the
// Convert/Stop cycle on the converter component.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <string>
#include <vector>

#include "app/core/profiles.h"
#include "app/event_hop.h"
#include "app/presenter.h"
#include "app/services.h"
#include "app/settings.h"
#include "converter/av_converter.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace velmora::app {

// The columns of Lvw.
enum Column { colInput, colDuration, colType, colOutput, colStatus, colPath, kColumnCount };

struct WindowSetup {
  Presenter* presenter = nullptr;
  ShutdownService* shutdown = nullptr;
  QString libraryFolder;  // looked in first for the media libraries
  QString settingsPath;
  QString helpPage;  // index.html of the help
};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(const WindowSetup& setup, QWidget* parent = nullptr);
  ~TForm1() override;

  // False when the media libraries could not be loaded: the program ends.
  bool LibrariesLoaded() const { return librariesLoaded_; }
  ZIRADEdiduvoro& Converter() { return VEDAZ; }
  bool Running() const;

  void BtnAddClick();
  void BtnRemoveClick();
  void BtnClearClick();
  void BtnMoveUpClick();
  void BtnMoveDownClick();
  void BtnChangeOutputFolderClick();
  void BtnStartClick();
  void BtnAboutClick();
  void BtnHelpClick();
  void CboProfilesSelect();
  // Raised by the component on its worker threads; direct calls on the window's
  // thread work too.
  void VEDAZProgress(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality, float ABitRate,
                     int64_t ACurrentSize, int ATotalOutputDuration);
  void VEDAZTerminate(int AIndex, bool AFinished, bool AException, const std::string& AMessage);

  // What Add does after its dialog, and what a drop does (folders searched for media).
  void AddFiles(const QStringList& files);
  void AddDroppedPaths(const QStringList& paths);

  QTreeWidget* Lvw;
  QPushButton *BtnAdd, *BtnRemove, *BtnClear, *BtnMoveUp, *BtnMoveDown;
  QLineEdit* EdtOutputFolder;
  QPushButton* BtnChangeOutputFolder;
  QGroupBox* GBOutput;
  QComboBox *CboProfiles, *CboVideoSize, *CboAudioChannels, *CboVideoBitrate, *CboAudioBitrate, *CboFrameRate,
      *CboAudioSampleRate;
  QGroupBox* GBOther;
  QCheckBox *ChkOverwrite, *ChkShutdown;
  QComboBox* CboThread;
  QLabel* LblProgress;
  QPushButton *BtnStart, *BtnAbout, *BtnHelp;
  // Row of the file being converted.
  int CurrentRow = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  void FormCreate();
  void FormCloseQuery();
  void ReleaseComponent();
  void RestoreOptions(const StoredOptions& options);
  StoredOptions CurrentOptions() const;
  void RestoreFileList(const QStringList& files);
  core::TaskSettings CurrentTaskSettings() const;
  // Task index, or -1 when the file was refused (its message already shown).
  int BuildFileTask(const QString& fileName, bool addToList, QString* refusal = nullptr);
  void ShowMessage(const QString& text, const QString& caption, MessageIcon icon);
  void SetStatus(int row, const QString& status);
  void SetIdle(bool idle);
  void StopBatch();
  // Window-thread halves of the terminate event.
  bool TaskEnded(int index, bool finished, bool exception, const QString& message);
  void BatchCompleted();
  void BatchEndedEarly();
  // Waits (the window's thread, hops dropped) until the component's pass has ended.
  void WaitForPassEnd();
  int RowOfTask(int index) const;

  ZIRADEdiduvoro VEDAZ;
  WindowSetup setup_;
  EventHop hop_{this};
  bool librariesLoaded_ = false;
  bool released_ = false;
  bool centred_ = false;
  // Set by the window's thread; read by workers to skip the hop after the batch ended.
  std::atomic<bool> batchActive_{false};
  // Window thread only: the row of each task of the running batch, and how many ended.
  std::vector<int> taskRows_;
  size_t endedTasks_ = 0;
};

}  // namespace velmora::app
