#include "platform/vcl/ExtDlgs.h"

#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QStringList>
#include <utility>
#include <vector>

#include "platform/vcl/GtkFilterNames.h"
#include "platform/vcl/QtInterop.h"

namespace {

std::string DefaultPictureFilter() {
  QStringList patterns;
  QStringList entries;
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    const QString pattern = "*." + QString::fromLatin1(format);
    patterns << pattern;
    entries << QString::fromLatin1(format.toUpper()) + " (" + pattern + ")|" + pattern;
  }
  const QString all = patterns.join(QChar(';'));
  entries.prepend("All (" + all + ")|" + all);
  return FromQString(entries.join(QChar('|')));
}

// Qt's file system model, GTK's file filters and the portal's patterns all match names with
// regard to case here; each letter becomes a two-case class so IMG_1.JPG still shows under
// *.jpg, as on the original platform.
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

struct FilterEntry {
  QString description;
  QStringList patterns;
};

// "Description|*.a;*.b|..." as its entries; a description without a pattern part is dropped.
std::vector<FilterEntry> FilterEntries(const std::string& filter) {
  const QStringList parts = ToQString(filter).split(QChar('|'));
  std::vector<FilterEntry> entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    FilterEntry entry{parts[i], {}};
    for (const QString& pattern : parts[i + 1].split(QChar(';'), Qt::SkipEmptyParts))
      entry.patterns << CaseInsensitivePattern(pattern.trimmed());
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Each entry as Qt's "Description(*.[aA] *.[bB])". Qt's own dialog is told to hide the pattern
// part; the desktop portal takes the text before the last "(" as the name, so no space may stand
// between; Qt's GTK dialog cuts at the first "(", which GtkFilterNames mends.
QStringList QtNameFilters(const std::vector<FilterEntry>& entries) {
  QStringList filters;
  for (const FilterEntry& entry : entries) filters << entry.description + "(" + entry.patterns.join(QChar(' ')) + ")";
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
  const std::vector<FilterEntry> entries = FilterEntries(filter_);
  const QStringList filters = QtNameFilters(entries);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
  std::vector<std::string> descriptions;
  descriptions.reserve(entries.size());
  for (const FilterEntry& entry : entries) descriptions.push_back(FromQString(entry.description));
  const GtkFilterNames gtkNames(std::move(descriptions));

  const bool confirmed = executeHook_ ? executeHook_(dialog) : dialog.exec() == QDialog::Accepted;
  const QStringList chosen = dialog.selectedFiles();
  if (!confirmed || chosen.isEmpty()) return false;
  fileName_ = FileSystemToWide(QFile::encodeName(chosen.front()).toStdString());
  return true;
}
