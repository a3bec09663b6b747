/*
 * Paints the program icon with QPainter into pixmaps of 16, 32, 48 and 64 pixels and gathers them
 * in one QIcon, which picks the closest size for each use. Draw works in a 64-unit square scaled
 * to the requested size, so every size shares the same shapes.
 */
#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace velmora::app {
namespace {

QPixmap Draw(int size) {
  QPixmap pixmap(size, size);
  // A transparent start leaves the corners outside the rounded body see-through.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  // A phone body with a play triangle on its screen.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2b, 0x4c, 0x7e));
  p.drawRoundedRect(QRectF(14, 2, 36, 60), 7, 7);
  p.setBrush(QColor(0xe8, 0xf1, 0xfb));
  p.drawRect(QRectF(18, 10, 28, 40));
  QPainterPath play;
  play.moveTo(27, 20);
  play.lineTo(40, 30);
  play.lineTo(27, 40);
  play.closeSubpath();
  p.setBrush(QColor(0xf0, 0x8a, 0x24));
  p.drawPath(play);
  p.setBrush(QColor(0xe8, 0xf1, 0xfb));
  p.drawEllipse(QPointF(32, 56), 3, 3);
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(Draw(size));
  return icon;
}

}  // namespace velmora::app
