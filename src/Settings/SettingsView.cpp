/*
 * Builds the settings window: a tab widget with General, Finder, Selection, Scroll and Radial
 * pages, each tab holding its string key as tab data. The scroll and radial pages come from
 * factories in Hosted; an empty factory puts a centred "unavailable" label in its place, so there
 * are always five tabs in the same order. page(Tab) indexes the tabs directly, so Tab's values
 * must follow the order pages are added here. Each resize is passed on as the resized signal.
 */
#include "Settings/SettingsView.h"

#include "Settings/SettingsForm.h"
#include "Settings/WheelGuard.h"
#include "ViewStyle/DialogKeys.h"
#include "ViewStyle/ViewStyle.h"

#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

using SettingsForm::text;

SettingsView::SettingsView(SettingsModel& model, Hosted hosted, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsView"));
    // The pages scroll with the wheel; their pickers, sliders and steppers change only with focus.
    WheelGuard::protect(this);
    setWindowTitle(text(QStringLiteral("window.settings")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(false);
    m_tabs->setIconSize(QSize(16, 16));
    layout->addWidget(m_tabs);

    auto add = [this](QWidget* page, const QString& key, const QString& symbol) {
        const int index = m_tabs->addTab(page, ViewStyle::themedSymbol(symbol), text(key));
        // The key lets a tab be identified independently of its translated label.
        m_tabs->tabBar()->setTabData(index, key);
    };
    m_general = new GeneralSettingsView(model, hosted.general, m_tabs);
    add(m_general, QStringLiteral("settings.general"), QStringLiteral("gearshape"));
    m_finder = new FinderSettingsView(model, hosted.finder, m_tabs);
    add(m_finder, QStringLiteral("settings.finder"), QStringLiteral("folder"));
    m_selection = new SelectionSettingsView(model, hosted.selection, m_tabs);
    add(m_selection, QStringLiteral("settings.selection"), QStringLiteral("text.cursor"));
    // An empty factory yields the "unavailable" placeholder, keeping the tab's place in the order.
    QWidget* scroll = hosted.scroll ? hosted.scroll(m_tabs) : SettingsForm::unavailable(m_tabs);
    add(scroll, QStringLiteral("settings.scroll"), QStringLiteral("computermouse"));
    QWidget* radial = hosted.radial ? hosted.radial(m_tabs) : SettingsForm::unavailable(m_tabs);
    add(radial, QStringLiteral("settings.radial"), QStringLiteral("circle.grid.cross"));
    m_tabs->setCurrentIndex(0);

    // As small as the pages were drawn for; larger as the user pulls it.
    setMinimumSize(width, height);
    resize(width, height);
    // The first thing to do is choosing a page; Escape and Ctrl+W close the window.
    m_tabs->tabBar()->setFocusPolicy(Qt::StrongFocus);
    m_tabs->tabBar()->setFocus(Qt::OtherFocusReason);
    DialogKeys::install(this, {.dismiss = [this] { close(); }});
}

void SettingsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Emitted after the base handling, carrying the new size.
    emit resized(size());
}

QWidget* SettingsView::page(Tab tab) const
{
    // QTabWidget returns null for an index outside its tabs.
    return m_tabs->widget(int(tab));
}
