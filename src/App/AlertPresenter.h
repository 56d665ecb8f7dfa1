#pragma once

#include <QString>

// What the application shows the user outside its windows: a warning alert, the alert sound.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert and returns at once: whoever tells the user goes on meanwhile.
    virtual void showAlert(const QString& message) = 0;
    virtual void alertSound() = 0;
};

// Warning boxes on the desktop, each open until the user closes it. An alert that is open already
// is brought forward rather than shown twice.
class DesktopAlertPresenter final : public AlertPresenter {
public:
    void showAlert(const QString& message) override;
    void alertSound() override;
    // The property that marks the boxes it shows.
    static constexpr auto alertProperty = "ambrelAlert";
};
