// The reception's loop: one epoll over the listener and every connection's sockets, level
// triggered, each socket watched only for what its connection can use now, and a tick that
// enforces the deadlines and the minimum rate. Some 800 lines: a connection's phases (its
// head, the relay, an answer of our own, lingering) hand it on to each other and read best
// beside the loop that drives them; the parts that need no socket (the head, the body's
// end, the rate) are files of their own.
#include "service/Reception.h"

#include "service/Metrics.h"
#include "service/MinimumRate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace tabulo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// Each direction of a relay holds at most this much; past it the sender waits.
constexpr std::size_t kBufferBytes = 64 * 1024;
// A connection past a share waits this long for a probe's head.
constexpr milliseconds kProbeHeadTimeout = 1000ms;
// Our own answers are a few KiB, taken by the socket at once; a client that will not take
// them is not waited for.
constexpr milliseconds kAnswerTime = 5000ms;
// After an answer the client may still be sending what it had (a body the service refused):
// read and dropped for a while, so that closing does not reset the connection before the
// client has read the answer.
constexpr milliseconds kLinger = 5000ms;
// The HTTP library takes connections from a short backlog; a burst is tried again.
constexpr milliseconds kBackendWait = 10000ms;
// What relays have, after stop(), to pass on the rest of their answers.
constexpr milliseconds kStopFlush = 3000ms;
constexpr milliseconds kTick = 100ms;
constexpr int kRetryAfterSeconds = 5;

// epoll's data: the listener, the wake-up, or a connection's number with its side.
constexpr std::uint64_t kListenerTag = 0;
constexpr std::uint64_t kWakeTag = 1;
std::uint64_t clientTag(std::uint64_t id) { return id << 1; }
std::uint64_t backendTag(std::uint64_t id) { return id << 1 | 1; }

enum class Phase { Head, Connecting, Relay, Answer, Linger };

// Why a connection past a share is there: it is refused unless it asks for a probe.
enum class Over { None, Total, Client };

// What a connection counts against: the limits, the room for those past them (as many again,
// each for a second at most), or the lingering after an answer, which holds nothing else.
enum class Pool { None, Within, Over, Lingering };

struct Connection {
    std::uint64_t id = 0;
    int client = -1;
    int backend = -1;
    std::uint32_t clientEvents = 0; // as registered with epoll; 0: not registered
    std::uint32_t backendEvents = 0;
    std::string address;
    Over over = Over::None;
    Pool pool = Pool::None;
    Phase phase = Phase::Head;
    Clock::time_point deadline;     // of the phase: the head, the backend, our answer, lingering
    milliseconds bodyWaited{0}; // waiting on the client for the body, as the rate counts it
    std::string in;  // the head as read, then what goes to the backend
    std::string out; // what goes to the client
    std::optional<BodyEnd> body;
    std::optional<MinimumRate> rate;
    bool relaying = false;
    bool awaitingContinue = false; // the client waits for 100 Continue before its body
    bool backendTakesBody = true;  // false once the backend stopped reading (it answered early)
    bool backendEnded = false;
    bool answerStarted = false;
};

// The key of a client's share: its address; for IPv6 its /64, which one client holds whole.
std::string clientKey(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return text;
    }
    if (address.ss_family == AF_INET6) {
        in6_addr v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
            return text;
        }
        std::memset(&v6.s6_addr[8], 0, 8);
        inet_ntop(AF_INET6, &v6, text, sizeof text);
        return std::string(text) + "/64";
    }
    return {};
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// An answer that tells the client when to try again.
QuickAnswer retryLater(QuickAnswer answer)
{
    answer.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
    return answer;
}

QString seconds(milliseconds time)
{
    return QString::number(double(time.count()) / 1000.0);
}

} // namespace

class Reception::Loop {
public:
    Loop(const ReceptionLimits& limits, const std::string& backend, Answerer answerer, RelayEnded relayEnded,
         ServiceMetrics& metrics)
        : limits_(limits), backend_(backend), answerer_(std::move(answerer)), relayEnded_(std::move(relayEnded)),
          metrics_(metrics)
    {
    }

    ~Loop()
    {
        while (!connections_.empty())
            close(*connections_.begin()->second);
        for (const int fd : {listener_, wake_, epoll_})
            if (fd >= 0)
                ::close(fd);
    }

