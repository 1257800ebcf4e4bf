#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace com::sun::star::task {
class XInteractionHandler;
}
namespace com::sun::star::uno {
template <class>
class Reference;
}

namespace tabulo {

// What the office asked while loading a workbook, in words a user understands.
struct InteractionLog {
    QStringList reasons;
};

// A handler that never shows a prompt: it answers every request the office makes while
// loading (password, damaged file, unknown format...) with abort, and writes why into log,
// so that a failed load can say what went wrong.
com::sun::star::uno::Reference<com::sun::star::task::XInteractionHandler>
makeAbortingInteractionHandler(std::shared_ptr<InteractionLog> log);

} // namespace tabulo
