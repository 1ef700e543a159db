/*
 * Draws named symbols as vectors and hands them out as pixmaps, icons, button icons or a label
 * widget. One table maps each name to a function that paints in a 16×16 box. symbolPixmap prepares
 * a transparent pixmap, scales the painter so that the box fills it, and runs the function found
 * by name; the icon and widget code goes through it. Cut-outs are erased to transparent instead of
 * painted in a background colour, so they show whatever lies behind the symbol. Colours are fixed
 * in the pixels, so a new colour needs a new pixmap.
 */
#include "views/kit/symbols.h"

#include <cmath>
#include <functional>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "views/kit/colours.h"

namespace tessel::views {
namespace {

// Every symbol is drawn in a 16×16 box, scaled to the size asked for; `ink` is the colour.
using Drawing = std::function<void(QPainter&, const QColor& ink)>;

// Sets up outline drawing. It replaces the pen and the brush together, so closed shapes stay
// hollow until fill is called. The round caps also turn a drawPoint into a dot as wide as the pen.
void stroke(QPainter& painter, const QColor& ink, double width = 1.5) {
  QPen pen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
}

// The counterpart of stroke: without a pen a shape covers exactly its own geometry, and lines
// drawn afterwards would be invisible until stroke is called again.
void fill(QPainter& painter, const QColor& ink) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
}

// A filled disc with a shape cut out of it, drawn in `cut`.
void discWith(QPainter& painter, const QColor& ink, const std::function<void(QPainter&)>& cut) {
  fill(painter, ink);
  painter.drawEllipse(QRectF(1, 1, 14, 14));
  // Clear mode makes the covered pixels transparent whatever colour is used. It has to be set
  // after the disc is drawn and needs a target with an alpha channel.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  cut(painter);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// The outline of a circle filling the box, the frame of the ".circle" symbols.
void ring(QPainter& painter, const QColor& ink) {
  // The pen of 1.3 on a radius of 6.5 reaches 7.15 from the centre, so the outline stays inside
  // the box. Some callers go on drawing with this pen.
  stroke(painter, ink, 1.3);
  painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

// Builds one open path, so that corners get the pen's round join. It expects a pen without a
// brush: a brush would fill the area between the points.
void polyline(QPainter& painter, std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& point : points) {
    if (first) {
      path.moveTo(point);
      first = false;
    } else {
      path.lineTo(point);
    }
  }
  painter.drawPath(path);
}

// The pen for cutting in Clear mode. Its coverage counts there, not the black.
void clearStroke(QPainter& painter, double width = 1.8) {
  painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
}

// A page with its top right corner cut from (9.5, 1.5) to (12.5, 4.5), with three text lines on
// request. The stroke pen is left set, which doc.text.magnifyingglass relies on.
void document(QPainter& painter, const QColor& ink, bool lines) {
  stroke(painter, ink, 1.3);
  QPainterPath page;
  page.moveTo(3.5, 1.5);
  page.lineTo(9.5, 1.5);
  page.lineTo(12.5, 4.5);
  page.lineTo(12.5, 14.5);
  page.lineTo(3.5, 14.5);
  page.closeSubpath();
  painter.drawPath(page);
  if (lines) {
    for (double y : {7.0, 9.5, 12.0}) painter.drawLine(QPointF(5.5, y), QPointF(10.5, y));
  }
}

// The table is built on the first call and lives until the program ends, so the pointers
// findDrawing returns stay valid. The names are views of string literals, which last as long. A
// new symbol needs just an entry here, drawn within 0 to 16 on both axes, with y growing
// downwards.
const std::vector<std::pair<std::string_view, Drawing>>& drawings() {
  static const std::vector<std::pair<std::string_view, Drawing>> table = {
      {"checkmark",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 2);
         polyline(p, {{3, 8.5}, {6.5, 12}, {13, 4}});
       }},
      {"checkmark.circle.fill",
       [](QPainter& p, const QColor& ink) {
         discWith(p, ink, [](QPainter& q) {
           clearStroke(q);
           polyline(q, {{4.8, 8.3}, {7, 10.5}, {11.2, 5.6}});
         });
       }},
      {"xmark.circle.fill",
       [](QPainter& p, const QColor& ink) {
         discWith(p, ink, [](QPainter& q) {
           clearStroke(q);
           q.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
           q.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
         });
       }},
      {"minus.circle.fill",
       [](QPainter& p, const QColor& ink) {
         discWith(p, ink, [](QPainter& q) {
           clearStroke(q);
           q.drawLine(QPointF(5, 8), QPointF(11, 8));
         });
       }},
      {"exclamationmark.circle.fill",
       [](QPainter& p, const QColor& ink) {
         discWith(p, ink, [](QPainter& q) {
           clearStroke(q);
           q.drawLine(QPointF(8, 4.5), QPointF(8, 9));
           q.drawPoint(QPointF(8, 11.5));
         });
       }},
      {"exclamationmark.triangle.fill",
       [](QPainter& p, const QColor& ink) {
         // The same steps as discWith, written out because the base is a triangle and not a disc.
         fill(p, ink);
         QPainterPath triangle;
         triangle.moveTo(8, 1.5);
         triangle.lineTo(15, 14.5);
         triangle.lineTo(1, 14.5);
         triangle.closeSubpath();
         p.drawPath(triangle);
         p.setCompositionMode(QPainter::CompositionMode_Clear);
         // Needed after fill, which left no pen to cut with.
         clearStroke(p);
         p.drawLine(QPointF(8, 6), QPointF(8, 9.8));
         p.drawPoint(QPointF(8, 12.3));
         p.setCompositionMode(QPainter::CompositionMode_SourceOver);
       }},
      {"info.circle",
       [](QPainter& p, const QColor& ink) {
         ring(p, ink);
         stroke(p, ink, 1.6);
         p.drawLine(QPointF(8, 7.2), QPointF(8, 11.5));
         p.drawPoint(QPointF(8, 4.8));
       }},
      {"clock.fill",
       [](QPainter& p, const QColor& ink) {
         discWith(p, ink, [](QPainter& q) {
           clearStroke(q, 1.5);
           polyline(q, {{8, 4}, {8, 8}, {10.8, 9.8}});
         });
       }},
      {"pause.circle.fill",
       [](QPainter& p, const QColor& ink) {
         discWith(p, ink, [](QPainter& q) {
           clearStroke(q);
           q.drawLine(QPointF(6.3, 5.3), QPointF(6.3, 10.7));
           q.drawLine(QPointF(9.7, 5.3), QPointF(9.7, 10.7));
         });
       }},
      {"equal.circle",
       [](QPainter& p, const QColor& ink) {
         ring(p, ink);
         p.drawLine(QPointF(5, 6.5), QPointF(11, 6.5));
         p.drawLine(QPointF(5, 9.5), QPointF(11, 9.5));
       }},
      {"circle.fill",
       [](QPainter& p, const QColor& ink) {
         fill(p, ink);
         p.drawEllipse(QRectF(1, 1, 14, 14));
       }},
      {"circle", [](QPainter& p, const QColor& ink) { ring(p, ink); }},
      {"1.circle",
       [](QPainter& p, const QColor& ink) {
         ring(p, ink);
         polyline(p, {{6.6, 5.8}, {8.4, 4.5}, {8.4, 11.5}});
       }},
      {"2.circle",
       [](QPainter& p, const QColor& ink) {
         ring(p, ink);
         QPainterPath two;
         two.moveTo(5.9, 6.2);
         // The curve doesn't reach its control points: it peaks near y 4.4, not 3.8, about level
         // with the top of the 1 in the entry before.
         two.cubicTo(5.9, 3.8, 10.2, 3.8, 10.1, 6.3);
         two.cubicTo(10, 7.8, 6.2, 9.6, 5.8, 11.5);
         two.lineTo(10.3, 11.5);
         p.drawPath(two);
       }},
      {"accessibility",
       [](QPainter& p, const QColor& ink) {
         ring(p, ink);
         p.drawLine(QPointF(4.6, 6.6), QPointF(11.4, 6.6));
         polyline(p, {{5.9, 12.4}, {8, 9.4}, {10.1, 12.4}});
         p.drawLine(QPointF(8, 6.6), QPointF(8, 9.4));
         // The head comes last because fill removes the pen that the limbs need.
         fill(p, ink);
         p.drawEllipse(QPointF(8, 4.5), 1.2, 1.2);
       }},
      {"chevron.down",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.8);
         polyline(p, {{3.5, 6}, {8, 10.5}, {12.5, 6}});
       }},
      {"chevron.right",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.8);
         polyline(p, {{6, 3.5}, {10.5, 8}, {6, 12.5}});
       }},
      {"chevron.left.forwardslash.chevron.right",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.4);
         polyline(p, {{4.5, 4.5}, {1.5, 8}, {4.5, 11.5}});
         polyline(p, {{11.5, 4.5}, {14.5, 8}, {11.5, 11.5}});
         p.drawLine(QPointF(9.5, 3.5), QPointF(6.5, 12.5));
       }},
      {"arrow.up.right",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.6);
         p.drawLine(QPointF(4, 12), QPointF(12, 4));
         polyline(p, {{6, 4}, {12, 4}, {12, 10}});
       }},
      {"arrow.right",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.6);
         p.drawLine(QPointF(2.5, 8), QPointF(13, 8));
         polyline(p, {{9, 4}, {13, 8}, {9, 12}});
       }},
      {"arrow.down",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.6);
         p.drawLine(QPointF(8, 2.5), QPointF(8, 13));
         polyline(p, {{4, 9}, {8, 13}, {12, 9}});
       }},
      {"doc", [](QPainter& p, const QColor& ink) { document(p, ink, false); }},
      {"doc.text", [](QPainter& p, const QColor& ink) { document(p, ink, true); }},
      {"doc.on.doc",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.3);
         p.drawRoundedRect(QRectF(5.5, 4.5, 8, 10), 1.5, 1.5);
         // Just the left and top edges of the sheet behind. A whole outline would show through the
         // front sheet, which is hollow.
         polyline(p, {{2.5, 11}, {2.5, 1.5}, {9.5, 1.5}});
       }},
      {"doc.text.magnifyingglass",
       [](QPainter& p, const QColor& ink) {
         document(p, ink, false);
         p.drawEllipse(QRectF(5, 6, 5, 5));
         p.drawLine(QPointF(9.5, 10.5), QPointF(11.5, 12.5));
       }},
      {"eye",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.3);
         QPainterPath eye;
         eye.moveTo(1, 8);
         // A quadratic curve goes half way to its control point: the lids reach y 4.25 and 11.75,
         // although the controls are at 0.5 and 15.5.
         eye.quadTo(8, 0.5, 15, 8);
         eye.quadTo(8, 15.5, 1, 8);
         p.drawPath(eye);
         fill(p, ink);
         p.drawEllipse(QPointF(8, 8), 2.3, 2.3);
       }},
      {"eye.slash",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.3);
         QPainterPath eye;
         eye.moveTo(1, 8);
         eye.quadTo(8, 0.5, 15, 8);
         eye.quadTo(8, 15.5, 1, 8);
         p.drawPath(eye);
         p.drawEllipse(QPointF(8, 8), 2.3, 2.3);
         stroke(p, ink, 1.5);
         p.drawLine(QPointF(2.5, 1.5), QPointF(13.5, 14.5));
       }},
      {"lock.fill",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.6);
         // drawArc counts in sixteenths of a degree from three o'clock, counter-clockwise, so 0 to
         // 180 * 16 is the upper half. It ends at y 5.5, half way down the rectangle, and the two
         // lines carry it on to the body at 7.
         p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
         p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7));
         p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7));
         fill(p, ink);
         p.drawRoundedRect(QRectF(3, 7, 10, 8), 1.5, 1.5);
       }},
      {"lock.circle.fill",
       [](QPainter& p, const QColor& ink) {
         discWith(p, ink, [](QPainter& q) {
           clearStroke(q, 1.2);
           q.drawArc(QRectF(6, 4, 4, 4.5), 0, 180 * 16);
           // Clear mode is still on, so filling the body cuts it out too; clearStroke had left no
           // brush for that.
           q.setPen(Qt::NoPen);
           q.setBrush(Qt::black);
           q.drawRect(QRectF(5, 7, 6, 4.5));
         });
       }},
      {"lock.shield",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.3);
         QPainterPath shield;
         shield.moveTo(8, 1.5);
         shield.lineTo(14, 3.5);
         shield.quadTo(14, 12, 8, 14.8);
         shield.quadTo(2, 12, 2, 3.5);
         shield.closeSubpath();
         p.drawPath(shield);
         fill(p, ink);
         p.drawRect(QRectF(5.8, 7.5, 4.4, 3.5));
         stroke(p, ink, 1.1);
         // The arc ends at y 7, and its round caps of 0.55 close the gap to the body at 7.5.
         p.drawArc(QRectF(6.5, 5, 3, 4), 0, 180 * 16);
       }},
      {"globe",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
         p.drawEllipse(QRectF(5, 1.5, 6, 13));
         p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
       }},
      {"gearshape",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.3);
         for (int tooth = 0; tooth < 8; ++tooth) {
           // One tooth every 45 degrees, from radius 5 to 7: tooth 0 runs from (13, 8) to (15, 8),
           // and tooth 2 from (8, 13) to (8, 15).
           const double angle = tooth * M_PI / 4;
           p.drawLine(QPointF(8 + 5 * std::cos(angle), 8 + 5 * std::sin(angle)),
                      QPointF(8 + 7 * std::cos(angle), 8 + 7 * std::sin(angle)));
         }
         p.drawEllipse(QPointF(8, 8), 5, 5);
         p.drawEllipse(QPointF(8, 8), 2, 2);
       }},
      {"gearshape.2.fill",
       [](QPainter& p, const QColor& ink) {
         fill(p, ink);
         // The centres are about 7.8 apart and the radii add up to 8, so the two discs just
         // overlap into one shape.
         p.drawEllipse(QPointF(6, 6), 4.5, 4.5);
         p.drawEllipse(QPointF(11.5, 11.5), 3.5, 3.5);
         p.setCompositionMode(QPainter::CompositionMode_Clear);
         p.drawEllipse(QPointF(6, 6), 1.6, 1.6);
         p.drawEllipse(QPointF(11.5, 11.5), 1.2, 1.2);
         p.setCompositionMode(QPainter::CompositionMode_SourceOver);
       }},
      {"folder.fill",
       [](QPainter& p, const QColor& ink) {
         fill(p, ink);
         QPainterPath folder;
         folder.moveTo(1, 3);
         folder.lineTo(6, 3);
         folder.lineTo(7.5, 4.5);
         folder.lineTo(15, 4.5);
         folder.lineTo(15, 13.5);
         folder.lineTo(1, 13.5);
         folder.closeSubpath();
         p.drawPath(folder);
       }},
      {"externaldrive.fill",
       [](QPainter& p, const QColor& ink) {
         fill(p, ink);
         p.drawRoundedRect(QRectF(1, 5, 14, 7), 2, 2);
         p.setCompositionMode(QPainter::CompositionMode_Clear);
         p.drawEllipse(QPointF(12, 8.5), 1, 1);
         p.setCompositionMode(QPainter::CompositionMode_SourceOver);
       }},
      {"hand.raised.fill",
       [](QPainter& p, const QColor& ink) {
         fill(p, ink);
         // The fingers are 2.2 wide and start 2.5 apart, which leaves gaps of 0.3. They run down
         // to y 10, into the palm that starts at 7, so the shape has no seam.
         for (double x : {4.0, 6.5, 9.0, 11.5}) p.drawRoundedRect(QRectF(x - 1, 2, 2.2, 8), 1, 1);
         p.drawRoundedRect(QRectF(3, 7, 10, 8), 3, 3);
       }},
      {"hand.raised",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         for (double x : {4.0, 6.5, 9.0, 11.5}) p.drawLine(QPointF(x, 2.5), QPointF(x, 8));
         p.drawRoundedRect(QRectF(3, 7, 10, 7.5), 3, 3);
       }},
      {"bolt.badge.clock",
       [](QPainter& p, const QColor& ink) {
         fill(p, ink);
         QPainterPath bolt;
         bolt.moveTo(7, 1);
         bolt.lineTo(2, 9);
         bolt.lineTo(6, 9);
         bolt.lineTo(5, 15);
         bolt.lineTo(10, 7);
         bolt.lineTo(6, 7);
         bolt.closeSubpath();
         p.drawPath(bolt);
         stroke(p, ink, 1.1);
         p.drawEllipse(QPointF(12, 11.5), 3, 3);
         polyline(p, {{12, 10}, {12, 11.5}, {13.2, 12.3}});
       }},
      {"chart.bar",
       [](QPainter& p, const QColor& ink) {
         fill(p, ink);
         // The tops differ, but y plus height is 15 for each bar, which gives them a common base.
         p.drawRect(QRectF(2, 9, 3, 6));
         p.drawRect(QRectF(6.5, 5, 3, 10));
         p.drawRect(QRectF(11, 2, 3, 13));
       }},
      {"chart.bar.xaxis",
       [](QPainter& p, const QColor& ink) {
         fill(p, ink);
         p.drawRect(QRectF(3, 8, 2.5, 5));
         p.drawRect(QRectF(7, 5, 2.5, 8));
         p.drawRect(QRectF(11, 2, 2.5, 11));
         stroke(p, ink, 1.2);
         p.drawLine(QPointF(1.5, 14.5), QPointF(14.5, 14.5));
       }},
      {"tablecells",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
         p.drawLine(QPointF(1.5, 6.2), QPointF(14.5, 6.2));
         p.drawLine(QPointF(1.5, 9.8), QPointF(14.5, 9.8));
         p.drawLine(QPointF(6, 2.5), QPointF(6, 13.5));
         p.drawLine(QPointF(10, 2.5), QPointF(10, 13.5));
       }},
      {"rectangle.on.rectangle",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         p.drawRoundedRect(QRectF(4.5, 4.5, 10, 8), 1.5, 1.5);
         polyline(p, {{1.5, 9.5}, {1.5, 2.5}, {11.5, 2.5}});
       }},
      {"rectangle.grid.1x2",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         p.drawRoundedRect(QRectF(2.5, 1.5, 11, 5.5), 1.5, 1.5);
         p.drawRoundedRect(QRectF(2.5, 9, 11, 5.5), 1.5, 1.5);
       }},
      {"rectangle.inset.filled.and.person.filled",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         p.drawRoundedRect(QRectF(1.5, 2.5, 13, 10), 1.5, 1.5);
         fill(p, ink);
         p.drawEllipse(QPointF(8, 6.3), 1.8, 1.8);
         // The upper half of an ellipse, closed by its flat side at y 11.5, makes shoulders that
         // end inside the frame, whose lower edge is at 12.5.
         p.drawChord(QRectF(4.8, 8.5, 6.4, 6), 0, 180 * 16);
       }},
      {"list.bullet.rectangle",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
         for (double y : {5.5, 8.0, 10.5}) {
           p.drawPoint(QPointF(4.5, y));
           p.drawLine(QPointF(6.5, y), QPointF(11.5, y));
         }
       }},
      {"point.3.connected.trianglepath.dotted",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.1);
         p.drawLine(QPointF(3, 12), QPointF(8, 3.5));
         p.drawLine(QPointF(8, 3.5), QPointF(13, 12));
         p.drawLine(QPointF(3, 12), QPointF(13, 12));
         fill(p, ink);
         for (QPointF point : {QPointF(3, 12), QPointF(8, 3.5), QPointF(13, 12)}) {
           p.drawEllipse(point, 2, 2);
         }
       }},
      {"bubble.left",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.3);
         QPainterPath bubble;
         bubble.addRoundedRect(QRectF(1.5, 2, 13, 9.5), 4, 4);
         p.drawPath(bubble);
         polyline(p, {{4, 11.5}, {3, 14.5}, {7, 11.5}});
       }},
      {"cursorarrow",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         QPainterPath arrow;
         arrow.moveTo(4, 1.5);
         arrow.lineTo(4, 13.5);
         arrow.lineTo(7, 10.6);
         arrow.lineTo(9.2, 14.8);
         arrow.lineTo(11, 13.9);
         arrow.lineTo(8.9, 9.8);
         arrow.lineTo(13, 9.8);
         arrow.closeSubpath();
         p.drawPath(arrow);
       }},
      {"terminal",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
         polyline(p, {{4.2, 6}, {6.6, 8}, {4.2, 10}});
         p.drawLine(QPointF(8, 10.5), QPointF(11.5, 10.5));
       }},
      {"ladybug",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         p.drawEllipse(QRectF(3, 4.5, 10, 10.5));
         p.drawLine(QPointF(8, 4.5), QPointF(8, 15));
         p.drawLine(QPointF(6.2, 2.8), QPointF(5, 1.2));
         p.drawLine(QPointF(9.8, 2.8), QPointF(11, 1.2));
         fill(p, ink);
         // The flat side of this half ellipse falls on y 4.5, the top of the body, so the head
         // sits right on it.
         p.drawChord(QRectF(5.5, 2, 5, 5), 0, 180 * 16);
         for (QPointF spot : {QPointF(5.8, 8.5), QPointF(10.2, 8.5), QPointF(5.8, 11.8),
                              QPointF(10.2, 11.8)}) {
           p.drawEllipse(spot, 1, 1);
         }
       }},
      {"briefcase",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.3);
         p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9.5), 1.5, 1.5);
         p.drawRect(QRectF(5.5, 2, 5, 2.5));
       }},
      {"book",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         QPainterPath book;
         book.moveTo(8, 4);
         book.quadTo(5, 2, 1.5, 2.5);
         book.lineTo(1.5, 13);
         book.quadTo(5, 12.5, 8, 14);
         book.quadTo(11, 12.5, 14.5, 13);
         book.lineTo(14.5, 2.5);
         book.quadTo(11, 2, 8, 4);
         // The outline has returned to the top of the spine; this last line goes down it to divide
         // the pages.
         book.lineTo(8, 14);
         p.drawPath(book);
       }},
      {"laptopcomputer",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         p.drawRoundedRect(QRectF(3, 3, 10, 7.5), 1, 1);
         // With round caps of 0.6 the line spans 0.2 to 15.8, just inside the box.
         p.drawLine(QPointF(0.8, 12.5), QPointF(15.2, 12.5));
       }},
      {"square.grid.2x2",
       [](QPainter& p, const QColor& ink) {
         stroke(p, ink, 1.2);
         for (double x : {2.0, 9.0}) {
           for (double y : {2.0, 9.0}) p.drawRoundedRect(QRectF(x, y, 5, 5), 1, 1);
         }
       }},
      {"sparkles",
       [](QPainter& p, const QColor& ink) {
         fill(p, ink);
         QPainterPath star;
         star.moveTo(6, 2);
         // The control points lie close to the centre at (6, 7.5), which bends the sides inwards
         // and leaves four thin points.
         star.quadTo(6.5, 7, 11, 7.5);
         star.quadTo(6.5, 8, 6, 13);
         star.quadTo(5.5, 8, 1, 7.5);
         star.quadTo(5.5, 7, 6, 2);
         p.drawPath(star);
         p.drawEllipse(QPointF(12.5, 3.5), 1.5, 1.5);
         p.drawEllipse(QPointF(12, 12.5), 1.2, 1.2);
       }},
  };
  return table;
}

