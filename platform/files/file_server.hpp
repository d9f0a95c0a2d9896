#pragma once

#include <memory>

#include "platform/files/file_system.hpp"
#include "platform/http/handler.hpp"

namespace platform::files {

// A handler that answers every request, whatever its method, from the tree: the request's path, with a
// leading "/" added and cleaned, names a file or directory of fs.
// - A file is sent with its content type (by extension, else sniffed from its first bytes), with
//   "Last-Modified" where it has a time and "ETag" where it has an entity tag, answering the conditions
//   on what it has (If-Match, If-None-Match and If-Range by the tag; If-Unmodified-Since,
//   If-Modified-Since and If-Range by the time), and with byte ranges (those that overlap or touch
//   merged; more than detail::MaxRanges of them get the whole file).
// - A path ending in "/index.html" is redirected to "./"; a directory named without its trailing slash
//   to its name with the slash; a file named with one to its name without it (all relative).
// - A directory is answered with its "index.html", else with a listing of its entries.
// - Failures are plain texts: "404 page not found", "403 Forbidden", "500 Internal Server Error"; the
//   cause of a 500 is noted as a plain line on standard error.
http::Handler FileServer(std::shared_ptr<const FileSystem> fs);

}  // namespace platform::files
