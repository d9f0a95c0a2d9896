/*
 * Names the media type of some content from its first bytes alone. DetectContentType tries HTML
 * openers, a table of signatures, the MP4 box check and a second table, in that order, and returns
 * at the first match. When nothing matches, the presence of control bytes decides between binary
 * and plain text, so there is an answer for any input, even an empty one. The returned views point
 * at string literals and do not depend on the data passed in.
 */
#include <array>
#include <cstddef>
#include <string_view>

#include "platform/http/response_writer.hpp"
#include "platform/text/ascii.hpp"

namespace platform::http {

namespace {

using namespace std::string_view_literals;

// A byte pattern compared under a mask (an empty mask compares every byte exactly).
struct MaskedSignature {
  // Compared with the data after masking, so a byte under a zero mask has to be zero here too, or
  // the signature could never match.
  std::string_view pattern;
  // Where not empty, it must be at least as long as the pattern, whose index is used to read it.
  std::string_view mask;
  bool skipLeadingWhitespace;
  std::string_view contentType;
};

// An HTML tag or comment opener, matched without regard to case and followed by a blank or ">".
bool MatchesHtml(std::string_view data, std::string_view opener) {
  // The extra byte is the one after the opener: data that ends right after "<b" does not match.
  // "<br>" fails for "<B" and matches "<BR" instead.
  if (data.size() < opener.size() + 1 || !text::EqualsIgnoringCase(data.substr(0, opener.size()), opener)) return false;
  char after = data[opener.size()];
  return after == ' ' || after == '>';
}

bool MatchesMasked(std::string_view data, const MaskedSignature& sig) {
  if (sig.skipLeadingWhitespace) data = text::TrimLeadingAsciiWhitespace(data);
  // Data cut off inside the pattern is no match, and the loop below relies on this length.
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    auto mask = sig.mask.empty() ? 0xFFu : static_cast<unsigned char>(sig.mask[i]);
    // Both sides go through unsigned char, since a plain char such as 0xFF may be negative and
    // would compare wrongly.
    if ((static_cast<unsigned char>(data[i]) & mask) != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

// Reads four bytes unchecked; the caller must have made sure of them. 00 00 00 18 gives 24.
std::uint32_t BigEndianU32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// An ISO base media file ("ftyp" box) whose major or a compatible brand begins with "mp4".
bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  std::uint32_t boxSize = BigEndianU32(data);
  // The whole box must lie within the data at hand. A size of 0 passes this line only with the
  // right tag, and then the loop finds no brand.
  if (boxSize % 4 != 0 || data.size() < boxSize || data.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes apart: a box of 24 bytes is checked at 8, 16 and 20.
  for (std::size_t i = 8; i + 3 <= boxSize; i += 4) {
    if (i == 12) continue;  // the minor version, not a brand
    if (data.substr(i, 3) == "mp4") return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1b) count as text, and so do bytes from
// 0x80 up, which keeps UTF-8 text from being called binary.
bool HasBinaryByte(std::string_view data) {
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) return true;
  }
  return false;
}

// The order has no effect on the result, as each opener leads to the same type.
constexpr std::array HtmlOpeners = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,   "<DIV"sv, "<FONT"sv,
    "<TABLE"sv,         "<A"sv,    "<STYLE"sv, "<TITLE"sv,  "<B"sv,      "<BODY"sv, "<BR"sv,  "<P"sv,
    "<!--"sv,
};

// Compares bytes 0-3 and 8-11 and ignores the four between them, which hold a size. The sv suffix
// keeps the embedded zero bytes, at which a plain C string would end.
constexpr std::string_view RiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// In the order they are tried after the HTML openers; the first match wins.
constexpr std::array LeadingSignatures = {
    MaskedSignature{"<?xml"sv, {}, true, "text/xml; charset=utf-8"},
    MaskedSignature{"%PDF-"sv, {}, false, "application/pdf"},
    MaskedSignature{"%!PS-Adobe-"sv, {}, false, "application/postscript"},
    MaskedSignature{"\xFE\xFF"sv, {}, false, "text/plain; charset=utf-16be"},
    MaskedSignature{"\xFF\xFE"sv, {}, false, "text/plain; charset=utf-16le"},
    MaskedSignature{"\xEF\xBB\xBF"sv, {}, false, "text/plain; charset=utf-8"},
    MaskedSignature{"\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    MaskedSignature{"\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    MaskedSignature{"BM"sv, {}, false, "image/bmp"},
    MaskedSignature{"GIF87a"sv, {}, false, "image/gif"},
    MaskedSignature{"GIF89a"sv, {}, false, "image/gif"},
    MaskedSignature{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
                    "image/webp"},
    MaskedSignature{"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"},
    MaskedSignature{"\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
    MaskedSignature{"FORM\x00\x00\x00\x00\x41IFF"sv, RiffMask, false, "audio/aiff"},
    MaskedSignature{"ID3"sv, {}, false, "audio/mpeg"},
    MaskedSignature{"OggS\x00"sv, {}, false, "application/ogg"},
    MaskedSignature{"MThd\x00\x00\x00\x06"sv, {}, false, "audio/midi"},
    MaskedSignature{"RIFF\x00\x00\x00\x00\x41VI "sv, RiffMask, false, "video/avi"},
    MaskedSignature{"RIFF\x00\x00\x00\x00WAVE"sv, RiffMask, false, "audio/wave"},
};

// Tried only after the MP4 check. In the masked entry just the closing "LP" counts; the bytes
// before it may hold anything but must be present.
constexpr std::array TrailingSignatures = {
    MaskedSignature{"\x1A\x45\xDF\xA3"sv, {}, false, "video/webm"},
    MaskedSignature{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
                    false, "application/vnd.ms-fontobject"},
    MaskedSignature{"\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    MaskedSignature{"OTTO"sv, {}, false, "font/otf"},
    MaskedSignature{"ttcf"sv, {}, false, "font/collection"},
    MaskedSignature{"wOFF"sv, {}, false, "font/woff"},
    MaskedSignature{"wOF2"sv, {}, false, "font/woff2"},
    MaskedSignature{"\x1F\x8B\x08"sv, {}, false, "application/x-gzip"},
    MaskedSignature{"PK\x03\x04"sv, {}, false, "application/zip"},
    MaskedSignature{"Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    MaskedSignature{"Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    MaskedSignature{"\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
};

}  // namespace

std::string_view DetectContentType(std::string_view data) {
  // Bytes past the limit have no influence, so a caller may pass just a prefix of that length.
  if (data.size() > SniffLength) data = data.substr(0, SniffLength);
  // Only the HTML test uses the trimmed view. The signatures get the untrimmed data and skip
  // blanks by their own flag, so a blank before "%PDF-" prevents that match.
  std::string_view trimmed = text::TrimLeadingAsciiWhitespace(data);
  for (std::string_view opener : HtmlOpeners) {
    if (MatchesHtml(trimmed, opener)) return "text/html; charset=utf-8";
  }
  for (const auto& sig : LeadingSignatures) {
    if (MatchesMasked(data, sig)) return sig.contentType;
  }
  if (MatchesMp4(data)) return "video/mp4";
  for (const auto& sig : TrailingSignatures) {
    if (MatchesMasked(data, sig)) return sig.contentType;
  }
  return HasBinaryByte(data) ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace platform::http
