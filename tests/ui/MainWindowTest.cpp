// The main window through its controls: start-up state, layout, the dialog and its filter,
// the Open command's conversions, results and failures, and the ways the program ends.
#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>
#include <optional>
#include <set>

#include "base/UniqueFd.h"
#include "platform/windows/Ole32.h"
#include "service/cache/CacheLocation.h"
#include "service/cache/EntryPng.h"
#include "tests/ui/UiSupport.h"
#include "tests/ui/WindowSupport.h"

using namespace gp::ui;

namespace {

// The next Execute confirms path, or cancels when there is none.
void ScriptDialog(const std::optional<QString>& path) {
  // The hook's return value stands for the user's answer, true for confirmed. It captures path by
  // value because it runs after this function has returned.
  Form1->OpenPictureDialog1.SetExecuteHookForTesting([path](QFileDialog& dialog) {
    if (!path) return false;
    dialog.selectFile(*path);
    return true;
  });
}

// Takes the same route as a user's click, so texts, check box and dialog all play their part. The
// event pass afterwards lets queued layout and paint work finish before a test looks at the view.
void OpenThrough(const QString& path) {
  ScriptDialog(path);
  Form1->Open1.Click();
  QCoreApplication::processEvents();
}

// Form1 must exist, so this helper and those built on it work only while a test has its main
// window up.
QWidget& ViewWidget() { return *Form1->ImgView1.Widget(); }

// The view's inner area (inside its border) as painted now.
QImage ViewInner() {
  // Reads what is painted, which may differ from what the container holds;
  // failedOpenKeepsTheOldPictureUntilTheNextResize depends on that difference. Positions in the
  // result match the view's OffsetX and OffsetY.
  auto& area = static_cast<QAbstractScrollArea&>(ViewWidget());
  return Rendering(ViewWidget()).copy(1, 1, area.viewport()->width(), area.viewport()->height());
}

// Left half transparent, right half opaque in one colour.
QImage HalfTransparent(int width, int height, QColor colour) {
  // The split is at width / 2 rounded down, so an odd width gives the extra column to the opaque
  // half: 5 makes 2 transparent and 3 opaque.
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < height; ++y)
    for (int x = width / 2; x < width; ++x) image.setPixelColor(x, y, colour);
  return image;
}

// Writes the large (256) cache entry another file manager would have written for the file as it
// is now, holding picture.
bool WriteLargeEntry(const QString& path, const QImage& picture) {
  // The file's time and size go into the entry, so this has to be called after the last write to
  // the file; a later change would leave the entry out of date. A file that cannot be examined
  // gives false.
  struct stat info {};
  if (::stat(path.toLocal8Bit().constData(), &info) != 0) return false;
  // One URI both names the entry and is stored inside it, so the two cannot disagree.
  const std::string uri = gp::thumbcache::FileUri(path.toStdString());
  const std::string entry = gp::thumbcache::EntryPath(gp::thumbcache::CacheRoot(), gp::thumbcache::Flavour::kLarge,
                                                      gp::thumbcache::EntryName(uri));
  // The cache root may be new and empty, so the folders down to the entry are made first.
  if (!QDir().mkpath(QFileInfo(QString::fromStdString(entry)).path())) return false;
  // Straight ARGB32 words lie in memory as blue, green, red, alpha on this platform.
  const QImage straight = picture.convertToFormat(QImage::Format_ARGB32);
  gp::Picture bgra;
  bgra.width = straight.width();
  bgra.height = straight.height();
  // Appends row by row, width * 4 bytes each, so the result is tightly packed whatever the image's
  // own line length.
  for (int y = 0; y < straight.height(); ++y)
    bgra.bgra.insert(bgra.bgra.end(), straight.constScanLine(y), straight.constScanLine(y) + straight.width() * 4);
  // An older entry of the same name is emptied first, and only the owner may read or write the
  // file.
  const gp::UniqueFd fd(::open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // If the open failed, nothing is written and the result is false. The time is given in whole
  // seconds, and the descriptor closes when fd goes out of scope.
  return fd && gp::thumbcache::WriteEntryPng(fd.get(), bgra,
                                             {{"Thumb::URI", uri},
                                              {"Thumb::MTime", std::to_string(info.st_mtim.tv_sec)},
                                              {"Thumb::Size", std::to_string(info.st_size)},
                                              {"Thumb::Image::Width", std::to_string(bgra.width)},
                                              {"Thumb::Image::Height", std::to_string(bgra.height)}});
}

// Enough to tell solid pictures apart, because a picture smaller than the view is centred and so
// covers this pixel.
QColor ViewCentre() {
  const QImage inner = ViewInner();
  return inner.pixelColor(inner.width() / 2, inner.height() / 2);
}

}  // namespace

