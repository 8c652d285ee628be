/*
 * Cuts a byte stream into message bodies and wraps a body for sending. Feed appends whatever bytes
 * arrived; Next is then called until it returns nothing, and it lets ReadHeader parse a header
 * whenever no body length is pending. Position and pending length are kept in start_ and
 * bodyLength_ between calls, so a message may arrive in pieces of any size.
 */
#include "dap/framing.h"

#include <cctype>

#include "platform/ascii_case.h"

namespace dap {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length";

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

using platform::EqualsNoCase;

// A printable excerpt of a bad header line for the error text.
std::string Excerpt(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 60)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    if (text.size() > 60) out += "...";
    return out;
}

}  // namespace

void FrameReader::Feed(std::string_view bytes) {
    if (Broken()) return;
    // Drop what has been handed out before the buffer grows.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // Waiting until half the buffer is used keeps the moving of bytes rare: with 100 bytes
        // held, start_ at 40 moves nothing, and at 50 the remaining 50 move once.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

bool FrameReader::ReadHeader() {
    const std::string_view rest = std::string_view(buffer_).substr(start_);
    const std::size_t end = rest.find(kHeaderEnd);
    if (end == std::string_view::npos) {
        // An unfinished header is no error until it passes the limit; before that, false only
        // means that more bytes are needed.
        if (rest.size() > kMaxHeaderLength)
            error_ = "header longer than " + std::to_string(kMaxHeaderLength) + " bytes";
        return false;
    }
    if (end + kHeaderEnd.size() > kMaxHeaderLength) {
        error_ = "header longer than " + std::to_string(kMaxHeaderLength) + " bytes";
        return false;
    }
    std::optional<std::size_t> length;
    std::string_view header = rest.substr(0, end);
    while (true) {
        const std::size_t lineEnd = header.find(kLineEnd);
        const std::string_view line = header.substr(0, lineEnd);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            error_ = "header line without a name and colon: \"" + Excerpt(line) + "\"";
            return false;
        }
        if (EqualsNoCase(Trim(line.substr(0, colon)), kContentLength)) {
            const std::string_view value = Trim(line.substr(colon + 1));
            if (length) {
                error_ = "Content-Length given twice";
                return false;
            }
            // Nine digits at most keep n from overflowing even a 32-bit size_t. Leading zeros
            // count too, so the ten characters 0000000005 are refused.
            if (value.empty() || value.size() > 9) {
                error_ = "Content-Length is not a number up to " + std::to_string(kMaxBodyLength) + ": \"" +
                         Excerpt(value) + "\"";
                return false;
            }
            std::size_t n = 0;
            for (char c : value) {
                if (c < '0' || c > '9') {
                    error_ = "Content-Length is not a decimal number: \"" + Excerpt(value) + "\"";
                    return false;
                }
                n = n * 10 + static_cast<std::size_t>(c - '0');
            }
            if (n > kMaxBodyLength) {
                error_ = "Content-Length " + std::to_string(n) + " exceeds " + std::to_string(kMaxBodyLength);
                return false;
            }
            length = n;
        }
        if (lineEnd == std::string_view::npos) break;
        header.remove_prefix(lineEnd + kLineEnd.size());
    }
    if (!length) {
        error_ = "header without Content-Length";
        return false;
    }
    // Reached only when the whole header has been checked. For "Content-Length: 5" end is 17, so
    // start_ moves on by 21 to the body's first byte.
    bodyLength_ = length;
    start_ += end + kHeaderEnd.size();
    return true;
}

std::optional<std::string> FrameReader::Next() {
    if (Broken()) return std::nullopt;
    if (!bodyLength_ && !ReadHeader()) return std::nullopt;
    // bodyLength_ stays set here, so the next call skips the header and waits for the rest of the
    // body.
    if (buffer_.size() - start_ < *bodyLength_) return std::nullopt;
    std::string body = buffer_.substr(start_, *bodyLength_);
    start_ += *bodyLength_;
    bodyLength_.reset();
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return body;
}

std::string EncodeFrame(std::string_view body) {
    // The length counts bytes, not characters: an "é" in UTF-8 adds 2.
    std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    frame.append(body);
    return frame;
}

}  // namespace dap
