/*
 * Gives late-bound server objects a null-checked front and a registry that makes them by
 * identifier. AutomationObject forwards each get, call and put to its Dispatch through checked(),
 * so a call on a null reference fails with AutomationError before reaching any server. The
 * conversion helpers turn a result variant into a number. The registry singleton keeps one factory
 * per identifier, matched without regard to case, and create() runs that factory to make a new
 * server object.
 */
#include "platform/Automation.h"

#include <cmath>
#include <limits>

namespace tabulo {

AutomationError::AutomationError(const QString& description) : std::runtime_error(description.toStdString())
{}

// Every member call passes through here, so a null reference raises the error rather than
// dereferencing an empty pointer.
Dispatch& AutomationObject::checked() const
{
    if (!dispatch_)
        throw AutomationError(QStringLiteral("Object variable not set"));
    return *dispatch_;
}

AutomationVariant AutomationObject::get(const QString& member, const AutomationArgs& args) const
{
    return checked().get(member, args);
}

AutomationObject AutomationObject::getObject(const QString& member, const AutomationArgs& args) const
{
    AutomationVariant value = get(member, args);
    // An empty result, a number, a string or a null object all fall through to the error naming
    // the member.
    if (auto* object = std::get_if<AutomationObject>(&value); object && !object->isNull())
        return *object;
    throw AutomationError(QStringLiteral("Member %1 did not return an object").arg(member));
}

void AutomationObject::call(const QString& member, const AutomationArgs& args) const
{
    checked().call(member, args);
}

void AutomationObject::put(const QString& member, const AutomationVariant& value) const
{
    checked().put(member, value);
}

bool sameMember(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

double variantToDouble(const AutomationVariant& value)
{
    // Boolean true reads as -1, not 1, and false reads as 0.
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? -1.0 : 0.0;
    if (const auto* i = std::get_if<std::int32_t>(&value))
        return *i;
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    throw AutomationError(QStringLiteral("Type mismatch"));
}

std::int32_t variantToInt32(const AutomationVariant& value)
{
    const double d = variantToDouble(value);
    // nearbyint rounds halves to even in the default rounding mode.
    const double rounded = std::nearbyint(d);
    // The range is checked after rounding. So 2147483647.4 passes as 2147483647, but 2147483647.5
    // rounds to the even 2147483648 and overflows. NaN and infinities also fail.
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<std::int32_t>::min()
        || rounded > std::numeric_limits<std::int32_t>::max())
        throw AutomationError(QStringLiteral("Overflow"));
    return static_cast<std::int32_t>(rounded);
}

AutomationRegistry& AutomationRegistry::instance()
{
    static AutomationRegistry registry;
    return registry;
}

void AutomationRegistry::registerServer(const QString& programmaticId, Factory factory)
{
    // Removing first keeps one entry per identifier whatever its case, so a later registration
    // replaces an earlier one.
    unregisterServer(programmaticId);
    factories_.emplace_back(programmaticId, std::move(factory));
}

void AutomationRegistry::unregisterServer(const QString& programmaticId)
{
    std::erase_if(factories_,
                  [&](const auto& entry) { return entry.first.compare(programmaticId, Qt::CaseInsensitive) == 0; });
}

AutomationRegistry::Factory AutomationRegistry::factory(const QString& programmaticId) const
{
    for (const auto& [id, factory] : factories_)
        if (id.compare(programmaticId, Qt::CaseInsensitive) == 0)
            return factory;
    return {};
}

AutomationObject AutomationRegistry::create(const QString& programmaticId) const
{
    for (const auto& [id, factory] : factories_) {
        if (id.compare(programmaticId, Qt::CaseInsensitive) == 0) {
            AutomationObject object = factory();
            if (object.isNull())
                throw AutomationError(QStringLiteral("Server %1 could not be created").arg(programmaticId));
            return object;
        }
    }
    throw AutomationError(QStringLiteral("Invalid class string: %1").arg(programmaticId));
}

} // namespace tabulo
