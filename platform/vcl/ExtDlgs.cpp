#include "platform/vcl/ExtDlgs.h"

#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QStringList>

#include "platform/vcl/QtInterop.h"

namespace {

std::string DefaultPictureFilter() {
  std::string all;
  std::string each;
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    // Appended piece by piece: GCC 12 at -O3 sees a false overlap in "literal" + temporary.
    std::string pattern = "*.";
    pattern += format.toStdString();
    if (!all.empty()) all += ';';
    all += pattern;
    each.append("|").append(format.toUpper().toStdString()).append(" (").append(pattern).append(")|").append(pattern);
  }
  std::string filter = "All (";
  filter.append(all).append(")|").append(all).append(each);
  return filter;
}

// Qt's file system model matches names with the file system's case rule; each letter becomes
// a two-case class so IMG_1.JPG still shows under *.jpg, as on the original platform.
QString CaseInsensitivePattern(const QString& pattern) {
  QString out;
  for (const QChar c : pattern) {
    if (c.isLetter() && c.toLower() != c.toUpper()) {
      out += QChar('[');
      out += c.toLower();
      out += c.toUpper();
      out += QChar(']');
    } else {
      out += c;
    }
  }
  return out;
}

// "Description|*.a;*.b|..." as Qt's "Description (*.[aA] *.[bB])"; the dialog is told to hide
// the parenthesised part, so the description shows exactly as written.
QStringList QtNameFilters(const std::string& filter) {
  const QStringList parts = ToQString(filter).split(QChar('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(QChar(';'), Qt::SkipEmptyParts))
      patterns << CaseInsensitivePattern(pattern.trimmed());
    filters << parts[i] + " (" + patterns.join(QChar(' ')) + ")";
  }
  return filters;
}

}  // namespace

TOpenPictureDialog::TOpenPictureDialog(TControl* owner) : owner_(owner), filter_(DefaultPictureFilter()) {}

bool TOpenPictureDialog::Execute() {
  // Qt uses the desktop's native dialog where its platform theme offers one.
  QFileDialog dialog(owner_ ? owner_->Widget()->window() : nullptr);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  const QStringList filters = QtNameFilters(filter_);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());

  const bool confirmed = executeHook_ ? executeHook_(dialog) : dialog.exec() == QDialog::Accepted;
  const QStringList chosen = dialog.selectedFiles();
  if (!confirmed || chosen.isEmpty()) return false;
  fileName_ = FileSystemToWide(QFile::encodeName(chosen.front()).toStdString());
  return true;
}
