#include "FontStackRasterizer.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "FontAnswers.h"
#include "LineBidi.h"
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

namespace {

std::atomic<bool> fontConfigLoaded{false};

// Fontconfig reads its configuration and its cache of the installed fonts once per process; every later match
// works on what is loaded.
void LoadFontConfig() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (FcInit() != FcTrue) throw std::runtime_error("The font configuration cannot be loaded");
    fontConfigLoaded = true;
  });
}

// Pixel arithmetic of FreeType's 26.6 fixed point.
constexpr long Floor64(long v) {
  return v & -64;
}
constexpr long Round64(long v) {
  return (v + 32) & -64;
}
constexpr long Trunc64(long v) {
  return v >> 6;
}

// Glyphs up to this many pixels are hinted and drawn as bitmaps; larger ones are filled from their outlines.
constexpr int kLargestHintedGlyph = 64;

struct TScriptLanguage {
  hb_script_t Script;
  const char* Language;
};
// The language that orders the fallback faces of a script; scripts not listed (Han, symbols and the rest) take the
// user's default language.
constexpr TScriptLanguage kScriptLanguages[] = {
    {HB_SCRIPT_LATIN, "en"},       {HB_SCRIPT_GREEK, "el"},     {HB_SCRIPT_CYRILLIC, "ru"},
    {HB_SCRIPT_ARMENIAN, "hy"},    {HB_SCRIPT_HEBREW, "he"},    {HB_SCRIPT_ARABIC, "ar"},
    {HB_SCRIPT_SYRIAC, "syr"},     {HB_SCRIPT_THAANA, "dv"},    {HB_SCRIPT_DEVANAGARI, "hi"},
    {HB_SCRIPT_BENGALI, "bn"},     {HB_SCRIPT_GURMUKHI, "pa"},  {HB_SCRIPT_GUJARATI, "gu"},
    {HB_SCRIPT_ORIYA, "or"},       {HB_SCRIPT_TAMIL, "ta"},     {HB_SCRIPT_TELUGU, "te"},
    {HB_SCRIPT_KANNADA, "kn"},     {HB_SCRIPT_MALAYALAM, "ml"}, {HB_SCRIPT_SINHALA, "si"},
    {HB_SCRIPT_THAI, "th"},        {HB_SCRIPT_LAO, "lo"},       {HB_SCRIPT_TIBETAN, "bo"},
    {HB_SCRIPT_MYANMAR, "my"},     {HB_SCRIPT_GEORGIAN, "ka"},  {HB_SCRIPT_HANGUL, "ko"},
    {HB_SCRIPT_ETHIOPIC, "am"},    {HB_SCRIPT_CHEROKEE, "chr"}, {HB_SCRIPT_KHMER, "km"},
    {HB_SCRIPT_MONGOLIAN, "mn"},   {HB_SCRIPT_HIRAGANA, "ja"},  {HB_SCRIPT_KATAKANA, "ja"},
    {HB_SCRIPT_BOPOMOFO, "zh-TW"}, {HB_SCRIPT_YI, "ii"},
};

std::string LanguageOf(hb_script_t script) {
  for (const auto& entry : kScriptLanguages)
    if (entry.Script == script) return entry.Language;
  return {};
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string PatternString(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) return {};
  return reinterpret_cast<const char*>(value);
}

struct TPatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using TPattern = std::unique_ptr<FcPattern, TPatternDeleter>;

// A family, weight and slant request as the font dialog and the settings give it.
TPattern StyleRequest(const std::string& family, bool bold, bool italic) {
  TPattern p(FcPatternCreate());
  if (!p) throw std::bad_alloc();
  FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(p.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  return p;
}

// UTF-16 to code points; an unpaired surrogate becomes U+FFFD. `units[i]` is the first UTF-16 unit of point i.
void DecodeUtf16(std::u16string_view text, std::vector<std::uint32_t>& points, std::vector<std::size_t>& units) {
  points.clear();
  units.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t c = text[i];
    units.push_back(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      points.push_back(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      points.push_back(0xFFFD);
    } else {
      points.push_back(c);
    }
  }
}

// A glyph outline as the window's painter filled large glyphs: each contour as a path of lines and cubic curves
// (quadratic arcs raised to cubics), each cubic cut in halves until flat within a quarter pixel, and the points
// taken to 26.6 rounded to nearest. The path is made as the painter made it, in the window's pixels (y down) with
// the glyph's position added to each point before the curves are worked out, so that every division rounds as
// there; the result is a polygon in the window's 26.6, y down.
struct TPolygon {
  std::vector<FT_Vector> Points;
  std::vector<char> Tags;
  std::vector<short> Contours;
};

struct TCubic {
  double X1, Y1, X2, Y2, X3, Y3, X4, Y4;
};

void AddPoint(TPolygon& out, double x, double y) {
  const auto fixed = [](double v) { return static_cast<FT_Pos>(std::floor(v * 64 + 0.5)); };
  out.Points.push_back({fixed(x), fixed(y)});
  out.Tags.push_back(FT_CURVE_TAG_ON);
}

void AddCubic(TPolygon& out, const TCubic& curve) {
  TCubic stack[10];
  int levels[10];
  stack[0] = curve;
  levels[0] = 9;
  int top = 0;
  while (top >= 0) {
    TCubic* b = &stack[top];
    const double dy = b->Y4 - b->Y1, dx = b->X4 - b->X1;
    double l = std::fabs(dx) + std::fabs(dy);
    double d;
    if (l > 1.) {
      d = std::fabs(dx * (b->Y1 - b->Y2) - dy * (b->X1 - b->X2)) +
          std::fabs(dx * (b->Y1 - b->Y3) - dy * (b->X1 - b->X3));
    } else {
      d = std::fabs(b->X1 - b->X2) + std::fabs(b->Y1 - b->Y2) + std::fabs(b->X1 - b->X3) + std::fabs(b->Y1 - b->Y3);
      l = 1.;
    }
    if (d < 0.25 * l || levels[top] == 0) {
      AddPoint(out, b->X4, b->Y4);
      --top;
    } else {
      // The first half goes on top of the stack, the second stays below it.
      TCubic first, second;
      const double cx = (b->X2 + b->X3) * .5, cy = (b->Y2 + b->Y3) * .5;
      first.X1 = b->X1;
      first.Y1 = b->Y1;
      first.X2 = (b->X1 + b->X2) * .5;
      first.Y2 = (b->Y1 + b->Y2) * .5;
      second.X3 = (b->X3 + b->X4) * .5;
      second.Y3 = (b->Y3 + b->Y4) * .5;
      second.X4 = b->X4;
      second.Y4 = b->Y4;
      first.X3 = (first.X2 + cx) * .5;
      first.Y3 = (first.Y2 + cy) * .5;
      second.X2 = (second.X3 + cx) * .5;
      second.Y2 = (second.Y3 + cy) * .5;
      first.X4 = second.X1 = (first.X3 + second.X2) * .5;
      first.Y4 = second.Y1 = (first.Y3 + second.Y2) * .5;
      *b = second;
      stack[top + 1] = first;
      levels[top + 1] = --levels[top];
      ++top;
    }
  }
}

// `x`, `y`: the glyph's origin in the window, in pixels.
void FlattenOutline(const FT_Outline& o, double x, double y, TPolygon& out) {
  out.Points.clear();
  out.Tags.clear();
  out.Contours.clear();
  constexpr double kFactor = 1 / 64.;
  const auto relative = [&](int i) {
    return std::pair<double, double>{o.points[i].x * kFactor, -o.points[i].y * kFactor};
  };
  const auto point = [&](int i) {
    const auto [px, py] = relative(i);
    return std::pair<double, double>{x + px, y + py};
  };
  int i = 0;
  for (int j = 0; j < o.n_contours; ++j) {
    const int last = o.contours[j];
    const std::size_t contourStart = out.Points.size();
    // The start is worked out from the glyph's own coordinates, then moved to the glyph's place.
    auto start = relative(i);
    if ((o.tags[i] & 1) == 0) {
      if ((o.tags[last] & 1) == 0) {
        const auto end = relative(last);
        start = {(end.first + start.first) / 2.0, (end.second + start.second) / 2.0};
      } else {
        start = relative(last);
      }
      --i;
    }
    start = {start.first + x, start.second + y};
    AddPoint(out, start.first, start.second);
    std::pair<double, double> c[4];
    c[0] = start;
    int n = 1;
    const auto cubic = [&] {
      AddCubic(out,
               {c[0].first, c[0].second, c[1].first, c[1].second, c[2].first, c[2].second, c[3].first, c[3].second});
      c[0] = c[3];
      n = 1;
    };
    const auto third = [](std::pair<double, double> a, std::pair<double, double> b) {  // (2a + b) / 3
      return std::pair<double, double>{(2 * a.first + b.first) / 3, (2 * a.second + b.second) / 3};
    };
    while (i < last) {
      ++i;
      c[n] = point(i);
      ++n;
      switch (o.tags[i] & 3) {
        case 2:  // cubic control point
          if (n < 4) continue;
          c[3] = {(c[3].first + c[2].first) / 2, (c[3].second + c[2].second) / 2};
          --i;
          break;
        case 0:  // quadratic control point
          if (n < 3) continue;
          c[3] = {(c[1].first + c[2].first) / 2, (c[1].second + c[2].second) / 2};
          c[2] = third(c[1], c[3]);
          c[1] = third(c[1], c[0]);
          --i;
          break;
        default:  // on the curve
          if (n == 2) {
            AddPoint(out, c[1].first, c[1].second);
            c[0] = c[1];
            n = 1;
            continue;
          }
          if (n == 3) {
            c[3] = c[2];
            c[2] = third(c[1], c[3]);
            c[1] = third(c[1], c[0]);
          }
          break;
      }
      cubic();
    }
    if (n != 1) {
      c[3] = start;
      if (n == 2) {
        c[2] = third(c[1], c[3]);
        c[1] = third(c[1], c[0]);
      }
      cubic();
    }
    ++i;
    if (out.Points.size() > contourStart) out.Contours.push_back(static_cast<short>(out.Points.size() - 1));
  }
}

// Fills a polygon outline (the window's 26.6, y down) into the window of `coverage`, with non-zero winding, by the
// scanline rule of the window's painter: an edge counts on the rows whose centres it spans, crossing each at its x
// there (16.16, pixel centres at .5), and the pixels from one crossing's whole part to the next one's are filled
// where the winding is not zero. Without `coverage`, nothing is filled: the fill stops at its first pixel in the
// window and says so in `covered`.
void FillPolygon(const TPolygon& polygon, int width, int height, std::uint8_t* coverage, bool* covered = nullptr) {
  constexpr int left = 0, top = 0;
  struct TEdge {
    long long X, Delta;  // 16.16 at row Top, and per row
    long Top, Bottom;
    int Winding;
  };
  std::vector<TEdge> edges;
  const long firstRow = top, lastRow = static_cast<long>(top) + height - 1;
  std::size_t start = 0;
  for (short end : polygon.Contours) {
    const std::size_t last = static_cast<std::size_t>(end);
    for (std::size_t i = start; i <= last; ++i) {
      const FT_Vector& p = polygon.Points[i];
      const FT_Vector& q = polygon.Points[i == last ? start : i + 1];
      long ax = p.x, ay = p.y, bx = q.x, by = q.y;
      int winding = 1;
      if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
        winding = -1;
      }
      const long iTop = std::max(firstRow, (ay + 32) >> 6);
      const long iBottom = std::min(lastRow, (by - 32) >> 6);
      if (iTop > iBottom) continue;
      const long long aFP = 32768 + (static_cast<long long>(ax) << 10);
      if (bx == ax) {
        edges.push_back({aFP, 0, iTop, iBottom, winding});
      } else {
        const double slope = static_cast<double>(bx - ax) / static_cast<double>(by - ay);
        const auto slopeFP = static_cast<long long>(slope * 65536.);
        const long long dy = (static_cast<long long>(iTop) << 16) + 32768 - (static_cast<long long>(ay) << 10);
        edges.push_back({aFP + ((slopeFP * dy) >> 16), slopeFP, iTop, iBottom, winding});
      }
    }
    start = last + 1;
  }
  if (edges.empty()) return;
  std::stable_sort(edges.begin(), edges.end(), [](const TEdge& a, const TEdge& b) { return a.Top < b.Top; });
  std::vector<TEdge*> active;
  std::size_t next = 0;
  for (long y = edges.front().Top; y <= lastRow; ++y) {
    for (; next < edges.size() && edges[next].Top == y; ++next) active.push_back(&edges[next]);
    if (active.empty()) {
      if (next == edges.size()) break;
      continue;
    }
    for (std::size_t i = 1; i < active.size(); ++i) {
      TEdge* e = active[i];
      std::size_t j = i;
      for (; j > 0 && e->X < active[j - 1]->X; --j) active[j] = active[j - 1];
      active[j] = e;
    }
    std::uint8_t* row =
        coverage == nullptr ? nullptr : coverage + static_cast<std::size_t>(y - top) * static_cast<std::size_t>(width);
    long x = 0;
    int winding = 0;
    for (std::size_t i = 0; i < active.size(); ++i) {
      TEdge* e = active[i];
      const long current = static_cast<long>(e->X >> 16);
      if (winding != 0) {
        const long from = std::max(x, static_cast<long>(left));
        const long to = std::min(current, static_cast<long>(left) + width);
        if (row == nullptr && from < to) {
          *covered = true;
          return;
        }
        for (long px = from; px < to; ++px) row[px - left] = 255;
      }
      x = current;
      winding += e->Winding;
      if (e->Bottom == y) {
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
        --i;
      } else {
        e->X += e->Delta;
      }
    }
  }
}

}  // namespace

