// The image view on its own: layout, compositing, back buffer, wheel, keyboard and pointer.
#include "platform/imagepack/ImgView.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "tests/ui/UiSupport.h"

using namespace gp::ui;

namespace {

// Frame width on each side of the view. Inner cuts it off, and thinBorderAndNoTabStop holds the
// view to it.
constexpr int kBorder = 1;

// A window holding only a view that fills it; the view's inner area is 2 pixels smaller.
struct ViewHost {
  // Twice kBorder is lost on each axis, so a client size of 202 leaves an inner area of 200.
  explicit ViewHost(int width, int height) : view(&form) {
    form.SetClientSize(width, height);
    view.SetAlign(alClient);
    form.Show();
    exposed = QTest::qWaitForWindowExposed(form.Widget());
  }
  QAbstractScrollArea& Area() const { return static_cast<QAbstractScrollArea&>(*view.Widget()); }

  // Fills the container with a picture of colour, optionally with one alpha value, and lays it out.
  void Load(int width, int height, QColor colour, int alpha = -1) {
    // Writes straight into the view's own container, one pixel at a time; the initialiser takes
    // blue first, then green and red.
    TImgBitmap& bitmap = view.ImgBitmap();
    bitmap.Allocate(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        bitmap.Pixels(x, y) = TRGB{static_cast<std::uint8_t>(colour.blue()), static_cast<std::uint8_t>(colour.green()),
                                   static_cast<std::uint8_t>(colour.red())};
    // The default of -1 skips this block, so AlphaChannel is not even asked for. Zero is a real
    // value here and means fully transparent.
    if (alpha >= 0)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap.AlphaChannel().Pixels_img8(x, y) = static_cast<std::uint8_t>(alpha);
    // Without Update the view would go on showing what it rendered before, whatever the container
    // now holds.
    view.Update();
    Settle();
  }

  // Lets Qt show or hide the scroll bars, which it does from queued events.
  void Settle() const {
    // Handling one queued event can queue another, so a single pass may not be enough.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  // Renders the widget and cuts the border off, so that a position in the result is a viewport
  // position and OffsetX and OffsetY can be used on it directly. The size is the viewport's, which
  // leaves visible scroll bars out.
  QImage Inner() const {
    QImage whole = Rendering(*view.Widget());
    return whole.copy(kBorder, kBorder, Area().viewport()->width(), Area().viewport()->height());
  }

  // A notch is 120 units, positive when the wheel turns away from the user. Several notches go out
  // as one event: Wheel(-3) sends a single delta of -360. The event is delivered synchronously, so
  // the zoom can be checked right after the call.
  void Wheel(int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* viewport = Area().viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &event);
  }

  // Has to stay ahead of view: members are built in declaration order and destroyed in reverse, so
  // the view gets a finished form and goes away before it.
  TForm form;
  TImgView view;
  bool exposed = false;
};

}  // namespace

// Each test builds its own ViewHost, so no zoom, scroll position or picture carries over from one
// to the next. Qt Test runs the private slots, and a slot ending in _data supplies the rows for
// the slot named without that ending.
class ImgViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Comparing the addresses from two calls shows that the getter returns one lasting container
  // instead of a new one. Its single pixel must leave no mark, so the whole inner area is expected
  // in the button face colour.
  void startsWithOneTransparentPlaceholderInItsOwnContainer() {
    ViewHost host(200, 150);
    TImgBitmap& first = host.view.ImgBitmap();
    QCOMPARE(&host.view.ImgBitmap(), &first);
    QCOMPARE(first.Width(), 1);
    QCOMPARE(first.Height(), 1);
    QCOMPARE(host.view.Zoom(), 100.0);
    const QImage inner = host.Inner();
    QVERIFY(AllPixels(inner, inner.rect(), ButtonFace()));
  }

  // ClickFocus takes the focus on a click but leaves the view out of the Tab order.
  void thinBorderAndNoTabStop() {
    ViewHost host(200, 150);
    QCOMPARE(host.Area().frameWidth(), kBorder);
    QCOMPARE(host.view.Widget()->focusPolicy(), Qt::ClickFocus);
  }

