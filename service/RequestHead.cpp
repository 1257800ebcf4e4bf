/*
 * Parses an HTTP/1.x request head out of buffered bytes, rewrites it for the backend, and finds
 * where a request's body ends. readRequestHead splits lines up to the first empty one, checks the
 * request line and every field, and reports Complete, Incomplete, TooLarge or Malformed with a
 * reason. relayedHead writes the head out again, dropping the connection fields and any relay
 * field the client sent, then adds Connection: close and the relay number. BodyEnd::of picks
 * chunked, fixed length or no body from the head, and take is then fed the body bytes in arrival
 * order, returning how many of them belong to this request.
 */
#include "service/RequestHead.h"

#include <algorithm>
#include <cctype>

namespace tabulo {

namespace {

// A chunk-size line or a trailer field is a few dozen bytes; one longer is no client's.
constexpr std::size_t kMaxChunkLine = 1024;
// Counts all trailer lines together, not each one, so many short trailer fields still meet a
// bound.
constexpr std::size_t kMaxTrailer = 16 * 1024;
// Larger than any upload the service takes, small enough that no sum overflows.
constexpr std::uint64_t kMaxLength = std::uint64_t(1) << 62;

bool sameName(std::string_view a, std::string_view b)
{
    // Sizes are compared first so that std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c))
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A line without its end: "\r\n" or a bare "\n", as HTTP lets a server take both.
std::string_view withoutEnd(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool hasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Tab is the only control character let through; every other byte below 0x20, and DEL, is
        // refused.
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

std::optional<std::uint64_t> decimal(std::string_view text)
{
    // At most 18 digits keeps the value below 10^18, so the loop below cannot overflow a uint64_t.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text)
        value = value * 10 + std::uint64_t(c - '0');
    return value;
}

} // namespace

std::string RequestHead::path() const
{
    // With no '?', find gives npos and the whole target is the path.
    return target.substr(0, target.find('?'));
}

std::string RequestHead::field(std::string_view name) const
{
    // The first field of that name wins; an absent field and an empty one both give an empty
    // string.
    for (const auto& [key, value] : fields)
        if (sameName(key, name))
            return value;
    return {};
}

int RequestHead::count(std::string_view name) const
{
    // Repeats are counted so that BodyEnd::of can refuse a doubled Transfer-Encoding.
    return int(std::count_if(fields.begin(), fields.end(), [&](const auto& f) { return sameName(f.first, name); }));
}

HeadRead readRequestHead(std::string_view bytes, std::size_t maxBytes, RequestHead* head, std::size_t* length,
                         std::string* why)
{
    const auto malformed = [&](const char* what) {
        *why = what;
        return HeadRead::Malformed;
    };
    // Empty lines before the request line are let through, as HTTP asks of a server.
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n'))
        ++start;
    std::vector<std::string_view> lines;
    std::size_t at = start;
    std::size_t end = std::string_view::npos;
    // Lines are read only while they start within maxBytes, so a huge buffer is not scanned to its
    // end.
    while (at < bytes.size() && at <= maxBytes) {
        const std::size_t newline = bytes.find('\n', at);
        if (newline == std::string_view::npos)
            break;
        const std::string_view line = withoutEnd(bytes.substr(at, newline - at));
        at = newline + 1;
        if (line.empty()) {
            end = at;
            break;
        }
        lines.push_back(line);
    }
    if (end == std::string_view::npos)
        return bytes.size() > maxBytes ? HeadRead::TooLarge : HeadRead::Incomplete;
    // end counts the empty line too: with maxBytes 8192, a head that ends at byte 8200 is TooLarge
    // even though it is whole.
    if (end > maxBytes)
        return HeadRead::TooLarge;

    RequestHead result;
    // lines cannot be empty here: leading CR and LF were skipped, so the first line read starts
    // with another byte and is not the empty line.
    const std::string_view requestLine = lines.front();
    const std::size_t first = requestLine.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : requestLine.find(' ', first + 1);
    if (second == std::string_view::npos)
        return malformed("the request line is not a method, a target and a version");
    result.method = std::string(requestLine.substr(0, first));
    result.target = std::string(requestLine.substr(first + 1, second - first - 1));
    // Anything after a third space stays in the version and fails the check below.
    result.version = std::string(requestLine.substr(second + 1));
    if (!isToken(result.method))
        return malformed("the request's method is not a word");
    if (result.target.empty() || hasControl(result.target) || result.target.find_first_of(" \t") != std::string::npos)
        return malformed("the request's target is empty or holds spaces or control characters");
    if (result.version != "HTTP/1.1" && result.version != "HTTP/1.0")
        return malformed("the request is not HTTP/1.1 or HTTP/1.0");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Each stored line is non-empty, so front() is always valid.
        if (line.front() == ' ' || line.front() == '\t')
            return malformed("a header field is folded over lines");
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return malformed("a header field has no name followed by a colon");
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (hasControl(value))
            return malformed("a header field holds control characters");
        // Order and duplicate fields are kept as received.
        result.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    *head = std::move(result);
    *length = end;
    return HeadRead::Complete;
}

std::string relayedHead(const RequestHead& head, std::uint64_t relay)
{
    std::string bytes = head.method + ' ' + head.target + ' ' + head.version + "\r\n";
    for (const auto& [name, value] : head.fields) {
        // Dropping a client's own relay field leaves the one added below as the only relay field
        // the backend sees.
        if (sameName(name, "Connection") || sameName(name, "Keep-Alive") || sameName(name, "Proxy-Connection")
            || sameName(name, kRelayField))
            continue;
        bytes += name + ": " + value + "\r\n";
    }
    // The backend connection carries one request, just as the client connection does.
    bytes += "Connection: close\r\n";
    bytes += std::string(kRelayField) + ": " + std::to_string(relay) + "\r\n\r\n";
    return bytes;
}

std::optional<BodyEnd> BodyEnd::of(const RequestHead& head, std::string* why)
{
    BodyEnd end;
    const int codings = head.count("Transfer-Encoding");
    const int lengths = head.count("Content-Length");
    if (codings > 0) {
        std::string coding = head.field("Transfer-Encoding");
        // Only the exact value chunked, in any case, is taken; a list such as "gzip, chunked" is
        // refused.
        std::transform(coding.begin(), coding.end(), coding.begin(), ::tolower);
        if (codings > 1 || coding != "chunked") {
            *why = "the only transfer coding taken is chunked";
            return std::nullopt;
        }
        if (lengths > 0) {
            *why = "a request has a Content-Length or chunks, not both";
            return std::nullopt;
        }
        end.state_ = State::ChunkSize;
        return end;
    }
    std::optional<std::uint64_t> length;
    // Repeated Content-Length fields must agree: two of 5 give 5, while 5 and 6 are refused.
    for (const auto& [name, value] : head.fields) {
        if (!sameName(name, "Content-Length"))
            continue;
        const std::optional<std::uint64_t> given = decimal(value);
        if (!given || *given > kMaxLength || (length && *length != *given)) {
            *why = "the Content-Length is not one whole number";
            return std::nullopt;
        }
        length = given;
    }
    end.left_ = length.value_or(0);
    // With no Content-Length and no chunks, the body is empty and already Done.
    end.state_ = end.left_ > 0 ? State::Length : State::Done;
    return end;
}

std::size_t BodyEnd::take(std::string_view bytes)
{
    std::size_t used = 0;
    // Bytes after Done are left unused, so the caller learns where the body ends within this
    // buffer.
    while (used < bytes.size() && state_ != State::Done && state_ != State::Malformed) {
        const std::string_view rest = bytes.substr(used);
        switch (state_) {
        case State::Length:
        case State::ChunkData: {
            // For example, with left_ 10 and 4 bytes given, all 4 are used and 6 remain.
            const std::size_t n = std::size_t(std::min<std::uint64_t>(left_, rest.size()));
            used += n;
            left_ -= n;
            if (left_ == 0)
                state_ = state_ == State::Length ? State::Done : State::ChunkDataEnd;
            break;
        }
        case State::ChunkSize:
        case State::ChunkDataEnd:
        case State::Trailer: {
            const std::size_t newline = rest.find('\n');
            const std::size_t n = newline == std::string_view::npos ? rest.size() : newline + 1;
            // line_ holds a part line across calls until its newline comes.
            line_.append(rest.substr(0, n));
            used += n;
            if (state_ == State::Trailer)
                trailer_ += n;
            // The limit is checked before the newline, so a stream with no newline is stopped at
            // 1024 bytes, not buffered forever.
            if (line_.size() > kMaxChunkLine || trailer_ > kMaxTrailer) {
                state_ = State::Malformed;
                break;
            }
            if (newline == std::string_view::npos)
                break;
            // Drops the '\n', then a '\r' before it if there is one.
            const std::string line(withoutEnd(std::string_view(line_).substr(0, line_.size() - 1)));
            line_.clear();
            if (state_ == State::ChunkDataEnd) {
                // Chunk data must be followed by an empty line; any other text makes the body
                // malformed.
                state_ = line.empty() ? State::ChunkSize : State::Malformed;
            }
            else if (state_ == State::Trailer) {
                // Trailer fields are skipped unread until the empty line.
                if (line.empty())
                    state_ = State::Done;
            }
            else {
                // The size in hexadecimal, then perhaps extensions after a semicolon.
                const std::string_view size = trimmed(std::string_view(line).substr(0, line.find(';')));
                // Fifteen hex digits stay within 2^60, so stoull cannot overflow; "1a;name=x"
                // gives a size of 26.
                if (size.empty() || size.size() > 15 || !std::all_of(size.begin(), size.end(), ::isxdigit)) {
                    state_ = State::Malformed;
                    break;
                }
                left_ = std::stoull(std::string(size), nullptr, 16);
                // A zero-size chunk ends the data and starts the trailer.
                state_ = left_ == 0 ? State::Trailer : State::ChunkData;
            }
            break;
        }
        case State::Done:
        case State::Malformed:
            break;
        }
    }
    return used;
}

} // namespace tabulo
