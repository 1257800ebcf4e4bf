/*
 * Keeps a fixed list of office configuration settings, writes them into a profile's
 * registrymodifications.xcu before an office starts on it, and reads them back from a running
 * office to see that each took effect. The writer and the checker both walk lockedSettings(), so
 * the way itemXml writes a value and the way spelled renders the office's answer must agree for
 * the check to pass. The profile is edited as text: earlier items for the same settings are cut
 * out, and the new ones go in just before the closing tag.
 */
#include "server/OfficeSettings.h"

#include "server/UnoStrings.h"

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

// Built once, on the first call, as a function-local static that the writer and the checker share;
// the returned reference stays valid for the rest of the program.
const std::vector<LockedSetting>& lockedSettings()
{
    // Values as the configuration spells them; an empty value is an empty list.
    static const std::vector<LockedSetting> settings = {
        {"/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "3", "macros of any author"},
        {"/org.openoffice.Office.Common/Security/Scripting", "DisableMacrosExecution", "true", "macros"},
        {"/org.openoffice.Office.Common/Security/Scripting", "SecureURL", "", "macros from trusted folders"},
        {"/org.openoffice.Office.Common/Security/Scripting", "BlockUntrustedRefererLinks", "true",
         "linked pictures and documents"},
        {"/org.openoffice.Office.Calc/Content/Update", "Link", "1", "updates of links to other files"},
        {"/org.openoffice.Office.Writer/Content/Update", "Link", "1",
         "updates of links in embedded text documents"},
        {"/org.openoffice.Office.Calc/Formula/Load", "OOXMLRecalcMode", "1",
         "recalculation of Excel workbooks on load"},
        {"/org.openoffice.Office.Calc/Formula/Load", "ODFRecalcMode", "1", "recalculation of documents on load"},
        {"/org.openoffice.Office.Calc/Filter/Import/VBA", "Load", "false", "VBA projects"},
        {"/org.openoffice.Office.Calc/Filter/Import/VBA", "Executable", "false", "VBA macros"},
        {"/org.openoffice.Office.Writer/Filter/Import/VBA", "Load", "false", "VBA in embedded text documents"},
        {"/org.openoffice.Office.Writer/Filter/Import/VBA", "Executable", "false",
         "VBA macros in embedded text documents"},
        {"/org.openoffice.Office.Impress/Filter/Import/VBA", "Load", "false", "VBA in embedded presentations"},
    };
    return settings;
}

namespace {

QByteArray itemXml(const LockedSetting& s)
{
    // SecureURL, whose value is empty, gives <value/>; MacroSecurityLevel gives <value>3</value>.
    const QByteArray value = *s.value ? "<value>" + QByteArray(s.value) + "</value>" : QByteArray("<value/>");
    // The item is written in the exact form that the removal pattern in writeLockedSettings looks
    // for, so a second write replaces this item instead of adding a copy.
    return "<item oor:path=\"" + QByteArray(s.node) + "\"><prop oor:name=\"" + QByteArray(s.name)
        + "\" oor:op=\"fuse\">" + value + "</prop></item>\n";
}

// The value the office answers, as the configuration file would spell it.
QString spelled(const uno::Any& value)
{
    // Booleans are tested first so that they come out as the words true and false that the list
    // uses, not as numbers.
    if (value.getValueTypeClass() == uno::TypeClass_BOOLEAN)
        return *static_cast<const sal_Bool*>(value.getValue()) ? QStringLiteral("true") : QStringLiteral("false");
    sal_Int64 number = 0;
    if (value >>= number)
        return QString::number(number);
    uno::Sequence<OUString> list;
    // A string list such as SecureURL is joined with spaces, so an empty list becomes the empty
    // string and matches the list's empty value.
    if (value >>= list) {
        QStringList items;
        for (const OUString& item : list)
            items << fromOUString(item);
        return items.join(QLatin1Char(' '));
    }
    OUString text;
    if (value >>= text)
        return fromOUString(text);
    // Any other type can never equal a listed value, so the check reports it.
    return QStringLiteral("(no value)");
}

} // namespace

void writeLockedSettings(const QString& profileDir)
{
    const QString path = profileDir + QStringLiteral("/user/registrymodifications.xcu");
    QByteArray xml;
    QFile file(path);
    // An existing profile is edited in place so that its other settings survive; a missing one
    // starts as a bare items document.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Cannot read the LibreOffice profile's settings");
        xml = file.readAll();
        file.close();
    } else {
        if (!QDir().mkpath(profileDir + QStringLiteral("/user")))
            throw std::runtime_error("Cannot make the LibreOffice profile's folder");
        xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
              "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "</oor:items>\n";
    }
    QString text = QString::fromUtf8(xml);
    QString items;
    for (const LockedSetting& s : lockedSettings()) {
        // A value the profile already had for the setting goes: one item per setting.
        const QRegularExpression existing(
            QStringLiteral("<item oor:path=\"%1\"><prop oor:name=\"%2\"[^>]*>.*?</prop></item>\\s*")
                .arg(QRegularExpression::escape(QString::fromLatin1(s.node)),
                     QRegularExpression::escape(QString::fromLatin1(s.name))));
        // The pattern only matches an item that has its path and name in the order itemXml writes
        // them. The whitespace after the item is removed with it, so repeated writes do not pile
        // up blank lines.
        text.remove(existing);
        items += QString::fromUtf8(itemXml(s));
    }
    // A file that has no closing tag is refused rather than appended to.
    const qsizetype end = text.lastIndexOf(QStringLiteral("</oor:items>"));
    if (end < 0)
        throw std::runtime_error("LibreOffice's profile has settings of an unknown form");
    text.insert(end, items);
    const QByteArray out = text.toUtf8();
    // The same QFile, closed after reading, is reopened truncated; a short write counts as a
    // failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size())
        throw std::runtime_error("Cannot write the LibreOffice profile's settings");
}

QString settingsNotInForce(const uno::Reference<uno::XComponentContext>& context)
{
    const uno::Reference<lang::XMultiServiceFactory> provider = configuration::theDefaultProvider::get(context);
    // The walk stops at the first setting that differs, so the message names one setting even when
    // several are wrong.
    for (const LockedSetting& s : lockedSettings()) {
        // Each setting opens its own configuration access at its node; its name is then looked up
        // inside that node.
        const uno::Any nodePath(beans::NamedValue("nodepath", uno::Any(OUString::createFromAscii(s.node))));
        const uno::Sequence<uno::Any> args(&nodePath, 1);
        const uno::Reference<container::XNameAccess> node(
            provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationAccess", args),
            uno::UNO_QUERY_THROW);
        const QString value = spelled(node->getByName(OUString::createFromAscii(s.name)));
        // For example, a level of 2 gives: its setting
        // /org.openoffice.Office.Common/Security/Scripting/MacroSecurityLevel is 2, not 3, which
        // would let through macros of any author.
        if (value != QLatin1String(s.value))
            return QStringLiteral("its setting %1/%2 is %3, not %4, which would let through %5")
                .arg(QLatin1String(s.node), QLatin1String(s.name), value.isEmpty() ? QStringLiteral("empty") : value,
                     *s.value ? QLatin1String(s.value) : QLatin1String("empty"), QLatin1String(s.stops));
    }
    return {};
}

} // namespace tabulo
