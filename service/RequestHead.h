#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulo {

// The head of a request (its line and its header fields) as the reception reads it: enough to
// answer a probe, to know where the body ends, and to hand the request on.
struct RequestHead {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> fields; // as sent, values trimmed

    // The target without its query.
    std::string path() const;
    // The first field of that name, whatever its case; empty when there is none.
    std::string field(std::string_view name) const;
    int count(std::string_view name) const;
};

enum class HeadRead { Incomplete, Complete, Malformed, TooLarge };

// Reads a head from the bytes a connection has sent so far, at most maxBytes of them. On
// Complete, *head is the request and *length the bytes it took (the body starts there); on
// Malformed, *why says what is wrong.
HeadRead readRequestHead(std::string_view bytes, std::size_t maxBytes, RequestHead* head, std::size_t* length,
                         std::string* why);

// The head as handed on: one request on the connection (Connection: close) and the relay's
// number, which the service knows it by; fields of those names the client sent are dropped.
std::string relayedHead(const RequestHead& head, std::uint64_t relay);
inline constexpr char kRelayField[] = "X-Tabulo-Relay";

// Where a request's body ends, told from its head (a length, chunks, or none) and followed as
// its bytes go by, so that the reception knows when the client has nothing more to send.
class BodyEnd {
public:
    // Nothing, with *why, for framing the service does not take: both a length and chunks,
    // lengths that differ, or a coding other than chunked; anything else would let the
    // reception and the HTTP library disagree about where the body ends.
    static std::optional<BodyEnd> of(const RequestHead& head, std::string* why);

    // How many of these bytes belong to the body; what follows its end is not part of it.
    std::size_t take(std::string_view bytes);
    bool done() const { return state_ == State::Done; }
    // Chunks that cannot be read: what comes after cannot be told apart from the body.
    bool malformed() const { return state_ == State::Malformed; }

private:
    enum class State { Length, ChunkSize, ChunkData, ChunkDataEnd, Trailer, Done, Malformed };
    State state_ = State::Done;
    std::uint64_t left_ = 0;  // bytes of the body, or of the chunk
    std::string line_;        // the chunk-size or trailer line read so far
    std::size_t trailer_ = 0; // bytes of trailer fields
};

} // namespace tabulo
