// JPEG through libjpeg(-turbo), at full size and best quality: the accurate integer DCT, fancy
// upsampling and block smoothing, as the library does them by default.
//
// libjpeg reports errors through error_exit, which must not return. Ours jumps (longjmp) back into
// one of the small Guarded* functions below, whose frames hold no C++ objects; they return false
// and only then does C++ code throw. The source manager, the message hooks and the progress monitor
// own nothing either.
//
// Data that ends early is a damaged file: libjpeg only warns about it ("Premature end of JPEG
// file"), and that warning fails the file. Other warnings (extraneous bytes before a marker, and the
// like) are harmless.
//
// The work of a file of several scans is bounded, since a few bytes can make a scan visit every block of
// the picture (a run of up to 32767 empty blocks costs one code, and a refinement scan still looks at all
// 63 coefficients of each): a file with more than kMaxScans scans is refused, and so is one whose scans,
// taken together, decode more blocks than kWorkPerBlock times the picture's blocks, or kMinWork blocks
// for pictures of up to 2 million blocks (some 90 megapixels). Real encoders visit each block about 4 to 6
// times over all scans (libjpeg's own progression: 6 times for luma, 4 for chroma, 5.3 on average at 4:2:0;
// mozjpeg's searched scans stay near that), so 8 leaves room beyond them while a scan costs some 60 ns a
// block at worst (a refinement scan of end-of-band runs): the largest picture stays within about 2 s of
// scans, and any picture under the floor within about 1 s.
// A scan is counted in full when it starts, so the scan that would pass the bound is refused before any
// of its work is done. Where the file can be read ahead (from memory, or a regular file) its markers are read
// first, so that such a file is refused before its coefficients are allocated; from a pipe the count runs as the
// scans come, and the earlier scans' coefficients are held meanwhile.
//
// Colour and grey pictures are decoded straight into the rows as B, G, R, A bytes (0xAARRGGBB
// on a little-endian machine), the alpha byte 255. CMYK and YCCK are decoded as CMYK and turned
// into RGB: with an Adobe marker the samples are stored inverted (the common Photoshop form), so
// R = (C * K + 127) / 255 of the stored values; without one R = ((255 - C) * (255 - K) + 127) / 255,
// and likewise G from M and B from Y.
//
// A sink that wants only some rows and columns gets them the way libjpeg-turbo offers: the columns
// through jpeg_crop_scanline, widened by three iMCUs on each side so that upsampling and block smoothing
// see the same neighbours as in the whole picture; the rows above through jpeg_skip_scanlines, up to three
// iMCU rows before the first wanted one, which are read and dropped for the same reason. Below the last
// wanted row the verdict on the file must stay the one of the whole decode:
//   - a file of one scan (baseline, or sequential with all components in one scan) holds the rest of its
//     entropy-coded data in that scan. It is not decoded: the source skips to the next marker other than
//     a restart marker or TEM, where the entropy decoder would stop on its own and where libjpeg then
//     reads the markers to the end of the file (data that ends early is truncated, a marker out of place
//     is refused, exactly as in the whole decode). The remaining rows are then skipped. Whatever the
//     entropy-coded data holds, the whole decode only warns about it (a bad Huffman code, a missing or
//     misnumbered restart marker) and goes on, so skipping it changes no verdict, with one exception of
//     damage no encoder writes: a reserved marker (0xFF02-0xFFBF) inside a scan with restart intervals,
//     which libjpeg passes over or refuses depending on where the restart counting stands. Here it is
//     passed over when a restart marker follows it and refused otherwise, which is where libjpeg lands
//     when the file's restart markers are in order.
//   - a file of several scans (progressive, or components in separate scans) is read in full by
//     jpeg_start_decompress, before any row comes out, so stopping after the last wanted row changes
//     nothing. Its coefficients are held whole meanwhile, so it takes its share of the sink's budget.

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <stdio.h>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Errors.h"
#include "codec/DecodeBudget.h"
#include "codec/DecodeCommon.h"