// A linear search in which the first match wins, so a name entered twice would never reach its
// second drawing. Names are compared exactly, case included; null means unknown.
const Drawing* findDrawing(std::string_view name) {
  for (const auto& [candidate, drawing] : drawings()) {
    if (candidate == name) return &drawing;
  }
  return nullptr;
}

}  // namespace

bool isKnownSymbol(std::string_view name) { return findDrawing(name) != nullptr; }

// Paints the symbol at `size` logical pixels. An unknown name isn't an error: it gives a plain
// circle, smaller than the "circle" symbol, so isKnownSymbol is the way to tell beforehand.
QPixmap symbolPixmap(std::string_view name, const QColor& colour, int size) {
  const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
  // Physical pixels: size 16 at ratio 2 makes a 32×32 pixmap. The ratio set on it next lets the
  // painter work in logical units, so it has to be set before the painter begins.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap has undefined contents; filling it with transparent also gives it the alpha
  // channel that the cut-outs need.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Line widths scale too: at size 24 the factor is 1.5, and a pen of 1.5 comes out 2.25 wide.
  painter.scale(size / 16.0, size / 16.0);
  if (const Drawing* drawing = findDrawing(name)) {
    (*drawing)(painter, colour);
  } else {
    stroke(painter, colour, 1.3);
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  }
  return pixmap;
}

