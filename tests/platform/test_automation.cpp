/*
 * Tests the late-binding automation layer through a local Counter server that answers get, call
 * and put by member name, wrapped in AutomationObject handles. The tests check case-insensitive
 * member matching, the text of errors, release when the last handle lets go, rounding in
 * variantToInt32, and creation through the registry by identifier. Each Counter counts itself in
 * and out of an int the test owns, so the tests can see when it is destroyed.
 */
#include "platform/Automation.h"

#include <gtest/gtest.h>

using namespace tabulo;

namespace {

// A server object with one property and one method, to exercise the late binding.
class Counter : public Dispatch {
public:
    // Points at a counter the test owns: the constructor raises it and the destructor lowers it,
    // so it shows how many Counters are still alive.
    int* alive;
    std::int32_t value = 0;
    explicit Counter(int* aliveCount) : alive(aliveCount) { ++*alive; }
    ~Counter() override { --*alive; }
    AutomationVariant get(const QString& member, const AutomationArgs&) override
    {
        // Case is ignored here: a put of "VALUE" and a get of "value" reach this same property.
        if (sameMember(member, QStringLiteral("Value")))
            return value;
        // The test on errors expects exactly this text back as the error's description.
        throw AutomationError(QStringLiteral("Unknown name: ") + member);
    }
    void call(const QString& member, const AutomationArgs& args) override
    {
        // Add needs exactly one argument; a call with any other count reports an unknown name too.
        if (!sameMember(member, QStringLiteral("Add")) || args.size() != 1)
            throw AutomationError(QStringLiteral("Unknown name: ") + member);
        // The test passes 2.0, a double; it becomes 2, so 5 plus 2 gives 7.
        value += variantToInt32(args[0]);
    }
    void put(const QString& member, const AutomationVariant& v) override
    {
        if (!sameMember(member, QStringLiteral("Value")))
            throw AutomationError(QStringLiteral("Unknown name: ") + member);
        value = variantToInt32(v);
    }
};

} // namespace

TEST(Automation, MembersMatchWithoutRegardToCase)
{
    int alive = 0;
    AutomationObject counter(std::make_shared<Counter>(&alive));
    counter.put(QStringLiteral("VALUE"), std::int32_t(5));
    counter.call(QStringLiteral("add"), {2.0});
    EXPECT_EQ(std::get<std::int32_t>(counter.get(QStringLiteral("value"))), 7);
}

TEST(Automation, FailuresCarryTheServersDescription)
{
    int alive = 0;
    AutomationObject counter(std::make_shared<Counter>(&alive));
    try {
        counter.get(QStringLiteral("Missing"));
        FAIL() << "no error";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Unknown name: Missing"));
    }
    // Value holds a number, not an object, so asking for it as an object throws.
    EXPECT_THROW(counter.getObject(QStringLiteral("Value")), AutomationError);
    // A default handle holds no server; a get on it throws an AutomationError.
    EXPECT_THROW(AutomationObject().get(QStringLiteral("Value")), AutomationError);
}

TEST(Automation, LastReferenceReleasesTheObject)
{
    int alive = 0;
    AutomationObject first(std::make_shared<Counter>(&alive));
    // Both handles share one Counter, so clearing the first leaves it alive.
    AutomationObject second = first;
    first.clear();
    EXPECT_EQ(alive, 1);
    second.clear();
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(second.isNull());
}

TEST(Automation, NumbersRoundHalfToEven)
{
    struct Case {
        double in;
        std::int32_t out;
    };
    // Ties go to the even neighbour: 100.5 becomes 100, 101.5 becomes 102 and -2.5 becomes -2;
    // 0.49999 stays below the tie and becomes 0.
    for (const Case& c :
         {Case{50.4, 50}, Case{100.5, 100}, Case{101.5, 102}, Case{-2.5, -2}, Case{127.5, 128}, Case{0.49999, 0}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(variantToInt32(c.in), c.out);
    }
    // True converts to -1, and a string is not parsed even when it holds digits.
    EXPECT_EQ(variantToInt32(true), -1);
    EXPECT_THROW(variantToInt32(QStringLiteral("12")), AutomationError);
    // 3e10 is past the int32 range, so it throws instead of wrapping.
    EXPECT_THROW(variantToInt32(3e10), AutomationError);
}

TEST(Automation, RegistryCreatesByIdentifierAndFakesReplaceServers)
{
    int alive = 0;
    // The registry is shared across tests, so this test removes its entry before it ends.
    auto& registry = AutomationRegistry::instance();
    registry.registerServer(QStringLiteral("Test.Counter"),
                            [&] { return AutomationObject(std::make_shared<Counter>(&alive)); });
    // The identifier matches without regard to case.
    AutomationObject created = registry.create(QStringLiteral("test.counter"));
    EXPECT_FALSE(created.isNull());
    // Registering the same name again replaces the factory; a factory that yields a null object
    // makes create throw.
    registry.registerServer(QStringLiteral("Test.Counter"), [] { return AutomationObject(); });
    EXPECT_THROW(registry.create(QStringLiteral("Test.Counter")), AutomationError);
    registry.unregisterServer(QStringLiteral("Test.Counter"));
    EXPECT_THROW(registry.create(QStringLiteral("Test.Counter")), AutomationError);
}
