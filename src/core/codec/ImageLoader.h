#pragma once

// Reading picture files (BMP, PNG, GIF, JPEG, WebP, ICO and CUR, SVG and SVGZ) into the source picture.
//
// The kind of a file is decided by its first bytes only, never by its name. The result is the
// picture as the rest of the program sees it: a TBitmap32 of the picture's own size whose colours
// are the decoded colours, except that
//   - a PNG with a single transparent colour (grey or RGB tRNS, or a palette whose tRNS holds
//     exactly one entry other than 255) shows every pixel of that colour black; the pixel gets
//     alpha 0 only when the transparent colour is itself black, alpha 255 otherwise (the transparent
//     pixels are left out of a zero raster, then everything is made opaque, then pixels of the
//     transparent colour get alpha 0, which only a black transparent colour can still match);
//   - a PNG with an alpha channel is composed onto black: (a * c + 127) / 255, alpha a;
//   - a PNG palette with two or more tRNS entries other than 255 is composed onto black:
//     (t * c + 255) / 256, alpha t (entries beyond the tRNS chunk count as 255);
//   - a GIF is its first image on its logical screen (see DecodeGif.cpp);
//   - a WebP with alpha (or an animation, whose first frame stands on a transparent canvas) is composed
//     onto black like a PNG with an alpha channel: (a * c + 127) / 255, alpha a;
//   - an ICO or CUR file is the one image its entries' own headers name the largest (pixels), then the deepest
//     (bits per pixel), then the first: a PNG entry as a PNG file, a DIB entry as a BMP whose AND mask (or, for
//     32 bits with any alpha byte other than 0, whose alpha) gives each pixel's alpha, masked pixels 0,0,0,0; from
//     there as a PNG with an alpha channel (see DecodeIco.cpp);
//   - an SVG is drawn by the helper (SvgPicture.h) at its default or chosen size, and its straight pixels are
//     composed onto black like a PNG with an alpha channel.
// Every other pixel has alpha 255.
//
// Those are the rules of the picture on black. LoadPicture and DecodePicture give the picture as it was stored
// instead (TPicture: straight colour and alpha, and which of the rules above applies), from which the picture on
// any background and the base icon of any scale are made without decoding again; on black, PictureOnBackground
// gives exactly the result of LoadImageFile.
//
// All functions return a new raster, so a caller's earlier picture is untouched when they throw.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Bitmap32.h"
#include "base/Geometry.h"
#include "codec/Picture.h"
#include "codec/PictureKinds.h"
#include "codec/SvgPicture.h"
#include "raster/BaseIcon.h"

class TDecodeBudget;

// How a whole picture is loaded.
struct TLoadOptions {
  TPictureLimits Limits;
  // When set, asked between rows and while waiting for data (and for the SVG helper); once it answers true the
  // load ends with ELoadCancelled.
  std::function<bool()> Cancelled;
  // The size an SVG picture is given and how it is drawn.
  TSvgOptions Svg;
};

// What a picture file's header tells.
struct TImageHeader {
  TImageKind Kind = TImageKind::Unknown;
  TSize Size;
};

// The kind named by the first bytes, tested in order: "BM" (BMP), the 8-byte PNG signature, "GIF", 0xFF 0xD8
// (JPEG), "RIFF" with "WEBP" in bytes 8-11 (WebP), an ICO or CUR header (reserved 0, type 1 or 2, a count of 1 to
// 256 images: six bytes 0 0 1|2 0 n m). The first match wins and no other bytes are compared; bytes missing from a
// short header match nothing. Data that none of them names is an SVG when its text is one (IsSvgData in SvgText.h:
// within the first 64 KiB, inflated first for gzip data, the root element is `svg`); give the whole data, or at
// least its first 64 KiB, for that.
TImageKind DetectImageKind(const std::uint8_t* header, std::size_t size);

