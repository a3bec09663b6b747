// The application-wide error display: an exception that reaches the event loop is
// shown in a message box instead of ending the program.
#pragma once

#include <QApplication>
#include <exception>

#include "app/presenter.h"

namespace velmora::app {

inline const QString kAppTitle = QStringLiteral("Velmora");
inline constexpr const char* kAppVersion = VELMORA_VERSION;  // project(VERSION) in CMakeLists.txt

// The message with a "." appended when its last character sorts above "." (so a
// message ending in "." or "!" stays as it is).
QString ErrorDisplayText(const QString& message);

// Engine errors are warnings; anything else is an error.
void ShowException(Presenter& presenter, QWidget* owner, const std::exception& error);

// Which presenter and owner the display uses; the main window installs itself.
void InstallErrorDisplay(Presenter* presenter, QWidget* owner);

class VelmoraApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace velmora::app
