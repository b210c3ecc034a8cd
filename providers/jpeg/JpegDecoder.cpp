// libjpeg reports fatal errors through error_exit, which must not return. Ours longjmps back to
// Guarded, the one function that calls setjmp: every libjpeg call that can fail runs as a plain
// step function inside it, so the jump crosses only libjpeg's C frames and never a C++ object.
#include "providers/jpeg/JpegDecoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "providers/core/Downscaler.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"
#include "providers/jpeg/JpegColour.h"
#include "providers/jpeg/JpegHuffman.h"
#include "providers/jpeg/JpegParallelScan.h"

// libjpeg's entropy decoder as its internal header declares it: where a scan was decoded on
// threads, its decode_mcu hands libjpeg those coefficients instead.
struct jpeg_entropy_decoder {
  void (*start_pass)(j_decompress_ptr cinfo);
  boolean (*decode_mcu)(j_decompress_ptr cinfo, JBLOCKROW* data);
  boolean insufficient_data;
};

namespace gp {
namespace {

// Progressive files hold every coefficient (2 bytes a sample) until the last scan; this bounds
// that buffer and anything else libjpeg allocates: about 170 MP at 4:2:0, 90 MP at 4:4:4.
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;
// Encoders write about ten scans; a forged file with thousands of them would make libjpeg pass
// over the whole coefficient buffer for each.
constexpr int kMaxScans = 128;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kBatchRows = 16;

std::atomic<int> parallelThreads{0};  // 0: as many as ParallelScanThreads gives
std::atomic<std::size_t> parallelMinBytes{jpeg::ScanSplit{}.minBytes};
std::atomic<std::size_t> parallelWaveBytes{jpeg::ScanSplit{}.waveBytes};
std::atomic<std::size_t> parallelShareBytes{jpeg::ScanSplit{}.shareBytes};

}  // namespace

void SetParallelScanForTesting(int threads, std::size_t minBytes, std::size_t waveBytes, std::size_t shareBytes) {
  const jpeg::ScanSplit defaults;
  parallelThreads = threads;
  parallelMinBytes = minBytes != 0 ? minBytes : defaults.minBytes;
  parallelWaveBytes = waveBytes != 0 ? waveBytes : defaults.waveBytes;
  parallelShareBytes = shareBytes != 0 ? shareBytes : defaults.shareBytes;
}

struct JpegDecoder::Session {
  explicit Session(const JpegBytes& stream) : bytes(stream) {}
  ~Session() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_source_mgr source{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool created = false;
  char failure[JMSG_LENGTH_MAX] = {};  // libjpeg's words for the error that ended decoding

  JpegBytes bytes;
  std::uint64_t nextOffset = 0;  // stream offset of the byte after those buffered
  std::vector<JOCTET> buffer;

  // A baseline scan decoded on threads, and its tables; broken once the threads' decode turned
  // out not to be libjpeg's.
  std::array<jpeg::HuffmanTable, NUM_HUFF_TBLS * 2> tables;
  std::unique_ptr<jpeg::ParallelScan> scan;
  bool scanBroke = false;
  bool scanAhead = false;  // the scan's coefficients came from the threads
  bool threadsAllowed = true;

  // Arguments and results of the row-reading step.
  std::vector<JSAMPROW> rows;
  JDIMENSION rowsWanted = 0;
  JDIMENSION rowsGot = 0;
};

namespace {

using Session = JpegDecoder::Session;
using Step = void (*)(Session&);

Session& SessionOf(j_common_ptr cinfo) { return *static_cast<Session*>(cinfo->client_data); }
Session& SessionOf(j_decompress_ptr cinfo) { return *static_cast<Session*>(cinfo->client_data); }

bool Guarded(Session& session, Step step) {
  if (setjmp(session.jump) != 0) return false;
  step(session);
  return true;
}

[[noreturn]] void JumpToGuard(j_common_ptr cinfo) {
  Session& session = SessionOf(cinfo);
  if (session.failure[0] == '\0') cinfo->err->format_message(cinfo, session.failure);
  std::longjmp(session.jump, 1);
}
void Silence(j_common_ptr) {}

void LimitScans(j_common_ptr cinfo) {
  if (SessionOf(cinfo).cinfo.input_scan_number > kMaxScans) {
    std::snprintf(SessionOf(cinfo).failure, JMSG_LENGTH_MAX, "more than %d scans", kMaxScans);
    cinfo->err->msg_code = JERR_NOT_COMPILED;  // any code: the failure above is what is shown
    cinfo->err->error_exit(cinfo);
  }
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  Session& session = SessionOf(cinfo);
  if (!session.bytes.InMemory()) {
    const std::size_t got = session.bytes.ReadAt(session.nextOffset, session.buffer);
    if (got > 0) {
      session.nextOffset += got;
      session.source.next_input_byte = session.buffer.data();
      session.source.bytes_in_buffer = got;
      return TRUE;
    }
  }
  // Out of data: what libjpeg's own sources do, so that it finishes with what it decoded.
  static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
  WARNMS(cinfo, JWRN_JPEG_EOF);
  session.source.next_input_byte = kEndOfImage;
  session.source.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  Session& session = SessionOf(cinfo);
  auto skip = static_cast<std::size_t>(count);
  if (skip <= session.source.bytes_in_buffer) {
    session.source.next_input_byte += skip;
    session.source.bytes_in_buffer -= skip;
    return;
  }
  skip -= session.source.bytes_in_buffer;
  session.source.bytes_in_buffer = 0;  // the next fill reads past the skipped bytes
  session.nextOffset += skip;
}

void InstallSource(Session& session) {
  session.source.init_source = InitSource;
  session.source.fill_input_buffer = FillInputBuffer;
  session.source.skip_input_data = SkipInputData;
  session.source.resync_to_restart = jpeg_resync_to_restart;
  session.source.term_source = TermSource;
  if (session.bytes.InMemory()) {
    // The whole stream is already there: libjpeg reads it in place.
    session.source.next_input_byte = session.bytes.Memory().data();
    session.source.bytes_in_buffer = session.bytes.Memory().size();
  } else {
    session.buffer.resize(kReadChunk);
  }
  session.cinfo.src = &session.source;
}

bool IsCmyk(const jpeg_decompress_struct& cinfo) {
  return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// libjpeg decodes a single-scan baseline file MCU by MCU as it makes rows: its Huffman decoding
// can be done ahead, on threads, when the scan holds every component and no restart markers.
bool SplittableScan(const jpeg_decompress_struct& cinfo) {
  return cinfo.progressive_mode == FALSE && cinfo.arith_code == FALSE && cinfo.data_precision == 8 &&
         cinfo.restart_interval == 0 && cinfo.buffered_image == FALSE && cinfo.comps_in_scan == cinfo.num_components &&
         cinfo.comps_in_scan >= 1 && cinfo.comps_in_scan <= MAX_COMPS_IN_SCAN && cinfo.Ss == 0 &&
         cinfo.Se == DCTSIZE2 - 1 && cinfo.Ah == 0 && cinfo.Al == 0 && cinfo.blocks_in_MCU >= 1 &&
         cinfo.blocks_in_MCU <= D_MAX_BLOCKS_IN_MCU;
}

// The scan's blocks as libjpeg's Huffman decoder sees them once its pass has started (tables
// checked, the reduced inverse DCT of each component chosen); false for anything unexpected.
bool DescribeScan(Session& session, jpeg::ScanLayout& layout) {
  const jpeg_decompress_struct& cinfo = session.cinfo;
  for (int b = 0; b < cinfo.blocks_in_MCU; ++b) {
    const int member = cinfo.MCU_membership[b];
    if (member < 0 || member >= cinfo.comps_in_scan) return false;
    const jpeg_component_info* component = cinfo.cur_comp_info[member];
    if (component == nullptr || component->component_needed == FALSE || component->dc_tbl_no < 0 ||
        component->dc_tbl_no >= NUM_HUFF_TBLS || component->ac_tbl_no < 0 || component->ac_tbl_no >= NUM_HUFF_TBLS)
      return false;
    const JHUFF_TBL* dc = cinfo.dc_huff_tbl_ptrs[component->dc_tbl_no];
    const JHUFF_TBL* ac = cinfo.ac_huff_tbl_ptrs[component->ac_tbl_no];
    if (dc == nullptr || ac == nullptr) return false;
    jpeg::HuffmanTable& dcTable = session.tables[static_cast<std::size_t>(component->dc_tbl_no)];
    jpeg::HuffmanTable& acTable = session.tables[static_cast<std::size_t>(NUM_HUFF_TBLS + component->ac_tbl_no)];
    if (!dcTable.Build(dc->bits, dc->huffval) || !acTable.Build(ac->bits, ac->huffval)) return false;
    layout.blocks.push_back({&dcTable, &acTable, member, component->DCT_scaled_size > 1});
  }
  layout.mcus = static_cast<std::uint64_t>(cinfo.MCUs_per_row) * cinfo.MCU_rows_in_scan;
  return true;
}

boolean DecodeMcuFromScan(j_decompress_ptr cinfo, JBLOCKROW* data) {
  static_assert(sizeof(JCOEF) == sizeof(std::int16_t));
  Session& session = SessionOf(cinfo);
  if (session.scanBroke) return TRUE;  // the rest stays zero: the scan is decoded again
  JBLOCK skipped[D_MAX_BLOCKS_IN_MCU];
  std::int16_t* blocks[D_MAX_BLOCKS_IN_MCU];
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b)
    blocks[b] = reinterpret_cast<std::int16_t*>(data != nullptr ? data[b][0] : skipped[b]);
  if (!session.scan->NextMcu(blocks)) session.scanBroke = true;
  return TRUE;
}

// After jpeg_start_decompress: the scan's data (the rest of the stream from libjpeg's position)
// decoded on threads where that pays, and libjpeg's decoder pointed at the result.
void DecodeScanAhead(Session& session) {
  jpeg_decompress_struct& cinfo = session.cinfo;
  const int threads = parallelThreads != 0 ? parallelThreads.load() : jpeg::ParallelScanThreads();
  if (threads < 2 || !SplittableScan(cinfo) || cinfo.entropy == nullptr) return;
  jpeg::ParallelScan::ReadBytes read;
  std::uint64_t size = 0;
  if (session.bytes.InMemory()) {
    const std::span<const std::uint8_t> data{session.source.next_input_byte, session.source.bytes_in_buffer};
    size = data.size();
    read = [data](std::uint64_t offset, std::uint8_t* dest, std::size_t length) {
      const std::size_t count = offset < data.size() ? std::min<std::size_t>(length, data.size() - offset) : 0;
      if (count > 0) std::memcpy(dest, data.data() + offset, count);
      return count;
    };
  } else {
    // libjpeg's position: the bytes it has not taken from the last chunk read.
    const JOCTET* chunk = session.buffer.data();
    if (session.source.next_input_byte < chunk || session.source.next_input_byte > chunk + session.buffer.size() ||
        session.source.bytes_in_buffer > session.nextOffset || session.nextOffset > session.bytes.Size())
      return;
    const std::uint64_t start = session.nextOffset - session.source.bytes_in_buffer;
    size = session.bytes.Size() - start;
    read = [bytes = session.bytes, start](std::uint64_t offset, std::uint8_t* dest, std::size_t length) {
      return bytes.ReadAt(start + offset, {dest, length});
    };
  }
  const jpeg::ScanSplit split{parallelMinBytes, parallelWaveBytes, parallelShareBytes};
  if (size < split.minBytes) return;
  jpeg::ScanLayout layout;
  if (!DescribeScan(session, layout)) return;
  session.scan = jpeg::ParallelScan::Start(std::move(read), size, layout, threads, split);
  if (session.scan) cinfo.entropy->decode_mcu = DecodeMcuFromScan;
}

std::uint32_t ScaledSide(int side, int eighths) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(side) * eighths + 7) / 8);
}

}  // namespace