namespace {

constexpr const char* kKind = "JPEG";
constexpr int kMaxScans = 500;
constexpr std::uint64_t kWorkPerBlock = 8;
constexpr std::uint64_t kMinWork = std::uint64_t{1} << 24;
// libjpeg's own working memory (the coefficient buffers of a progressive file) is held to this.
constexpr long kMaxDecoderMemory = 1024L * 1024 * 1024;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "JCS_EXT_BGRA gives 0xAARRGGBB words on little-endian only");

// Plain data shared between DecodeJpeg, the guarded steps and the callbacks.
struct TJpegReader {
  jpeg_decompress_struct Info;
  jpeg_error_mgr Errors;
  jpeg_source_mgr Source;
  jpeg_progress_mgr Progress;
  std::jmp_buf Jump;
  TImageInput* Input;
  const TPictureSink* Sink;
  char Message[JMSG_LENGTH_MAX + 64];
  // The blocks decoded by the scans started so far, the most allowed, and the scan last counted.
  std::uint64_t Work;
  std::uint64_t MaxWork;
  int CountedScan;
  bool Cancelled;
  // Bytes taken from the input but not yet handed to libjpeg (after a skip to a marker).
  const JOCTET* Held;
  std::size_t HeldCount;
};

const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};
const JOCTET kMarkerStart[1] = {0xFF};

TJpegReader* ReaderOf(j_common_ptr info) {
  return static_cast<TJpegReader*>(info->client_data);
}

std::string ScanCountMessage() {
  return "more than " + std::to_string(kMaxScans) + " scans";
}

std::string ScanWorkMessage(std::uint64_t maxWork) {
  return "more than " + std::to_string(maxWork) + " blocks decoded over all scans";
}

