#pragma once

// A page control at the right of a window that collapses to its tabs: a click on a tab opens its page
// (the pane takes its remembered width back), a click on the open page's tab closes the pane. A
// splitter beside it sizes the open pane.

#include <QList>
#include <QTabBar>
#include <QWidget>

class QStackedWidget;

namespace Lum {

enum class TSideTabPosition
{
    tpTop,
    tpBottom,
    tpLeft,
    tpRight
};

// One report of the pane: the page and whether it was closed (else opened).
struct TSidePageEvent
{
    int Page = -1;
    bool Closed = false;

    bool operator==(const TSidePageEvent &) const = default;
};
using TSidePageEvents = QList<TSidePageEvent>;

// What the side page control decides: its size (width, or height with tabs on top or bottom), the
// open page, whether the splitter shows and what is reported.
class TSidePageState
{
public:
    explicit TSidePageState(int pageCount = 0)
        : m_pageCount(pageCount)
    {}

    int PageCount() const { return m_pageCount; }
    void SetPageCount(int value);
    int MinSize() const { return m_minSize; }
    void SetMinSize(int value) { m_minSize = value; }
    // The size the pane opens at.
    int OpenSize() const { return m_openSize; }
    int Size() const { return m_size; }
    int ActivePage() const { return m_activePage; }
    bool SplitterVisible() const { return m_splitterVisible; }
    bool Collapsed() const { return m_size == m_minSize; }

    TSidePageEvents OpenTab(int index);
    TSidePageEvents CloseTabs();
    // A left click on a tab.
    TSidePageEvents ClickTab(int index);
    // The mouse moves over a tab; with hot tracking on and a page open, that tab's page opens.
    TSidePageEvents HotTrack(int index, bool hotTrack);
    // The splitter sized the open pane; the pane opens at that size from now on.
    void Resized(int size);

private:
    int m_pageCount = 0;
    int m_minSize = 25;
    int m_openSize = 200;
    int m_size = 200;
    int m_activePage = -1;
    bool m_splitterVisible = true;
};

class TcxSidePageControl;

// The bar that sizes a side page control by dragging; it never opens or closes the pane itself.
class TcxSideSplitter : public QWidget
{
    Q_OBJECT

public:
    explicit TcxSideSplitter(QWidget *parent = nullptr);

    TcxSidePageControl *Control() const { return m_control; }
    void SetControl(TcxSidePageControl *control) { m_control = control; }
    // The smallest size a drag leaves the pane.
    int MinSize() const { return m_minSize; }
    void SetMinSize(int value) { m_minSize = value; }
    QSize sizeHint() const override { return {5, 5}; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    TcxSidePageControl *m_control = nullptr;
    int m_minSize = 100;
    int m_pressX = 0;
    int m_pressSize = 0;
    bool m_dragging = false;
};

// The vertical tab bar: presses are reported and the control decides which page (if any) is shown.
class TcxSideTabBar : public QTabBar
{
    Q_OBJECT

public:
    explicit TcxSideTabBar(QWidget *parent = nullptr);
    // No tab is drawn as the current one (the pane is closed).
    void SetNoneActive(bool value);

Q_SIGNALS:
    void TabClicked(int index);
    void TabHovered(int index);

protected:
    void initStyleOption(QStyleOptionTab *option, int tabIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    bool m_noneActive = true;
};

class TcxSidePageControl : public QWidget
{
    Q_OBJECT

public:
    explicit TcxSidePageControl(QWidget *parent = nullptr);

    // Adds a page (owned) with its tab caption; returns its index.
    int AddPage(QWidget *page, const QString &caption);
    int PageCount() const;
    QWidget *Page(int index) const;
    TcxSideTabBar *TabBar() const { return m_tabs; }

    int MinSize() const { return m_state.MinSize(); }
    void SetMinSize(int value);
    bool ScrollTabsHotTrack() const { return m_scrollTabsHotTrack; }
    void SetScrollTabsHotTrack(bool value) { m_scrollTabsHotTrack = value; }
    QColor TabColor() const { return m_tabColor; }
    void SetTabColor(const QColor &value) { m_tabColor = value; }
    TcxSideSplitter *Splitter() const { return m_splitter; }
    // The splitter (not owned) sizes this control from now on.
    void SetSplitter(TcxSideSplitter *value);
    const TSidePageState &State() const { return m_state; }
    int ActivePageIndex() const { return m_state.ActivePage(); }

    void OpenTab(int index);
    void CloseTabs();
    // A drag of the splitter asks for this width.
    void SplitterMoved(int size);

Q_SIGNALS:
    void OnClosePage(int pageIndex, bool pageClosed);

private:
    void Apply(const TSidePageEvents &events);

    TSidePageState m_state;
    QStackedWidget *m_pages = nullptr;
    TcxSideTabBar *m_tabs = nullptr;
    TcxSideSplitter *m_splitter = nullptr;
    bool m_scrollTabsHotTrack = false;
    QColor m_tabColor;
};

} // namespace Lum