// Reads a picture file, recognised by its first bytes (an SVG by its text), and returns it as the source picture.
// Throws:
//   EUnknownImageFormat ("Unknown image file format.") for an unrecognised signature, an empty or a
//     too short file included;
//   EFileError "Cannot open file \"<name>\". <reason>" when the file cannot be opened (a folder
//     included), "Cannot read file \"<name>\". <reason>" when reading it fails;
//   EImageError for a damaged, truncated or unsupported file of a known kind, and for a picture
//     beyond the size limits (by default 65535 pixels on a side, 268435456 pixels in all), naming its size;
//   ELoadCancelled once options.Cancelled answers true;
//   for an ICO or CUR file whose directory lies (entries beyond the file, overlapping or of size 0, a count the
//     file cannot hold), EImageError naming the file; for an SVG, ESvgNoSize when it gives no size and none is
//     chosen, and EImageError as the SVG helper says (not installed, damaged, out of time or memory).
TBitmap32 LoadImageFile(const std::string& fileName, const TLoadOptions& options = {});

// The same from memory. Throws EUnknownImageFormat and EImageError as LoadImageFile does.
TBitmap32 DecodeImage(const std::uint8_t* data, std::size_t size, const TLoadOptions& options = {});

// The picture as it was stored, for a document that keeps it (the window): straight colour and alpha and its
// transparency rule, and for an SVG its document (TPicture::Vector), from which DrawSvgPicture draws it at another
// size. Throws as LoadImageFile does, and holds no more memory than it.
TPicture LoadPicture(const std::string& fileName, const TLoadOptions& options = {});
TPicture DecodePicture(const std::uint8_t* data, std::size_t size, const TLoadOptions& options = {});

// A picture file's kind and size, read from its header only (the pixel data is not decoded, so a file
// damaged further on gives its header all the same; a PNG's header runs to its first image data chunk).
// Throws as LoadImageFile does for what the header shows: an unknown kind, a file that cannot be opened or
// read, a damaged or truncated header, a picture beyond options.Limits.
TImageHeader ReadImageHeader(const std::string& fileName, const TLoadOptions& options = {});

// The same from memory.
TImageHeader ReadImageHeader(const std::uint8_t* data, std::size_t size, const TLoadOptions& options = {});

// The base icons of a picture, decoded only as far as their cuts need (the renderer's way of reading a picture).
struct TBaseIconLoad {
  // At the first of the options' scales (1 unless asked otherwise): exactly CutBaseIcon(LoadPicture(...), range,
  // style); at scale 1 with the default style that is CutBaseIcon(LoadImageFile(...), range).
  TBitmap32 BaseIcon;
  std::vector<TBitmap32> More;  // at the further scales, in their order
  TSize PictureSize;
  const TBitmap32& Icon(std::size_t i) const { return i == 0 ? BaseIcon : More[i - 1]; }
};

struct TBaseIconOptions {
  // The scales to cut (each 1 to kMaxStripScale), one base icon each; empty: scale 1.
  std::vector<int> Scales;
  // The background and the averaging of every cut (its Scale is taken from Scales).
  TCutStyle Style;
  TPictureLimits Limits;
  // Memory shared with other loads for what must be held at once: a progressive JPEG's coefficients, a WebP's
  // data, its crop and, when it is lossless, all of its pixels inside libwebp.
  TDecodeBudget* Budget = nullptr;
  // Called with the picture's size once the file's header gives it, before its pixel data is read (a
  // progressive JPEG's scans included; an SVG's drawing). It may throw to end the load; its exception passes through
  // unchanged.
  std::function<void(TSize)> OnSize;
  // The size an SVG picture is given and how it is drawn; it is drawn again at each scale (CutSvgBaseIcons).
  TSvgOptions Svg;
  // Asked while the SVG helper works; once it answers true the load ends with ELoadCancelled.
  std::function<bool()> Cancelled;
};

// Reads a picture file and cuts its base icons out of `range` as CutBaseIcon does, one per scale of the options,
// keeping in memory only the pixels the cuts read (for most files the decoder's own state and the rows in flight:
// one, or every wanted row of an interlaced PNG, under the budget) and decoding no further than the cuts' last row
// where the file allows. The outcome is the one of CutBaseIcon(LoadPicture(fileName), range, style) at each scale:
// the same pixels, and the same error for a file that LoadImageFile refuses, since everything that the whole
// decode checks below the range is checked as well (see the decoders for how each does it cheaply).
TBaseIconLoad LoadBaseIcon(const std::string& fileName, const TFloatRect& range, const TBaseIconOptions& options = {});

// The same from memory.
TBaseIconLoad DecodeBaseIcon(const std::uint8_t* data, std::size_t size, const TFloatRect& range,
                             const TBaseIconOptions& options = {});
