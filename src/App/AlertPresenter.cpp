#include "App/AlertPresenter.h"

#include "ViewStyle/DialogKeys.h"

#include <QApplication>
#include <QMessageBox>

void DesktopAlertPresenter::showAlert(const QString& message)
{
    // Not modal and no event loop of its own: the file manager's requests go on being served, by
    // this process or another, while the user reads it.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* open = qobject_cast<QMessageBox*>(window);
        if (open && open->property(alertProperty).toBool() && open->isVisible() && open->text() == message) {
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ambrel"), message, QMessageBox::Ok);
    // Messages quote file names and what scripts wrote: shown as given, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setProperty(alertProperty, true);
    box->setModal(false);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    DialogKeys::closeOnCtrlW(box, [box] { box->close(); });
    box->show();
    box->raise();
    box->activateWindow();
}

void DesktopAlertPresenter::alertSound()
{
    QApplication::beep();
}