// The blocks one scan decodes: every block of its component, or every block of its MCUs when it
// interleaves several.
std::uint64_t ScanBlocks(const jpeg_decompress_struct& info) {
  if (info.comps_in_scan == 1 && info.cur_comp_info[0] != nullptr) {
    const jpeg_component_info& component = *info.cur_comp_info[0];
    return std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  return std::uint64_t{info.MCUs_per_row} * info.MCU_rows_in_scan * static_cast<std::uint64_t>(info.blocks_in_MCU);
}

extern "C" {

void JpegErrorExit(j_common_ptr info) {
  TJpegReader* reader = ReaderOf(info);
  (*info->err->format_message)(info, reader->Message);
  std::longjmp(reader->Jump, 1);
}

void JpegEmitMessage(j_common_ptr info, int level) {
  if (level >= 0 || info->err->msg_code != JWRN_JPEG_EOF) return;
  TJpegReader* reader = ReaderOf(info);
  (*info->err->format_message)(info, reader->Message);
  std::longjmp(reader->Jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

// Called by libjpeg before each step of input (an iMCU row, or a run of markers) and of output.
void JpegProgress(j_common_ptr info) {
  if (!info->is_decompressor) return;
  TJpegReader* reader = ReaderOf(info);
  if (reader->Sink->IsCancelled()) {
    reader->Cancelled = true;
    std::longjmp(reader->Jump, 1);
  }
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number == reader->CountedScan) return;
  // A scan has started (its header read, its parameters set up): count all of its work now.
  reader->CountedScan = decompress->input_scan_number;
  if (decompress->input_scan_number > kMaxScans) {
    std::snprintf(reader->Message, sizeof reader->Message, "more than %d scans", kMaxScans);
    std::longjmp(reader->Jump, 1);
  }
  reader->Work += ScanBlocks(*decompress);
  if (reader->Work > reader->MaxWork) {
    std::snprintf(reader->Message, sizeof reader->Message, "more than %llu blocks decoded over all scans",
                  static_cast<unsigned long long>(reader->MaxWork));
    std::longjmp(reader->Jump, 1);
  }
}

void JpegInitSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr info) {
  TJpegReader* reader = ReaderOf(reinterpret_cast<j_common_ptr>(info));
  if (reader->HeldCount > 0) {
    info->src->next_input_byte = reader->Held;
    info->src->bytes_in_buffer = reader->HeldCount;
    reader->HeldCount = 0;
    return TRUE;
  }
  const std::uint8_t* data = nullptr;
  const std::size_t count = reader->Input->Next(&data);
  if (count == 0) {
    // The data ended early: libjpeg's own warning, which JpegEmitMessage turns into a failure. Should
    // it ever return, an end marker lets the decoder finish cleanly.
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = kFakeEnd;
    info->src->bytes_in_buffer = sizeof kFakeEnd;
    return TRUE;
  }
  info->src->next_input_byte = data;
  info->src->bytes_in_buffer = count;
  return TRUE;
}

void JpegSkipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = info->src;
  while (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
    count -= static_cast<long>(source->bytes_in_buffer);
    (*source->fill_input_buffer)(info);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void JpegTermSource(j_decompress_ptr) {}

}  // extern "C"

bool GuardedCreate(TJpegReader* reader) {
  reader->Info.err = jpeg_std_error(&reader->Errors);
  reader->Errors.error_exit = JpegErrorExit;
  reader->Errors.emit_message = JpegEmitMessage;
  reader->Errors.output_message = JpegOutputMessage;
  reader->Info.client_data = reader;
  if (setjmp(reader->Jump)) return false;
  jpeg_create_decompress(&reader->Info);
  reader->Info.mem->max_memory_to_use = kMaxDecoderMemory;
  reader->Source.init_source = JpegInitSource;
  reader->Source.fill_input_buffer = JpegFillInput;
  reader->Source.skip_input_data = JpegSkipInput;
  reader->Source.resync_to_restart = jpeg_resync_to_restart;
  reader->Source.term_source = JpegTermSource;
  reader->Source.next_input_byte = nullptr;
  reader->Source.bytes_in_buffer = 0;
  reader->Info.src = &reader->Source;
  reader->Progress.progress_monitor = JpegProgress;
  reader->Info.progress = &reader->Progress;
  return true;
}

bool GuardedReadHeader(TJpegReader* reader) {
  if (setjmp(reader->Jump)) return false;
  jpeg_read_header(&reader->Info, TRUE);
  return true;
}

bool GuardedStart(TJpegReader* reader) {
  if (setjmp(reader->Jump)) return false;
  jpeg_start_decompress(&reader->Info);
  return true;
}

// Reads up to `count` output rows; *got tells how many came.
bool GuardedReadScanlines(TJpegReader* reader, JSAMPROW* rows, JDIMENSION count, JDIMENSION* got) {
  if (setjmp(reader->Jump)) return false;
  *got = jpeg_read_scanlines(&reader->Info, rows, count);
  return true;
}

bool GuardedCrop(TJpegReader* reader, JDIMENSION* xoffset, JDIMENSION* width) {
  if (setjmp(reader->Jump)) return false;
  jpeg_crop_scanline(&reader->Info, xoffset, width);
  return true;
}

bool GuardedSkip(TJpegReader* reader, JDIMENSION count) {
  if (setjmp(reader->Jump)) return false;
  jpeg_skip_scanlines(&reader->Info, count);
  return true;
}

bool GuardedFinish(TJpegReader* reader) {
  if (setjmp(reader->Jump)) return false;
  jpeg_finish_decompress(&reader->Info);
  return true;
}

// Frees libjpeg's structures on every path.
class TJpegStructs {
 public:
  explicit TJpegStructs(TJpegReader& reader) : reader_(reader) {}
  TJpegStructs(const TJpegStructs&) = delete;
  TJpegStructs& operator=(const TJpegStructs&) = delete;
  // Safe on a half-created decompressor too: it frees what exists.
  ~TJpegStructs() { jpeg_destroy_decompress(&reader_.Info); }

 private:
  TJpegReader& reader_;
};

[[noreturn]] void Fail(const TJpegReader& reader) {
  if (reader.Cancelled) throw ELoadCancelled();
  ThrowDecodeError(kKind, *reader.Input, reader.Message);
}

std::uint8_t InkToLight(unsigned colorant, unsigned black) {
  return static_cast<std::uint8_t>((colorant * black + 127) / 255);
}

// CMYK samples (4 bytes a pixel, in place) to pixels.
void CmykToPixels(TColor32* row, int count, bool inverted) {
  const auto* samples = reinterpret_cast<const std::uint8_t*>(row);
  for (int x = 0; x < count; ++x) {
    const std::uint8_t* s = samples + 4 * x;
    unsigned c = s[0], m = s[1], yellow = s[2], k = s[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      yellow = 255 - yellow;
      k = 255 - k;
    }
    row[x] = Color32(InkToLight(c, k), InkToLight(m, k), InkToLight(yellow, k));
  }
}

enum class TSkip { Ended, Marker, Reserved };

// Moves the source to the next marker other than a restart marker (RSTn) or TEM, passing over
// entropy-coded data without decoding it: where the entropy decoder stops by itself and libjpeg's marker
// reader takes over (at each restart left in the scan it finds that marker and treats the rest as empty).
// A reserved marker (0x02-0xBF) on the way is what libjpeg refuses when it reads markers after the scan;
// in a scan with restart intervals libjpeg passes over one that it meets at a restart, so there one
// followed by a restart marker is passed over. Returns Reserved with *reserved set for one that is not,
// and Ended when the data ends first (a truncated file).
TSkip SkipToMarker(TJpegReader& reader, bool restarts, int* reserved) {
  jpeg_source_mgr& source = reader.Source;
  const JOCTET* data = source.next_input_byte;
  std::size_t count = source.bytes_in_buffer;
  std::size_t i = 0;
  bool afterFF = false;
  *reserved = 0;
  for (;;) {
    if (i == count) {
      if (reader.HeldCount > 0) {
        data = reader.Held;
        count = reader.HeldCount;
        reader.HeldCount = 0;
      } else {
        count = reader.Input->Next(&data);
        if (count == 0) return *reserved != 0 ? TSkip::Reserved : TSkip::Ended;
      }
      i = 0;
    }
    if (!afterFF) {
      const void* ff = std::memchr(data + i, 0xFF, count - i);
      if (ff == nullptr) {
        i = count;
        continue;
      }
      i = static_cast<std::size_t>(static_cast<const JOCTET*>(ff) - data) + 1;
      afterFF = true;
      continue;
    }
    const JOCTET c = data[i];
    if (c == 0xFF) {  // fill bytes before a marker
      ++i;
      continue;
    }
    afterFF = false;
    if (c == 0x00 || c == 0x01) {  // a stuffed 0xFF, TEM
      ++i;
      continue;
    }
    if (c >= JPEG_RST0 && c <= JPEG_RST0 + 7) {
      *reserved = 0;
      ++i;
      continue;
    }
    if (c < 0xC0) {
      if (!restarts) {
        *reserved = c;
        return TSkip::Reserved;
      }
      if (*reserved == 0) *reserved = c;
      ++i;
      continue;
    }
    if (*reserved != 0) return TSkip::Reserved;
    if (i > 0) {
      source.next_input_byte = data + i - 1;
      source.bytes_in_buffer = count - i + 1;
    } else {
      // The marker's 0xFF ended the previous run of bytes.
      source.next_input_byte = kMarkerStart;
      source.bytes_in_buffer = 1;
      reader.Held = data;
      reader.HeldCount = count;
    }
    return TSkip::Marker;
  }
}

// The most blocks that the scans of a file may decode in all.
std::uint64_t MaxScanWork(const jpeg_decompress_struct& info) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c) {
    blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
  }
  return std::max(kMinWork, kWorkPerBlock * blocks);
}

