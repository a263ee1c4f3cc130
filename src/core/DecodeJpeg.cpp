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
// like) are harmless. A progressive file with more than kMaxScans scans is refused, so that a file
// of endless tiny scans cannot keep the decoder busy.
//
// Colour and grey pictures are decoded straight into the raster as B, G, R, A bytes (0xAARRGGBB
// on a little-endian machine), the alpha byte 255. CMYK and YCCK are decoded as CMYK and turned
// into RGB: with an Adobe marker the samples are stored inverted (the common Photoshop form), so
// R = (C * K + 127) / 255 of the stored values; without one R = ((255 - C) * (255 - K) + 127) / 255,
// and likewise G from M and B from Y.

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <stdio.h>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "DecodeCommon.h"
#include "Errors.h"

namespace {

constexpr const char* kKind = "JPEG";
constexpr int kMaxScans = 500;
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
  char Message[JMSG_LENGTH_MAX + 64];
};

const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

TJpegReader* ReaderOf(j_common_ptr info) {
  return static_cast<TJpegReader*>(info->client_data);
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

void JpegProgress(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) {
    TJpegReader* reader = ReaderOf(info);
    std::snprintf(reader->Message, sizeof reader->Message, "more than %d scans", kMaxScans);
    std::longjmp(reader->Jump, 1);
  }
}

void JpegInitSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr info) {
  TJpegReader* reader = ReaderOf(reinterpret_cast<j_common_ptr>(info));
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

// Reads every output row into `base`, rows `stride` bytes apart.
bool GuardedReadRows(TJpegReader* reader, JSAMPLE* base, std::size_t stride) {
  if (setjmp(reader->Jump)) return false;
  j_decompress_ptr info = &reader->Info;
  while (info->output_scanline < info->output_height) {
    JSAMPROW rows[16];
    JDIMENSION count = 0;
    while (count < 16 && info->output_scanline + count < info->output_height) {
      rows[count] = base + (info->output_scanline + count) * stride;
      ++count;
    }
    jpeg_read_scanlines(info, rows, count);
  }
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
  ThrowDecodeError(kKind, *reader.Input, reader.Message);
}

std::uint8_t InkToLight(unsigned colorant, unsigned black) {
  return static_cast<std::uint8_t>((colorant * black + 127) / 255);
}

// CMYK samples (4 bytes a pixel, in place) to pixels.
void CmykToPixels(TBitmap32& picture, bool inverted) {
  for (int y = 0; y < picture.Height(); ++y) {
    TColor32* row = picture.ScanLine(y);
    const auto* samples = reinterpret_cast<const std::uint8_t*>(row);
    for (int x = 0; x < picture.Width(); ++x) {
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
}

}  // namespace

TBitmap32 DecodeJpeg(TImageInput& input) {
  TJpegReader reader{};
  reader.Input = &input;
  TJpegStructs structs(reader);
  if (!GuardedCreate(&reader)) Fail(reader);
  if (!GuardedReadHeader(&reader)) Fail(reader);

  jpeg_decompress_struct& info = reader.Info;
  CheckPictureSize(info.image_width, info.image_height);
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

  if (!GuardedStart(&reader)) Fail(reader);
  if (info.output_components != 4 || info.output_width != info.image_width || info.output_height != info.image_height) {
    ThrowDecodeError(kKind, input, "unexpected output layout");
  }

  // Allocated only now: a progressive file has been read in full by this point.
  TBitmap32 picture(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
  if (!GuardedReadRows(&reader, reinterpret_cast<JSAMPLE*>(picture.Bits()),
                       static_cast<std::size_t>(picture.Width()) * 4)) {
    Fail(reader);
  }
  if (!GuardedFinish(&reader)) Fail(reader);
  if (cmyk) CmykToPixels(picture, info.saw_Adobe_marker != 0);
  return picture;
}
