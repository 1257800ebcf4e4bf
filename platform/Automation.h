#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace tabulo {

class AutomationObject;

// Every failure of an automation call; what() carries the server's description.
class AutomationError : public std::runtime_error {
public:
    explicit AutomationError(const QString& description);
    QString description() const { return QString::fromUtf8(what()); }
};

// A call that failed because the server went with it (it ended, or was stopped for not
// answering): the next call starts a new one, so the same call may be made again.
class ServerLostError : public AutomationError {
public:
    using AutomationError::AutomationError;
};

// The members a server object answers, reached late-bound by name. Implementations match
// names without regard to case ("WorkBooks" and "Workbooks" are one member) and raise
// AutomationError for every failure.
class Dispatch;

// Arguments and results: empty, boolean, 32-bit integer, double, string or object.
using AutomationVariant = std::variant<std::monostate, bool, std::int32_t, double, QString, AutomationObject>;
using AutomationArgs = std::vector<AutomationVariant>;

// A counted reference to a server object. Copies share the object; clear() releases this
// reference, and the object goes when its last reference does.
class AutomationObject {
public:
    AutomationObject() = default;
    explicit AutomationObject(std::shared_ptr<Dispatch> dispatch) : dispatch_(std::move(dispatch)) {}

    bool isNull() const { return !dispatch_; }
    void clear() { dispatch_.reset(); }

    // Property read, or method call for its result.
    AutomationVariant get(const QString& member, const AutomationArgs& args = {}) const;
    // Property read whose result must be an object.
    AutomationObject getObject(const QString& member, const AutomationArgs& args = {}) const;
    // Method call, result not wanted.
    void call(const QString& member, const AutomationArgs& args = {}) const;
    // Property write.
    void put(const QString& member, const AutomationVariant& value) const;

    Dispatch* dispatch() const { return dispatch_.get(); }
    bool operator==(const AutomationObject& other) const { return dispatch_ == other.dispatch_; }

private:
    Dispatch& checked() const;
    std::shared_ptr<Dispatch> dispatch_;
};

class Dispatch {
public:
    virtual ~Dispatch() = default;
    virtual AutomationVariant get(const QString& member, const AutomationArgs& args) = 0;
    virtual void call(const QString& member, const AutomationArgs& args) = 0;
    virtual void put(const QString& member, const AutomationVariant& value) = 0;
};

// True when two member names are the same member.
bool sameMember(const QString& a, const QString& b);

// Reads a variant as a number (boolean, integer or double); AutomationError otherwise.
double variantToDouble(const AutomationVariant& value);
// Rounds to the nearest 32-bit integer, halves to the even neighbour; AutomationError when
// the value is not a number or does not fit.
std::int32_t variantToInt32(const AutomationVariant& value);

// Servers by programmatic identifier. The program registers its real servers at start-up;
// tests register fakes under the same identifiers.
class AutomationRegistry {
public:
    using Factory = std::function<AutomationObject()>;

    static AutomationRegistry& instance();

    void registerServer(const QString& programmaticId, Factory factory);
    void unregisterServer(const QString& programmaticId);
    // The factory registered under the identifier; an empty one when there is none. Lets a
    // caller put a server of its own in front of the registered one and restore it after.
    Factory factory(const QString& programmaticId) const;
    // Creates a server object; AutomationError when none is registered or the factory fails.
    AutomationObject create(const QString& programmaticId) const;

private:
    std::vector<std::pair<QString, Factory>> factories_;
};

} // namespace tabulo
