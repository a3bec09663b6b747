// A real window on a real converter, with its settings, output folder and inputs in a
// temporary folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "app/main_window.h"
#include "medialib/loader.h"
#include "support/media_environment.h"
#include "tests/gui/fakes.h"

QT_BEGIN_NAMESPACE
// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '{' << l.join(", ").toStdString() << '}'; }
QT_END_NAMESPACE

namespace velmora::test {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    out = dir.path() + "/out/";
    settingsPath = dir.path() + "/config/Velmora/Options.ini";
  }

  // The settings a window starts from: an output folder of the test's own, and
  // numbered names instead of overwriting.
  void WriteSettings(const std::vector<std::pair<QString, QString>>& values = {}) {
    QSettings s(settingsPath, QSettings::IniFormat);
    s.setValue("Options/OutputPath", out);
    s.setValue("Options/Overwrite", "False");
    for (const auto& [key, value] : values) s.setValue(key, value);
  }

  std::unique_ptr<app::TForm1> Open(const QString& libraryFolder = {}) {
    app::WindowSetup setup;
    setup.presenter = &presenter;
    setup.shutdown = &shutdown;
    setup.libraryFolder =
        libraryFolder.isEmpty() ? QString::fromStdString(medialib::DefaultLibraryFolder()) : libraryFolder;
    setup.settingsPath = settingsPath;
    setup.helpPage = dir.path() + "/help/index.html";
    setup.startFiles = startFiles;
    return std::make_unique<app::TForm1>(setup);
  }

  // A fixture copied under a name of the test's choice.
  QString Input(const QString& name, const std::string& fixture = "mpeg4_mp3.avi") {
    QString path = QDir::cleanPath(dir.path() + "/in/" + name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(QString::fromStdString(Fixture(fixture)), path)) << path.toStdString();
    return path;
  }
  QString TextFile(const QString& name, const QByteArray& content) {
    QString path = QDir::cleanPath(dir.path() + "/in/" + name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return f.fileName();
  }

  static QString Cell(app::TForm1& w, int row, int column) { return w.Lvw->topLevelItem(row)->text(column); }
  static QStringList Column(app::TForm1& w, int column) {
    QStringList out;
    for (int row = 0; row < w.Lvw->topLevelItemCount(); ++row) out << Cell(w, row, column);
    return out;
  }
  static QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
  }
  // What choosing a profile in its box does.
  static void SelectProfile(app::TForm1& w, int profile) {
    w.CboProfiles->setCurrentIndex(profile);
    w.CboProfilesSelect();
  }
  // The size, video bit rate and frame rate shown, in that order.
  static QStringList VideoChoices(app::TForm1& w) {
    return {w.CboVideoSize->currentText(), w.CboVideoBitrate->currentText(), w.CboFrameRate->currentText()};
  }
  static void ChooseVideo(app::TForm1& w, const QStringList& choices) {
    w.CboVideoSize->setCurrentText(choices.value(0));
    w.CboVideoBitrate->setCurrentText(choices.value(1));
    w.CboFrameRate->setCurrentText(choices.value(2));
    EXPECT_EQ(VideoChoices(w), choices) << "not among the boxes' items";
  }
  static bool WaitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 120000); }

  QTemporaryDir dir;
  QString out, settingsPath;
  QStringList startFiles;  // the command line's files of the windows Open makes
  RecordingPresenter presenter;
  FakeShutdown shutdown;
};

}  // namespace velmora::test