int ChooseDctScale(int width, int height, int targetWidth, int targetHeight) {
  for (int eighths = 1; eighths < 8; ++eighths) {
    if (ScaledSide(width, eighths) >= static_cast<std::uint32_t>(targetWidth) &&
        ScaledSide(height, eighths) >= static_cast<std::uint32_t>(targetHeight)) {
      return eighths;
    }
  }
  return 8;
}

JpegDecoder::JpegDecoder(const JpegBytes& bytes) : session_(std::make_unique<Session>(bytes)) {}
JpegDecoder::~JpegDecoder() = default;

std::string JpegDecoder::Failure() const {
  return session_->failure[0] != '\0' ? std::string("libjpeg: ") + session_->failure : std::string();
}

int JpegDecoder::Width() const { return static_cast<int>(session_->cinfo.image_width); }
int JpegDecoder::Height() const { return static_cast<int>(session_->cinfo.image_height); }
bool JpegDecoder::ScanDecodedAhead() const { return session_->scanAhead; }
bool JpegDecoder::Progressive() const { return session_->cinfo.progressive_mode != FALSE; }

bool JpegDecoder::ReadHeader() {
  Session& s = *session_;
  s.cinfo.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = JumpToGuard;
  s.errors.output_message = Silence;
  s.cinfo.client_data = &s;
  if (!Guarded(s, [](Session& session) {
        jpeg_create_decompress(&session.cinfo);
        session.created = true;
      })) {
    return false;
  }
  s.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  s.progress.progress_monitor = LimitScans;
  s.cinfo.progress = &s.progress;
  InstallSource(s);
  if (!Guarded(s, [](Session& session) { jpeg_read_header(&session.cinfo, TRUE); })) return false;
  const std::uint64_t width = s.cinfo.image_width;
  const std::uint64_t height = s.cinfo.image_height;
  return WithinRasterLimits(width, height);
}

