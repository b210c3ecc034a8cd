/*
 * Loads an EXIF payload into libexif and copies out the orientation and the embedded thumbnail;
 * empty or unparsable input leaves the defaults.
 */
#include "providers/jpeg/JpegExif.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <limits>
#include <memory>

namespace gp {
namespace {

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

int ReadOrientationTag(ExifData* data) {
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // The value is read as two bytes, so the entry must be a SHORT holding at least that much;
  // otherwise 1, EXIF's upright orientation, stands in.
  if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2 ||
      entry->data == nullptr) {
    return 1;
  }
  return exif_get_short(entry->data, exif_data_get_byte_order(data));
}

}  // namespace

JpegExif ReadJpegExif(std::span<const std::uint8_t> payload) {
  JpegExif exif;
  if (payload.empty() || payload.size() > std::numeric_limits<unsigned int>::max()) return exif;
  std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
  if (!data) return exif;
  exif_data_load_data(data.get(), payload.data(), static_cast<unsigned int>(payload.size()));
  exif.orientation = OrientationFromExif(ReadOrientationTag(data.get()));
  // Copied because libexif's buffer is freed with data on return.
  if (data->data != nullptr && data->size > 0) exif.thumbnail.assign(data->data, data->data + data->size);
  return exif;
}

}  // namespace gp
