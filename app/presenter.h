// Everything the window shows or asks the user in a window of its own goes through
// here, so tests can record it instead of blocking on a modal dialog.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QDialog;
class QWidget;

namespace velmora::app {

enum class MessageIcon { Information, Warning, Error };

class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon) = 0;
  // A message with a long list under it (one line per file), shown scrollable.
  virtual void ShowReport(QWidget* owner, const QString& text, const QString& details, const QString& caption,
                          MessageIcon icon) = 0;
  // Empty when cancelled.
  virtual QStringList ChooseFiles(QWidget* owner, const QString& title, const QString& filter) = 0;
  virtual QString ChooseFolder(QWidget* owner, const QString& prompt, const QString& start) = 0;
  virtual void RunModal(QDialog& dialog) = 0;
  // False when no application took the address.
  virtual bool OpenUrl(const QUrl& url) = 0;
  // A desktop notification; nothing happens where the desktop has no notification service.
  virtual void Notify(const QString& title, const QString& body) = 0;
};

// The real one: message boxes, file dialogs and the desktop's URL handler.
class QtPresenter : public Presenter {
 public:
  void ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon) override;
  void ShowReport(QWidget* owner, const QString& text, const QString& details, const QString& caption,
                  MessageIcon icon) override;
  QStringList ChooseFiles(QWidget* owner, const QString& title, const QString& filter) override;
  QString ChooseFolder(QWidget* owner, const QString& prompt, const QString& start) override;
  void RunModal(QDialog& dialog) override;
  bool OpenUrl(const QUrl& url) override;
  void Notify(const QString& title, const QString& body) override;
};

}  // namespace velmora::app
