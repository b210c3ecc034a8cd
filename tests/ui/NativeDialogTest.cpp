// The window's Open dialog as Qt's GTK 3 platform theme shows it, read on the GTK side: the
// file chooser's filter list shows the four descriptions whole and opens on the first, each
// filter lists its files regardless of case, and a file confirmed there is opened. Runs in an
// X server with QT_QPA_PLATFORMTHEME=gtk3.
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <set>

#include "tests/ui/GtkChooserProbe.h"
#include "tests/ui/UiSupport.h"
#include "tests/ui/WindowSupport.h"

using namespace gp::ui;

namespace {

// Runs the Open command; while its dialog is up, during is called every few milliseconds of the
// dialog's loop until it answers the dialog (and returns true).
void OpenWhile(const std::function<bool()>& during) {
  QTimer turn;
  QObject::connect(&turn, &QTimer::timeout, [&] {
    if (during()) turn.stop();
  });
  turn.start(10);
  Form1->Open1.Click();
  turn.stop();
}

}  // namespace

class NativeDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(StartMainWindow()); }

  void cleanup() { Application->Finalize(); }

  // Twice: the mended names stay with the filter objects from one dialog to the next.
  void gtkDialogShowsTheDescriptionsWholeAndMatchesAnyCase() {
    for (int run = 0; run < 2; ++run) {
      GtkChooserSeen seen;
      OpenWhile([&] {
        ReadGtkChooser(kProbeNames, seen);
        AnswerGtkChooser({});
        return true;
      });
      QCOMPARE(seen.choosers, 1);
      QCOMPARE(seen.filterNames, kFilterNames);
      QCOMPARE(seen.comboTexts, kFilterNames);
      QCOMPARE(seen.comboActive, 0);
      QCOMPARE(seen.currentFilter, 0);
      QCOMPARE(seen.passed.size(), kPassedByFilter.size());
      for (std::size_t i = 0; i < kPassedByFilter.size(); ++i)
        QVERIFY2(seen.passed[i] == kPassedByFilter[i], qPrintable(kFilterNames[static_cast<qsizetype>(i)]));
    }
    QCOMPARE(Form1->ImgView1.ImgBitmap().Width(), 1);  // cancelled: nothing opened
  }

  // The JPEG entry lists IMG_1.JPG and b.jpeg from a folder, and confirming IMG_1.JPG there
  // shows its thumbnail. The folder loads in the background; the wait has no budget of its own.
  void gtkDialogListsUpperCaseJpegAndOpensIt() {
    QTemporaryDir dir;
    for (const QString& name : kProbeNames) QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    QVERIFY(photo.save(dir.filePath("IMG_1.JPG"), "JPEG"));
    bool shown = false;
    std::set<QString> listed;
    MessageRecorder messages;
    OpenWhile([&] {
      if (!shown) shown = ShowFolderUnderFilter(dir.path(), 3);
      if (!shown) return false;
      const std::set<QString> now = ListedNames();
      if (now != listed) qInfo() << "listed:" << QStringList(now.begin(), now.end());
      listed = now;
      if (listed != kPassedByFilter[3]) return false;
      AnswerGtkChooser(dir.filePath("IMG_1.JPG"));
      return true;
    });
    QVERIFY(listed == kPassedByFilter[3]);
    QVERIFY(messages.boxes.empty());
    QCOMPARE(Form1->ImgView1.ImgBitmap().Width(), 64);
    QCOMPARE(Form1->ImgView1.ImgBitmap().Height(), 48);
  }
};

QTEST_MAIN(NativeDialogTest)
#include "NativeDialogTest.moc"
