#include <array>
#include <cstddef>
#include <string_view>

#include "platform/http/response_writer.hpp"

namespace platform::http {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kWhitespace = "\t\n\x0c\r "sv;

// A byte pattern compared under a mask (an empty mask compares every byte exactly).
struct MaskedSignature {
  std::string_view pattern;
  std::string_view mask;
  bool skip_leading_whitespace;
  std::string_view content_type;
};

std::string_view without_leading_whitespace(std::string_view data) {
  std::size_t start = data.find_first_not_of(kWhitespace);
  return start == std::string_view::npos ? std::string_view{} : data.substr(start);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// An HTML tag or comment opener, matched without regard to case and followed by a blank or ">".
bool matches_html(std::string_view data, std::string_view opener) {
  if (data.size() < opener.size() + 1) return false;
  for (std::size_t i = 0; i < opener.size(); ++i) {
    if (ascii_upper(data[i]) != opener[i]) return false;
  }
  char after = data[opener.size()];
  return after == ' ' || after == '>';
}

bool matches_masked(std::string_view data, const MaskedSignature& sig) {
  if (sig.skip_leading_whitespace) data = without_leading_whitespace(data);
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    auto mask = sig.mask.empty() ? 0xFFu : static_cast<unsigned char>(sig.mask[i]);
    if ((static_cast<unsigned char>(data[i]) & mask) != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

std::uint32_t big_endian_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// An ISO base media file ("ftyp" box) whose major or a compatible brand begins with "mp4".
bool matches_mp4(std::string_view data) {
  if (data.size() < 12) return false;
  std::uint32_t box_size = big_endian_u32(data);
  if (box_size % 4 != 0 || data.size() < box_size || data.substr(4, 4) != "ftyp") return false;
  for (std::size_t i = 8; i + 3 <= box_size; i += 4) {
    if (i == 12) continue;  // the minor version, not a brand
    if (data.substr(i, 3) == "mp4") return true;
  }
  return false;
}

bool has_binary_byte(std::string_view data) {
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) return true;
  }
  return false;
}

constexpr std::array kHtmlOpeners = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv, "<DIV"sv, "<FONT"sv, "<TABLE"sv,
    "<A"sv,             "<STYLE"sv, "<TITLE"sv, "<B"sv,     "<BODY"sv,   "<BR"sv, "<P"sv,  "<!--"sv,
};

constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// In the order they are tried after the HTML openers; the first match wins.
constexpr std::array kLeadingSignatures = {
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
    MaskedSignature{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                    false, "image/webp"},
    MaskedSignature{"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"},
    MaskedSignature{"\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
    MaskedSignature{"FORM\x00\x00\x00\x00\x41IFF"sv, kRiffMask, false, "audio/aiff"},
    MaskedSignature{"ID3"sv, {}, false, "audio/mpeg"},
    MaskedSignature{"OggS\x00"sv, {}, false, "application/ogg"},
    MaskedSignature{"MThd\x00\x00\x00\x06"sv, {}, false, "audio/midi"},
    MaskedSignature{"RIFF\x00\x00\x00\x00\x41VI "sv, kRiffMask, false, "video/avi"},
    MaskedSignature{"RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask, false, "audio/wave"},
};

constexpr std::array kTrailingSignatures = {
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
  if (data.size() > SniffLength) data = data.substr(0, SniffLength);
  std::string_view trimmed = without_leading_whitespace(data);
  for (std::string_view opener : kHtmlOpeners) {
    if (matches_html(trimmed, opener)) return "text/html; charset=utf-8";
  }
  for (const auto& sig : kLeadingSignatures) {
    if (matches_masked(data, sig)) return sig.content_type;
  }
  if (matches_mp4(data)) return "video/mp4";
  for (const auto& sig : kTrailingSignatures) {
    if (matches_masked(data, sig)) return sig.content_type;
  }
  return has_binary_byte(data) ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace platform::http
