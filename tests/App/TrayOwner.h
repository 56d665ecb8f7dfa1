#pragma once

#include <QString>

// Whether a system tray has taken its selection on that X display: an application that starts
// before that finds no tray and opens its own window instead.
bool trayServes(const QString& display);