// Qt Test calls init before and cleanup after each test, and for each data row of a test, so every
// row starts with its own main window and default texts. Cleanup runs after a failed check as
// well.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(StartMainWindow()); }

  // Also follows everyWayOutEndsTheProgram, where the main window has already gone by the time
  // this is called.
  void cleanup() { Application->Finalize(); }

  void startUpState() {
    QCOMPARE(Application->MainForm(), Form1);
    QCOMPARE(Form1->Caption(), std::string("Glimmerpane"));
    QCOMPARE(Form1->ClientWidth(), 650);
    QCOMPARE(Form1->ClientHeight(), 516);
    QCOMPARE(Form1->Width1.Text(), std::string("256"));
    QCOMPARE(Form1->Height1.Text(), std::string("256"));
    QVERIFY(Form1->Transparency1.Checked());
    QCOMPARE(Form1->Transparency1.Caption(), std::string("Transparency"));
    QCOMPARE(Form1->Open1.Caption(), std::string("Open"));
    QCOMPARE(Form1->Exit1.Caption(), std::string("Exit"));
    QCOMPARE(Form1->Label1.Caption(), std::string("Width"));
    QCOMPARE(Form1->Label2.Caption(), std::string("Height"));
    auto& status = static_cast<QStatusBar&>(*Form1->StatusBar1.Widget());
    QVERIFY(status.currentMessage().isEmpty());
    QVERIFY(status.isSizeGripEnabled());
    QCOMPARE(Form1->Widget()->palette().color(QPalette::Window), ButtonFace());
    QCOMPARE(Form1->Open1.Widget()->font().pixelSize(), 11);
    const QImage inner = ViewInner();
    QVERIFY(AllPixels(inner, inner.rect(), ButtonFace()));
    // With no title of its own, the application goes by the executable's base name. Later tests
    // expect the same text as the caption of message boxes.
    QCOMPARE(Application->Title(), QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString());
    QCOMPARE(OleInitializeDepthForTesting(), 1);  // the application object's, on this thread
  }

  // The three stacked areas fill the client height, 41 + 456 + 19 = 516. Exit1 ends at 563 + 75 =
  // 638, which is 12 short of the width of 650, the margin that the resizing test holds on to.
  void placementAtDesignSize_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("bounds");
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 650, 41);
    QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 497, 650, 19);
    QTest::newRow("ImgView1") << "ImgView1" << QRect(0, 41, 650, 456);
    QTest::newRow("Open1") << "Open1" << QRect(9, 8, 75, 25);
    QTest::newRow("Width1") << "Width1" << QRect(136, 10, 121, 21);
    QTest::newRow("Height1") << "Height1" << QRect(310, 10, 121, 21);
    QTest::newRow("Transparency1") << "Transparency1" << QRect(440, 10, 97, 17);
    QTest::newRow("Exit1") << "Exit1" << QRect(563, 8, 75, 25);
  }

  void placementAtDesignSize() {
    QFETCH(QString, control);
    QFETCH(QRect, bounds);
    // The rows carry names because Qt Test runs the _data slot before init has made this row's
    // window, when there are no controls to point to. A name missing from this map makes at()
    // throw.
    const std::map<QString, const TControl*> controls{{"Panel1", &Form1->Panel1},
                                                      {"StatusBar1", &Form1->StatusBar1},
                                                      {"ImgView1", &Form1->ImgView1},
                                                      {"Open1", &Form1->Open1},
                                                      {"Width1", &Form1->Width1},
                                                      {"Height1", &Form1->Height1},
                                                      {"Transparency1", &Form1->Transparency1},
                                                      {"Exit1", &Form1->Exit1}};
    QCOMPARE(controls.at(control)->Widget()->geometry(), bounds);
  }

  // Each label starts 40 pixels to the left of its edit box: 96 against 136, and 270 against 310.
  void labelsSitAtTheirDesignPlace() {
    QCOMPARE(Form1->Label1.Left(), 96);
    QCOMPARE(Form1->Label1.Top(), 13);
    QCOMPARE(Form1->Label2.Left(), 270);
    QCOMPARE(Form1->Label2.Top(), 13);
  }

  // At a width of 300 the button's right edge belongs at 288. With its 75 pixels it then starts at
  // 213 and overlaps Width1, which spans 136 to 256, so the margin has to win over keeping the
  // controls apart.
  void resizingKeepsExitTwelvePixelsFromTheRight_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider and taller") << QSize(800, 600);
    QTest::newRow("narrower than the panel's controls") << QSize(300, 200);
  }

  void resizingKeepsExitTwelvePixelsFromTheRight() {
    QFETCH(QSize, size);
    Form1->Widget()->resize(size);
    QCoreApplication::processEvents();
    QCOMPARE(Form1->Panel1.Widget()->geometry(), QRect(0, 0, size.width(), 41));
    QCOMPARE(Form1->Exit1.Left() + Form1->Exit1.Width(), size.width() - 12);
    QCOMPARE(Form1->Open1.Widget()->geometry(), QRect(9, 8, 75, 25));
    // The view gets what the panel and the status bar leave: 600 - 41 - 19 = 540 high in the first
    // row and 140 in the second.
    QCOMPARE(Form1->ImgView1.Widget()->geometry(), QRect(0, 41, size.width(), size.height() - 41 - 19));
    QCOMPARE(Form1->StatusBar1.Top(), size.height() - 19);
  }

  // Records the starting control and five Tab presses. The fifth must come back to Exit1, which
  // shows that the cycle is closed and that the view is not a stop in it.
  void tabVisitsExitOpenWidthHeightTransparency() {
    Form1->Exit1.Widget()->setFocus();
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    for (int i = 0; i < 5; ++i) {
      // The key goes to whatever has the focus now, so each press continues from where the last
      // one led.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> expected{Form1->Exit1.Widget(),   Form1->Open1.Widget(),         Form1->Width1.Widget(),
                                         Form1->Height1.Widget(), Form1->Transparency1.Widget(), Form1->Exit1.Widget()};
    QVERIFY(visited == expected);
  }

  void dialogOffersTheFourFiltersOpeningOnVideo() {
    // Shows that the hook was reached; otherwise a click that opened no dialog would pass
    // unnoticed.
    bool ran = false;
    Form1->OpenPictureDialog1.SetExecuteHookForTesting([&](QFileDialog& dialog) {
      ran = true;
      // The combo box exists only in Qt's own dialog, so the native one is switched off before the
      // search for it.
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      const auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo");
      if (!combo) return false;
      QStringList shown;
      for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
      // A failing QCOMPARE executes a plain return, which would not compile in a lambda that
      // returns bool. The inner lambda returns nothing and so can hold the checks.
      [&] {
        QCOMPARE(shown, kFilterNames);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
      }();
      // Cancels, so no file is opened and no message may appear.
      return false;
    });
    MessageRecorder messages;
    Form1->Open1.Click();
    QVERIFY(ran);
    QVERIFY(messages.boxes.empty());
  }

  // Qt's own dialog lists a folder's files under each entry regardless of case. The model reads
  // the folder in the background: the wait has no budget of its own (ctest's time-out ends a
  // hang), and each listing it sees is logged.
  void filterPatternsMatchWithoutRegardToCase() {
    QTemporaryDir dir;
    // Empty files are enough, since the filters go by name alone.
    for (const QString& name : kProbeNames) QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    Form1->OpenPictureDialog1.SetExecuteHookForTesting([&](QFileDialog& dialog) {
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      dialog.setDirectory(dir.path());
      auto* model = dialog.findChild<QFileSystemModel*>();
      [&] {
        QVERIFY(model);
        // The expected sets stand in the same order as the dialog's filters, so one index serves
        // both.
        for (std::size_t i = 0; i < kPassedByFilter.size(); ++i) {
          dialog.selectNameFilter(dialog.nameFilters()[static_cast<qsizetype>(i)]);
          std::set<QString> listed;
          // Starts from an empty listing and ends only on an exact match, so both missing and
          // surplus names keep it waiting. An expected set that was empty would end it before the
          // first look.
          while (listed != kPassedByFilter[i]) {
            // Runs the event loop while waiting; the model needs it to take in what its background
            // thread has read.
            QTest::qWait(10);
            std::set<QString> now;
            const QModelIndex root = model->index(dir.path());
            for (int row = 0; row < model->rowCount(root); ++row)
              now.insert(model->index(row, 0, root).data().toString());
            // Logs a listing only when it differs from the previous one, otherwise each 10 ms pass
            // would add a line.
            if (now != listed)
              qInfo() << kFilterNames[static_cast<qsizetype>(i)] << "lists" << QStringList(now.begin(), now.end());
            listed = now;
          }
        }
      }();
      return false;
    });
    Form1->Open1.Click();
  }

  void cancelledDialogChangesNothing() {
    // Something has to be on show first, or a cancel that wrongly cleared the view could not be
    // noticed.
    OpenThrough(SolidPng("cancel-red.png", 64, 64, Qt::red));
    // A reference to the live container, so the width has to be saved as a number before the
    // second click.
    const TImgBitmap& bitmap = Form1->ImgView1.ImgBitmap();
    const QImage before = ViewInner();
    const int width = bitmap.Width();
    MessageRecorder messages;
    ScriptDialog(std::nullopt);
    Form1->Open1.Click();
    QVERIFY(messages.boxes.empty());
    QCOMPARE(bitmap.Width(), width);
    QCOMPARE(ViewInner(), before);
  }

  // A bad text ends the command with the conversion message before the shell is asked; the
  // width is converted first.
  void sizeTextsConvertAsTheLibraryDoes_data() {
    // Width and height stand as typed. A leading space, plus sign or zero is accepted while a
    // trailing space is not, and $100 is hexadecimal for 256.
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("message");  // empty: accepted, giving a 256 x 256 thumbnail
    QTest::newRow("leading space") << " 256"
                                   << "256"
                                   << "";
    QTest::newRow("plus sign") << "+256"
                               << "256"
                               << "";
    QTest::newRow("leading zero") << "0256"
                                  << "256"
                                  << "";
    QTest::newRow("hexadecimal") << "$100"
                                 << "256"
                                 << "";
    // The upper bound of int is accepted and one more is refused below. The height of 256 still
    // limits the square picture, so the result stays 256 x 256.
    QTest::newRow("largest int") << "2147483647"
                                 << "256"
                                 << "";
    QTest::newRow("trailing space") << "256 "
                                    << "256"
                                    << "'256 ' is not a valid integer value.";
    QTest::newRow("decimal point") << "25.6"
                                   << "256"
                                   << "'25.6' is not a valid integer value.";
    QTest::newRow("empty width") << ""
                                 << "256"
                                 << "'' is not a valid integer value.";
    QTest::newRow("empty height") << "256"
                                  << ""
                                  << "'' is not a valid integer value.";
    QTest::newRow("past int") << "2147483648"
                              << "256"
                              << "'2147483648' is not a valid integer value.";
    QTest::newRow("letters") << "abc"
                             << "256"
                             << "'abc' is not a valid integer value.";
    // Only the first text may be named in the message, which shows the order of the conversions.
    QTest::newRow("both bad") << "abc"
                              << "xyz"
                              << "'abc' is not a valid integer value.";
  }

  void sizeTextsConvertAsTheLibraryDoes() {
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, message);
    // Larger than the 256 asked for, so the size of the result comes from the texts and not from
    // the file.
    const QString picture = SolidPng("convert-512.png", 512, 512, Qt::darkCyan);
    Form1->Width1.SetText(width.toStdString());
    Form1->Height1.SetText(height.toStdString());
    MessageRecorder messages;
    OpenThrough(picture);
    const TImgBitmap& bitmap = Form1->ImgView1.ImgBitmap();
    if (message.isEmpty()) {
      QVERIFY(messages.boxes.empty());
      QCOMPARE(bitmap.Width(), 256);
      QCOMPARE(bitmap.Height(), 256);
      return;
    }
    // Exactly one box: the failed conversion ends the command, so no second message about the
    // thumbnail may follow.
    QCOMPARE(messages.boxes.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(messages.boxes[0].Text), message);
    QCOMPARE(messages.boxes[0].Caption, Application->Title());
    QVERIFY(messages.boxes[0].Icon == TMsgIcon::Error);
    QCOMPARE(bitmap.Width(), 1);  // no request reached the container
    QVERIFY(Form1->Widget()->isVisible());
  }

  void failedOpenKeepsTheOldPictureUntilTheNextResize() {
    OpenThrough(SolidPng("stale-red.png", 64, 64, Qt::red));
    QCOMPARE(ViewCentre(), QColor(Qt::red));
    const QString noThumbnail = FixturePath("notes.txt");
    QFile file(noThumbnail);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("no picture in here\n");
    // Closing writes the buffered text out before the program reads the file.
    file.close();

    MessageRecorder messages;
    OpenThrough(noThumbnail);
    QCOMPARE(messages.boxes.size(), std::size_t{1});
    QCOMPARE(messages.boxes[0].Text, std::string("Error loading thumbnail."));
    QCOMPARE(messages.boxes[0].Caption, Application->Title());
    // A failed thumbnail is reported without an icon, whereas conversion errors and exceptions
    // carry the Error icon.
    QVERIFY(messages.boxes[0].Icon == TMsgIcon::None);
    // The container no longer holds the 64 pixel picture, yet the next line still finds red on the
    // screen, because the view has not rendered the container again.
    QVERIFY(Form1->ImgView1.ImgBitmap().Width() <= 10);
    QCOMPARE(ViewCentre(), QColor(Qt::red));

    // A resize makes the view render the container as it is now, which shows nothing but the
    // button face.
    Form1->Widget()->resize(700, 560);
    QCoreApplication::processEvents();
    const QImage inner = ViewInner();
    QVERIFY(AllPixels(inner, inner.rect(), ButtonFace()));
  }

  void secondOpenReplacesTheFirst() {
    OpenThrough(SolidPng("first-red.png", 64, 64, Qt::red));
    QCOMPARE(ViewCentre(), QColor(Qt::red));
    // The second picture differs in colour, width and height, so anything left over from the first
    // would show. It also stays at 32 x 48, as a small picture is not enlarged to 256.
    OpenThrough(SolidPng("second-blue.png", 32, 48, Qt::blue));
    QCOMPARE(ViewCentre(), QColor(Qt::blue));
    QCOMPARE(Form1->ImgView1.ImgBitmap().Width(), 32);
    QCOMPARE(Form1->ImgView1.ImgBitmap().Height(), 48);
  }

  void transparentPartsShowTheButtonFace() {
    const QString path = FixturePath("half-transparent.png");
    QVERIFY(HalfTransparent(64, 64, Qt::green).save(path, "PNG"));
    OpenThrough(path);
    const TImgView& view = Form1->ImgView1;
    const QImage inner = ViewInner();
    // The split of the 64 pixel width lies at 32, so each half is checked as a block of 32 x 64.
    QVERIFY(AllPixels(inner, QRect(view.OffsetX(), view.OffsetY(), 32, 64), ButtonFace()));
    QVERIFY(AllPixels(inner, QRect(view.OffsetX() + 32, view.OffsetY(), 32, 64), Qt::green));

    // The picture is opened again with the box cleared, and this time the container must have no
    // alpha channel at all.
    Form1->Transparency1.SetChecked(false);
    OpenThrough(path);
    QVERIFY(!Form1->ImgView1.ImgBitmap().HasAlphaChannel());
  }

  // The entry's colour is not the file's, so what the view shows tells where it came from; the
  // cached thumbnail is placed and blended as the fresh one is.
  void cachedThumbnailShowsAsAFreshOne() {
    const QByteArray environment = qgetenv("XDG_CACHE_HOME");
    const QTemporaryDir cache;
    // Points the cache at an empty folder of the test's own, so the entry written below is the one
    // that can be found.
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    const QString path = FixturePath("cached-half-red.png");
    QVERIFY(HalfTransparent(64, 48, Qt::red).save(path, "PNG"));
    // Comes after the save, because the entry records the file's time and size.
    QVERIFY(WriteLargeEntry(path, HalfTransparent(64, 48, Qt::green)));

    struct Shown {
      QColor right;
      bool leftIsButtonFace;
      int width, height, offsetX, offsetY;
    };
    const auto shown = [] {
      TImgView& view = Form1->ImgView1;
      const QImage inner = ViewInner();
      // The point (48, 24) is the middle of the opaque right half of the 64 x 48 picture, well
      // away from its edges.
      return Shown{inner.pixelColor(view.OffsetX() + 48, view.OffsetY() + 24),
                   AllPixels(inner, QRect(view.OffsetX(), view.OffsetY(), 32, 48), ButtonFace()),
                   view.ImgBitmap().Width(),
                   view.ImgBitmap().Height(),
                   view.OffsetX(),
                   view.OffsetY()};
    };
    OpenThrough(path);
    const Shown cached = shown();
    // With the cache gone the second Open has to make the thumbnail from the file, which is red
    // where the entry was green.
    QVERIFY(QDir(cache.path()).removeRecursively());
    OpenThrough(path);
    const Shown fresh = shown();
    // Put back before the comparisons, since a failing one leaves the slot at once.
    qputenv("XDG_CACHE_HOME", environment);

    QCOMPARE(cached.right, QColor(Qt::green));
    QCOMPARE(fresh.right, QColor(Qt::red));
    QVERIFY(cached.leftIsButtonFace);
    QVERIFY(fresh.leftIsButtonFace);
    QCOMPARE(cached.width, fresh.width);
    QCOMPARE(cached.height, fresh.height);
    QCOMPARE(cached.offsetX, fresh.offsetX);
    QCOMPARE(cached.offsetY, fresh.offsetY);
  }

  void smallThumbnailCentredLargeOneScrollsFromTopLeft() {
    OpenThrough(SolidPng("small-77x51.png", 77, 51, Qt::red));
    auto& area = static_cast<QAbstractScrollArea&>(ViewWidget());
    const QSize inner = area.viewport()->size();
    // At the design size the inner area is 648 x 454, so the offsets are 571 / 2 = 285 and 403 / 2
    // = 201, both rounded down.
    QCOMPARE(Form1->ImgView1.OffsetX(), (inner.width() - 77) / 2);
    QCOMPARE(Form1->ImgView1.OffsetY(), (inner.height() - 51) / 2);

    QImage large(1200, 900, QImage::Format_RGB32);
    large.fill(Qt::blue);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) large.setPixelColor(x, y, Qt::yellow);  // marks the top left
    const QString path = FixturePath("large-1200x900.png");
    QVERIFY(large.save(path, "PNG"));
    // Fitting 1200 x 900 into 1000 x 800 scales by 5/6, limited by the width, and gives 1000 x
    // 750. That overflows the view on both axes. The yellow mark shrinks from 20 to about 16
    // pixels, so the 10 x 10 block checked below stays clear of its blended edge.
    Form1->Width1.SetText("1000");
    Form1->Height1.SetText("800");
    OpenThrough(path);
    QCoreApplication::processEvents();
    QCOMPARE(Form1->ImgView1.ImgBitmap().Width(), 1000);
    QVERIFY(area.horizontalScrollBar()->isVisible());
    QVERIFY(area.verticalScrollBar()->isVisible());
    QCOMPARE(Form1->ImgView1.ViewX(), 0);
    QCOMPARE(Form1->ImgView1.ViewY(), 0);
    QVERIFY(AllPixels(ViewInner(), QRect(0, 0, 10, 10), Qt::yellow));
  }

  // The default exception display: the message, with a full stop unless the last
  // character's code is at or below that of '.'.
  void exceptionDisplayAppendsAFullStop() {
    struct Case {
      std::string raised, shown;
    };
    MessageRecorder messages;
    // The codes decide: '!' is 33, '-' is 45 and '.' is 46, so these stay as they are, while '/'
    // is 47 and 'c' is 99 and get a full stop. An empty message stays empty.
    for (const Case& c : {Case{"abc", "abc."}, Case{"done.", "done."}, Case{"stop!", "stop!"}, Case{"dash-", "dash-"},
                          Case{"slash/", "slash/."}, Case{"", ""}}) {
      // The handler refers to c, so it may be clicked only within this pass of the loop.
      Form1->Exit1.OnClick = [&](TObject*) { throw std::runtime_error(c.raised); };
      Form1->Exit1.Click();
      // The recorder keeps the boxes of all passes; the latest is this one's.
      QCOMPARE(messages.boxes.back().Text, c.shown);
      QVERIFY(messages.boxes.back().Icon == TMsgIcon::Error);
    }
    QVERIFY(Form1->Widget()->isVisible());  // the application goes on
  }

  // How the program may be ended from the window; none asks a question. A hang is caught by
  // ctest's time-out, not by a budget of our own.
  void everyWayOutEndsTheProgram_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Exit clicked") << "click";
    QTest::newRow("title bar close") << "close";
    QTest::newRow("Enter on focused Exit") << "return";
    QTest::newRow("keypad Enter on focused Exit") << "enter";
  }

  void everyWayOutEndsTheProgram() {
    QFETCH(QString, way);
    bool endedAtOnce = false;
    // Run does not return until the program ends, so the action is queued beforehand and fires
    // once the event loop is going.
    QTimer::singleShot(0, [way, &endedAtOnce] {
      if (way == "click") {
        Form1->Exit1.Click();
      } else if (way == "close") {
        Form1->Widget()->close();
      } else {
        Form1->Exit1.Widget()->setFocus();
        // Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter with the
        // keypad modifier, so each has its own row.
        QTest::keyClick(QApplication::focusWidget(), way == "return" ? Qt::Key_Return : Qt::Key_Enter,
                        way == "return" ? Qt::NoModifier : Qt::KeypadModifier);
      }
      // Closing is synchronous; a way that did not end the program is failed, not waited on.
      endedAtOnce = Application->Terminated();
      // Ends the loop after a failed attempt, so that Run returns and the check below can report
      // it.
      if (!endedAtOnce) Application->Terminate();
    });
    MessageRecorder messages;
    Application->Run();
    QVERIFY(endedAtOnce);
    QVERIFY(messages.boxes.empty());
    QCOMPARE(Application->MainForm(), nullptr);
    // The application has let go of its main form, so the global must not keep the old address.
    Form1 = nullptr;
  }

  // Enter and the keypad's Enter click the focused button, as Space does.
  void enterOnFocusedOpenRunsTheDialog_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
  }

  void enterOnFocusedOpenRunsTheDialog() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    int dialogs = 0;
    // Counts the dialog and cancels it, so the key press has no further effect.
    Form1->OpenPictureDialog1.SetExecuteHookForTesting([&](QFileDialog&) {
      ++dialogs;
      return false;
    });
    Form1->Open1.Widget()->setFocus();
    // The key goes to the focused widget, so a failed focus change is caught here and not mistaken
    // for a key that does nothing.
    QCOMPARE(QApplication::focusWidget(), Form1->Open1.Widget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Exactly one, so a key that clicked on both press and release would fail.
    QCOMPARE(dialogs, 1);
    QVERIFY(!Application->Terminated());
  }

  // There is no default button: Enter in an edit box or on the check box clicks nothing.
  void enterElsewhereClicksNoButton() {
    int dialogs = 0;
    Form1->OpenPictureDialog1.SetExecuteHookForTesting([&](QFileDialog&) {
      ++dialogs;
      return false;
    });
    // Both Enter keys are sent to each of these controls in turn, with one count for the whole
    // loop.
    for (TWinControl* control :
         std::initializer_list<TWinControl*>{&Form1->Width1, &Form1->Height1, &Form1->Transparency1}) {
      control->Widget()->setFocus();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    }
    // No dialog means that Open was not clicked, and an application still running means that Exit
    // was not.
    QCOMPARE(dialogs, 0);
    QVERIFY(!Application->Terminated());
    QVERIFY(Form1->Widget()->isVisible());
  }
};

// Starts the application object and runs the slots in the order they are declared. The moc output
// follows because the test class is defined in this source file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
