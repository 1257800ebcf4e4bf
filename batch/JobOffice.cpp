/*
 * Lets each batch job hand its own long-lived office to any run that looks up "Excel.Application".
 * SetThreadOffice stores the office in a thread-local slot. While a JobServerRegistration lives,
 * the registry's factory wraps that slot's office in a dispatch that forwards every call except
 * Quit. On destruction, the registration restores the factory it found or unregisters the name.
 */
#include "batch/JobOffice.h"

namespace tabulo {

namespace {

constexpr char serverId[] = "Excel.Application";

// Thread-local, so jobs on different threads each see only their own office.
thread_local AutomationObject jobApplication;

class KeepOpenDispatch : public Dispatch {
public:
    explicit KeepOpenDispatch(AutomationObject office) : office_(std::move(office)) {}
    AutomationVariant get(const QString& member, const AutomationArgs& args) override
    {
        return office_.get(member, args);
    }
    void call(const QString& member, const AutomationArgs& args) override
    {
        // Quit is dropped, matched through sameMember, so the end of a run leaves the job's office
        // running for its next workbook.
        if (!sameMember(member, QStringLiteral("Quit")))
            office_.call(member, args);
    }
    void put(const QString& member, const AutomationVariant& value) override { office_.put(member, value); }

private:
    AutomationObject office_;
};

} // namespace

RunRequest WorkbookRunRequest(const QString& workbook, const QString& outputFolder, const QString& scale,
                              ConversionFormat format, const PictureChoice& choice)
{
    RunRequest request;
    request.workbooks = QStringList{workbook};
    request.outputFolder = outputFolder;
    request.scalePercent = scale;
    request.format = format;
    request.options = kCommandLineRunOptions;
    request.choice = choice;
    return request;
}

RunSetup WorkbookRunSetup(ConversionFormat format, const StopToken& stop, const DrawingChain& after)
{
    RunSetup setup;
    setup.format = format;
    setup.options = kCommandLineRunOptions;
    setup.stop = stop;
    setup.after = after;
    return setup;
}

void SetThreadOffice(const AutomationObject& office)
{
    jobApplication = office;
}

JobServerRegistration::JobServerRegistration() : previous_(AutomationRegistry::instance().factory(serverId))
{
    AutomationRegistry::instance().registerServer(serverId, [] {
        // A thread with no office set gets an AutomationError rather than an empty object.
        if (jobApplication.isNull())
            throw AutomationError(QStringLiteral("No office has been started for this job"));
        return AutomationObject(std::make_shared<KeepOpenDispatch>(jobApplication));
    });
}

JobServerRegistration::~JobServerRegistration()
{
    if (previous_)
        AutomationRegistry::instance().registerServer(serverId, previous_);
    else
        AutomationRegistry::instance().unregisterServer(serverId);
}

} // namespace tabulo