// Reads a file's bytes front to back through TImageInput::ReadAt, leaving the input where it is.
class TLookAhead {
 public:
  explicit TLookAhead(const TImageInput& input) : input_(input) {}
  // The next byte, or -1 at the end of the data.
  int Next() { return Fill() ? buffer_[at_++] : -1; }
  // Consumes the bytes up to and including the next 0xFF; false at the end of the data.
  bool ToNextFF() {
    while (Fill()) {
      const void* ff = std::memchr(buffer_ + at_, 0xFF, count_ - at_);
      if (ff != nullptr) {
        at_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - buffer_) + 1;
        return true;
      }
      at_ = count_;
    }
    return false;
  }
  // Reads `count` bytes into `dst` (count <= 1024); false at the end of the data.
  bool Read(std::uint8_t* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const int b = Next();
      if (b < 0) return false;
      dst[i] = static_cast<std::uint8_t>(b);
    }
    return true;
  }
  void Skip(std::uint64_t count) {
    const std::size_t left = count_ - at_;
    if (count <= left) {
      at_ += static_cast<std::size_t>(count);
      return;
    }
    offset_ += count_ + (count - left);
    count_ = at_ = 0;
  }

 private:
  bool Fill() {
    if (at_ < count_) return true;
    offset_ += count_;
    count_ = input_.ReadAt(offset_, buffer_, sizeof buffer_);
    at_ = 0;
    return count_ > 0;
  }

  const TImageInput& input_;
  std::uint8_t buffer_[64 * 1024];
  std::uint64_t offset_ = 0;  // of buffer_[0] in the data
  std::size_t count_ = 0;
  std::size_t at_ = 0;
};