    bool listen(const QString& host, int port, QString* error);
    void run();
    void stop()
    {
        stopRequested_.store(true);
        wake();
    }
    void refuseUnfinishedBodies()
    {
        refuseBodiesRequested_.store(true);
        wake();
    }

    int port_ = 0;
    std::atomic<int> relaying_{0};

private:
    void wake()
    {
        const std::uint64_t one = 1;
        if (wake_ >= 0) {
            [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        }
    }
    void refuseBodies();
    void accept();
    void admit(int fd, const std::string& address);
    void pump(Connection& c, std::uint32_t clientEvents);
    void readHead(Connection& c, std::uint32_t events);
    void startRelay(Connection& c, const RequestHead& head, std::string_view rest);
    void connectBackend(Connection& c);
    void relay(Connection& c, std::uint32_t clientEvents);
    void startLingering(Connection& c);
    void linger(Connection& c);
    void leavePool(Connection& c);
    void writeOut(Connection& c);
    void tick(Clock::time_point now, milliseconds passed);
    void beginStop();

    void reply(Connection& c, QuickAnswer answer, bool head = false);
    void refuse(Connection& c);
    void cut(Connection& c, int status, const QString& why, const char* reason);
    void cut(Connection& c, QuickAnswer answer, const char* reason);
    void clientLeft(Connection& c);
    void endRelay(Connection& c);
    void closeBackend(Connection& c);
    void close(Connection& c);
    void watch(Connection& c);
    void watch(int fd, std::uint64_t tag, std::uint32_t wanted, std::uint32_t& registered);
    bool waitingForBody(const Connection& c) const;
    bool waitingOnClient(const Connection& c) const;

    ReceptionLimits limits_;
    std::string backend_;
    Answerer answerer_;
    RelayEnded relayEnded_;
    ServiceMetrics& metrics_;
    int epoll_ = -1;
    int listener_ = -1;
    int wake_ = -1;
    bool listenerWatched_ = false;
    Clock::time_point acceptAgain_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> refuseBodiesRequested_{false};
    bool stopping_ = false;
    Clock::time_point stopDeadline_;
    std::uint64_t nextId_ = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    int withinLimits_ = 0;
    std::unordered_map<std::string, int> shares_;
    int over_ = 0;
    int lingering_ = 0;
};

bool Reception::Loop::listen(const QString& host, int port, QString* error)
{
    const auto fail = [&](const QString& why) {
        *error = QStringLiteral("cannot listen on %1:%2: %3").arg(host).arg(port).arg(why);
        return false;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failed = getaddrinfo(host.toLatin1().constData(), std::to_string(port).c_str(), &hints, &found))
        return fail(QString::fromUtf8(gai_strerror(failed)));
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
    listener_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (found->ai_family == AF_INET6) {
        // "::" takes IPv4 clients too, as it did with the HTTP library.
        const int no = 0;
        setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (bind(listener_, found->ai_addr, found->ai_addrlen) != 0 || ::listen(listener_, SOMAXCONN) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(bound).sin_port);

    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    event.data.u64 = kListenerTag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
    listenerWatched_ = true;
    return true;
}

void Reception::Loop::run()
{
    std::vector<epoll_event> events(64);
    Clock::time_point lastTick = Clock::now();
    for (;;) {
        if (refuseBodiesRequested_.exchange(false))
            refuseBodies();
        if (stopRequested_.load() && !stopping_)
            beginStop();
        if (stopping_ && (connections_.empty() || Clock::now() >= stopDeadline_))
            break;
        const int ready = epoll_wait(epoll_, events.data(), int(events.size()), int(kTick.count()));
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t tag = events[std::size_t(i)].data.u64;
            const std::uint32_t flags = events[std::size_t(i)].events;
            if (tag == kListenerTag) {
                accept();
                continue;
            }
            if (tag == kWakeTag) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
                continue;
            }
            const auto it = connections_.find(tag >> 1);
            if (it != connections_.end())
                pump(*it->second, (tag & 1) ? 0 : flags);
        }
        const Clock::time_point now = Clock::now();
        if (now - lastTick >= kTick) {
            tick(now, std::chrono::duration_cast<milliseconds>(now - lastTick));
            lastTick = now;
        }
    }
    while (!connections_.empty())
        close(*connections_.begin()->second);
}

