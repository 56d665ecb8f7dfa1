#pragma once

#include "Platform/Workspace.h"

#include <QObject>
#include <QString>

#include <expected>
#include <functional>

namespace Platform {

// Asks the file manager about its windows. Nothing here waits for the file manager: every answer
// comes later, on the thread of the `context` given with the question and never inside the call,
// unless the context is gone by then. A file manager that does not answer within a bound of its
// own is answered for (a failure, or no file manager).
class FinderWindows : public QObject {
    Q_OBJECT
public:
    struct Failure {
        qint64 number = 0; // the file manager's error number, 0 when it gave none
        bool operator==(const Failure&) const = default;
    };
    using PathAnswer = std::function<void(const std::expected<QString, Failure>&)>;

    using QObject::QObject;

    // Whether this application is the file manager this class asks. Where the system names its
    // file manager by a fixed identifier, the caller compares that and this answers false.
    virtual void isFileManager(const ApplicationInfo& app, QObject* context, std::function<void(bool)> answer) const;

    // The path of the folder shown in the window in front when asked, as the file manager
    // answers it; an empty text when that window is none of the file manager's or shows no folder.
    virtual void frontWindowPath(QObject* context, PathAnswer answer) = 0;

    // The same question about the window in front now, to be asked later: what is in front is
    // taken at this call (the moment of a key press), the file manager asked only when the
    // question is. By default the window is the one in front when asked.
    using PathQuestion = std::function<void(QObject* context, PathAnswer answer)>;
    virtual PathQuestion frontWindowPathQuestion();
};

} // namespace Platform