struct TFontStackRasterizer::TImpl {
  // One font file's face, opened once.
  struct TFace {
    FT_Face Face = nullptr;
    hb_face_t* HbFace = nullptr;
    hb_font_t* HbParent = nullptr;
    hb_font_t* HbFont = nullptr;  // the parent's shaping with this rasteriser's advances
    std::string Family, Style, File;
    std::vector<std::string> Families;  // every family name fontconfig gives the face, in lower case
    int Index = 0;
    bool EmbeddedBitmaps = false;
    FT_F26Dot6 SetSize = -1;  // the character size FreeType holds now
  };

  // A face at one pixel size with the synthetic styles it needs.
  struct TEngine {
    TFace* Face = nullptr;
    int Px = 0;
    bool Embolden = false;
    bool Obliquen = false;
    bool Outline = false;  // larger than the hinted glyphs: unhinted outlines
  };

  struct TFallback {
    std::string Family;
    FcCharSet* Chars = nullptr;  // owned copy
    TFace* Face = nullptr;
    bool Looked = false;
  };

  // A face name and style resolved: the face of the font's own characters, and per script the ordered faces that
  // fill in what it lacks.
  struct TResolved {
    TFace* Primary = nullptr;
    std::map<std::string, std::vector<TFallback>> Fallbacks;  // by language
  };

  FT_Library Library = nullptr;
  hb_font_funcs_t* AdvanceFuncs = nullptr;
  std::map<std::pair<std::string, int>, std::unique_ptr<TFace>> Faces;
  std::map<std::tuple<std::string, bool, bool>, TResolved> Resolved;

  // What the advance callback of the shaper needs to know.
  const TEngine* Shaping = nullptr;

  TFontStackRasterizer::TLongText LongText = TFontStackRasterizer::kLongText;

  // The advances of the glyphs loaded for them, by face, size, synthetic styles and glyph.
  struct TAdvanceKey {
    const TFace* Face;
    int Px;
    unsigned Glyph;
    int Styles;
    bool operator==(const TAdvanceKey&) const = default;
  };
  struct TAdvanceHash {
    std::size_t operator()(const TAdvanceKey& k) const {
      return std::hash<const void*>()(k.Face) ^ (static_cast<std::size_t>(k.Px) * 0x9E3779B97F4A7C15ull) ^
             (static_cast<std::size_t>(k.Glyph) << 20) ^ static_cast<std::size_t>(k.Styles);
    }
  };
  static constexpr std::size_t kMaxAdvances = 1 << 16;
  std::unordered_map<TAdvanceKey, long, TAdvanceHash> Advances;
  std::optional<TFontAnswers> KeptAnswers;

  TImpl() {
    if (FT_Init_FreeType(&Library) != 0) throw std::runtime_error("The font engine cannot be started");
    // The window's painter darkened the stems of OpenType (CFF) outlines, which thickens their strokes at small
    // hinted sizes; so does this.
    FT_Bool noStemDarkening = false;
    FT_Property_Set(Library, "cff", "no-stem-darkening", &noStemDarkening);
    AdvanceFuncs = hb_font_funcs_create();
    hb_font_funcs_set_glyph_h_advance_func(
        AdvanceFuncs,
        [](hb_font_t*, void* data, hb_codepoint_t glyph, void*) -> hb_position_t {
          auto* self = static_cast<TImpl*>(data);
          return static_cast<hb_position_t>(self->Advance(*self->Shaping, glyph));
        },
        nullptr, nullptr);
    // Characters map to glyphs through FreeType's character map, as they are drawn, also for faces without the
    // tables the shaper reads; a face without a no-break space or tab draws a space.
    hb_font_funcs_set_nominal_glyph_func(
        AdvanceFuncs,
        [](hb_font_t*, void* data, hb_codepoint_t c, hb_codepoint_t* glyph, void*) -> hb_bool_t {
          FT_Face face = static_cast<TImpl*>(data)->Shaping->Face->Face;
          *glyph = FT_Get_Char_Index(face, c);
          if (*glyph == 0 && (c == 0xA0 || c == 0x09)) *glyph = FT_Get_Char_Index(face, 0x20);
          return *glyph != 0;
        },
        nullptr, nullptr);
    hb_font_funcs_make_immutable(AdvanceFuncs);
  }