void Reception::Loop::beginStop()
{
    stopping_ = true;
    stopDeadline_ = Clock::now() + kStopFlush;
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
    // Only answers under way are finished; a request not yet read is not taken, and one
    // answered has nothing more to wait for.
    std::vector<Connection*> done;
    for (const auto& [id, c] : connections_)
        if (c->phase == Phase::Head || c->phase == Phase::Connecting || c->phase == Phase::Linger)
            done.push_back(c.get());
    for (Connection* c : done)
        close(*c);
}

// A request whose body is still coming would be converted by nobody: it is told to go
// elsewhere now rather than held for the last seconds of the stop.
void Reception::Loop::refuseBodies()
{
    std::vector<Connection*> unfinished;
    for (const auto& [id, c] : connections_)
        if ((c->phase == Phase::Connecting || c->phase == Phase::Relay) && c->body && !c->body->done()
            && !c->backendEnded)
            unfinished.push_back(c.get());
    for (Connection* c : unfinished)
        cut(*c, retryLater(errorAnswer(503, QStringLiteral("the service is stopping"))), "stopping");
}

void Reception::Loop::accept()
{
    for (int i = 0; i < 64 && listener_ >= 0; ++i) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            admit(fd, clientKey(address));
            continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: the listener would wake us at once again; the connection
            // waits in the backlog until some close.
            epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
            listenerWatched_ = false;
            acceptAgain_ = Clock::now() + kTick;
            return;
        }
        if (wouldBlock())
            return;
    }
}

void Reception::Loop::admit(int fd, const std::string& address)
{
    auto owned = std::make_unique<Connection>();
    Connection& c = *owned;
    c.id = nextId_++;
    c.client = fd;
    c.address = address;
    const auto share = shares_.find(address);
    const bool overClient = share != shares_.end() && share->second >= limits_.maxConnectionsPerClient;
    const bool overTotal = withinLimits_ >= limits_.maxConnections;
    c.over = overClient ? Over::Client : overTotal ? Over::Total : Over::None;
    if (c.over != Over::None && over_ >= limits_.maxConnections) {
        // Not even room to look: told at once, without reading what it sent.
        const bool fromClient = c.over == Over::Client;
        const QuickAnswer answer = retryLater(errorAnswer(fromClient ? 429 : 503,
                                                          fromClient ? QStringLiteral("too many connections from your address")
                                                                     : QStringLiteral("too many connections")));
        const std::string bytes = answerBytes(answer, false);
        [[maybe_unused]] const auto sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        metrics_.requestAnswered(answer.status);
        metrics_.connectionClosed(QString::fromLatin1(fromClient ? "too_many_from_client" : "too_many"));
        return;
    }
    const Clock::time_point now = Clock::now();
    if (c.over == Over::None) {
        c.pool = Pool::Within;
        ++withinLimits_;
        ++shares_[address];
        c.deadline = now + limits_.headerTimeout;
    }
    else {
        c.pool = Pool::Over;
        ++over_;
        c.deadline = now + std::min(kProbeHeadTimeout, limits_.headerTimeout);
    }
    ++metrics_.connectionsOpen;
    connections_.emplace(c.id, std::move(owned));
    watch(c);
}

