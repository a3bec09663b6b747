// The About window: program name and version, web page and support address.
#pragma once

#include <QDialog>

#include "app/presenter.h"

class QLabel;
class QPushButton;

namespace velmora::app {

class TFrmAbout : public QDialog {
  Q_OBJECT
 public:
  TFrmAbout(QWidget* owner, Presenter& presenter);

  void LblWebsiteClick();
  void LblEmailClick();
  void BtnOkClick() { accept(); }

  QLabel* LblTitle;
  QLabel* LblWebsite;
  QLabel* LblEmail;
  QPushButton* BtnOk;

 private:
  Presenter& presenter_;
};

}  // namespace velmora::app
