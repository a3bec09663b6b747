/*
 * Builds the conversion window TForm1: its controls and layout, the list of input rows, and the
 * handlers for its buttons, list and window events. The constructor creates and connects the
 * controls. FormCreate then loads the converter libraries through VEDAZ, routes the converter's
 * progress, terminate, log and dispatch callbacks to the window, and restores the stored settings,
 * the stored rows and the command line's files. Closing goes through FormCloseQuery, which reads
 * the current settings, releases the converter and saves those settings only when the libraries
 * had loaded. Each row keeps its state, output path and log in item data roles and tooltips.
 */
#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/about_window.h"
#include "app/app_icon.h"
#include "app/core/size_limit.h"
#include "app/error_display.h"

namespace velmora::app {
namespace {

// Every side and bottom button gets the same fixed 80x27 size, so the column and the row line up
// whatever their texts.
QPushButton* SideButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFixedSize(80, 27);
  return button;
}

// A null list gives an empty box, which the caller fills itself (profiles, audio lists, size
// limits, thread counts).
QComboBox* ChoiceBox(const core::ChoiceList* list, int width, QWidget* parent) {
  auto* box = new QComboBox(parent);
  // The old pixel widths as a floor; the style's own text sizes decide the rest.
  box->setMinimumWidth(width);
  if (list)
    for (const std::string& item : list->Items) box->addItem(QString::fromStdString(item));
  return box;
}

}  // namespace

// The layout has to exist before its minimum size is read. FormCreate runs last, so restored
// settings go into controls that already exist. If the libraries fail to load there, the window is
// still fully built and only queues its own close.
TForm1::TForm1(const WindowSetup& setup, QWidget* parent) : QWidget(parent), setup_(setup) {
  setWindowTitle(kAppTitle);
  setWindowIcon(AppIcon());
  setAcceptDrops(true);
  CreateControls();
  // Never smaller than the old fixed window, nor than the controls need.
  setMinimumSize(layout()->minimumSize().expandedTo(QSize(653, 448)));
  resize(sizeHint().expandedTo(minimumSize()));
  FormCreate();
}

// Releases the converter even when the window is destroyed without a close event.
TForm1::~TForm1() { ReleaseComponent(); }

// The Create steps only build widgets and return their layouts; ConnectControls comes last because
// it needs every widget pointer set.
void TForm1::CreateControls() {
  QLayout* listRow = CreateListControls();
  QLayout* folderRow = CreateOutputFolderControls();
  CreateOutputSettings();
  CreateOtherSettings();
  auto* groups = new QHBoxLayout;
  groups->addWidget(GBOutput, 1);
  groups->addWidget(GBOther, 0);
  // Two rows: the overall bar with its time label, and the progress line with the bottom buttons.
  const auto [overallRow, bottom] = CreateProgressControls();

  auto* layout = new QVBoxLayout(this);
  // Only the list row has a vertical stretch, so a taller window gives all the extra height to the
  // list.
  layout->addLayout(listRow, 1);
  layout->addLayout(folderRow);
  layout->addLayout(groups);
  layout->addLayout(overallRow);
  layout->addLayout(bottom);
  ConnectControls();
}