void Reception::Loop::pump(Connection& c, std::uint32_t clientEvents)
{
    switch (c.phase) {
    case Phase::Head:
        readHead(c, clientEvents);
        return;
    case Phase::Connecting:
        if (clientEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            clientLeft(c);
        return;
    case Phase::Relay:
        relay(c, clientEvents);
        return;
    case Phase::Answer:
        writeOut(c);
        return;
    case Phase::Linger:
        linger(c);
        return;
    }
}

void Reception::Loop::readHead(Connection& c, std::uint32_t events)
{
    bool ended = (events & (EPOLLHUP | EPOLLERR)) != 0;
    bool newLine = false;
    char buffer[4096];
    while (c.in.size() <= kMaxHeadBytes) {
        const ssize_t n = recv(c.client, buffer, sizeof buffer, 0);
        if (n > 0) {
            newLine = newLine || std::memchr(buffer, '\n', std::size_t(n)) != nullptr;
            c.in.append(buffer, std::size_t(n));
            continue;
        }
        if (n == 0 || !wouldBlock())
            ended = true;
        break;
    }
    if (newLine || c.in.size() > kMaxHeadBytes) {
        RequestHead head;
        std::size_t length = 0;
        std::string why;
        switch (readRequestHead(c.in, kMaxHeadBytes, &head, &length, &why)) {
        case HeadRead::Complete: {
            const std::string rest = c.in.substr(length);
            c.in.clear();
            if (std::optional<QuickAnswer> answer = answerer_(head)) {
                reply(c, std::move(*answer), head.method == "HEAD");
                return;
            }
            if (c.over != Over::None) {
                refuse(c);
                return;
            }
            startRelay(c, head, rest);
            return;
        }
        case HeadRead::TooLarge:
            cut(c, 431, QStringLiteral("the request's head is larger than %1 KiB").arg(kMaxHeadBytes / 1024),
                "header_too_large");
            return;
        case HeadRead::Malformed:
            reply(c, errorAnswer(400, QStringLiteral("the request cannot be read: %1").arg(QString::fromStdString(why))));
            return;
        case HeadRead::Incomplete:
            break;
        }
    }
    if (ended)
        close(c);
}

void Reception::Loop::startRelay(Connection& c, const RequestHead& head, std::string_view rest)
{
    std::string why;
    c.body = BodyEnd::of(head, &why);
    if (!c.body) {
        reply(c, errorAnswer(400, QStringLiteral("the request cannot be read: %1").arg(QString::fromStdString(why))));
        return;
    }
    c.in = relayedHead(head, c.id);
    c.in.append(rest.substr(0, c.body->take(rest)));
    if (c.body->malformed()) {
        reply(c, errorAnswer(400, QStringLiteral("the request's chunks cannot be read")));
        return;
    }
    std::string expect = head.field("Expect");
    for (char& ch : expect)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    c.awaitingContinue = expect == "100-continue";
    c.rate.emplace(limits_.minClientRate, limits_.rateGrace, limits_.rateWindow);
    c.deadline = Clock::now() + kBackendWait;
    c.relaying = true;
    ++relaying_;
    c.phase = Phase::Connecting;
    connectBackend(c);
}

void Reception::Loop::connectBackend(Connection& c)
{
    closeBackend(c);
    c.backend = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, backend_.c_str(), sizeof address.sun_path - 1);
    if (c.backend >= 0 && connect(c.backend, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        c.phase = Phase::Relay;
        relay(c, 0);
        return;
    }
    const bool busy = c.backend >= 0 && wouldBlock();
    closeBackend(c);
    if (busy && Clock::now() < c.deadline) {
        watch(c); // tried again at the next tick
        return;
    }
    endRelay(c);
    reply(c, retryLater(errorAnswer(503, QStringLiteral("the service cannot take the request now"))));
}

void Reception::Loop::relay(Connection& c, std::uint32_t clientEvents)
{
    if (clientEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        // Gone, or half gone: HTTP has no use for a client that stops sending, as nginx
        // agrees; its request is not worth an office.
        clientLeft(c);
        return;
    }
    char buffer[16 * 1024];
    // From the client: its body, as much as the buffer takes.
    while (!c.body->done() && c.in.size() < kBufferBytes) {
        const ssize_t n = recv(c.client, buffer, std::min(sizeof buffer, kBufferBytes - c.in.size()), 0);
        if (n > 0) {
            const std::size_t used = c.body->take(std::string_view(buffer, std::size_t(n)));
            if (c.backendTakesBody)
                c.in.append(buffer, used);
            c.rate->moved(n);
            if (c.body->malformed()) {
                cut(c, 400, QStringLiteral("the request's chunks cannot be read"), "bad_body");
                return;
            }
            continue;
        }
        if (n < 0 && wouldBlock())
            break;
        clientLeft(c);
        return;
    }
    // To the backend.
    if (!c.in.empty() && c.backend >= 0 && c.backendTakesBody) {
        const ssize_t n = send(c.backend, c.in.data(), c.in.size(), MSG_NOSIGNAL);
        if (n > 0)
            c.in.erase(0, std::size_t(n));
        else if (n < 0 && !wouldBlock()) {
            // It answered without reading all (413, 401): its answer is still to be read.
            c.backendTakesBody = false;
            c.in.clear();
        }
    }
    // From the backend: its answer.
    while (!c.backendEnded && c.out.size() < kBufferBytes) {
        const ssize_t n = recv(c.backend, buffer, std::min(sizeof buffer, kBufferBytes - c.out.size()), 0);
        if (n > 0) {
            c.out.append(buffer, std::size_t(n));
            c.answerStarted = true;
            c.awaitingContinue = false;
            continue;
        }
        if (n < 0 && wouldBlock())
            break;
        c.backendEnded = true;
        closeBackend(c);
    }
    // To the client.
    while (!c.out.empty()) {
        const ssize_t n = send(c.client, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, std::size_t(n));
            c.rate->moved(n);
            continue;
        }
        if (n < 0 && wouldBlock())
            break;
        clientLeft(c);
        return;
    }
    if (c.backendEnded && c.out.empty()) {
        endRelay(c);
        startLingering(c);
        return;
    }
    watch(c);
}

