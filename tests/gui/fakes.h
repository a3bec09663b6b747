// Recording stand-ins for the dialogs and the system services.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <vector>

#include "app/presenter.h"
#include "app/services.h"

namespace velmora::test {

// One entry per ShowMessage or ShowReport call, kept in call order, so a test can count the
// messages one action produced and check each one's text, caption and icon.
struct Shown {
  QString Text, Caption;
  app::MessageIcon Icon;
  QString Details;  // a report's list; empty for a plain message
};

// Answers every dialog from preset fields such as FilesToChoose and FolderToChoose instead of
// showing one, and records what the window asked for.
class RecordingPresenter : public app::Presenter {
 public:
  void ShowMessage(QWidget*, const QString& text, const QString& caption, app::MessageIcon icon) override {
    // OnMessage runs after the push, so a hook already sees the new message in Messages.
    Messages.push_back({text, caption, icon, {}});
    if (OnMessage) OnMessage();
  }
  void ShowReport(QWidget*, const QString& text, const QString& details, const QString& caption,
                  app::MessageIcon icon) override {
    Messages.push_back({text, caption, icon, details});
    if (OnMessage) OnMessage();
  }
  QStringList ChooseFiles(QWidget*, const QString& title, const QString& filter) override {
    FileDialogTitle = title;
    FileDialogFilter = filter;
    // The same list comes back on every call until a test replaces it, so a second add offers the
    // same files again.
    return FilesToChoose;
  }
  QString ChooseFolder(QWidget*, const QString& prompt, const QString&) override {
    FolderPrompt = prompt;
    return FolderToChoose;
  }
  // The dialog is never executed: the call returns as soon as OnModal has looked at it, so a test
  // does not block on it.
  void RunModal(QDialog& dialog) override {
    ModalTitles << dialog.windowTitle();
    if (OnModal) OnModal(dialog);
  }
  bool OpenUrl(const QUrl& url) override {
    Opened.push_back(url);
    // Every open is reported as succeeding, so the window never takes its failure path here.
    return true;
  }
  void Notify(const QString& title, const QString& body) override { Notifications << title + ": " + body; }
  QStringList Texts() const {
    QStringList out;
    for (const Shown& m : Messages) out << m.Text;
    return out;
  }

  std::vector<Shown> Messages;
  std::function<void()> OnMessage;
  std::function<void(QDialog&)> OnModal;  // sees the dialog's contents before it goes
  QStringList FilesToChoose;
  QString FolderToChoose, FileDialogTitle, FileDialogFilter, FolderPrompt;
  QStringList ModalTitles;
  std::vector<QUrl> Opened;
  QStringList Notifications;
};

class FakeShutdown : public app::ShutdownService {
 public:
  // Returns whatever Refusal a test set, after counting the call and running OnPowerOff.
  QString PowerOff() override {
    ++PowerOffs;
    if (OnPowerOff) OnPowerOff();
    return Refusal;
  }
  bool InhibitSleep(const QString&) override {
    Inhibited = true;
    ++Inhibits;
    return true;
  }
  // Only the flag is cleared; Inhibits keeps counting every inhibit over the test.
  void ReleaseSleep() override { Inhibited = false; }

  std::function<void()> OnPowerOff;
  int PowerOffs = 0, Inhibits = 0;
  bool Inhibited = false;
  QString Refusal;
};

}  // namespace velmora::test
