// The Debug Adapter Protocol's base framing: each message is a header of "Name: value" lines, each
// ended by CR LF, an empty line, then a body of exactly Content-Length bytes (a JSON text).
//
// FrameReader takes the bytes of a stream in pieces of any size and hands out whole bodies. A
// header it cannot read (no Content-Length, a length that is not a decimal number or is too large,
// a line without a colon, a header that never ends) makes the stream unusable: the reader reports
// it once and takes nothing more. Not thread-safe: one reader per stream.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dap {

// The largest body accepted: a client's request is a few hundred bytes, a setBreakpoints with the
// most breakpoints a few dozen kilobytes; a larger body only costs memory.
inline constexpr std::size_t kMaxBodyLength = 1024 * 1024;
// The longest header accepted, all of its lines together.
inline constexpr std::size_t kMaxHeaderLength = 8 * 1024;

class FrameReader {
public:
    // Appends bytes read from the stream. Ignored once the stream is broken.
    void Feed(std::string_view bytes);

    // The next whole body, if one has arrived. After a broken header: nothing, ever again.
    std::optional<std::string> Next();

    // Why the stream broke (empty while it is sound).
    const std::string& Error() const { return error_; }
    bool Broken() const { return !error_.empty(); }
    // Bytes received but not yet handed out (a partial message at the end of the stream).
    std::size_t Pending() const { return buffer_.size() - start_; }

private:
    // Reads the header at start_ into bodyLength_; false when more bytes are needed or it broke.
    bool ReadHeader();

    std::string buffer_;
    std::size_t start_ = 0;                  // where the unread part of buffer_ begins
    std::optional<std::size_t> bodyLength_;  // of the message whose header has been read
    std::string error_;
};

// One message on the wire: the header and the body.
std::string EncodeFrame(std::string_view body);

}  // namespace dap
