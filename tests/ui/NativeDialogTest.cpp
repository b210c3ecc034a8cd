// The window's Open dialog as Qt's GTK 3 platform theme shows it, read on the GTK side: the
// file chooser's filter list shows the four descriptions whole, opens on the first, and
// matches names without regard to case. Runs in an X server with QT_QPA_PLATFORMTHEME=gtk3.
#include <QTest>
#include <QTimer>
#include <set>

#include "tests/ui/GtkChooserProbe.h"
#include "tests/ui/WindowSupport.h"

using namespace gp::ui;

namespace {

const QStringList kProbeNames{"IMG_1.JPG", "b.jpeg", "c.PNG", "d.Svg", "e.MP4", "f.avi", "g.WMV", "h.txt", "i.bmp"};

void ReadAndCancel(GtkChooserSeen& seen) { ReadGtkChooserAndCancel(kProbeNames, seen); }

}  // namespace

class NativeDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(StartMainWindow()); }

  void cleanup() { Application->Finalize(); }

  void gtkDialogShowsTheDescriptionsWholeAndMatchesAnyCase() {
    GtkChooserSeen seen;
    // The dialog is up as soon as its modal loop runs.
    QTimer::singleShot(0, [&seen] { ReadAndCancel(seen); });
    Form1->Open1.Click();
    QCOMPARE(seen.choosers, 1);
    QCOMPARE(seen.filterNames, kFilterNames);
    QCOMPARE(seen.comboTexts, kFilterNames);
    QCOMPARE(seen.comboActive, 0);
    QCOMPARE(seen.currentFilter, 0);
    const std::vector<std::set<QString>> expected{
        {"e.MP4", "f.avi", "g.WMV"}, {"d.Svg"}, {"c.PNG"}, {"IMG_1.JPG", "b.jpeg"}};
    QCOMPARE(seen.listed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      QVERIFY2(seen.listed[i] == expected[i], qPrintable(kFilterNames[static_cast<qsizetype>(i)]));
  }

  // The mended names stay with the same filter objects, so a second run shows them again and
  // a cancelled dialog still opens nothing.
  void secondDialogShowsTheSameNames() {
    for (int run = 0; run < 2; ++run) {
      GtkChooserSeen seen;
      QTimer::singleShot(0, [&seen] { ReadAndCancel(seen); });
      Form1->Open1.Click();
      QCOMPARE(seen.comboTexts, kFilterNames);
    }
    QCOMPARE(Form1->ImgView1.ImgBitmap().Width(), 1);
  }
};

QTEST_MAIN(NativeDialogTest)
#include "NativeDialogTest.moc"