QLayout* TForm1::CreateListControls() {
  Lvw = new QTreeWidget(this);
  Lvw->setColumnCount(kColumnCount);
  Lvw->setHeaderLabels({QStringLiteral("Input Filename"), QStringLiteral("Duration"), QStringLiteral("Type"),
                        QStringLiteral("Output Filename"), QStringLiteral("Status"), QStringLiteral("Path")});
  SizeListColumns();
  // Hidden, but its text stays readable through item->text(colPath), as the unattended report in
  // main does.
  Lvw->setColumnHidden(colPath, true);
  Lvw->setRootIsDecorated(false);
  Lvw->setUniformRowHeights(true);
  Lvw->setAlternatingRowColors(true);
  Lvw->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Lvw->setSelectionBehavior(QAbstractItemView::SelectRows);
  Lvw->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Lvw->setMinimumSize(553, 177);
  // Watched for the Delete key; see eventFilter.
  Lvw->installEventFilter(this);

  BtnAdd = SideButton(QStringLiteral("Add"), this);
  BtnRemove = SideButton(QStringLiteral("Remove"), this);
  BtnClear = SideButton(QStringLiteral("Clear"), this);
  BtnMoveUp = SideButton(QStringLiteral("Move Up"), this);
  BtnMoveDown = SideButton(QStringLiteral("Move Down"), this);
  BtnLog = SideButton(QStringLiteral("Log"), this);
  BtnLog->setToolTip(QStringLiteral("What the conversion of the selected file reported"));
  auto* side = new QVBoxLayout;
  side->addWidget(BtnAdd);
  side->addWidget(BtnRemove);
  side->addWidget(BtnClear);
  side->addSpacing(21);
  side->addWidget(BtnMoveUp);
  side->addWidget(BtnMoveDown);
  side->addSpacing(21);
  side->addWidget(BtnLog);
  side->addStretch(1);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(Lvw, 1);
  listRow->addLayout(side);
  return listRow;
}

void TForm1::SizeListColumns() {
  // The names share whatever width the list has beyond the short columns, so a wider
  // window shows more of them; the short columns stay put instead of soaking it up.
  QHeaderView* header = Lvw->header();
  // Without this, the last column would take all the spare width instead of the name columns.
  header->setStretchLastSection(false);
  for (Column c : {colInput, colOutput, colPath}) header->setSectionResizeMode(c, QHeaderView::Stretch);
  // Wide enough for their longest usual text, measured once: a width that followed the
  // contents would jump with every progress report. The old pixel widths as a floor.
  struct ShortColumn {
    Column column;
    int floor;
    const char* longest;
  };
  // Focus frame margin plus one on each side, plus 8 pixels; with a margin of 2 this adds
  // 2*(2+1)+8 = 14 pixels to the sample text's width.
  const int margins = 2 * (Lvw->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Lvw) + 1) + 8;
  for (const ShortColumn& s : {ShortColumn{colDuration, 80, "00:00:00"}, ShortColumn{colType, 80, "RMVB"},
                               ShortColumn{colStatus, 93, "Completed (99.9 MB)"}}) {
    header->setSectionResizeMode(s.column, QHeaderView::Interactive);
    const int text = Lvw->fontMetrics().horizontalAdvance(QString::fromLatin1(s.longest)) + margins;
    // The largest of the floor, the measured sample and the header label's own hint, so neither a
    // long status nor a long header label is cut off.
    Lvw->setColumnWidth(s.column, std::max({s.floor, text, header->sectionSizeHint(s.column)}));
  }
}

QLayout* TForm1::CreateOutputFolderControls() {
  EdtOutputFolder = new QLineEdit(this);
  // Read-only: the folder changes only through the chooser, which also adds the final separator.
  EdtOutputFolder->setReadOnly(true);
  BtnChangeOutputFolder = new QPushButton(QStringLiteral("..."), this);
  BtnChangeOutputFolder->setFixedWidth(25);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(new QLabel(QStringLiteral("Output Folder: "), this));
  folderRow->addWidget(EdtOutputFolder, 1);
  folderRow->addWidget(BtnChangeOutputFolder);
  BtnOpenOutputFolder = new QPushButton(QStringLiteral("Open output folder"), this);
  folderRow->addWidget(BtnOpenOutputFolder);
  return folderRow;
}