void Reception::Loop::writeOut(Connection& c)
{
    while (!c.out.empty()) {
        const ssize_t n = send(c.client, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, std::size_t(n));
            continue;
        }
        if (n < 0 && wouldBlock()) {
            watch(c);
            return;
        }
        close(c);
        return;
    }
    startLingering(c);
}

void Reception::Loop::startLingering(Connection& c)
{
    leavePool(c);
    // Lingering is a courtesy, as many as the limits hold and no more: past that a client
    // that keeps sending after its answer may see its connection reset.
    if (lingering_ >= limits_.maxConnections) {
        close(c);
        return;
    }
    c.pool = Pool::Lingering;
    ++lingering_;
    shutdown(c.client, SHUT_WR);
    c.phase = Phase::Linger;
    c.deadline = Clock::now() + kLinger;
    c.in.clear();
    linger(c);
}

void Reception::Loop::linger(Connection& c)
{
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = recv(c.client, buffer, sizeof buffer, 0);
        if (n > 0)
            continue;
        if (n < 0 && wouldBlock()) {
            watch(c);
            return;
        }
        close(c);
        return;
    }
}

// Time the service itself does not take the body (its threads busy) is not the client's.
bool Reception::Loop::waitingForBody(const Connection& c) const
{
    return !c.body->done() && !c.backendEnded && c.in.size() < kBufferBytes && !c.awaitingContinue;
}

bool Reception::Loop::waitingOnClient(const Connection& c) const
{
    return waitingForBody(c) || !c.out.empty();
}

void Reception::Loop::tick(Clock::time_point now, milliseconds passed)
{
    if (!listenerWatched_ && listener_ >= 0 && now >= acceptAgain_) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kListenerTag;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
        listenerWatched_ = true;
    }
    std::vector<std::uint64_t> ids;
    ids.reserve(connections_.size());
    for (const auto& [id, c] : connections_)
        ids.push_back(id);
    for (const std::uint64_t id : ids) {
        const auto it = connections_.find(id);
        if (it == connections_.end())
            continue;
        Connection& c = *it->second;
        switch (c.phase) {
        case Phase::Head:
            if (now < c.deadline)
                break;
            if (c.over != Over::None)
                refuse(c);
            else
                cut(c, 408, QStringLiteral("the request's head did not come within %1 seconds").arg(seconds(limits_.headerTimeout)),
                    "header_timeout");
            break;
        case Phase::Connecting:
            connectBackend(c);
            break;
        case Phase::Relay:
            if (waitingForBody(c))
                c.bodyWaited += passed;
            if (c.bodyWaited >= limits_.bodyTimeout)
                cut(c, 408, QStringLiteral("the request's body did not come within %1 seconds").arg(seconds(limits_.bodyTimeout)),
                    "request_timeout");
            else if (waitingOnClient(c) && !c.rate->waited(passed))
                cut(c, 408, QStringLiteral("the connection moved fewer than %1 bytes a second").arg(limits_.minClientRate),
                    "slow_client");
            break;
        case Phase::Answer:
        case Phase::Linger:
            if (now >= c.deadline)
                close(c);
            break;
        }
    }
}

void Reception::Loop::reply(Connection& c, QuickAnswer answer, bool head)
{
    metrics_.requestAnswered(answer.status);
    closeBackend(c);
    c.in.clear();
    c.out = answerBytes(answer, head);
    c.answerStarted = true;
    c.phase = Phase::Answer;
    c.deadline = Clock::now() + kAnswerTime;
    writeOut(c);
}