// The scan bounds checked from the file's markers alone, before libjpeg decodes anything (and so before the
// coefficients are allocated and touched), where the input can be read ahead: memory or a regular file. Gives the
// message with which JpegProgress would refuse the file at the start of its offending scan, or an empty one when
// the scans stay within the bounds or the markers are not all as libjpeg accepts them between scans (the decoder
// then judges the file as it comes).
std::string ScanBoundsAhead(const TImageInput& input, const jpeg_decompress_struct& info, std::uint64_t maxWork) {
  if (!input.CanReadAt()) return {};
  TLookAhead ahead(input);
  if (ahead.Next() != 0xFF || ahead.Next() != 0xD8) return {};  // SOI
  const std::uint64_t mcuColumns = (info.image_width + 8u * info.max_h_samp_factor - 1) / (8u * info.max_h_samp_factor);
  const std::uint64_t mcuRows = (info.image_height + 8u * info.max_v_samp_factor - 1) / (8u * info.max_v_samp_factor);
  int scans = 0;
  std::uint64_t work = 0;
  for (;;) {
    // The next marker: whatever comes before its 0xFF (entropy-coded data, or garbage libjpeg passes over), then
    // fill bytes; a stuffed 0xFF00 and the restart markers belong to the entropy-coded data.
    if (!ahead.ToNextFF()) return {};
    int code = ahead.Next();
    while (code == 0xFF) code = ahead.Next();
    if (code < 0 || code == JPEG_EOI) return {};
    if (code == 0x00 || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7)) continue;
    const int high = ahead.Next();
    const int low = ahead.Next();
    if (low < 0) return {};
    const int length = high << 8 | low;
    if (length < 2) return {};
    const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if ((sof && scans == 0) || code == 0xC4 || code == 0xCC || code == 0xDB || code == 0xDD ||
        (code >= JPEG_APP0 && code <= JPEG_APP0 + 15) || code == JPEG_COM) {
      ahead.Skip(static_cast<std::uint64_t>(length - 2));
      continue;
    }
    if (code != 0xDA) return {};  // a marker libjpeg refuses or treats specially here: left to it

    std::uint8_t sos[1 + 8 + 3];
    const int count = length >= 3 ? (length - 6) / 2 : 0;
    if (count < 1 || count > 4 || length != 6 + 2 * count || !ahead.Read(sos, static_cast<std::size_t>(length - 2))) {
      return {};
    }
    std::uint64_t blocks = 0;
    for (int k = 0; k < count; ++k) {
      const jpeg_component_info* component = nullptr;
      for (int c = 0; c < info.num_components; ++c) {
        if (info.comp_info[c].component_id == sos[1 + 2 * k]) component = &info.comp_info[c];
      }
      if (component == nullptr) return {};
      blocks = count == 1 ? std::uint64_t{component->width_in_blocks} * component->height_in_blocks
                          : blocks + mcuColumns * mcuRows * static_cast<std::uint64_t>(component->h_samp_factor) *
                                         static_cast<std::uint64_t>(component->v_samp_factor);
    }
    if (info.progressive_mode) {
      const int ss = sos[1 + 2 * count];
      const int se = sos[2 + 2 * count];
      const int ah = sos[3 + 2 * count] >> 4;
      const int al = sos[3 + 2 * count] & 15;
      const bool dc = ss == 0;
      if ((dc ? se != 0 : (se < ss || se > 63 || count != 1)) || ah > 13 || al > 13 || (ah != 0 && al != ah - 1)) {
        return {};
      }
    }
    if (++scans > kMaxScans) return ScanCountMessage();
    work += blocks;
    if (work > maxWork) return ScanWorkMessage(maxWork);
  }
}

