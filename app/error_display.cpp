/*
 * Keeps the presenter and owner window that InstallErrorDisplay records, and sends each exception
 * escaping an event handler through VelmoraApplication::notify to that presenter as a message box.
 * Until a presenter is installed, such exceptions are caught and dropped without a message.
 */
#include "app/error_display.h"

#include <QPointer>
#include <QWidget>

#include "converter/av_converter.h"

namespace velmora::app {
namespace {

Presenter* displayPresenter = nullptr;
// A QPointer becomes null once the owner is deleted, so a late error is shown without an owner
// window.
QPointer<QWidget> displayOwner;

}  // namespace

QString ErrorDisplayText(const QString& message) {
  // Compares code units: "Disk full" ends in 'l', which is above '.', so it becomes "Disk full.";
  // "Stop!" keeps its ending because '!' sorts below '.'.
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
  return message;
}

void ShowException(Presenter& presenter, QWidget* owner, const std::exception& error) {
  MessageIcon icon = dynamic_cast<const FFMpegException*>(&error) ? MessageIcon::Warning : MessageIcon::Error;
  presenter.ShowMessage(owner, ErrorDisplayText(QString::fromStdString(error.what())), kAppTitle, icon);
}

void InstallErrorDisplay(Presenter* presenter, QWidget* owner) {
  displayPresenter = presenter;
  displayOwner = owner;
}

bool VelmoraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    if (displayPresenter) ShowException(*displayPresenter, displayOwner.data(), error);
  } catch (...) {
    if (displayPresenter)
      displayPresenter->ShowMessage(displayOwner.data(), QStringLiteral("Unknown error."), kAppTitle,
                                    MessageIcon::Error);
  }
  // The event whose handler threw counts as not handled.
  return false;
}

}  // namespace velmora::app
