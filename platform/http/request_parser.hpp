#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/errors/error.hpp"
#include "platform/http/request.hpp"

namespace platform::http {

// Reads one HTTP/1.x request from bytes as they arrive. The header block may be up to 1 MiB, the body
// up to 256 KiB; a request that breaks a rule or a limit fails with the status to answer it with.
class RequestParser {
 public:
  static constexpr std::size_t kHeaderLimit = 1024 * 1024;
  static constexpr std::size_t kBodyLimit = 256 * 1024;

  RequestParser();
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Parses from the front of the bytes and returns how many it used. A header block is used only
  // once it is whole, so the caller keeps the rest and offers it again with the bytes that follow.
  std::size_t feed(std::string_view bytes);

  bool header_done() const;
  bool complete() const;
  bool failed() const noexcept { return failure_status_ != 0; }
  // 400, 413, 431 or 505 once failed, else 0.
  int failure_status() const noexcept { return failure_status_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expects_continue() const;
  // The client is willing to send another request on the connection after this one.
  bool keep_alive() const;

  // The request once complete; fails on a target that does not name a path or a missing "Host".
  Result<Request> take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int failure_status_ = 0;
};

// Fills path, raw_path and raw_query from a request-target in origin, absolute, authority (CONNECT)
// or asterisk form; false when the target is none of them or its path has a bad escape.
bool SplitTarget(std::string_view method, std::string_view target, Request& out);

}  // namespace platform::http