void TForm1::CreateOutputSettings() {
  GBOutput = new QGroupBox(QStringLiteral("Output Settings"), this);
  // Filled straight from kProfiles, so the box index is the profile index that stored settings
  // use.
  CboProfiles = ChoiceBox(nullptr, 353, GBOutput);
  // The item texts are long; the box shows what fits and the list shows them whole.
  CboProfiles->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  CboProfiles->setMinimumContentsLength(30);
  // Zero drops the 353-pixel floor that ChoiceBox set, leaving the 30-character contents length to
  // size the box.
  CboProfiles->setMinimumWidth(0);
  for (const core::Profile& p : core::kProfiles) CboProfiles->addItem(QString::fromUtf8(p.ItemText));
  CboVideoSize = ChoiceBox(&core::VideoSizes(), 113, GBOutput);
  // The video boxes start with the lists of profiles 0 to 4. The audio boxes start empty because
  // their lists differ between AMR and AAC profiles.
  CboAudioChannels = ChoiceBox(nullptr, 113, GBOutput);
  CboVideoBitrate = ChoiceBox(&core::VideoBitrates(), 105, GBOutput);
  CboAudioBitrate = ChoiceBox(nullptr, 105, GBOutput);
  CboFrameRate = ChoiceBox(&core::FrameRates(), 69, GBOutput);
  CboAudioSampleRate = ChoiceBox(nullptr, 93, GBOutput);
  auto* output = new QGridLayout(GBOutput);
  auto label = [&](const char* text) { return new QLabel(QString::fromLatin1(text), GBOutput); };
  output->addWidget(label("Profiles: "), 0, 0);
  output->addWidget(CboProfiles, 0, 1, 1, 3);
  output->addWidget(label("Video Size: "), 1, 0);
  output->addWidget(CboVideoSize, 1, 1);
  output->addWidget(label("Audio Channels: "), 1, 2);
  output->addWidget(CboAudioChannels, 1, 3);
  output->addWidget(label("Video Bitrate: "), 2, 0);
  output->addWidget(CboVideoBitrate, 2, 1);
  output->addWidget(label("Audio Bitrate: "), 2, 2);
  output->addWidget(CboAudioBitrate, 2, 3);
  output->addWidget(label("Video Frame Rate: "), 3, 0);
  output->addWidget(CboFrameRate, 3, 1);
  output->addWidget(label("Audio Sample Rate: "), 3, 2);
  output->addWidget(CboAudioSampleRate, 3, 3);
  output->addWidget(label("Fit under: "), 4, 0);
  // Called only once GBOutput exists, because the size box is made with GBOutput as its parent.
  output->addWidget(CreateMaxFileSizeBox(), 4, 1);
  ChkKeepShape = new QCheckBox(QStringLiteral("Keep picture shape (add black bars)"), GBOutput);
  // Ticked matches the TaskSettings defaults: Fit is Pad and KeepDate is true.
  ChkKeepShape->setChecked(true);
  ChkKeepShape->setToolTip(QStringLiteral("Unticked, pictures are stretched to the video size"));
  ChkKeepDate = new QCheckBox(QStringLiteral("Keep recording date"), GBOutput);
  ChkKeepDate->setChecked(true);
  ChkKeepDate->setToolTip(
      QStringLiteral("Ticked, the converted file's creation and modification times are the input's recording "
                     "date, so galleries sort it under the day it was recorded.\nUnticked, they are the moment "
                     "of conversion."));
  auto* flags = new QHBoxLayout;
  flags->addWidget(ChkKeepShape);
  flags->addWidget(ChkKeepDate);
  flags->addStretch(1);
  output->addLayout(flags, 5, 0, 1, 4);
}

QComboBox* TForm1::CreateMaxFileSizeBox() {
  CboMaxFileSize = ChoiceBox(nullptr, 113, GBOutput);
  for (const std::string& item : core::SizeLimitChoices().Items) {
    int64_t bytes = 0;  // "No limit" is no size: it stays 0
    // The result is not checked: "8 MB" gives 8000000, since MB counts powers of 1000, and "No
    // limit" fails to parse and leaves bytes at 0.
    core::ParseSizeLimit(item, bytes);
    // The byte count is stored as item data, so the limit can be read back without parsing the
    // text again.
    CboMaxFileSize->addItem(QString::fromStdString(item), QVariant::fromValue<qlonglong>(bytes));
  }
  CboMaxFileSize->setCurrentIndex(core::SizeLimitChoices().DefaultIndex);
  CboMaxFileSize->setToolTip(
      QStringLiteral("Each converted file ends up no larger than this: when the chosen settings would make it "
                     "larger, the file is made in two passes at a lower rate, and at a smaller picture size "
                     "when the rate alone would spoil the pictures.\nA file that cannot fit is not written."));
  return CboMaxFileSize;
}