  ~TImpl() {
    for (auto& [key, resolved] : Resolved) ForgetFallbacks(resolved);
    for (auto& [key, face] : Faces) {
      hb_font_destroy(face->HbFont);
      hb_font_destroy(face->HbParent);
      hb_face_destroy(face->HbFace);
      FT_Done_Face(face->Face);
    }
    hb_font_funcs_destroy(AdvanceFuncs);
    FT_Done_FreeType(Library);
  }

  static void ForgetFallbacks(TResolved& resolved) {
    for (auto& [language, list] : resolved.Fallbacks)
      for (auto& f : list) FcCharSetDestroy(f.Chars);
    resolved.Fallbacks.clear();
  }

  // The face fontconfig named in a match.
  static TFontAnswers::TFace NameOf(FcPattern* match) {
    TFontAnswers::TFace name;
    name.File = PatternString(match, FC_FILE);
    FcPatternGetInteger(match, FC_INDEX, 0, &name.Index);
    name.Family = PatternString(match, FC_FAMILY);
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i)
      name.Families.push_back(Lower(reinterpret_cast<const char*>(family)));
    name.Style = PatternString(match, FC_STYLE);
    return name;
  }
  static TFontAnswers::TFace NameOf(const TFace& face) {
    return {face.File, face.Index, face.Family, face.Style, face.Families};
  }

  TFace* OpenFace(FcPattern* match) { return OpenFace(NameOf(match)); }

  TFace* OpenFace(const TFontAnswers::TFace& name) {
    auto& slot = Faces[{name.File, name.Index}];
    if (slot) return slot.get();
    FT_Face face = nullptr;
    if (name.File.empty() || FT_New_Face(Library, name.File.c_str(), name.Index, &face) != 0) {
      Faces.erase({name.File, name.Index});
      return nullptr;
    }
    auto f = std::make_unique<TFace>();
    f->Face = face;
    f->File = name.File;
    f->Index = name.Index;
    f->Family = name.Family;
    f->Families = name.Families;
    f->Style = name.Style;
    f->EmbeddedBitmaps = FT_HAS_FIXED_SIZES(face) != 0;
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    f->HbFace = FaceOfTables(face);
    f->HbParent = hb_font_create(f->HbFace);
    hb_ot_font_set_funcs(f->HbParent);
    f->HbFont = hb_font_create_sub_font(f->HbParent);
    hb_font_set_funcs(f->HbFont, AdvanceFuncs, this, nullptr);
    slot = std::move(f);
    return slot.get();
  }

  // Fontconfig's answers of earlier runs, read on the first resolution; new ones are written after each call.
  TFontAnswers& Answers() {
    if (!KeptAnswers) KeptAnswers = TFontAnswers::Load();
    return *KeptAnswers;
  }
  void SaveAnswers() {
    if (KeptAnswers && KeptAnswers->Changed()) KeptAnswers->Save();
  }

  // The shaper's view of a face: its tables, read through FreeType.
  static hb_face_t* FaceOfTables(FT_Face face) {
    return hb_face_create_for_tables(
        [](hb_face_t*, hb_tag_t tag, void* data) -> hb_blob_t* {
          FT_Face f = static_cast<FT_Face>(data);
          FT_ULong length = 0;
          if (FT_Load_Sfnt_Table(f, tag, 0, nullptr, &length) != 0 || length == 0) return nullptr;
          auto* buffer = static_cast<FT_Byte*>(std::malloc(length));
          if (buffer == nullptr) return nullptr;
          if (FT_Load_Sfnt_Table(f, tag, 0, buffer, &length) != 0) {
            std::free(buffer);
            return nullptr;
          }
          return hb_blob_create(reinterpret_cast<const char*>(buffer), static_cast<unsigned>(length),
                                HB_MEMORY_MODE_WRITABLE, buffer, std::free);
        },
        face, nullptr);
  }

  // The face fontconfig matches to a family name and style, as the font dialog resolves it.
  TFace* MatchFace(const std::string& family, bool bold, bool italic, bool sameFamilyOnly) {
    TPattern request = StyleRequest(family, bold, italic);
    FcConfigSubstitute(nullptr, request.get(), FcMatchPattern);
    FcDefaultSubstitute(request.get());
    FcResult result = FcResultNoMatch;
    TPattern match(FcFontMatch(nullptr, request.get(), &result));
    if (!match) return nullptr;
    if (sameFamilyOnly) {
      bool same = false;
      FcChar8* name = nullptr;
      for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i)
        same = same || Lower(reinterpret_cast<const char*>(name)) == Lower(family);
      if (!same) return nullptr;
    }
    return OpenFace(match.get());
  }

  TResolved& Resolve(const TFont& font) {
    const bool bold = (font.Style & fsBold) != 0;
    const bool italic = (font.Style & fsItalic) != 0;
    const auto key = std::make_tuple(font.Name, bold, italic);
    auto it = Resolved.find(key);
    if (it != Resolved.end()) return it->second;
    // Fonts picked over a long session must not pile up: the faces stay open, the resolutions are made again.
    if (Resolved.size() >= 32) {
      for (auto& [k, r] : Resolved) ForgetFallbacks(r);
      Resolved.clear();
    }
    TResolved resolved;
    if (const TFontAnswers::TFace* known = Answers().Primary(font.Name, bold, italic))
      resolved.Primary = OpenFace(*known);
    if (resolved.Primary != nullptr) return Resolved.emplace(key, std::move(resolved)).first->second;
    LoadFontConfig();
    // The family comes from the name alone, as fontconfig answers it for the regular weight (a name that is not
    // installed, or an alias, gets the family of that answer); the style is then looked for within that family,
    // and a family without it has its regular emboldened or slanted. So bold never changes the family. A name
    // that is itself one of the face's names (a weight named in it, "DejaVu Sans Light") stays the family.
    TFace* regular = MatchFace(font.Name, false, italic, false);
    if (regular == nullptr) throw std::runtime_error("No font is installed");
    const bool named =
        std::find(regular->Families.begin(), regular->Families.end(), Lower(font.Name)) != regular->Families.end();
    const std::string family = named ? font.Name : regular->Family;
    resolved.Primary = bold ? MatchFace(family, bold, italic, true) : nullptr;
    if (resolved.Primary == nullptr) resolved.Primary = regular;
    Answers().RememberPrimary(font.Name, bold, italic, NameOf(*resolved.Primary));
    return Resolved.emplace(key, std::move(resolved)).first->second;
  }

  // The families fontconfig orders after `family` for a script's language, with the charset of each.
  std::vector<TFallback>& FallbacksFor(TResolved& resolved, const TFont& font, const std::string& language) {
    auto it = resolved.Fallbacks.find(language);
    if (it != resolved.Fallbacks.end()) return it->second;
    std::vector<TFallback> list;
    TPattern request(FcPatternCreate());
    if (!request) throw std::bad_alloc();
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(font.Name.c_str()));
    FcPatternAddInteger(request.get(), FC_SLANT, (font.Style & fsItalic) != 0 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    std::string lang = language;
    if (lang.empty()) {
      TPattern defaults(FcPatternCreate());
      FcDefaultSubstitute(defaults.get());
      lang = PatternString(defaults.get(), FC_LANG);
    }
    if (!lang.empty()) FcPatternAddString(request.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
    FcConfigSubstitute(nullptr, request.get(), FcMatchPattern);
    FcDefaultSubstitute(request.get());
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, request.get(), FcFalse, nullptr, &result);
    if (sorted != nullptr) {
      std::vector<std::string> seen{Lower(font.Name)};
      for (int i = 0; i < sorted->nfont; ++i) {
        const std::string family = PatternString(sorted->fonts[i], FC_FAMILY);
        if (family.empty() || std::find(seen.begin(), seen.end(), Lower(family)) != seen.end()) continue;
        seen.push_back(Lower(family));
        FcCharSet* chars = nullptr;
        FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &chars);
        list.push_back(TFallback{family, chars != nullptr ? FcCharSetCopy(chars) : nullptr, nullptr, false});
      }
      FcFontSetDestroy(sorted);
    }
    return resolved.Fallbacks.emplace(language, std::move(list)).first->second;
  }

  // The face that draws `c`: the font's own when it has the character, else the first fallback that has it, else
  // the font's own (its missing-glyph box).
  TFace* FaceFor(TResolved& resolved, const TFont& font, hb_script_t script, std::uint32_t c) {
    if (FT_Get_Char_Index(resolved.Primary->Face, c) != 0) return resolved.Primary;
    // Controls, the joiners and the byte-order mark stay with the font's own face. A zero-width space the face
    // lacks comes from a fallback face, as the window's painter took it: a line under it is that face's line.
    if (c < 0x20 || c == 0x200C || c == 0x200D || c == 0xFEFF) return resolved.Primary;
    const bool bold = (font.Style & fsBold) != 0, italic = (font.Style & fsItalic) != 0;
    const std::string language = LanguageOf(script);
    if (const auto known = Answers().Fallback(font.Name, bold, italic, language, c)) {
      if (!*known) return resolved.Primary;
      TFace* face = OpenFace(**known);
      if (face != nullptr && FT_Get_Char_Index(face->Face, c) != 0) return face;
    }
    LoadFontConfig();
    TFace* found = nullptr;
    for (TFallback& f : FallbacksFor(resolved, font, language)) {
      if (f.Chars == nullptr || FcCharSetHasChar(f.Chars, c) != FcTrue) continue;
      if (!f.Looked) {
        f.Looked = true;
        f.Face = MatchFace(f.Family, bold, italic, true);
      }
      if (f.Face != nullptr && FT_Get_Char_Index(f.Face->Face, c) != 0) {
        found = f.Face;
        break;
      }
    }
    Answers().RememberFallback(font.Name, bold, italic, language, c,
                               found != nullptr ? std::optional(NameOf(*found)) : std::nullopt);
    return found != nullptr ? found : resolved.Primary;
  }

  TEngine EngineOf(TFace* face, const TFont& font, int px) {
    TEngine e;
    e.Face = face;
    e.Px = px;
    FT_Face f = face->Face;
    e.Outline = px > kLargestHintedGlyph && FT_IS_SCALABLE(f);
    if (FT_IS_SCALABLE(f)) {
      e.Obliquen = (font.Style & fsItalic) != 0 && (f->style_flags & FT_STYLE_FLAG_ITALIC) == 0;
      if ((font.Style & fsBold) != 0 && (f->style_flags & FT_STYLE_FLAG_BOLD) == 0 && !FT_IS_FIXED_WIDTH(f) &&
          px < kLargestHintedGlyph) {
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
        e.Embolden = os2 != nullptr && os2->usWeightClass < 700;
      }
    }
    return e;
  }

  void SetSize(TFace& face, FT_F26Dot6 size) {
    if (face.SetSize == size) return;
    FT_Set_Char_Size(face.Face, size, size, 0, 0);
    face.SetSize = size;
  }

  // Loads `glyph` as the engine draws it; false when the font cannot give it.
  bool LoadGlyph(const TEngine& e, unsigned glyph, bool forDrawing) {
    TFace& face = *e.Face;
    SetSize(face, static_cast<FT_F26Dot6>(e.Px) * 64);
    FT_Int32 flags = FT_LOAD_DEFAULT | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH;
    if (e.Outline)
      flags |= FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;
    else
      flags |= FT_LOAD_TARGET_MONO;
    if (forDrawing && e.Obliquen) flags |= FT_LOAD_NO_BITMAP;
    FT_Error err = FT_Load_Glyph(face.Face, glyph, flags);
    if (err != 0 && (flags & FT_LOAD_NO_BITMAP) != 0) {
      flags &= ~FT_LOAD_NO_BITMAP;
      err = FT_Load_Glyph(face.Face, glyph, flags);
    }
    if (err == FT_Err_Too_Few_Arguments || err == FT_Err_Execution_Too_Long) {
      // Broken hinting instructions: the automatic hinter serves instead.
      err = FT_Load_Glyph(face.Face, glyph, flags | FT_LOAD_FORCE_AUTOHINT);
    }
    if (err != 0) return false;
    if (e.Embolden) FT_GlyphSlot_Embolden(face.Face->glyph);
    if (e.Obliquen) FT_GlyphSlot_Oblique(face.Face->glyph);
    return true;
  }

  // The advance of `glyph` in whole pixels, as 26.6.
  long Advance(const TEngine& e, unsigned glyph) {
    // The shaper asks for each glyph of each run: a glyph is loaded for its advance once.
    const TAdvanceKey key{e.Face, e.Px, glyph, (e.Embolden ? 1 : 0) | (e.Obliquen ? 2 : 0) | (e.Outline ? 4 : 0)};
    if (const auto known = Advances.find(key); known != Advances.end()) return known->second;
    const long advance = LoadGlyph(e, glyph, false) ? Round64(e.Face->Face->glyph->advance.x) : 0;
    if (Advances.size() >= kMaxAdvances) Advances.clear();
    Advances.emplace(key, advance);
    return advance;
  }

  // The height metrics of a face at a pixel size, in 26.6: from the face's own tables (OS/2 over hhea) scaled to
  // the size, or FreeType's when the face has bitmaps of its own. The cell's height is the sum of both rounded to
  // whole pixels, the baseline lies at the rounded ascent; the decorations are placed by the exact values.
  struct TLineMetrics {
    long Ascent, Descent;
  };
  TLineMetrics LineMetrics(const TEngine& e) {
    FT_Face f = e.Face->Face;
    SetSize(*e.Face, static_cast<FT_F26Dot6>(e.Px) * 64);
    TLineMetrics m{f->size->metrics.ascender, -f->size->metrics.descender};
    if (e.Face->EmbeddedBitmaps || !FT_IS_SCALABLE(f)) return m;
    const double px = e.Px;
    const double em = f->units_per_EM;
    const auto fixed = [](double r) { return static_cast<long>(std::lround(r * 64.0)); };
    long ascent = m.Ascent, descent = m.Descent, leading = f->size->metrics.height - m.Ascent - m.Descent;
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA));
    if (hhea != nullptr && !(hhea->Ascender == 0 && hhea->Descender == 0)) {
      ascent = fixed(hhea->Ascender * px / em);
      descent = -fixed(hhea->Descender * px / em);
      leading = fixed(hhea->Line_Gap * px / em);
    }
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version != 0xFFFF) {
      if ((os2->fsSelection & 0x80) != 0) {
        if (!(os2->sTypoAscender == 0 && os2->sTypoDescender == 0)) {
          ascent = fixed(os2->sTypoAscender * px / em);
          descent = -fixed(os2->sTypoDescender * px / em);
          leading = fixed(os2->sTypoLineGap * px / em);
        }
      } else if (!(os2->usWinAscent == 0 && os2->usWinDescent == 0)) {
        ascent = fixed(os2->usWinAscent * px / em);
        descent = fixed(os2->usWinDescent * px / em);
        leading = 0;
      }
    }
    (void)leading;
    return {ascent, descent};
  }

  // One shaped glyph: which engine, which glyph, where its origin lies (26.6, x from the cell's left edge, y up
  // from the baseline).
  struct TPlaced {
    const TEngine* Engine;
    unsigned Glyph;
    long X, Y;
  };
  // A run of one face in visual order: where it starts and how far it advances (26.6).
  struct TVisualRun {
    const TEngine* Engine;
    long X, Width;
    bool Tab;  // a tab: no underline or strike-out under it, as the Qt path drew it
  };
  struct TLayout {
    std::deque<TEngine> Engines;  // stable addresses
    std::vector<TVisualRun> Runs;
    std::vector<TPlaced> Glyphs;
    long Width = 0;                   // 26.6; when Cut, at least the limit the layout was asked for
    bool Cut = false;                 // the line goes on past Width, unshaped
    std::vector<TFace*> FaceOfPoint;  // only for a whole layout
  };

  // A run of one level, script and face, in logical order; a tab is a run of its own.
  struct TRun {
    std::size_t Start, End;
    int Level;
    hb_script_t Script;
    TFace* Face;
    bool Tab;
  };

  // Whether the bidirectional algorithm can give any character of `text` a level above 0: only right-to-left
  // letters, Arabic numbers and the explicit embeddings, overrides and isolates can.
  static bool NeedsBidi(std::u16string_view text) {
    constexpr std::size_t kBlock = 32;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Blocks of units below U+0590 (the Latin, Greek and Cyrillic scripts and their signs) are passed over
      // whole: none of their characters is right to left.
      while (i + kBlock <= text.size()) {
        char16_t highest = 0;
        for (std::size_t k = 0; k < kBlock; ++k) highest = std::max(highest, text[i + k]);
        if (highest >= 0x0590) break;
        i += kBlock;
      }
      if (i >= text.size()) break;
      std::uint32_t c = text[i];
      if (c < 0x0590) continue;
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
      switch (fribidi_get_bidi_type(c)) {
        case FRIBIDI_TYPE_RTL:
        case FRIBIDI_TYPE_AL:
        case FRIBIDI_TYPE_AN:
        case FRIBIDI_TYPE_LRE:
        case FRIBIDI_TYPE_RLE:
        case FRIBIDI_TYPE_LRO:
        case FRIBIDI_TYPE_RLO:
        case FRIBIDI_TYPE_PDF:
        case FRIBIDI_TYPE_LRI:
        case FRIBIDI_TYPE_RLI:
        case FRIBIDI_TYPE_FSI:
        case FRIBIDI_TYPE_PDI:
          return true;
        default:
          break;
      }
    }
    return false;
  }

  static bool RealScript(hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
  }

  // How far past the visible part the line is shaped before it may stop, in 26.6: a glyph's ink may reach this
  // far to the left of its origin (or a mark that far back), so glyphs beyond it cannot touch the visible part.
  static long Reach(int px) { return (4L * px + 64) * 64; }
  // A stop is taken only this many characters inside the shaped part, so that nothing beyond the part changes
  // the glyphs before the stop.
  static constexpr std::size_t kStopMargin = 32;

  // Shapes `text` as one line: bidirectional levels in the direction of its first strong character (left to right
  // when it has none), runs of one level, script and face, each shaped without kerning, laid out from left to right
  // in visual order; a tab advances to the next multiple of 80 pixels from the line's start, counted in logical
  // order. `padded` shapes the text followed by one space. Only the part of the line up to `limit` (26.6, from the
  // left edge) is needed: shaping stops at the first point past it where the shaper says the line may be broken
  // without changing the glyphs before it (and far enough past it that no later glyph can reach back), so the cost
  // follows the visible part, not the length of the text. A text of left-to-right characters only is read no
  // further than needed; a long one with right-to-left characters is followed in visual order from the left edge,
  // its levels resolved in pieces where the walk needs them (LayoutLong).
  void Layout(const TFont& font, int px, std::u16string_view text, bool padded, long limit, TLayout& out) {
    TResolved& resolved = Resolve(font);
    out.Engines.clear();
    out.Runs.clear();
    out.Glyphs.clear();
    out.FaceOfPoint.clear();
    out.Width = 0;
    out.Cut = false;
    const bool whole = limit == std::numeric_limits<long>::max();
    // A line whose first strong character is left to right is laid out over a growing prefix while the prefix holds
    // nothing that can take a level above 0: the characters after it cannot change a level within it (the line is
    // left to right, and a neutral or number at the prefix's end takes the line's direction either way), so a long
    // line is read only as far as it shows.
    if (!whole && LayoutLeftToRightPrefix(resolved, font, px, text, padded, limit, out)) return;
    const bool bidi = NeedsBidi(text);
    if (bidi && !whole && text.size() >= LongText.FromUnits && LayoutLong(resolved, font, px, text, padded, limit, out))
      return;
    // A left-to-right text is laid out over a growing prefix until the stop is found within it.
    std::size_t upto = bidi || whole ? text.size() : std::min<std::size_t>(text.size(), 256);
    for (;;) {
      if (upto < text.size() && text[upto - 1] >= 0xD800 && text[upto - 1] < 0xDC00) ++upto;
      const bool complete = upto >= text.size();
      if (LayoutPart(resolved, font, px, text, upto, padded && complete, complete, bidi, limit, out) || complete) break;
      out.Engines.clear();
      out.Runs.clear();
      out.Glyphs.clear();
      upto = std::min(text.size(), upto * 4);
    }
  }

  // The growing-prefix layout of a left-to-right line above; false, with `out` cleared, when a prefix holds a
  // character that needs the bidirectional algorithm or no strong character yet.
  bool LayoutLeftToRightPrefix(TResolved& resolved, const TFont& font, int px, std::u16string_view text, bool padded,
                               long limit, TLayout& out) {
    bool leftToRight = false;
    std::size_t read = 0;  // units looked at for the first strong character
    for (std::size_t upto = std::min<std::size_t>(text.size(), 256);;) {
      if (upto < text.size() && text[upto - 1] >= 0xD800 && text[upto - 1] < 0xDC00) ++upto;
      const std::u16string_view part = text.substr(0, upto);
      for (; !leftToRight && read < part.size(); ++read) {
        std::uint32_t c = part[read];
        if (c >= 0xD800 && c < 0xDC00 && read + 1 < part.size() && part[read + 1] >= 0xDC00 && part[read + 1] < 0xE000)
          c = 0x10000 + ((c - 0xD800) << 10) + (part[++read] - 0xDC00u);
        const FriBidiCharType type = fribidi_get_bidi_type(c);
        if (type == FRIBIDI_TYPE_LTR) leftToRight = true;
        if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) break;
      }
      if (!leftToRight || NeedsBidi(part)) {
        out.Width = 0;
        out.Cut = false;
        return false;
      }
      const bool complete = upto >= text.size();
      if (LayoutPart(resolved, font, px, text, upto, padded && complete, complete, false, limit, out) || complete)
        return true;
      out.Engines.clear();
      out.Runs.clear();
      out.Glyphs.clear();
      upto = std::min(text.size(), upto * 4);
    }
  }

  // Lays out the first `upto` UTF-16 units of `text` (all of it when `complete`); true when the stop was found.
  bool LayoutPart(TResolved& resolved, const TFont& font, int px, std::u16string_view text, std::size_t upto,
                  bool padded, bool complete, bool bidi, long limit, TLayout& out) {
    const bool whole = limit == std::numeric_limits<long>::max();
    std::vector<std::uint32_t> points;
    std::vector<std::size_t> units;
    DecodeUtf16(text.substr(0, upto), points, units);
    if (padded) points.push_back(0x20);
    const std::size_t n = points.size();
    if (whole) out.FaceOfPoint.assign(n, resolved.Primary);
    if (n == 0) return true;

    std::vector<FriBidiLevel> levels(n, 0);
    if (bidi) {
      std::vector<FriBidiCharType> types(n);
      std::vector<FriBidiBracketType> brackets(n);
      const FriBidiChar* chars = points.data();
      fribidi_get_bidi_types(chars, static_cast<FriBidiStrIndex>(n), types.data());
      fribidi_get_bracket_types(chars, static_cast<FriBidiStrIndex>(n), types.data(), brackets.data());
      FriBidiParType direction = FRIBIDI_PAR_ON;
      if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), static_cast<FriBidiStrIndex>(n),
                                              &direction, levels.data()) == 0)
        std::fill(levels.begin(), levels.end(), FriBidiLevel{0});
    }

    // Scripts: common and inherited characters take the script of the text before them (or, at the start, of the
    // first character with a script of its own, wherever it is).
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> scripts(n);
    hb_script_t last = HB_SCRIPT_COMMON;
    for (std::size_t i = 0; i < n && last == HB_SCRIPT_COMMON; ++i) {
      const hb_script_t s = hb_unicode_script(unicode, points[i]);
      if (RealScript(s)) last = s;
    }
    if (last == HB_SCRIPT_COMMON && !complete) {
      std::vector<std::uint32_t> rest;
      std::vector<std::size_t> restUnits;
      DecodeUtf16(text.substr(upto), rest, restUnits);
      for (std::uint32_t c : rest) {
        const hb_script_t s = hb_unicode_script(unicode, c);
        if (RealScript(s)) {
          last = s;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const hb_script_t s = hb_unicode_script(unicode, points[i]);
      if (RealScript(s)) last = s;
      scripts[i] = last;
    }

    std::vector<TRun> runs;
    bool tabs = false;
    for (std::size_t i = 0; i < n; ++i) {
      TFace* face = FaceFor(resolved, font, scripts[i], points[i]);
      if (whole) out.FaceOfPoint[i] = face;
      const bool tab = points[i] == 0x09;
      tabs = tabs || tab;
      if (runs.empty() || tab || runs.back().Tab || runs.back().Level != levels[i] ||
          runs.back().Script != scripts[i] || runs.back().Face != face)
        runs.push_back({i, i + 1, levels[i], scripts[i], face, tab});
      else
        runs.back().End = i + 1;
    }
    // Visual order: from the highest level down to the lowest odd one, reverse every sequence at that level or
    // above.
    std::vector<std::size_t> order(runs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    int highest = 0, lowestOdd = 1000;
    for (const TRun& r : runs) {
      highest = std::max(highest, r.Level);
      if (r.Level % 2 == 1) lowestOdd = std::min(lowestOdd, r.Level);
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
      for (std::size_t i = 0; i < order.size();) {
        if (runs[order[i]].Level < level) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < order.size() && runs[order[j]].Level >= level) ++j;
        std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
      }
    }

    // Tabs take their width from the logical width before them; in a line with right-to-left runs that needs every
    // run before them shaped, so such a line is shaped whole.
    const long need = whole || (tabs && bidi) ? std::numeric_limits<long>::max() : limit + Reach(px);
    std::vector<std::vector<TPlaced>> shaped(runs.size());
    std::vector<long> widths(runs.size(), -1);
    std::vector<const TEngine*> engineOf(runs.size(), nullptr);
    hb_buffer_t* buffer = hb_buffer_create();
    if (tabs && bidi) {
      long logical = 0;
      for (std::size_t k = 0; k < runs.size(); ++k) {
        engineOf[k] = &out.Engines.emplace_back(EngineOf(runs[k].Face, font, px));
        bool cut = false;
        widths[k] = runs[k].Tab ? TabWidth(logical)
                                : ShapeRun(points, runs[k], *engineOf[k], px, std::numeric_limits<long>::max(),
                                           !complete && runs[k].End == n, buffer, shaped[k], cut);
        logical += widths[k];
      }
    }
    long x = 0;
    bool stopped = false;
    for (std::size_t k : order) {
      if (x >= need) {
        stopped = true;
        break;
      }
      bool cut = false;
      if (widths[k] < 0) {
        if (runs[k].Tab) {
          out.Engines.emplace_back(EngineOf(runs[k].Face, font, px));
          widths[k] = TabWidth(x);
        } else {
          out.Engines.emplace_back(EngineOf(runs[k].Face, font, px));
          // The run's logical end may be the end of the part read so far, not of the text.
          widths[k] = ShapeRun(points, runs[k], out.Engines.back(), px, need - x, !complete && runs[k].End == n, buffer,
                               shaped[k], cut);
        }
        engineOf[k] = &out.Engines.back();
      }
      for (const TPlaced& g : shaped[k]) out.Glyphs.push_back({g.Engine, g.Glyph, x + g.X, g.Y});
      out.Runs.push_back({engineOf[k], x, widths[k], runs[k].Tab});
      x += widths[k];
      if (cut) {
        stopped = true;
        break;
      }
    }
    hb_buffer_destroy(buffer);
    out.Width = x;
    out.Cut = stopped;
    return stopped || complete;  // a part that ended before the stop is read further
  }

  // A long line with right-to-left characters, laid out from its left edge in visual order as far as `limit` needs:
  // the level runs come from the walk of TLineBidi, each cut to a stretch of units from its visual start; each is
  // split into runs of one script and face and shaped as LayoutPart shapes them. When a cut run ends before the
  // stop is found, the walk starts again with stretches four times as long. False when the line cannot be followed
  // so (explicit formatting characters, paragraph separators, tabs, whose stops count the whole line before them):
  // the caller lays it out whole.
  bool LayoutLong(TResolved& resolved, const TFont& font, int px, std::u16string_view text, bool padded, long limit,
                  TLayout& out) {
    TLineBidi line(text, padded, LongText.PieceUnits);
    if (!line.Windowed()) return false;
    const long need = limit + Reach(px);
    const std::size_t size = line.Size();
    const auto unit = [&](std::size_t i) -> char16_t { return i < text.size() ? text[i] : u' '; };
    // The start of the character that holds unit `i` (a unit index moved off the second half of a surrogate pair).
    const auto start = [&](std::size_t i) {
      return i > 0 && i < text.size() && unit(i) >= 0xDC00 && unit(i) < 0xE000 && unit(i - 1) >= 0xD800 &&
                     unit(i - 1) < 0xDC00
                 ? i - 1
                 : i;
    };
    const auto decode = [&](std::size_t from, std::size_t to, std::vector<std::uint32_t>& points,
                            std::vector<std::size_t>& starts) {
      points.clear();
      starts.clear();
      std::vector<std::size_t> local;
      DecodeUtf16(text.substr(std::min(from, text.size()), std::min(to, text.size()) - std::min(from, text.size())),
                  points, local);
      for (std::size_t u : local) starts.push_back(from + u);
      if (padded && to > text.size()) {
        points.push_back(0x20);
        starts.push_back(text.size());
      }
    };
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    // The script of the common characters at `at`: that of the last character before it with one, else (at the
    // line's start) that of the first character with one, wherever it is.
    bool firstKnown = false;
    hb_script_t firstScript = HB_SCRIPT_COMMON;
    const auto scriptBefore = [&](std::size_t at) {
      std::vector<std::uint32_t> around;
      std::vector<std::size_t> aroundStarts;
      for (std::size_t end = at; end > 0;) {
        const std::size_t from = start(end > 64 ? end - 64 : 0);
        decode(from, end, around, aroundStarts);
        for (std::size_t k = around.size(); k-- > 0;) {
          const hb_script_t script = hb_unicode_script(unicode, around[k]);
          if (RealScript(script)) return script;
        }
        end = from;
      }
      if (!firstKnown) {
        firstKnown = true;
        for (std::size_t from = 0; from < size && firstScript == HB_SCRIPT_COMMON;) {
          std::size_t to = std::min(size, from + 4096);
          if (to < size) to = start(to);
          decode(from, to, around, aroundStarts);
          for (std::uint32_t c : around) {
            const hb_script_t script = hb_unicode_script(unicode, c);
            if (RealScript(script)) {
              firstScript = script;
              break;
            }
          }
          from = to;
        }
      }
      return firstScript;
    };

    struct TBuffer {
      hb_buffer_t* Buffer = hb_buffer_create();
      ~TBuffer() { hb_buffer_destroy(Buffer); }
    } buffer;
    constexpr std::size_t kContext = 10;  // units either side: the shaper reads up to five characters
    // The advance of the logical range [from, to) of the line (no tab in it), as the whole line's layout gives it:
    // its runs of one level, script and face, each shaped whole. The range is read a stretch of units at a time; a
    // run that goes on past a stretch counts up to a point the shaper marks safe to break, and the next stretch
    // starts there.
    const auto rangeWidth = [&](std::size_t from, std::size_t to) {
      long width = 0;
      std::vector<std::uint32_t> around;
      std::vector<std::size_t> aroundStarts;
      std::vector<TRun> pieces;
      std::size_t stretch = 16 * LongText.FirstUnits;  // 4096 units by default
      for (std::size_t i = from; i < to;) {
        std::size_t end = std::min(to, i + stretch);
        if (end < to) end = std::max(start(end), i + 1);
        const std::size_t reach = std::min(size, end + kContext);
        decode(start(i > kContext ? i - kContext : 0), reach < size ? start(reach) : size, around, aroundStarts);
        const auto first = static_cast<std::size_t>(std::lower_bound(aroundStarts.begin(), aroundStarts.end(), i) -
                                                    aroundStarts.begin());
        const auto last = static_cast<std::size_t>(std::lower_bound(aroundStarts.begin(), aroundStarts.end(), end) -
                                                   aroundStarts.begin());
        pieces.clear();
        hb_script_t script = scriptBefore(i);
        for (std::size_t k = first; k < last; ++k) {
          const hb_script_t own = hb_unicode_script(unicode, around[k]);
          if (RealScript(own)) script = own;
          const int level = line.Level(aroundStarts[k]);
          TFace* face = FaceFor(resolved, font, script, around[k]);
          if (pieces.empty() || pieces.back().Level != level || pieces.back().Script != script ||
              pieces.back().Face != face)
            pieces.push_back({k, k + 1, level, script, face, false});
          else
            pieces.back().End = k + 1;
        }
        long part = 0;
        std::size_t next = end;
        bool progressed = true;
        for (std::size_t r = 0; r < pieces.size(); ++r) {
          const bool open = r + 1 == pieces.size() && end < to;
          const TEngine engine = EngineOf(pieces[r].Face, font, px);
          std::size_t rest = 0;
          part += LogicalAdvance(around, pieces[r], engine, px, open, buffer.Buffer, rest);
          if (open) {
            if (rest > pieces[r].Start)
              next = aroundStarts[rest];
            else if (r > 0)
              next = aroundStarts[pieces[r].Start];
            else
              progressed = false;  // no point to stop at in the stretch: read a longer one
          }
        }
        if (!progressed) {
          stretch *= 4;
          continue;
        }
        width += part;
        i = next;
      }
      return width;
    };
    // A tab advances to the next multiple of 80 pixels of the logical line; the line stands at such a multiple
    // after each tab, so a tab's advance follows from the text since the tab before it alone.
    std::map<std::size_t, long> tabWidths;
    const auto tabWidthAt = [&](std::size_t at) {
      if (const auto known = tabWidths.find(at); known != tabWidths.end()) return known->second;
      std::size_t from = at;
      while (from > 0 && unit(from - 1) != u'\t') --from;
      const long width = TabWidth(rangeWidth(from, at));
      tabWidths.emplace(at, width);
      return width;
    };

    std::vector<std::uint32_t> points;
    std::vector<std::size_t> starts;
    std::vector<TRun> runs;
    std::vector<TPlaced> shaped;
    for (std::size_t most = LongText.FirstUnits;; most *= 4) {
      out.Engines.clear();
      out.Runs.clear();
      out.Glyphs.clear();
      long x = 0;
      bool stopped = false, more = false;
      line.Walk(most, [&](const TLineBidi::TLevelRun& level) {
        if (x >= need) {
          stopped = true;
          return false;
        }
        const std::size_t to = std::min(size, level.End + kContext);
        decode(start(level.Begin > kContext ? level.Begin - kContext : 0), to < size ? start(to) : size, points,
               starts);
        const auto begin =
            static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), level.Begin) - starts.begin());
        const auto end =
            static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), level.End) - starts.begin());
        // Runs of one script and face, in logical order; a tab is a run of its own.
        runs.clear();
        hb_script_t script = scriptBefore(level.Begin);
        for (std::size_t i = begin; i < end; ++i) {
          const hb_script_t own = hb_unicode_script(unicode, points[i]);
          if (RealScript(own)) script = own;
          TFace* face = FaceFor(resolved, font, script, points[i]);
          const bool tab = points[i] == 0x09;
          if (runs.empty() || tab || runs.back().Tab || runs.back().Script != script || runs.back().Face != face)
            runs.push_back({i, i + 1, level.Level, script, face, tab});
          else
            runs.back().End = i + 1;
        }
        const bool rtl = level.Level % 2 == 1;
        for (std::size_t v = 0; v < runs.size(); ++v) {
          if (x >= need) {
            stopped = true;
            return false;
          }
          const TRun& run = runs[rtl ? runs.size() - 1 - v : v];
          // The run at the cut end of a cut level run goes on past what was read.
          const bool open = level.Cut && v + 1 == runs.size();
          const TEngine& engine = out.Engines.emplace_back(EngineOf(run.Face, font, px));
          bool cut = false;
          shaped.clear();
          const long width = run.Tab ? tabWidthAt(starts[run.Start])
                                     : ShapeRun(points, run, engine, px, need - x, open, buffer.Buffer, shaped, cut);
          for (const TPlaced& g : shaped) out.Glyphs.push_back({g.Engine, g.Glyph, x + g.X, g.Y});
          out.Runs.push_back({&engine, x, width, run.Tab});
          x += width;
          if (cut) {
            stopped = true;
            return false;
          }
          if (open) {
            more = true;
            return false;
          }
        }
        return true;
      });
      if (!more) {
        out.Width = x;
        out.Cut = stopped;
        return true;
      }
    }
  }

  // Shapes `length` characters of `points` from `from`, in the run's direction and script, into `buffer`, without
  // kerning, at `px` pixels; the characters around them are the shaper's context.
  void Shape(const std::vector<std::uint32_t>& points, const TRun& run, std::size_t from, std::size_t length,
             const TEngine& engine, int px, hb_buffer_t* buffer) {
    const hb_feature_t noKerning{HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
    hb_font_t* hbFont = engine.Face->HbFont;
    hb_font_set_scale(hbFont, px * 64, px * 64);
    hb_font_set_ppem(hbFont, static_cast<unsigned>(px), static_cast<unsigned>(px));
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_codepoints(buffer, points.data(), static_cast<int>(points.size()), static_cast<unsigned>(from),
                             static_cast<int>(length));
    hb_buffer_set_direction(buffer, run.Level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, run.Script);
    hb_buffer_guess_segment_properties(buffer);
    Shaping = &engine;
    hb_shape(hbFont, buffer, &noKerning, 1);
    Shaping = nullptr;
  }

  // The advance of run `run` of `points` from its logical start, as shaping the whole run gives it: all of it, or,
  // when the run goes on past its logical end in text not read yet (`openEnd`), up to the last glyph boundary the
  // shaper marks safe to break at least kStopMargin characters before that end. `next` is the point where the part
  // not counted begins (run.End when all of it counts; run.Start when no boundary qualifies).
  long LogicalAdvance(const std::vector<std::uint32_t>& points, const TRun& run, const TEngine& engine, int px,
                      bool openEnd, hb_buffer_t* buffer, std::size_t& next) {
    const bool rtl = run.Level % 2 == 1;
    Shape(points, run, run.Start, run.End - run.Start, engine, px, buffer);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    long total = 0;
    for (unsigned g = 0; g < count; ++g) total += Round64(pos[g].x_advance);
    next = run.End;
    if (!openEnd) return total;
    const auto safe = [&](unsigned g) {
      return (hb_glyph_info_get_glyph_flags(&info[g]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) == 0;
    };
    next = run.Start;
    long counted = 0, before = 0;
    for (unsigned g = 1; g < count; ++g) {
      before += Round64(pos[g - 1].x_advance);  // the glyphs before g
      if (info[g].cluster == info[g - 1].cluster) continue;
      // Left to right the glyphs before g are the text before the break; right to left, the text after it.
      const std::size_t at = rtl ? info[g - 1].cluster : info[g].cluster;
      if (!safe(rtl ? g - 1 : g) || at + kStopMargin > run.End || at <= next) continue;
      next = at;
      counted = rtl ? total - before : before;
    }
    return counted;
  }

  static long TabWidth(long x) {
    constexpr long kTab = 80 * 64;
    return (x / kTab + 1) * kTab - x;
  }

  // Shapes one run, from its visual start (its first character left to right, its last right to left), into
  // `glyphs` with x from the run's start, and gives its advance. With a finite `room`, only as much of the run is
  // shaped as reaches `room`, stopping at a glyph boundary the shaper marks safe to break there, at least
  // kStopMargin characters inside the part shaped; `cut` tells that it stopped there. `openEnd` says that the run
  // goes on past its visual end in text not read yet (`points` holds the characters around the run, which the
  // shaper reads as context).
  long ShapeRun(const std::vector<std::uint32_t>& points, const TRun& run, const TEngine& engine, int px, long room,
                bool openEnd, hb_buffer_t* buffer, std::vector<TPlaced>& glyphs, bool& cut) {
    cut = false;
    const bool rtl = run.Level % 2 == 1;
    const std::size_t length = run.End - run.Start;
    const bool endless = room == std::numeric_limits<long>::max();
    std::size_t window = endless ? length : std::min<std::size_t>(length, 64);
    for (;;) {
      const bool openEdge = window < length || openEnd;
      const std::size_t from = rtl ? run.End - window : run.Start;
      Shape(points, run, from, window, engine, px, buffer);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
      glyphs.clear();
      long x = 0;
      // The edge of the shaped part that is not a true end of the run's text.
      const std::size_t far = rtl ? from : from + window;
      for (unsigned g = 0; g < count; ++g) {
        if (!endless && g > 0 && x >= room && info[g].cluster != info[g - 1].cluster) {
          const unsigned flagged = rtl ? g - 1 : g;
          const std::size_t at = rtl ? info[g - 1].cluster : info[g].cluster;
          const bool safe = (hb_glyph_info_get_glyph_flags(&info[flagged]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) == 0;
          const std::size_t distance = rtl ? at - far : far - at;
          if (safe && (!openEdge || distance >= kStopMargin)) {
            cut = true;
            return x;
          }
        }
        glyphs.push_back({&engine, info[g].codepoint, x + pos[g].x_offset, pos[g].y_offset});
        x += Round64(pos[g].x_advance);
      }
      if (window == length) return x;  // the whole run (a part's end is read further by the caller)
      window = std::min(length, window * 4);
    }
  }

  // The primary face's line metrics and underline, at a size.
  TEngine PrimaryEngine(const TFont& font, int px) { return EngineOf(Resolve(font).Primary, font, px); }

  TSize Measure(const TFont& font, int px, std::u16string_view text, bool padded, long limit) {
    TLayout layout;
    Layout(font, px, text, padded, limit, layout);
    const TLineMetrics m = LineMetrics(PrimaryEngine(font, px));
    const long width = Trunc64(Round64(layout.Width));
    const long height = Trunc64(Round64(m.Ascent)) + Trunc64(Round64(m.Descent));
    return {static_cast<int>(std::min<long>(width, 1L << 30)), static_cast<int>(height)};
  }

  // Fills the window of `coverage` with the glyphs of `text`. Without `coverage`, nothing is filled: the drawing
  // stops at its first pixel in the window and says so in `covered`, at a cost that follows the glyphs' outlines and
  // the window's rows, not its area.
  void Render(const TFont& font, int px, std::u16string_view text, int left, int top, int width, int height,
              std::uint8_t* coverage, bool* covered = nullptr) {
    TLayout layout;
    // Nothing right of the window is needed.
    Layout(font, px, text, false, (static_cast<long>(left) + width) * 64, layout);
    const TEngine primary = PrimaryEngine(font, px);
    const TLineMetrics m = LineMetrics(primary);
    const long baseline = Trunc64(Round64(m.Ascent));  // the baseline's row in the cell

    // Large glyphs are filled from outlines.
    TPolygon polygon;
    for (const TPlaced& g : layout.Glyphs) {
      const TEngine& e = *g.Engine;
      const long originX = g.X;                  // 26.6, cell
      const long originY = baseline * 64 - g.Y;  // 26.6, cell, y down
      if (!e.Outline) {
        if (!LoadGlyph(e, g.Glyph, true)) continue;
        FT_GlyphSlot slot = e.Face->Face->glyph;
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) continue;
        const FT_Bitmap& b = slot->bitmap;
        const long x0 = Trunc64(Floor64(originX)) + slot->bitmap_left - left;
        const long y0 = Trunc64(Round64(originY)) - slot->bitmap_top - top;
        for (unsigned row = 0; row < b.rows; ++row) {
          const long y = y0 + static_cast<long>(row);
          if (y < 0 || y >= height) continue;
          const unsigned char* src = b.buffer + static_cast<std::ptrdiff_t>(row) * b.pitch;
          std::uint8_t* dst =
              coverage == nullptr ? nullptr : coverage + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
          for (unsigned col = 0; col < b.width; ++col) {
            const long x = x0 + static_cast<long>(col);
            if (x < 0 || x >= width) continue;
            if (b.pixel_mode == FT_PIXEL_MODE_MONO ? (src[col >> 3] & (0x80 >> (col & 7))) != 0 : src[col] >= 128) {
              if (dst == nullptr) {
                *covered = true;
                return;
              }
              dst[x] = 255;
            }
          }
        }
      } else {
        // The outline at the em size of the font's own units, scaled down to the pixel size, as the hinter never
        // sees it at that size.
        TFace& face = *e.Face;
        FT_Face f = face.Face;
        SetSize(face, static_cast<FT_F26Dot6>(f->units_per_EM) << 6);
        if (FT_Load_Glyph(f, g.Glyph, FT_LOAD_NO_BITMAP) != 0) continue;
        FT_GlyphSlot slot = f->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
        if (e.Obliquen) FT_GlyphSlot_Oblique(slot);
        const FT_Fixed scale = FT_MulDiv(static_cast<FT_Long>(e.Px) * 64, 1 << 10, f->units_per_EM);
        FT_Outline& outline = slot->outline;
        FT_BBox box;
        for (int i = 0; i < outline.n_points; ++i) {
          outline.points[i].x = FT_MulFix(outline.points[i].x, scale);
          outline.points[i].y = FT_MulFix(outline.points[i].y, scale);
        }
        FT_Outline_Get_CBox(&outline, &box);
        // Filled as the polygon the window's painter made of it, only on the window's rows.
        const long gx0 = originX + box.xMin, gx1 = originX + box.xMax;
        const long gy0 = originY - box.yMax, gy1 = originY - box.yMin;
        if (gx1 < static_cast<long>(left) * 64 || gx0 > static_cast<long>(left + width) * 64 ||
            gy1 < static_cast<long>(top) * 64 || gy0 > static_cast<long>(top + height) * 64)
          continue;
        FlattenOutline(outline, static_cast<double>(originX - static_cast<long>(left) * 64) / 64.0,
                       static_cast<double>(originY - static_cast<long>(top) * 64) / 64.0, polygon);
        FillPolygon(polygon, width, height, coverage, covered);
        if (coverage == nullptr && *covered) return;
      }
    }

    // Underline and strike-out: per run of one face, a line over the run's advance in that face's thickness and
    // place.
    if ((font.Style & (fsUnderline | fsStrikeOut)) == 0) return;
    for (const TVisualRun& run : layout.Runs) {
      if (run.Width < 0 || run.Tab) continue;
      const TEngine& e = *run.Engine;
      FT_Face f = e.Face->Face;
      const TLineMetrics rm = LineMetrics(e);
      long thickness = 64;
      long underline = 0;
      if (FT_IS_SCALABLE(f)) {
        thickness = FT_MulFix(f->underline_thickness, f->size->metrics.y_scale);
        const long centre = -FT_MulFix(f->underline_position, f->size->metrics.y_scale);
        underline = centre - thickness / 2;
      }
      thickness = std::max(thickness, 64L);
      const double t = thickness / 64.0;
      const double x1 = std::floor(run.X / 64.0) - left;
      const double x2 = std::floor((run.X + run.Width) / 64.0) - left;
      // A flat-capped line of thickness t centred on y from x1 to x2, window coordinates, clipped to the window:
      // the rows and columns whose centres it covers, an edge exactly on a centre counting from the top and left.
      const auto line = [&](double y) {
        const double top0 = std::clamp(y - t / 2, 0.0, static_cast<double>(height));
        const double bottom0 = std::clamp(y + t / 2, 0.0, static_cast<double>(height));
        const double left0 = std::clamp(x1, 0.0, static_cast<double>(width));
        const double right0 = std::clamp(x2, 0.0, static_cast<double>(width));
        if (std::lround(top0 * 64) == std::lround(bottom0 * 64)) return;
        // A line of no length (under text of no advance, a zero-width space) is one pixel where it starts when
        // the line is at most a pixel thick, as the painter's thin-line stroker drew it, and nothing otherwise.
        const bool dot = x1 == x2;
        if (dot && (t > 1.0 || x1 < 0 || x1 >= width)) return;
        if (!dot && std::lround(left0 * 64) == std::lround(right0 * 64)) return;
        const int rowFirst = dot ? static_cast<int>(std::floor(y + 0.5)) : static_cast<int>(top0 + 0.5);
        const int rowLast = dot ? rowFirst : bottom0 < 0.5 ? -1 : static_cast<int>(bottom0 - 0.5);
        const int colFirst = dot ? static_cast<int>(x1) : static_cast<int>(left0 + 0.5);
        const int colLast = dot ? colFirst : right0 < 0.5 ? -1 : static_cast<int>(right0 - 0.5);
        if (coverage == nullptr) {
          if (std::max(rowFirst, 0) <= std::min(rowLast, height - 1) &&
              std::max(colFirst, 0) <= std::min(colLast, width - 1))
            *covered = true;
          return;
        }
        for (int row = std::max(rowFirst, 0); row <= std::min(rowLast, height - 1); ++row) {
          std::uint8_t* dst = coverage + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
          for (int col = std::max(colFirst, 0); col <= std::min(colLast, width - 1); ++col) dst[col] = 255;
        }
      };
      const double ascent = rm.Ascent / 64.0, descent = rm.Descent / 64.0;
      const double baseY = static_cast<double>(baseline - top);
      if ((font.Style & fsUnderline) != 0) {
        const double offset = underline / 64.0;
        double adjusted = std::ceil(offset) + 0.5;
        if (offset <= descent) adjusted = std::min(adjusted, descent - 0.5);
        line(baseY + adjusted);
      }
      if ((font.Style & fsStrikeOut) != 0) line(baseY - ascent / 3.0);
    }
  }
};

TFontStackRasterizer::TFontStackRasterizer() = default;
TFontStackRasterizer::TFontStackRasterizer(TLongText longText) : longText_(longText) {}
TFontStackRasterizer::~TFontStackRasterizer() = default;

TFontStackRasterizer::TImpl& TFontStackRasterizer::Impl() {
  if (!impl_) {
    impl_ = std::make_unique<TImpl>();
    impl_->LongText = longText_;
  }
  return *impl_;
}

bool TFontStackRasterizer::FontConfigLoaded() {
  return fontConfigLoaded;
}

TFontStackRasterizer::TFaceName TFontStackRasterizer::PrimaryFace(const TFont& font) {
  Impl();
  const TImpl::TFace* face = impl_->Resolve(font).Primary;
  impl_->SaveAnswers();
  return {face->Family, face->Style, face->File, face->Index};
}

std::vector<TFontStackRasterizer::TFaceName> TFontStackRasterizer::FacesOfText(const TFont& font,
                                                                               std::u16string_view text) {
  Impl();
  TImpl::TLayout layout;
  impl_->Layout(font, PixelSize(font.Size, 1), text, false, std::numeric_limits<long>::max(), layout);
  impl_->SaveAnswers();
  std::vector<std::uint32_t> points;
  std::vector<std::size_t> units;
  DecodeUtf16(text, points, units);
  std::vector<TFaceName> faces(text.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TImpl::TFace* f = layout.FaceOfPoint[i];
    const std::size_t end = i + 1 < units.size() ? units[i + 1] : text.size();
    for (std::size_t u = units[i]; u < end; ++u) faces[u] = {f->Family, f->Style, f->File, f->Index};
  }
  return faces;
}

TSize TFontStackRasterizer::MeasureText(const TFont& font, int scale, std::u16string_view text) {
  if (const auto cell = remembered_.Cell(font, scale, text)) return *cell;
  Impl();
  const TSize cell = impl_->Measure(font, PixelSize(font.Size, scale), text, false, std::numeric_limits<long>::max());
  impl_->SaveAnswers();
  remembered_.RememberCell(font, scale, text, cell);
  return cell;
}

TSize TFontStackRasterizer::MeasurePaddedText(const TFont& font, int scale, std::u16string_view text, int limit) {
  if (limit == std::numeric_limits<int>::max() || text.size() <= std::min(kWholeTextUnits, longText_.FromUnits)) {
    return TGlyphRasterizer::MeasurePaddedText(font, scale, text, limit);
  }
  Impl();
  const TSize cell =
      impl_->Measure(font, PixelSize(font.Size, scale), text, true, static_cast<long>(std::max(limit, 0)) * 64);
  impl_->SaveAnswers();
  return cell;
}

void TFontStackRasterizer::RenderText(const TFont& font, int scale, std::u16string_view text, int left, int top,
                                      int width, int height, std::uint8_t* coverage) {
  if (width <= 0 || height <= 0 || text.empty()) return;
  // A long text is not remembered: its copy would cost more than drawing the part that shows.
  const bool remember = text.size() <= kWholeTextUnits;
  if (remember && remembered_.Window(font, scale, text, left, top, width, height, coverage)) return;
  Impl();
  impl_->Render(font, PixelSize(font.Size, scale), text, left, top, width, height, coverage);
  impl_->SaveAnswers();
  if (remember) remembered_.RememberWindow(font, scale, text, left, top, width, height, coverage);
}

bool TFontStackRasterizer::CoversAny(const TFont& font, int scale, std::u16string_view text, int left, int top,
                                     int width, int height) {
  if (width <= 0 || height <= 0 || text.empty()) return false;
  const bool remember = text.size() <= kWholeTextUnits;
  if (remember) {
    if (const auto known = remembered_.Ink(font, scale, text, left, top, width, height)) return *known;
  }
  Impl();
  bool covered = false;
  impl_->Render(font, PixelSize(font.Size, scale), text, left, top, width, height, nullptr, &covered);
  impl_->SaveAnswers();
  if (remember) remembered_.RememberInk(font, scale, text, left, top, width, height, covered);
  return covered;
}
