// The main window: the list of files, the output folder and settings, and the
// Convert/Stop cycle on the converter component.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <QElapsedTimer>
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/batch_model.h"
#include "app/core/file_task.h"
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
class QLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora::app {

// The columns of Lvw.
enum Column { colInput, colDuration, colType, colOutput, colStatus, colPath, kColumnCount };

// Per-row data kept on the items, so it moves with its row.
enum RowRole {
  kOutputPathRole = Qt::UserRole,  // on colOutput: the file written by the last batch
  kLogRole,                        // on colStatus: the log lines of the last conversion
  kDurationRole,                   // on colDuration: the input's length in us (-1: unknown), read when added
  kStateRole,                      // on colStatus: the core::TaskState shown; none before a batch
};

// The state a row shows since the last batch; none for a row that was in none.
std::optional<core::TaskState> RowState(const QTreeWidgetItem* item);

struct WindowSetup {
  Presenter* presenter = nullptr;
  ShutdownService* shutdown = nullptr;
  QString libraryFolder;  // looked in first for the media libraries
  QString settingsPath;
  QString helpPage;  // index.html of the help
  // Named on the command line: added after the restored list the way a drop adds.
  QStringList startFiles;
};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(const WindowSetup& setup, QWidget* parent = nullptr);
  ~TForm1() override;

  // False when the media libraries could not be loaded: the program ends.
  bool LibrariesLoaded() const { return librariesLoaded_; }
  ZIRADEdiduvoro& Converter() { return VEDAZ; }
  // Between Convert and the batch's end (the button says Stop).
  bool Running() const { return running_; }

  void BtnAddClick();
  void BtnRemoveClick();
  void BtnClearClick();
  void BtnMoveUpClick();
  void BtnMoveDownClick();
  void BtnLogClick();
  void BtnOpenOutputFolderClick();
  // Opens the output of a completed row.
  void LvwDoubleClick(QTreeWidgetItem* item);
  // What the Log view shows for a row: why it failed, then the captured lines.
  QString LogText(int row) const;
  void BtnChangeOutputFolderClick();
  void BtnStartClick();
  void BtnAboutClick();
  void BtnHelpClick();
  // Refills the audio boxes with the profile's lists and defaults, and shows the
  // profile's set of size, video bit-rate and frame-rate lists with what was chosen there.
  void CboProfilesSelect();
  // What the next task is built from, as the boxes show it.
  core::TaskSettings CurrentTaskSettings() const;
  // Raised by the component on its worker threads; direct calls on the window's
  // thread work too.
  void VEDAZProgress(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality, float ABitRate,
                     int64_t ACurrentSize, int ATotalOutputDuration);
  void VEDAZTerminate(int AIndex, bool AFinished, bool AException, const std::string& AMessage);

  // What Add does after its dialog, and what a drop does (folders searched for media).
  void AddFiles(const QStringList& files);
  void AddDroppedPaths(const QStringList& paths);

