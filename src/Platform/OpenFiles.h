#pragma once

#include <optional>

// Which processes hold a file open, as the system shows it in /proc: a writer between making a
// file and locking it, or a shell running a script, holds it open; one that was killed no longer
// does.
namespace OpenFiles {

// Whether a process other than the caller's `fd` holds open the file that `fd` is open on: another
// process, or another descriptor of this one. None when the system does not say (no /proc).
// Processes of other users that cannot be looked into are passed over.
std::optional<bool> openElsewhere(int fd);

} // namespace OpenFiles