void Reception::Loop::refuse(Connection& c)
{
    const bool fromClient = c.over == Over::Client;
    metrics_.connectionClosed(QString::fromLatin1(fromClient ? "too_many_from_client" : "too_many"));
    reply(c, retryLater(errorAnswer(fromClient ? 429 : 503,
                                    fromClient ? QStringLiteral("too many connections from your address: at most %1")
                                                     .arg(limits_.maxConnectionsPerClient)
                                               : QStringLiteral("too many connections: at most %1")
                                                     .arg(limits_.maxConnections))));
}

void Reception::Loop::cut(Connection& c, int status, const QString& why, const char* reason)
{
    cut(c, errorAnswer(status, why), reason);
}

void Reception::Loop::cut(Connection& c, QuickAnswer answer, const char* reason)
{
    metrics_.connectionClosed(QString::fromLatin1(reason));
    if (c.relaying && !c.backendEnded)
        relayEnded_(c.id, false);
    endRelay(c);
    closeBackend(c);
    if (c.answerStarted)
        close(c);
    else
        reply(c, std::move(answer));
}

void Reception::Loop::clientLeft(Connection& c)
{
    if (c.relaying && !c.backendEnded)
        relayEnded_(c.id, true);
    close(c);
}

void Reception::Loop::endRelay(Connection& c)
{
    if (c.relaying) {
        c.relaying = false;
        --relaying_;
    }
}

void Reception::Loop::closeBackend(Connection& c)
{
    if (c.backend < 0)
        return;
    ::close(c.backend); // and out of the epoll with it
    c.backend = -1;
    c.backendEvents = 0;
}

void Reception::Loop::close(Connection& c)
{
    endRelay(c);
    closeBackend(c);
    ::close(c.client);
    --metrics_.connectionsOpen;
    leavePool(c);
    connections_.erase(c.id);
}

void Reception::Loop::leavePool(Connection& c)
{
    switch (c.pool) {
    case Pool::Within: {
        --withinLimits_;
        const auto share = shares_.find(c.address);
        if (share != shares_.end() && --share->second <= 0)
            shares_.erase(share);
        break;
    }
    case Pool::Over:
        --over_;
        break;
    case Pool::Lingering:
        --lingering_;
        break;
    case Pool::None:
        break;
    }
    c.pool = Pool::None;
}

void Reception::Loop::watch(Connection& c)
{
    std::uint32_t client = 0;
    std::uint32_t backend = 0;
    switch (c.phase) {
    case Phase::Head:
    case Phase::Linger:
        client = EPOLLIN | EPOLLRDHUP;
        break;
    case Phase::Connecting:
        client = EPOLLRDHUP;
        break;
    case Phase::Relay: {
        const std::uint32_t in = EPOLLIN;
        const std::uint32_t out = EPOLLOUT;
        client = EPOLLRDHUP | (!c.body->done() && c.in.size() < kBufferBytes ? in : 0) | (c.out.empty() ? 0 : out);
        backend = (!c.in.empty() && c.backendTakesBody ? out : 0) | (!c.backendEnded && c.out.size() < kBufferBytes ? in : 0);
        break;
    }
    case Phase::Answer:
        client = EPOLLOUT;
        break;
    }
    watch(c.client, clientTag(c.id), client, c.clientEvents);
    if (c.backend >= 0)
        watch(c.backend, backendTag(c.id), backend, c.backendEvents);
}

void Reception::Loop::watch(int fd, std::uint64_t tag, std::uint32_t wanted, std::uint32_t& registered)
{
    if (wanted == registered)
        return;
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = tag;
    // A socket nobody wants anything of is out of the epoll: its hang-up, which epoll reports
    // whatever is asked, would otherwise wake the loop without end.
    if (wanted == 0)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    else
        epoll_ctl(epoll_, registered == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    registered = wanted;
}

Reception::Reception(const ReceptionLimits& limits, const std::string& backend, Answerer answerer,
                     RelayEnded relayEnded, ServiceMetrics& metrics)
    : loop_(std::make_unique<Loop>(limits, backend, std::move(answerer), std::move(relayEnded), metrics))
{
}

Reception::~Reception() = default;

bool Reception::listen(const QString& host, int port, QString* error)
{
    return loop_->listen(host, port, error);
}

int Reception::port() const
{
    return loop_->port_;
}

void Reception::run()
{
    loop_->run();
}

void Reception::stop()
{
    loop_->stop();
}

void Reception::refuseUnfinishedBodies()
{
    loop_->refuseUnfinishedBodies();
}

int Reception::relaying() const
{
    return loop_->relaying_.load();
}

} // namespace tabulo