  QTreeWidget* Lvw;
  QPushButton *BtnAdd, *BtnRemove, *BtnClear, *BtnMoveUp, *BtnMoveDown, *BtnLog;
  QLineEdit* EdtOutputFolder;
  QPushButton *BtnChangeOutputFolder, *BtnOpenOutputFolder;
  QGroupBox* GBOutput;
  QComboBox *CboProfiles, *CboVideoSize, *CboAudioChannels, *CboVideoBitrate, *CboAudioBitrate, *CboFrameRate,
      *CboAudioSampleRate;
  // "Fit under": each item's limit in bytes is its data (0: no limit).
  QComboBox* CboMaxFileSize;
  QGroupBox* GBOther;
  QCheckBox *ChkOverwrite, *ChkShutdown, *ChkKeepShape, *ChkKeepDate;
  QComboBox* CboThread;
  QLabel* LblProgress;
  // The whole batch, weighted by the inputs' durations.
  QProgressBar* PrbOverall;
  QLabel* LblTime;
  QPushButton *BtnStart, *BtnAbout, *BtnHelp;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One builder per group of controls, in the order the controls are made (the tab order).
  void CreateControls();
  QLayout* CreateListControls();
  void SizeListColumns();
  QLayout* CreateOutputFolderControls();
  void CreateOutputSettings();
  QComboBox* CreateMaxFileSizeBox();
  void CreateOtherSettings();
  // The overall progress row and the bottom row.
  std::pair<QLayout*, QLayout*> CreateProgressControls();
  void ConnectControls();
  void FormCreate();
  void FormCloseQuery();
  void ReleaseComponent();
  void RestoreOptions(const StoredOptions& options);
  StoredOptions CurrentOptions() const;
  // The positions chosen in the size, video bit-rate and frame-rate boxes.
  struct VideoChoices {
    int Size = 0, Bitrate = 0, FrameRate = 0;
  };
  VideoChoices ShownVideoChoices() const;
  // Shows the profile's set of video lists when another set is shown, keeping that set's
  // choices for its return.
  void ShowVideoLists(int profile);
  void RestoreFileList(const QStringList& files);
  void AddStartFiles(const QStringList& paths);
  // A task of the component for the file, with the current settings.
  core::FileTaskResult BuildFileTask(const QString& fileName);
  void AddRow(const QString& fileName, const core::FileTaskResult& result);
  // Adds the files that can be converted; the refusal of each other one.
  QStringList AddFilesQuietly(const QStringList& files);
  // One message for all the problems of one add action of `attempted` files.
  void ReportAddProblems(const QStringList& problems, int attempted, const QString& note = {});
  // What the start-up's adds refused, once the window is on the screen.
  void ReportStartProblems();
  // A single problem as its own message; several as one message with the list.
  void ShowProblems(const QStringList& problems, const QString& summary, const QString& note = {});
  void ShowMessage(const QString& text, const QString& caption, MessageIcon icon);
  void SetStatus(int row, const QString& status);
  void SetIdle(bool idle);
  void SetRunning(bool running);
  // Shows a state on a row: its text, and why when there is a reason.
  void ShowRowState(int row, core::TaskState state, const QString& reason = {});
  // Shows a task of the batch on its row; nothing for an index outside the batch.
  void ShowTaskState(int index);
  // The pieces of Convert.
  bool MakeOutputFolder();
  void ResetRows();
  // A task per row, the model reset to them; refused rows are marked Failed. The refusals.
  QStringList BuildBatch();
  // Starts the component on the batch; tells what the leftover scan found.
  void StartBatch(const LeftoverScan& leftovers);
  // What the scan of the output folder did, for the user; empty when nothing.
  QString LeftoversText(const LeftoverScan& leftovers) const;
  void StopBatch();
  // Window-thread halves of the terminate event.
  bool TaskEnded(int index, bool finished, bool exception, const QString& message);
  void BatchCompleted();
  void BatchEndedEarly();
  // Waits (the window's thread, hops dropped) until the component's pass has ended.
  void WaitForPassEnd();
  // Moves the selected rows one place (step -1 or 1); a block at the edge stays.
  void MoveSelectedRows(int step);
  // A task's lines so far (taken under the model's lock).
  QStringList TaskLogLines(int index) const;
  // Copies the captured lines of a task (all tasks: -1) onto their rows.
  void StoreTaskLogs(int index);
  // The batch's overall progress in the bar, the title and the time line.
  void ShowOverall();
  void ShowBatchTime();

  // Called on the window thread; raises its events on its worker threads and guards its
  // own state with its event lock.
  ZIRADEdiduvoro VEDAZ;
  WindowSetup setup_;
  // Workers run window work through it on the window thread; see event_hop.h.
  EventHop hop_{this};
  // Window thread only, down to batchActive_.
  bool librariesLoaded_ = false;
  bool released_ = false;
  bool centred_ = false;
  // The video boxes hold one set of lists (those of profiles 0 to 4, or the H.264
  // profile's); what was chosen in the other set waits here.
  bool h264ListsShown_ = false;
  VideoChoices hiddenVideoChoices_;
  // One per add action of the start-up (the restored list, the command line), in order;
  // kept for the first show, as a message before the window would stand alone on the screen.
  struct PendingReport {
    QStringList problems;
    int attempted = 0;
    QString note;
  };
  std::vector<PendingReport> startReports_;
  // Atomic: written by the window thread, read by workers to skip the hop after the batch ended.
  std::atomic<bool> batchActive_{false};
  // Window thread only: written by SetRunning, read by Running.
  bool running_ = false;
  // The running (or last) batch. Window thread only, except its log lines: workers
  // write them through AddLogLine and the window thread reads them, both under the
  // model's own lock.
  core::BatchModel batch_;
  // Window thread only.
  QElapsedTimer batchClock_;
  QTimer* clockTimer_ = nullptr;
};

}  // namespace velmora::app
