#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::http::detail {

// The body of a request, framed as its header says: a fixed number of bytes, or chunks up to a last
// chunk and a trailer section (whose fields are checked and dropped). It takes whole chunk-size lines
// and trailer lines only, so its outcome does not depend on how the bytes were cut.
class MessageBody {
 public:
  // Exactly length bytes.
  static MessageBody Fixed(std::uint64_t length);
  // At most dataLimit bytes of chunk data (413 past it); the chunk-size lines with their extensions,
  // the line ends and the trailers may take framingLimit bytes in all (431 past it).
  static MessageBody Chunked(std::size_t dataLimit, std::size_t framingLimit);

  // Reads from the front of the bytes and returns how many it used; the bytes it left unused must be
  // offered again, at the front of the next call, with the bytes that follow. They never exceed the
  // framing limit while the body is neither done nor failed.
  std::size_t feed(std::string_view bytes);

  bool done() const noexcept { return state_ == State::Done; }
  // 400, 413 or 431 once failed, else 0.
  int failureStatus() const noexcept { return failureStatus_; }
  std::string take() { return std::move(data_); }

 private:
  enum class State { Fixed, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done, Failed };

  MessageBody(State state, std::uint64_t remaining, std::size_t dataLimit, std::size_t framingLimit)
      : state_(state), remaining_(remaining), dataLimit_(dataLimit), framingLimit_(framingLimit) {}

  std::size_t takeData(std::string_view bytes, State next);
  std::size_t takeDataEnd(std::string_view bytes);
  std::size_t takeLine(std::string_view bytes);
  void readChunkSize(std::string_view line);
  void readTrailer(std::string_view line);
  std::size_t fail(int status);

  State state_;
  std::uint64_t remaining_;  // of the fixed body, or of the chunk being read
  std::size_t dataLimit_;
  std::size_t framingLimit_;
  std::size_t framingSize_ = 0;
  std::size_t searched_ = 0;  // bytes of an unfinished line already searched for its end
  bool inTrailerField_ = false;
  int failureStatus_ = 0;
  std::string data_;
};

}  // namespace platform::http::detail
