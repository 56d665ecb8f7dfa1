/*
 * Sets up a simulated desktop with a single window and an editor in front of it, holding a
 * sentence whose calculation is selected at fixed screen bounds, and hands the editor to the
 * caller to own.
 */
#pragma once

// What the simulated-desktop benchmarks start from: one window, and an editor in front of it with
// a calculation selected at a known place.

#include "Platform/Services.h"
#include "Platform/Simulated/SimulatedAccessibility.h"
#include "Platform/Simulated/SimulatedKeystrokes.h"
#include "Platform/Simulated/SimulatedTextApplication.h"
#include "Platform/Simulated/SimulatedWindowList.h"
#include "Platform/Simulated/SimulatedWorkspace.h"

#include <memory>

inline std::unique_ptr<Platform::SimulatedTextApplication> selectedSum(const Platform::Services& services)
{
    using namespace Platform;
    // The services must be the simulated ones: this cast and those below are unchecked
    // static_casts.
    auto& windows = static_cast<SimulatedWindowList&>(*services.windowList);
    windows.setWindows({{1, QRectF(0, 0, 1440, 900), -2147483623, 1, "Desktop"}});
    // The editor is given raw pointers into `services`, so those services must outlive the
    // returned editor.
    auto editor = std::make_unique<SimulatedTextApplication>(
        SimulatedTextApplication::Desktop{static_cast<SimulatedAccessibility*>(services.accessibility.get()),
                                          static_cast<SimulatedKeystrokes*>(services.keystrokes.get()),
                                          services.pasteboards.get(),
                                          static_cast<SimulatedWorkspace*>(services.workspace.get()), &windows},
        SimulatedTextApplication::Options{});
    editor->setText("The sum is 12*(3+4) today.", {0, 0});
    editor->select("12*(3+4)");
    // Fixed bounds put the selection at the same screen place in every run.
    editor->setSelectionBounds(QRectF(180, 200, 70, 18));
    editor->bringToFront();
    return editor;
}