// The bytes of a file's coefficients, which libjpeg holds whole for a file of several scans.
std::uint64_t CoefficientBytes(const jpeg_decompress_struct& info) {
  std::uint64_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const std::uint64_t h = std::max(1, component.h_samp_factor);
    const std::uint64_t v = std::max(1, component.v_samp_factor);
    const std::uint64_t columns = (component.width_in_blocks + h - 1) / h * h;
    const std::uint64_t rows = (component.height_in_blocks + v - 1) / v * v;
    bytes += columns * rows * sizeof(JBLOCK);
  }
  return bytes;
}

}  // namespace

void DecodeJpeg(TImageInput& input, TPictureSink& sink) {
  TJpegReader reader{};
  reader.Input = &input;
  reader.Sink = &sink;
  TBudgetClaim claim;  // handed back after libjpeg's memory is freed
  TJpegStructs structs(reader);
  if (!GuardedCreate(&reader)) Fail(reader);
  if (!GuardedReadHeader(&reader)) Fail(reader);

  jpeg_decompress_struct& info = reader.Info;
  sink.CheckSize(info.image_width, info.image_height);
  sink.Header(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  info.scale_num = 1;
  info.scale_denom = 1;
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = TRUE;
  info.do_block_smoothing = TRUE;
  info.quantize_colors = FALSE;
  info.buffered_image = FALSE;
  info.raw_data_out = FALSE;

  const bool severalScans = jpeg_has_multiple_scans(&info) != 0;
  reader.MaxWork = MaxScanWork(info);
  if (severalScans) {
    const std::string bound = ScanBoundsAhead(input, info, reader.MaxWork);
    if (!bound.empty()) ThrowDamagedError(kKind, bound);
  }
  if (severalScans) claim.Take(sink.Budget(), CoefficientBytes(info));
  if (!GuardedStart(&reader)) Fail(reader);
  if (info.output_components != 4 || info.output_width != info.image_width || info.output_height != info.image_height) {
    ThrowDecodeError(kKind, input, "unexpected output layout");
  }
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  // Allocated only now: a progressive file has been read in full by this point.
  sink.Start(width, height);

  // The columns decoded: all of them, or the wanted ones with a margin of three iMCUs on each side.
  const int mcuWidth = info.max_h_samp_factor * info.min_DCT_scaled_size;
  const int mcuHeight = info.max_v_samp_factor * info.min_DCT_scaled_size;
  const bool anyRow = sink.BeginRow() < sink.EndRow();
  JDIMENSION xoffset = 0;
  JDIMENSION cropWidth = info.output_width;
  const int wantedLeft = anyRow ? sink.BeginColumn() : 0;
  const int wantedRight = anyRow ? sink.EndColumn() : 1;
  if (wantedLeft > 0 || wantedRight < width) {
    const int left = std::max(0, wantedLeft - 3 * mcuWidth);
    const int right = std::min(width, wantedRight + 3 * mcuWidth);
    xoffset = static_cast<JDIMENSION>(left);
    cropWidth = static_cast<JDIMENSION>(right - left);
    if (!GuardedCrop(&reader, &xoffset, &cropWidth)) Fail(reader);
  }

  // Rows: from three iMCU rows above the first wanted one to the last wanted one.
  const int firstRow = anyRow ? std::max(0, sink.BeginRow() - 3 * mcuHeight) : 0;
  const int endRow = anyRow ? sink.EndRow() : 0;
  if (firstRow > 0 && !GuardedSkip(&reader, static_cast<JDIMENSION>(firstRow))) Fail(reader);

  std::vector<JSAMPLE> scratch;
  const std::size_t scratchStride = static_cast<std::size_t>(cropWidth) * 4;
  constexpr JDIMENSION kBatch = 16;
  while (static_cast<int>(info.output_scanline) < endRow) {
    const int y0 = static_cast<int>(info.output_scanline);
    JSAMPROW rows[kBatch];
    JDIMENSION count = 0;
    for (; count < kBatch && y0 + static_cast<int>(count) < endRow; ++count) {
      const int y = y0 + static_cast<int>(count);
      if (sink.Wants(y)) {
        rows[count] = reinterpret_cast<JSAMPROW>(sink.Row(y) + xoffset);
      } else {
        if (scratch.empty()) scratch.resize(scratchStride * kBatch);
        rows[count] = scratch.data() + count * scratchStride;
      }
    }
    JDIMENSION got = 0;
    if (!GuardedReadScanlines(&reader, rows, count, &got)) Fail(reader);
    for (JDIMENSION k = 0; k < got; ++k) {
      const int y = y0 + static_cast<int>(k);
      if (!sink.Wants(y)) continue;
      if (cmyk) CmykToPixels(sink.Row(y) + xoffset, static_cast<int>(cropWidth), info.saw_Adobe_marker != 0);
      sink.RowDone(y);
    }
  }

  if (info.output_scanline < info.output_height) {
    // Rows below the last wanted one. A file of several scans has been read in full already.
    if (severalScans) return;
    if (info.unread_marker == 0) {
      int reserved = 0;
      const TSkip skip = SkipToMarker(reader, info.restart_interval > 0, &reserved);
      if (skip == TSkip::Ended) ThrowDecodeError(kKind, input, "");
      if (skip == TSkip::Reserved) {
        // libjpeg's own refusal of it, word for word; the data after it does not count (the whole decode
        // never reads it).
        info.err->msg_code = JERR_UNKNOWN_MARKER;
        info.err->msg_parm.i[0] = reserved;
        (*info.err->format_message)(reinterpret_cast<j_common_ptr>(&info), reader.Message);
        ThrowDamagedError(kKind, reader.Message);
      }
    }
    const JDIMENSION left = info.output_height - info.output_scanline;
    if (left > 1 && !GuardedSkip(&reader, left - 1)) Fail(reader);
    if (scratch.empty()) scratch.resize(scratchStride * kBatch);
    JSAMPROW last = scratch.data();
    JDIMENSION got = 0;
    while (info.output_scanline < info.output_height) {
      if (!GuardedReadScanlines(&reader, &last, 1, &got)) Fail(reader);
      if (got == 0) break;
    }
  }
  if (!GuardedFinish(&reader)) Fail(reader);
}
