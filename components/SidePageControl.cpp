/*
 * Keeps a tabbed side pane at the right of a window: which page is open, how wide the pane is and
 * whether its splitter shows. TSidePageState makes the decisions without touching a widget and
 * returns the closings and openings as events. The tab bar and the splitter turn mouse input into
 * calls on TcxSidePageControl, which passes them to the state and hands the result to Apply. Apply
 * then brings pages, tabs, width and splitter in line with the state and emits the events, so a
 * change of state shows once Apply has run.
 */
#include "SidePageControl.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStyleOptionTab>

namespace Lum {

void TSidePageState::SetPageCount(int value)
{
    m_pageCount = value;
    // An open page past the new end is dropped without an event, and the size stays as it is.
    if (m_activePage >= value)
        m_activePage = -1;
}

TSidePageEvents TSidePageState::OpenTab(int index)
{
    TSidePageEvents events;
    if (index < 0 || index >= m_pageCount || index == m_activePage)
        return events;
    if (Collapsed()) {
        m_size = m_openSize;
        m_splitterVisible = true;
    }
    // The closing is reported before the opening: a switch from page 0 to page 2 gives {0,
    // closed}, then {2, opened}.
    if (m_activePage >= 0)
        events.append({m_activePage, true});
    m_activePage = index;
    events.append({index, false});
    return events;
}

TSidePageEvents TSidePageState::CloseTabs()
{
    TSidePageEvents events;
    const int active = m_activePage;
    // The size test also covers a pane that is wide with no page open, as at the start: it
    // collapses without an event. m_openSize is left alone for the next opening.
    if (active >= 0 || m_size > m_minSize) {
        m_activePage = -1;
        m_size = m_minSize;
    }
    m_splitterVisible = false;
    if (active >= 0)
        events.append({active, true});
    return events;
}

TSidePageEvents TSidePageState::ClickTab(int index)
{
    if (index >= 0 && index == m_activePage)
        return CloseTabs();
    return OpenTab(index);
}

TSidePageEvents TSidePageState::HotTrack(int index, bool hotTrack)
{
    // Hovering switches between pages of an open pane; with no page open it does nothing.
    if (!hotTrack || m_activePage < 0 || index == m_activePage)
        return {};
    return OpenTab(index);
}

void TSidePageState::Resized(int size)
{
    // A size equal to the minimum would read as collapsed while a page is still active, so such
    // sizes are ignored.
    if (Collapsed() || size <= m_minSize)
        return;
    m_size = size;
    m_openSize = size;
}

TcxSideSplitter::TcxSideSplitter(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::SplitHCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void TcxSideSplitter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_control)
        return;
    m_dragging = true;
    // Global coordinates, because the splitter can itself move as the pane changes width; local
    // ones would shift under the drag.
    m_pressX = event->globalPosition().toPoint().x();
    m_pressSize = m_control->width();
    event->accept();
}

void TcxSideSplitter::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !m_control)
        return;
    // The pane is to the right: dragging left widens it.
    const int size = m_pressSize - (event->globalPosition().toPoint().x() - m_pressX);
    // Pressed at x = 500 with the pane 200 wide, a move to 470 asks for 230; a move to 650 gives
    // 50, which is raised to a minimum of 100.
    m_control->SplitterMoved(qMax(m_minSize, size));
}

void TcxSideSplitter::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}

TcxSideTabBar::TcxSideTabBar(QWidget *parent)
    : QTabBar(parent)
{
    setShape(QTabBar::RoundedEast);
    setMouseTracking(true);
    setDrawBase(false);
    setExpanding(false);
}

void TcxSideTabBar::SetNoneActive(bool value)
{
    m_noneActive = value;
    update();
}

void TcxSideTabBar::initStyleOption(QStyleOptionTab *option, int tabIndex) const
{
    // QTabBar keeps a current tab of its own, so a closed pane is shown by removing the selected
    // flag at drawing time.
    QTabBar::initStyleOption(option, tabIndex);
    if (m_noneActive)
        option->state &= ~QStyle::State_Selected;
}

void TcxSideTabBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const int index = tabAt(event->position().toPoint());
        if (index >= 0)
            Q_EMIT TabClicked(index);
        // QTabBar does not see left presses, so it cannot switch tabs itself; Apply sets the
        // current tab.
        event->accept();
        return;
    }
    QTabBar::mousePressEvent(event);
}

void TcxSideTabBar::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::NoButton) {
        const int index = tabAt(event->position().toPoint());
        if (index >= 0)
            Q_EMIT TabHovered(index);
    }
    QTabBar::mouseMoveEvent(event);
}

TcxSidePageControl::TcxSidePageControl(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pages = new QStackedWidget(this);
    m_pages->setFrameShape(QFrame::StyledPanel);
    m_tabs = new TcxSideTabBar(this);
    layout->addWidget(m_pages, 1);
    layout->addWidget(m_tabs, 0, Qt::AlignTop);
    connect(m_tabs, &TcxSideTabBar::TabClicked, this, [this](int index) { Apply(m_state.ClickTab(index)); });
    connect(m_tabs, &TcxSideTabBar::TabHovered, this,
            [this](int index) { Apply(m_state.HotTrack(index, m_scrollTabsHotTrack)); });
    Apply({});
}

int TcxSidePageControl::AddPage(QWidget *page, const QString &caption)
{
    // Page and tab are appended together, which keeps their indexes equal; Apply uses one index
    // for both.
    m_pages->addWidget(page);
    const int index = m_tabs->addTab(caption);
    m_state.SetPageCount(m_pages->count());
    Apply({});
    return index;
}

int TcxSidePageControl::PageCount() const
{
    return m_pages->count();
}

QWidget *TcxSidePageControl::Page(int index) const
{
    return m_pages->widget(index);
}

void TcxSidePageControl::SetMinSize(int value)
{
    m_state.SetMinSize(value);
    Apply({});
}

void TcxSidePageControl::SetSplitter(TcxSideSplitter *value)
{
    m_splitter = value;
    if (m_splitter) {
        m_splitter->SetControl(this);
        // Replaces a minimum set on the splitter earlier.
        m_splitter->SetMinSize(100);
    }
    Apply({});
}

void TcxSidePageControl::OpenTab(int index)
{
    Apply(m_state.OpenTab(index));
}

void TcxSidePageControl::CloseTabs()
{
    Apply(m_state.CloseTabs());
}

void TcxSidePageControl::SplitterMoved(int size)
{
    m_state.Resized(size);
    Apply({});
}

void TcxSidePageControl::Apply(const TSidePageEvents &events)
{
    const int active = m_state.ActivePage();
    if (active >= 0) {
        m_pages->setCurrentIndex(active);
        m_tabs->setCurrentIndex(active);
    }
    m_tabs->SetNoneActive(active < 0);
    m_pages->setVisible(!m_state.Collapsed());
    // Collapsed, the control still has room for its tabs: a minimum of 25 with tabs 30 wide gives
    // 30. Open, the size includes the tab bar.
    setFixedWidth(m_state.Collapsed() ? qMax(m_state.MinSize(), m_tabs->sizeHint().width()) : m_state.Size());
    if (m_splitter)
        m_splitter->setVisible(m_state.SplitterVisible());
    // Emitted last, so that a slot finds the widgets already in their new state.
    for (const TSidePageEvent &e : events)
        Q_EMIT OnClosePage(e.Page, e.Closed);
}

} // namespace Lum