QIcon symbolIcon(std::string_view name, std::string_view colour, int size) {
  QIcon icon;
  icon.addPixmap(symbolPixmap(name, namedColour(colour), size), QIcon::Normal);
  // A fainter pixmap for disabled buttons; without it Qt would derive one from the normal pixmap.
  icon.addPixmap(symbolPixmap(name, namedColour(colour, 0.35), size), QIcon::Disabled);
  return icon;
}

void applySymbol(QAbstractButton* button, std::string_view name, std::string_view colour,
                 int size) {
  button->setIcon(symbolIcon(name, colour, size));
  // Without this the button would ask the icon for its style's default size.
  button->setIconSize(QSize(size, size));
  // An icon can't be asked for its symbol, so the names are kept as properties. The length is
  // passed because a string_view need not end in a zero.
  button->setProperty("symbol", QString::fromUtf8(name.data(), name.size()));
  button->setProperty("colour", QString::fromUtf8(colour.data(), colour.size()));
}

SymbolView::SymbolView(std::string_view name, std::string_view colour, int size, QWidget* parent)
    : QLabel(parent), size_(size) {
  setFixedSize(size, size);
  setAlignment(Qt::AlignCenter);
  setSymbol(name, colour);
}

void SymbolView::setSymbol(std::string_view name, std::string_view colour) {
  // Skips the redraw when nothing changed. The size is fixed at construction and needs no check;
  // the pixmap test makes the first call, from the constructor, draw in any case.
  if (!pixmap().isNull() && name_ == name && colour_ == colour) return;
  name_ = std::string(name);
  colour_ = std::string(colour);
  setPixmap(symbolPixmap(name_, namedColour(colour_), size_));
  setProperty("symbol", QString::fromStdString(name_));
  setProperty("colour", QString::fromStdString(colour_));
}

}  // namespace tessel::views
