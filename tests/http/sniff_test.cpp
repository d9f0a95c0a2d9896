/*
 * Feeds first bytes of many formats to the content type detection and compares the type it names.
 * Signatures decide first; data without one is text unless it holds a binary control byte, so \x01
 * gives application/octet-stream while the escape character does not.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/http/response_writer.hpp"

namespace {

using platform::http::DetectContentType;
using namespace std::string_literals;

TEST(DetectContentType, FollowsTheSniffingTable) {
  // The s suffix keeps the zero bytes, at which a plain literal would end when turned into a
  // string. Letters such as A in "\x41VI" are written as escapes because a hex escape swallows
  // each hex digit after it. The two ftyp samples differ in their brand: "mp42" is recognized as
  // video/mp4, "qt" is not.
  struct Case {
    std::string data;
    const char* type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"\n<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
      {" \t<!doctype HTML>", "text/html; charset=utf-8"},
      {"<HtMl><head>", "text/html; charset=utf-8"},
      {"<p>hello", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<html\n", "text/plain; charset=utf-8"},  // a tag must end in a blank or ">"
      {"<pre>", "text/plain; charset=utf-8"},
      {"\r\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"GIF89a...", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"BM\x00\x00"s, "image/bmp"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\x00\x00\x00\x41VI LIST"s, "video/avi"},
      {"ID3\x03\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {"\x00\x00\x00\x18\x66typmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"\x00\x00\x00\x18\x66typqt  \x00\x00\x00\x00qt  qt  "s, "application/octet-stream"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"OTTO\x00\x01"s, "font/otf"},
      {"\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14"s, "application/zip"},
      {"Rar!\x1A\x07\x00\x01"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00\x61sm\x01\x00"s, "application/wasm"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {"text then \x01 binary"s, "application/octet-stream"},
      {"\x1B[0m escape sequences are text"s, "text/plain; charset=utf-8"},
      {std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},  // only 512 bytes are looked at
  };
  // Prints the data with its unprintable bytes escaped, so that a failing binary sample can be
  // identified.
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.type) << testing::PrintToString(c.data);
}

}  // namespace