  // Half the difference, rounded down, on each axis.
  void smallPictureIsCentredRoundingDown() {
    ViewHost host(303, 203);  // inner 301 x 201
    host.Load(100, 50, Qt::red);
    // On x, (301 - 100) / 2 is 100.5, and on y, (201 - 50) / 2 is 75.5; both lose the half.
    QCOMPARE(host.view.OffsetX(), 100);
    QCOMPARE(host.view.OffsetY(), 75);
    const QImage inner = host.Inner();
    QVERIFY(AllPixels(inner, QRect(100, 75, 100, 50), Qt::red));
    // One-pixel strips just outside each side fix the edges exactly: a picture shifted by one
    // pixel would colour one of them.
    QVERIFY(AllPixels(inner, QRect(99, 75, 1, 50), ButtonFace()));
    QVERIFY(AllPixels(inner, QRect(200, 75, 1, 50), ButtonFace()));
    QVERIFY(AllPixels(inner, QRect(100, 74, 100, 1), ButtonFace()));
    QVERIFY(AllPixels(inner, QRect(100, 125, 100, 1), ButtonFace()));
    QVERIFY(!host.Area().horizontalScrollBar()->isVisible());
    QVERIFY(!host.Area().verticalScrollBar()->isVisible());
  }

  // The inner area is 200 x 200, so a side of 400 overflows it and a side of 100 still fits beside
  // a scroll bar on the other axis.
  void largePictureStartsTopLeftWithScrollBarsOnlyWhereLarger_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("vertical");
    QTest::newRow("wider") << 400 << 100 << true << false;
    QTest::newRow("taller") << 100 << 400 << false << true;
    QTest::newRow("both") << 400 << 400 << true << true;
  }

  void largePictureStartsTopLeftWithScrollBarsOnlyWhereLarger() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, horizontal);
    QFETCH(bool, vertical);
    ViewHost host(202, 202);
    host.Load(width, height, Qt::blue);
    QCOMPARE(host.Area().horizontalScrollBar()->isVisible(), horizontal);
    QCOMPARE(host.Area().verticalScrollBar()->isVisible(), vertical);
    QCOMPARE(host.view.ViewX(), 0);
    QCOMPARE(host.view.ViewY(), 0);
    // Zero is expected only on an axis that overflows; on the other the picture is still centred.
    if (horizontal) QCOMPARE(host.view.OffsetX(), 0);
    if (vertical) QCOMPARE(host.view.OffsetY(), 0);
    const QImage inner = host.Inner();
    QCOMPARE(inner.pixelColor(host.view.OffsetX(), host.view.OffsetY()), QColor(Qt::blue));
  }

  void alphaPlaneBlendsOverButtonFace() {
    const QColor face = ButtonFace();
    struct Case {
      int alpha;
      QColor expected;
    };
    // The expected colour of blue over the button face. Adding 127 before the division by 255
    // rounds to the nearest value: with alpha 128 and a face channel of 240, red becomes (30480 +
    // 127) / 255 = 120 and blue (32640 + 30480 + 127) / 255 = 248.
    const auto mix = [&](int a) {
      return QColor((0 * a + face.red() * (255 - a) + 127) / 255, (0 * a + face.green() * (255 - a) + 127) / 255,
                    (255 * a + face.blue() * (255 - a) + 127) / 255);
    };
    // Alpha 0 and 255 must give the plain face and the pure blue, so a blend that merely comes
    // close fails at the ends.
    for (const Case c : {Case{0, face}, Case{128, mix(128)}, Case{255, QColor(Qt::blue)}}) {
      ViewHost host(100, 100);
      host.Load(40, 40, Qt::blue, c.alpha);
      QVERIFY2(AllPixels(host.Inner(), QRect(host.view.OffsetX(), host.view.OffsetY(), 40, 40), c.expected),
               qPrintable(QString("alpha %1").arg(c.alpha)));
    }
  }

  // Filling the container alone leaves the screen alone; the next resize, scroll or zoom
  // renders what the container holds then.
  void backBufferRenewsOnlyOnUpdateResizeScrollOrZoom() {
    ViewHost host(300, 300);
    host.Load(80, 80, Qt::red);
    // Taken before the resize, because a new window size moves the centred picture.
    const QRect picture(host.view.OffsetX(), host.view.OffsetY(), 80, 80);
    host.view.ImgBitmap().Clear();
    QVERIFY(AllPixels(host.Inner(), picture, Qt::red));
    host.form.SetClientSize(320, 310);
    host.Settle();
    const QImage after = host.Inner();
    QVERIFY(AllPixels(after, after.rect(), ButtonFace()));

    host.Load(80, 80, Qt::red);
    // Fills the container with black behind the view's back: the screen stays red until SetZoom
    // renders it. The 80 pixel sides then cover 160, and the offsets are read again because they
    // have moved.
    host.view.ImgBitmap().Allocate(80, 80, img24RGB, 0);
    QVERIFY(AllPixels(host.Inner(), QRect(host.view.OffsetX(), host.view.OffsetY(), 80, 80), Qt::red));
    host.view.SetZoom(200);
    QVERIFY(AllPixels(host.Inner(), QRect(host.view.OffsetX(), host.view.OffsetY(), 160, 160), Qt::black));
  }

  // The step is 8 % of the current zoom, rounded to a whole number. Upwards 108 gives 8.64, so 9
  // and 117, then 9.36, so 9 and 126; downwards 92 gives 7.36, so 7 and 85.
  void wheelZoomsByEightPercentRoundedHalfToEven() {
    ViewHost host(300, 300);
    host.Load(50, 50, Qt::red);
    // Towards the user zooms in.
    for (double expected : {108.0, 117.0, 126.0}) {
      host.Wheel(-1);
      QCOMPARE(host.view.Zoom(), expected);
    }
    host.view.SetZoom(100);
    for (double expected : {92.0, 85.0}) {
      host.Wheel(1);
      QCOMPARE(host.view.Zoom(), expected);
    }
    // Half a point goes to the even neighbour: 8 % of 6.25 is 0.5, so the step is at least 1.
    host.view.SetZoom(56.25);  // 4.5 -> 4
    host.Wheel(-1);
    // Only the step is rounded; the zoom keeps its fraction, here 56.25 + 4.
    QCOMPARE(host.view.Zoom(), 60.25);
    host.view.SetZoom(68.75);  // 5.5 -> 6
    host.Wheel(-1);
    QCOMPARE(host.view.Zoom(), 74.75);
  }

  void wheelNeverGoesBelowOnePercentAndIgnoresCtrl() {
    ViewHost host(300, 300);
    host.Load(50, 50, Qt::red);
    // 8 % of 2 is 0.16, which would round to nothing, so the least step of 1 applies and leads to
    // 1. The next step would reach 0 and is held at 1.
    host.view.SetZoom(2);
    host.Wheel(1);
    QCOMPARE(host.view.Zoom(), 1.0);
    host.Wheel(1);
    QCOMPARE(host.view.Zoom(), 1.0);
    host.view.SetZoom(100);
    // Two opposite steps would not cancel out, as 100 would go to 108 and then to 99, so a final
    // 100 shows that both were ignored.
    host.Wheel(-1, Qt::ControlModifier);
    host.Wheel(1, Qt::ControlModifier);
    QCOMPARE(host.view.Zoom(), 100.0);
    host.view.SetZoom(100000);  // no upper limit
    host.Wheel(-1);
    QCOMPARE(host.view.Zoom(), 108000.0);
  }

  void zoomKeepsTheCentrePoint() {
    ViewHost host(202, 202);
    host.Load(1000, 1000, Qt::green);
    host.view.SetViewXY(300, 500);
    const QWidget& viewport = *host.Area().viewport();
    // The picture point under the middle of the viewport, in hundredths of the picture's pixels
    // because the zoom is a percentage. The tolerance of 0.01 below is thus one picture pixel.
    // Both lambdas read the view anew at each call.
    const auto centreX = [&] { return (host.view.ViewX() + viewport.width() / 2.0) / host.view.Zoom(); };
    const auto centreY = [&] { return (host.view.ViewY() + viewport.height() / 2.0) / host.view.Zoom(); };
    const double beforeX = centreX();
    const double beforeY = centreY();
    host.Wheel(-3);
    host.Settle();
    QCOMPARE(host.view.Zoom(), 126.0);
    QVERIFY(std::abs(centreX() - beforeX) < 0.01);
    QVERIFY(std::abs(centreY() - beforeY) < 0.01);
  }

  void arrowKeysScrollOnePixelOrTenWithShift() {
    ViewHost host(202, 202);
    host.Load(600, 600, Qt::green);
    QWidget* area = host.view.Widget();
    area->setFocus();
    QTest::keyClick(area, Qt::Key_Right);
    QCOMPARE(host.view.ViewX(), 1);
    QTest::keyClick(area, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(host.view.ViewX(), 11);
    QTest::keyClick(area, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(area, Qt::Key_Down);
    QCOMPARE(host.view.ViewY(), 11);
    QTest::keyClick(area, Qt::Key_Up);
    QCOMPARE(host.view.ViewY(), 10);
    // The first step goes from 11 to 1; the second would give -9 and stops at 0.
    QTest::keyClick(area, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(area, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(host.view.ViewX(), 0);  // held at the edge
  }

  void ctrlPlusMinusStepThroughPresetsAndCtrlZeroResets() {
    ViewHost host(202, 202);
    host.Load(100, 100, Qt::green);
    QWidget* area = host.view.Widget();
    area->setFocus();
    struct Step {
      double from;
      Qt::Key key;
      double to;
    };
    // From a zoom between presets the next one in the key's direction is taken: 600 goes up to 750
    // or down to 500, and 40 goes down to 33. At 1 there is nothing lower. Key_Equal counts as
    // plus, so Shift is not needed.
    for (const Step s : {Step{100, Qt::Key_Equal, 150}, Step{100, Qt::Key_Plus, 150}, Step{150, Qt::Key_Plus, 200},
                         Step{500, Qt::Key_Plus, 750}, Step{750, Qt::Key_Plus, 1000}, Step{600, Qt::Key_Plus, 750},
                         Step{100, Qt::Key_Minus, 75}, Step{33, Qt::Key_Minus, 25}, Step{600, Qt::Key_Minus, 500},
                         Step{1000, Qt::Key_Minus, 750}, Step{1, Qt::Key_Minus, 1}, Step{40, Qt::Key_Minus, 33}}) {
      host.view.SetZoom(s.from);
      QTest::keyClick(area, s.key, Qt::ControlModifier);
      QVERIFY2(host.view.Zoom() == s.to,
               qPrintable(QString("%1 -> %2, got %3").arg(s.from).arg(s.to).arg(host.view.Zoom())));
    }
    host.view.SetZoom(333);
    QTest::keyClick(area, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(host.view.Zoom(), 100.0);
    // Without Ctrl, plus and minus do nothing.
    QTest::keyClick(area, Qt::Key_Plus);
    QCOMPARE(host.view.Zoom(), 100.0);
  }

  // The width allows 200 / 800 = 25 % and the height 150 / 400 = 37.5 %; the smaller wins. The
  // picture then measures 200 x 100, which just fills the width, so neither scroll bar is needed.
  void ctrlZeroAtHundredFitsALargerPicture() {
    ViewHost host(202, 152);  // inner 200 x 150
    host.Load(800, 400, Qt::green);
    QWidget* area = host.view.Widget();
    area->setFocus();
    QTest::keyClick(area, Qt::Key_0, Qt::ControlModifier);
    host.Settle();
    QCOMPARE(host.view.Zoom(), 25.0);
    QVERIFY(!host.Area().horizontalScrollBar()->isVisible());
    QVERIFY(!host.Area().verticalScrollBar()->isVisible());
  }

  void clickOnlyFocuses() {
    ViewHost host(202, 202);
    host.Load(600, 600, Qt::green);
    QWidget* viewport = host.Area().viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    // Press, move and release form a drag, which must not scroll the picture although it is larger
    // than the view.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    QTest::mouseMove(viewport, QPoint(20, 20));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QVERIFY(host.view.Widget()->hasFocus());
    QCOMPARE(host.view.Zoom(), 100.0);
    QCOMPARE(host.view.ViewX(), 0);
    QCOMPARE(host.view.ViewY(), 0);
  }

  // A cross-hair with a hollow square, inverting what is beneath; the system pointer is hidden.
  void pointerInvertsPixelsBeneath() {
    ViewHost host(202, 202);
    // The picture covers the 200 x 200 inner area exactly, so its offset is 0 and each sampled
    // point lies on it.
    host.Load(200, 200, QColor(200, 40, 10));
    QWidget* viewport = host.Area().viewport();
    QCOMPARE(viewport->cursor().shape(), Qt::BlankCursor);
    QTest::mouseMove(viewport, QPoint(100, 100));
    const QImage inner = host.Inner();
    // Each channel is 255 less the picture's: 255 - 200, 255 - 40 and 255 - 10.
    const QColor inverted(55, 215, 245);
    QCOMPARE(inner.pixelColor(100 - 3, 100), inverted);              // square's left side
    QCOMPARE(inner.pixelColor(100 + 3, 100 + 3), inverted);          // its corner
    QCOMPARE(inner.pixelColor(100 - 8, 100), inverted);              // an arm
    QCOMPARE(inner.pixelColor(100, 100 + 9), inverted);              // another arm
    QCOMPARE(inner.pixelColor(100, 100), QColor(200, 40, 10));       // hollow centre
    QCOMPARE(inner.pixelColor(100 - 12, 100), QColor(200, 40, 10));  // past the arm
  }
};

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ImgViewTest)
#include "ImgViewTest.moc"