bool JpegDecoder::Decode(int width, int height, std::span<const std::uint8_t> icc, Orientation orientation,
                         Picture& out) {
  Session& s = *session_;
  jpeg_decompress_struct& cinfo = s.cinfo;
  const bool cmyk = IsCmyk(cinfo);
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  const int eighths = ChooseDctScale(Width(), Height(), width, height);
  cinfo.scale_num = static_cast<unsigned int>(eighths);
  cinfo.scale_denom = 8;
  if (eighths < 8) {
    // The Downscaler averages the output further, which hides what the fast paths lose.
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.dct_method = JDCT_IFAST;
  }
  // One pixel a block is its DC value: guessing the missing AC coefficients of a progressive
  // stream (block smoothing) would change nothing but the time taken.
  if (eighths == 1) cinfo.do_block_smoothing = FALSE;
  if (!Guarded(s, [](Session& session) { jpeg_start_decompress(&session.cinfo); })) return false;
  if (s.threadsAllowed) DecodeScanAhead(s);

  const auto scaledWidth = static_cast<int>(cinfo.output_width);
  const auto scaledHeight = static_cast<int>(cinfo.output_height);
  if (scaledWidth < width || scaledHeight < height) return false;
  const auto stride = static_cast<std::size_t>(cinfo.output_width) * static_cast<std::size_t>(cinfo.output_components);
  std::vector<JSAMPLE> samples(stride * kBatchRows);
  s.rows.resize(kBatchRows);
  for (int i = 0; i < kBatchRows; ++i)
    s.rows[static_cast<std::size_t>(i)] = &samples[stride * static_cast<std::size_t>(i)];

  std::unique_ptr<CmykToRgb> cmykToRgb;
  std::vector<std::uint8_t> rgb;
  if (cmyk) {
    // Adobe's marker is what says the samples are stored inverted (Photoshop's convention).
    cmykToRgb = std::make_unique<CmykToRgb>(icc, cinfo.saw_Adobe_marker != FALSE);
    rgb.resize(static_cast<std::size_t>(scaledWidth) * 3 * kBatchRows);
  }
  Downscaler scaler(scaledWidth, scaledHeight, width, height, grey ? RowFormat::kGray8 : RowFormat::kRgb8, orientation);
  while (cinfo.output_scanline < cinfo.output_height) {
    s.rowsWanted = std::min<JDIMENSION>(kBatchRows, cinfo.output_height - cinfo.output_scanline);
    s.rowsGot = 0;
    const bool ok = Guarded(s, [](Session& session) {
      while (session.rowsGot < session.rowsWanted) {
        const JDIMENSION got = jpeg_read_scanlines(&session.cinfo, session.rows.data() + session.rowsGot,
                                                   session.rowsWanted - session.rowsGot);
        if (got == 0) break;
        session.rowsGot += got;
      }
    });
    const auto got = static_cast<int>(s.rowsGot);
    if (cmykToRgb) {
      cmykToRgb->Convert(samples.data(), rgb.data(), static_cast<std::size_t>(scaledWidth) * s.rowsGot);
      scaler.PushRows(rgb.data(), static_cast<std::size_t>(scaledWidth) * 3, got);
    } else {
      scaler.PushRows(samples.data(), stride, got);
    }
    if (!ok || got == 0) break;
  }
  if (s.scanBroke) {
    // A later part of the scan decodes differently in libjpeg: all of it again, by libjpeg alone.
    session_ = std::make_unique<Session>(s.bytes);
    session_->threadsAllowed = false;
    return ReadHeader() && Decode(width, height, icc, orientation, out);
  }
  s.scanAhead = s.scan != nullptr;
  if (scaler.RowsPushed() == 0) return false;
  out = scaler.Finish();
  if (!cmyk) ConvertToSrgb(icc, grey, out);
  return true;
}

}  // namespace gp
