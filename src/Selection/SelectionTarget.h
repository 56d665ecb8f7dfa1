#pragma once

#include "Platform/Accessibility.h"

#include <optional>

// Where a captured selection was read: the one place a result may be written back into. The
// text of the selection is the snapshot's.
struct SelectionTarget {
    qint64 processID = 0;          // the application's process; 0 when not known
    std::optional<quint32> window; // its top-level window the selection was made in (window list)
    // The element holding the selection, and the selection's range in it; none when the text came
    // from elsewhere (the selection buffer, a copy).
    std::optional<Platform::AccessibilityElement> element;
    std::optional<Platform::TextRange> range;
    bool singleLine = false; // the element is a one-line field
    // Read from the selection buffer: its change count as of the read. Nobody having taken it
    // since is what vouches that the rest read later is the same selection's.
    std::optional<qint64> selectionBuffer;
    bool operator==(const SelectionTarget&) const = default;
};