void TForm1::CreateOtherSettings() {
  GBOther = new QGroupBox(QStringLiteral("Other Settings"), this);
  ChkOverwrite = new QCheckBox(QStringLiteral("Overwrite existing files"), GBOther);
  ChkShutdown = new QCheckBox(QStringLiteral("Shut down computer when completed"), GBOther);
  CboThread = ChoiceBox(nullptr, 53, GBOther);
  CboThread->addItems({"1", "2", "3", "4", "5"});
  // Index 1, the item "2", is the default count kept in the settings.
  CboThread->setCurrentIndex(1);
  auto* threadRow = new QHBoxLayout;
  auto* convertLabel = new QLabel(QStringLiteral("Convert "), GBOther);
  auto* filesLabel = new QLabel(QStringLiteral("files simultaneously"), GBOther);
  threadRow->addWidget(convertLabel);
  threadRow->addWidget(CboThread);
  threadRow->addWidget(filesLabel);
  threadRow->addStretch(1);
  // Stored only: the window always converts one file at a time.
  for (QWidget* w : {static_cast<QWidget*>(convertLabel), static_cast<QWidget*>(CboThread),
                     static_cast<QWidget*>(filesLabel)})
    w->setVisible(false);
  auto* other = new QVBoxLayout(GBOther);
  other->addWidget(ChkOverwrite);
  other->addWidget(ChkShutdown);
  other->addLayout(threadRow);
  other->addStretch(1);
  // Maximum horizontally: this group keeps its hint width, and the output group, which has stretch
  // 1, takes the rest.
  GBOther->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

std::pair<QLayout*, QLayout*> TForm1::CreateProgressControls() {
  LblProgress = new QLabel(this);
  LblProgress->setMinimumWidth(358);
  LblProgress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  LblProgress->setVisible(false);
  BtnStart = SideButton(QStringLiteral("Convert"), this);
  BtnAbout = SideButton(QStringLiteral("About"), this);
  BtnHelp = SideButton(QStringLiteral("Help"), this);
  PrbOverall = new QProgressBar(this);
  PrbOverall->setRange(0, 100);
  PrbOverall->setVisible(false);
  LblTime = new QLabel(this);
  LblTime->setVisible(false);
  auto* overallRow = new QHBoxLayout;
  overallRow->addWidget(PrbOverall, 1);
  overallRow->addWidget(LblTime);
  clockTimer_ = new QTimer(this);
  // Once started, it ticks once a second into ShowBatchTime; creating it does not start it.
  clockTimer_->setInterval(1000);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(LblProgress);
  bottom->addStretch(1);  // the buttons stay right while the progress line is hidden
  bottom->addWidget(BtnStart);
  bottom->addWidget(BtnAbout);
  bottom->addWidget(BtnHelp);
  return {overallRow, bottom};
}

void TForm1::ConnectControls() {
  connect(BtnAdd, &QPushButton::clicked, this, &TForm1::BtnAddClick);
  connect(BtnRemove, &QPushButton::clicked, this, &TForm1::BtnRemoveClick);
  connect(BtnClear, &QPushButton::clicked, this, &TForm1::BtnClearClick);
  connect(BtnMoveUp, &QPushButton::clicked, this, &TForm1::BtnMoveUpClick);
  connect(BtnMoveDown, &QPushButton::clicked, this, &TForm1::BtnMoveDownClick);
  connect(BtnLog, &QPushButton::clicked, this, &TForm1::BtnLogClick);
  connect(BtnOpenOutputFolder, &QPushButton::clicked, this, &TForm1::BtnOpenOutputFolderClick);
  connect(Lvw, &QTreeWidget::itemDoubleClicked, this, &TForm1::LvwDoubleClick);
  connect(BtnChangeOutputFolder, &QPushButton::clicked, this, &TForm1::BtnChangeOutputFolderClick);
  connect(BtnStart, &QPushButton::clicked, this, &TForm1::BtnStartClick);
  connect(BtnAbout, &QPushButton::clicked, this, &TForm1::BtnAboutClick);
  connect(BtnHelp, &QPushButton::clicked, this, &TForm1::BtnHelpClick);
  // activated fires only on a user's choice, not on setCurrentIndex, so setting the profile while
  // restoring settings does not run CboProfilesSelect.
  connect(CboProfiles, &QComboBox::activated, this, &TForm1::CboProfilesSelect);
  connect(clockTimer_, &QTimer::timeout, this, &TForm1::ShowBatchTime);
}

void TForm1::FormCreate() {
  // From here on, an exception that reaches the event loop is shown with this window as its owner.
  InstallErrorDisplay(setup_.presenter, this);
  // On failure, librariesLoaded_ stays false. RunWindow checks it and returns before showing the
  // window, and FormCloseQuery checks it before saving.
  if (!VEDAZ.LoadLibraries(setup_.libraryFolder.toStdString(), 1)) {
    ShowMessage(QString::fromStdString(VEDAZ.ErrorMessage()) +
                    QStringLiteral(" Please re-install the program and try it again."),
                QStringLiteral("Error"), MessageIcon::Information);
    // Nothing was restored, so closing must not overwrite the stored settings.
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  librariesLoaded_ = true;
  VEDAZ.OnProgress = [this](int index, int frame, int fps, int durationMs, float quality, float bitRate,
                            int64_t size, int totalMs) {
    VEDAZProgress(index, frame, fps, durationMs, quality, bitRate, size, totalMs);
  };
  VEDAZ.OnTerminate = [this](int index, bool finished, bool exception, const std::string& message) {
    VEDAZTerminate(index, finished, exception, message);
  };
  // Log lines are gathered per task in batch_, where LogText reads them while a batch is active;
  // the level is ignored, so every line delivered is kept.
  VEDAZ.OnLog = [this](int index, TLogLevel, const std::string& line) { batch_.AddLogLine(index, line); };
  // Called from worker threads too: the timer has to be made on the window's thread.
  VEDAZ.Dispatcher = [this](std::chrono::milliseconds delay, std::function<void()> call) {
    // The queued hop brings the call to the window thread, where singleShot then waits out delay;
    // for example, a 500 ms delay starts counting only when the window thread takes up the queued
    // lambda.
    QMetaObject::invokeMethod(
        this, [this, delay, call = std::move(call)] { QTimer::singleShot(delay, this, call); }, Qt::QueuedConnection);
  };
  // The stored settings are applied first, then the stored rows, and only then are the command
  // line's files added.
  StoredOptions options = LoadOptions(setup_.settingsPath);
  RestoreOptions(options);
  RestoreFileList(options.Files);
  AddStartFiles(setup_.startFiles);
}

// Each message of the window goes through the presenter, so the unattended presenter can write it
// to standard error instead of opening a box.
void TForm1::ShowMessage(const QString& text, const QString& caption, MessageIcon icon) {
  setup_.presenter->ShowMessage(this, text, caption, icon);
}

void TForm1::BtnRemoveClick() {
  // Walks backwards so that taking a row does not shift the indexes of the selected rows still to
  // visit.
  for (int row = Lvw->topLevelItemCount() - 1; row >= 0; --row)
    if (Lvw->topLevelItem(row)->isSelected()) delete Lvw->takeTopLevelItem(row);
}

void TForm1::BtnClearClick() {
  // With an empty list, Clear does nothing at all, not even ClearTasks on the converter.
  if (Lvw->topLevelItemCount() == 0) return;
  Lvw->clear();
  VEDAZ.ClearTasks();
}

void TForm1::BtnMoveUpClick() { MoveSelectedRows(-1); }

void TForm1::BtnMoveDownClick() { MoveSelectedRows(1); }

// Moves each selected row one place by step (-1 up, 1 down); rows pressed against the edge stay.
// Example, moving up with rows 0, 1 and 3 selected: edge 0 holds row 0, so edge becomes 1 and
// holds row 1; edge becomes 2, and row 3 goes to index 2, leaving rows 0, 1 and 2 selected.
void TForm1::MoveSelectedRows(int step) {
  std::vector<int> rows;
  for (int row = 0; row < Lvw->topLevelItemCount(); ++row)
    if (Lvw->topLevelItem(row)->isSelected()) rows.push_back(row);
  if (rows.empty()) return;
  // The row nearest the edge goes first, so each one moves into a place already left.
  if (step > 0) std::reverse(rows.begin(), rows.end());
  QTreeWidgetItem* current = Lvw->currentItem();
  QList<QTreeWidgetItem*> moved;
  // Painting is paused so the takes and inserts show as one change.
  setUpdatesEnabled(false);
  int edge = step < 0 ? 0 : Lvw->topLevelItemCount() - 1;
  for (int row : rows) {
    QTreeWidgetItem* item = Lvw->topLevelItem(row);
    moved << item;
    if (row == edge) {
      edge -= step;  // held at the edge, and so is a selected row right behind it
      continue;
    }
    Lvw->takeTopLevelItem(row);
    Lvw->insertTopLevelItem(row + step, item);
  }
  // The selection is rebuilt from the moved items, since taking and inserting rows disturbs it.
  Lvw->clearSelection();
  for (QTreeWidgetItem* item : moved) item->setSelected(true);
  if (current && moved.contains(current)) {
    // NoUpdate makes the item current without changing the rebuilt selection.
    Lvw->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    Lvw->scrollToItem(current);
  }
  setUpdatesEnabled(true);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Lvw && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    // Not while converting: the rows are the batch's.
    if (BtnRemove->isEnabled()) BtnRemoveClick();
    // Returns true even when Remove is disabled, so the Delete key never reaches the list itself.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Starts from the lines stored in the row's kLogRole data. While a batch is active and the row
// maps to a task (a non-negative index), the task's live lines replace them.
QString TForm1::LogText(int row) const {
  QTreeWidgetItem* item = Lvw->topLevelItem(row);
  if (!item) return {};
  QStringList lines = item->data(colStatus, kLogRole).toStringList();
  // Still converting: the lines so far.
  if (const int task = batchActive_ ? batch_.TaskOfRow(row) : -1; task >= 0) lines = TaskLogLines(task);
  QString text;
  const QString reason = item->toolTip(colStatus);
  // A reason is only ever given with a state.
  if (const std::optional<core::TaskState> state = RowState(item); state && !reason.isEmpty())
    text = QString::fromLatin1(core::StatusText(*state)) + QStringLiteral(": ") + reason + QStringLiteral("\n\n");
  if (lines.isEmpty())
    text += QStringLiteral("No log lines were captured for this file.");
  else
    text += lines.join(QLatin1Char('\n'));
  return text;
}

void TForm1::BtnLogClick() {
  QTreeWidgetItem* item = Lvw->currentItem();
  // The current item counts only while it is selected; otherwise the first of the selected items,
  // in the order Qt lists them, is used.
  if (!item || !item->isSelected()) {
    const QList<QTreeWidgetItem*> selected = Lvw->selectedItems();
    item = selected.isEmpty() ? nullptr : selected.front();
  }
  if (!item) {
    ShowMessage(QStringLiteral("Please select a file to see its log."), QStringLiteral("Information"),
                MessageIcon::Information);
    return;
  }
  QDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Log - ") + item->text(colInput));
  auto* text = new QPlainTextEdit(&dialog);
  text->setObjectName(QStringLiteral("LogText"));
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The text is set once when the dialog opens; lines logged while it is open do not show in it.
  text->setPlainText(LogText(Lvw->indexOfTopLevelItem(item)));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(text);
  layout->addWidget(buttons);
  dialog.resize(640, 400);
  // Run through the presenter, so the unattended presenter skips the dialog entirely.
  setup_.presenter->RunModal(dialog);
}

void TForm1::LvwDoubleClick(QTreeWidgetItem* item) {
  // Rows with any other state, or with no state at all, do nothing on a double click.
  if (RowState(item) != core::TaskState::Completed) return;
  const QString output = item->data(colOutput, kOutputPathRole).toString();
  if (output.isEmpty()) return;
  // Checked first, so a moved or deleted output gets a plain message instead of a failed launch.
  if (!QFileInfo::exists(output)) {
    ShowMessage(QStringLiteral("The converted file %1 no longer exists.").arg(output), kAppTitle,
                MessageIcon::Warning);
    return;
  }
  if (!setup_.presenter->OpenUrl(QUrl::fromLocalFile(output)))
    ShowMessage(QStringLiteral("No application could open %1.").arg(output), kAppTitle, MessageIcon::Warning);
}

void TForm1::BtnOpenOutputFolderClick() {
  const QString folder = EdtOutputFolder->text();
  // A newly chosen folder may not exist on disk yet.
  if (!QFileInfo(folder).isDir()) {
    ShowMessage(QStringLiteral("The output folder %1 does not exist yet: it is made when a conversion starts.")
                    .arg(folder),
                QStringLiteral("Information"), MessageIcon::Information);
    return;
  }
  if (!setup_.presenter->OpenUrl(QUrl::fromLocalFile(folder)))
    ShowMessage(QStringLiteral("No application could open the folder %1.").arg(folder), kAppTitle,
                MessageIcon::Warning);
}

void TForm1::BtnChangeOutputFolderClick() {
  QString folder =
      setup_.presenter->ChooseFolder(this, QStringLiteral("Please select output folder"), EdtOutputFolder->text());
  if (folder.isEmpty()) return;
  // Forward slashes and a final separator, as TaskSettings::OutputFolder expects.
  EdtOutputFolder->setText(WithFinalSeparator(QDir::fromNativeSeparators(folder)));
}

void TForm1::BtnAboutClick() {
  TFrmAbout about(this, *setup_.presenter);
  setup_.presenter->RunModal(about);
}

void TForm1::BtnHelpClick() {
  if (!QFileInfo::exists(setup_.helpPage)) {
    ShowMessage(QStringLiteral("The help page %1 was not found.").arg(setup_.helpPage), kAppTitle,
                MessageIcon::Warning);
    return;
  }
  if (!setup_.presenter->OpenUrl(QUrl::fromLocalFile(setup_.helpPage)))
    ShowMessage(QStringLiteral("No application could open the help page %1.").arg(setup_.helpPage), kAppTitle,
                MessageIcon::Warning);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Centred on the first show only; later show events keep the window wherever the user put it.
  if (centred_) return;
  centred_ = true;
  // rect().center() is in local coordinates, so this places the window's centre on the centre of
  // the available area; a 700x500 window on a 1920x1040 area at the origin lands at (610, 270).
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  // After the window is on the screen, so the message has it to stand on.
  if (!startReports_.empty()) QTimer::singleShot(0, this, &TForm1::ReportStartProblems);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The close always goes ahead; FormCloseQuery only releases the converter and saves.
  FormCloseQuery();
  event->accept();
}

void TForm1::FormCloseQuery() {
  // A window already released has nothing left to save.
  if (released_) return;
  bool restored = librariesLoaded_;
  // Read before ReleaseComponent runs, so the settings come from the window as the user left it.
  StoredOptions options = CurrentOptions();
  ReleaseComponent();
  // The converter is released even when the libraries never loaded; only the save is skipped.
  if (!restored) return;
  // Shown, but closing goes on: the settings are all that is lost.
  QString failure = SaveOptions(setup_.settingsPath, options);
  if (!failure.isEmpty()) ShowMessage(ErrorDisplayText(failure), kAppTitle, MessageIcon::Error);
}

}  // namespace velmora::app
