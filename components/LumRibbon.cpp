/*
 * Builds an Office-style ribbon from plain Qt widgets: a tab bar over stacked pages of button
 * groups and galleries, plus a backstage that covers the whole window. Tabs and their pages are
 * only appended, so an index in the tab bar is also an index in m_tabs, and switching the bar's
 * current tab drives both the page and the signal. Contexts group tabs that are shown and hidden
 * together, and must be added before their tabs. Buttons take their text, picture and state from a
 * QAction, whose object name should be set beforehand because the button's name is made from it. A
 * gallery keeps one item model behind both its strip and its drop-down.
 */
#include "LumRibbon.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr int cLargeIcon = 32;
constexpr int cSmallIcon = 16;
// Small buttons stacked in one column before AddSmallButton() starts the next.
constexpr int cSmallPerColumn = 3;
// The cell size in pixels for strip and drop-down alike. Their fixed sizes are multiples of it, so
// a changed cell resizes both.
constexpr int cGalleryCellWidth = 88;
constexpr int cGalleryCellHeight = 76;

// Tab captions of contextual tabs get their context's colour as a band above them.
class TLumRibbonTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The tabs are painted first, as the bands would otherwise be covered by them.
        QTabBar::paintEvent(event);
        QPainter p(this);
        for (int i = 0; i < count(); ++i) {
            // InsertTab() stores a colour only for tabs of a known context; for the others the
            // value is an invalid QColor and no band is drawn.
            const QColor color = tabData(i).value<QColor>();
            if (!color.isValid() || !isTabVisible(i))
                continue;
            const QRect r = tabRect(i);
            // One pixel is left free on each side: a tab at x 100 with width 80 gets a band from
            // 101, 78 wide and 4 high.
            p.fillRect(QRect(r.left() + 1, r.top(), r.width() - 2, 4), color);
        }
    }
};

// One group of the drop-down: the entries of the source model whose group role matches.
class TGroupFilter : public QSortFilterProxyModel
{
public:
    TGroupFilter(int group, QObject *parent)
        : QSortFilterProxyModel(parent)
        , m_group(group)
    {}

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        return sourceModel()->index(row, 0, parent).data(TLumRibbonGallery::GroupRole).toInt() == m_group;
    }

private:
    // Fixed for the filter's life. Group numbers may shift in RemoveEmptyGroups(), but
    // RebuildPopup() makes new filters each time the drop-down opens.
    int m_group;
};

// Gives the strip and the views of the drop-down the same grid and behaviour. Static movement
// keeps the user from dragging entries about, and Adjust lays them out again when the view changes
// size.
void SetupGalleryView(QListView *view)
{
    view->setViewMode(QListView::IconMode);
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(true);
    view->setResizeMode(QListView::Adjust);
    view->setMovement(QListView::Static);
    view->setWordWrap(true);
    view->setIconSize(QSize(cLargeIcon, cLargeIcon));
    view->setGridSize(QSize(cGalleryCellWidth, cGalleryCellHeight));
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// The backstage's way out: an arrow in a ring, in the menu's text colour.
QIcon BackIcon(const QColor &color)
{
    QPixmap pixmap(28, 28);
    // A new pixmap has undefined content, so it is cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The ring has its centre at (14, 14) and a radius of 12. The shaft runs from x 20 to the tip
    // at x 8, and both strokes of the head start at that tip.
    p.drawEllipse(QRectF(2, 2, 24, 24));
    p.drawLine(QPointF(8, 14), QPointF(20, 14));
    p.drawLine(QPointF(8, 14), QPointF(13, 9));
    p.drawLine(QPointF(8, 14), QPointF(13, 19));
    return QIcon(pixmap);
}

// The strip of a gallery; an empty one shows the gallery's caption instead of a blank box.
class TGalleryStrip : public QListView
{
public:
    using QListView::QListView;
    // Set by SetCaption(), which also asks for the repaint, since changing a plain field does not.
    QString EmptyText;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QListView::paintEvent(event);
        if (model() && model()->rowCount() > 0)
            return;
        // A list view is a scroll area, so its paint event belongs to the viewport, and the
        // painter must be opened on that rather than on the view.
        QPainter p(viewport());
        p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        p.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, EmptyText);
    }
};

} // namespace

// ---- gallery ----

TLumRibbonGallery::TLumRibbonGallery(const QString &name, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(name);
    m_model = new QStandardItemModel(this);

    m_inline = new TGalleryStrip(this);
    m_inline->setObjectName(name + u"Strip"_s);
    SetupGalleryView(m_inline);
    // The strip shows the model itself with no filter between, so a clicked row is already the row
    // ClickItem() expects.
    m_inline->setModel(m_model);
    m_inline->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_inline->setFrameShape(QFrame::StyledPanel);
    connect(m_inline, &QListView::clicked, this,
            [this](const QModelIndex &index) { ClickItem(index.row()); });

    m_popup = new QMenu(this);
    m_popup->setObjectName(name + u"Popup"_s);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_popupPanel = new QWidget;
    // The layout attaches itself to the panel; RebuildPopup() fetches it from there and relies on
    // its being a QVBoxLayout.
    new QVBoxLayout(m_popupPanel);
    scroll->setWidget(m_popupPanel);
    auto *holder = new QWidgetAction(m_popup);
    // The action takes ownership of the scroll area, which in turn owns the panel; that is why
    // neither was given a parent.
    holder->setDefaultWidget(scroll);
    m_popup->addAction(holder);
    // The drop-down is filled just before it opens, so adding items or groups need not update it.
    connect(m_popup, &QMenu::aboutToShow, this, &TLumRibbonGallery::RebuildPopup);

    m_more = new QToolButton(this);
    m_more->setObjectName(name + u"More"_s);
    m_more->setArrowType(Qt::DownArrow);
    m_more->setAutoRaise(true);
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setMenu(m_popup);
    m_more->setToolTip(u"More"_s);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_inline);
    layout->addWidget(m_more, 0, Qt::AlignTop);
    SetInlineColumns(m_columns);
}

void TLumRibbonGallery::SetCaption(const QString &caption)
{
    m_caption = caption;
    setToolTip(caption);
    // The cast holds because the constructor makes m_inline a TGalleryStrip.
    static_cast<TGalleryStrip *>(m_inline)->EmptyText = caption;
    m_inline->viewport()->update();
}

int TLumRibbonGallery::AddGroup(const QString &caption)
{
    m_groups.append(caption);
    // The index is the number that AddItem() takes and stores under GroupRole. RemoveEmptyGroups()
    // may renumber groups, so an index kept from before it can be stale.
    return int(m_groups.size()) - 1;
}

int TLumRibbonGallery::AddItem(int group, const QString &caption, const QIcon &icon, const QVariant &tag)
{
    auto *item = new QStandardItem(icon, caption);
    item->setData(tag, Qt::UserRole);
    item->setData(group, GroupRole);
    item->setToolTip(caption);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    item->setEditable(false);
    // The strip shows the entries group after group.
    int row = m_model->rowCount();
    // The new entry goes before the first one of a higher group, or at the end. With rows of
    // groups 0, 0, 2, an entry for group 1 lands in row 2; within its own group it comes last.
    for (int r = 0; r < m_model->rowCount(); ++r) {
        if (ItemGroup(r) > group) {
            row = r;
            break;
        }
    }
    m_model->insertRow(row, item);
    // Keeps the selection on the same entry when rows move down: selected row 2 becomes 3 after an
    // insert at 2. With no selection, -1 is below every row and stays.
    if (m_selected >= row)
        ++m_selected;
    // The row holds only until a later insert before it; the tag is the lasting way to find an
    // entry.
    return row;
}

// Drops groups without entries and renumbers the rest. With entries only in groups 0 and 2 of
// three, newIndex is 0, -1, 1, so entries of group 2 move to group 1. The numbers keep their
// order, so the rows stay sorted by group and need not move.
void TLumRibbonGallery::RemoveEmptyGroups()
{
    QList<int> newIndex;
    QStringList kept;
    for (int g = 0; g < m_groups.size(); ++g) {
        bool used = false;
        for (int r = 0; r < ItemCount() && !used; ++r)
            used = ItemGroup(r) == g;
        newIndex.append(used ? int(kept.size()) : -1);
        if (used)
            kept.append(m_groups[g]);
    }
    // An entry whose group number is outside the list gets -1, which matches no group of the
    // drop-down.
    for (int r = 0; r < ItemCount(); ++r)
        m_model->item(r)->setData(newIndex.value(ItemGroup(r), -1), GroupRole);
    m_groups = kept;
}

void TLumRibbonGallery::Clear()
{
    m_model->clear();
    m_groups.clear();
    // The old row means nothing in an emptied model, so the selection goes with the entries.
    m_selected = -1;
}

int TLumRibbonGallery::ItemCount() const
{
    return m_model->rowCount();
}

QString TLumRibbonGallery::ItemCaption(int row) const
{
    const QStandardItem *item = m_model->item(row);
    return item ? item->text() : QString();
}

QVariant TLumRibbonGallery::ItemTag(int row) const
{
    const QStandardItem *item = m_model->item(row);
    return item ? item->data(Qt::UserRole) : QVariant();
}

int TLumRibbonGallery::ItemGroup(int row) const
{
    const QStandardItem *item = m_model->item(row);
    // -1 is for a row that does not exist. The lookups by row accept such rows and return an empty
    // value.
    return item ? item->data(GroupRole).toInt() : -1;
}

void TLumRibbonGallery::SetCheckable(bool value)
{
    m_checkable = value;
    // A gallery that is not checkable keeps no selection, so turning the mode off drops the
    // current one.
    if (!value)
        SetSelected(-1);
}

bool TLumRibbonGallery::SelectByTag(const QVariant &tag)
{
    // The first entry with an equal tag wins. When none matches, the selection is cleared rather
    // than left on the old entry. No ItemClicked is sent, so a program can mirror its state here
    // without starting a command.
    for (int r = 0; r < ItemCount(); ++r) {
        if (ItemTag(r) == tag) {
            SetSelected(r);
            return true;
        }
    }
    SetSelected(-1);
    return false;
}

QVariant TLumRibbonGallery::SelectedTag() const
{
    return m_selected >= 0 ? ItemTag(m_selected) : QVariant();
}

void TLumRibbonGallery::ScrollToSelected()
{
    if (m_selected >= 0)
        m_inline->scrollTo(m_model->index(m_selected, 0), QAbstractItemView::PositionAtTop);
}

// The common end of a click in the strip or in the drop-down, given a row of the source model.
// Rows out of range, such as the -1 of an invalid index, are ignored.
void TLumRibbonGallery::ClickItem(int row)
{
    if (row < 0 || row >= ItemCount())
        return;
    // The selection changes before the signal, so a handler that asks SelectedTag() gets the new
    // entry. Without checking, the click leaves nothing marked and the gallery acts as a list of
    // commands.
    SetSelected(m_checkable ? row : -1);
    // Closed before the signal, so that a dialog opened by a handler does not meet an open menu.
    // Closing keeps the clicked view alive; views are deleted at the next RebuildPopup().
    m_popup->close();
    Q_EMIT ItemClicked(row, ItemTag(row));
}

void TLumRibbonGallery::SetInlineColumns(int columns)
{
    // Zero and negative counts become 1. Three columns give 3 * 88 + 4 = 268 pixels plus the
    // scroll bar, whose width is added because it is permanently shown. The height is one row, 76
    // + 4 = 80.
    m_columns = qMax(1, columns);
    const int scrollWidth = m_inline->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_inline->setFixedSize(m_columns * cGalleryCellWidth + scrollWidth + 4, cGalleryCellHeight + 4);
}

// Expects a valid row or -1; callers check the range. It only marks the entry in the strip, while
// the drop-down reads m_selected when it is next built.
void TLumRibbonGallery::SetSelected(int row)
{
    m_selected = row;
    if (row >= 0)
        m_inline->setCurrentIndex(m_model->index(row, 0));
    else
        m_inline->clearSelection();
}

void TLumRibbonGallery::RebuildPopup()
{
    auto *layout = static_cast<QVBoxLayout *>(m_popupPanel->layout());
    // A layout item does not own its widget, so both are deleted. Each view takes its filter
    // along, as the filter is its child.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Uses the gallery's caption as a greyed placeholder, as the empty strip does.
    if (m_model->rowCount() == 0) {
        auto *empty = new QLabel(m_caption, m_popupPanel);
        empty->setEnabled(false);
        empty->setMinimumSize(160, 40);
        empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty);
    }
    for (int g = 0; g < m_groups.size(); ++g) {
        auto *header = new QLabel(m_groups[g], m_popupPanel);
        // A group without a caption still gets its header label, but hidden, so its view follows
        // directly.
        header->setVisible(!m_groups[g].isEmpty());
        header->setObjectName(u"GalleryGroupHeader"_s);
        QFont font = header->font();
        font.setBold(true);
        header->setFont(font);
        header->setStyleSheet(u"background: palette(window); padding: 3px;"_s);
        layout->addWidget(header);

        auto *view = new QListView(m_popupPanel);
        SetupGalleryView(view);
        view->setFrameShape(QFrame::NoFrame);
        // The view is sized below to hold all its entries, so scrolling is left to the scroll area
        // around the panel.
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *filter = new TGroupFilter(g, view);
        filter->setSourceModel(m_model);
        view->setModel(filter);
        const int count = filter->rowCount();
        const int columns = qMax(4, m_columns);
        // Rounds up: 9 entries in 4 columns make (9 + 3) / 4 = 3 rows, so the view is 4 * 88 + 4 =
        // 356 wide and 3 * 76 + 4 = 232 high. A group without entries still gets the height of one
        // row.
        const int rows = (count + columns - 1) / columns;
        view->setFixedSize(columns * cGalleryCellWidth + 4, qMax(1, rows) * cGalleryCellHeight + 4);
        if (m_selected >= 0) {
            // Mapping gives an invalid index when the selected entry belongs to another group, so
            // only one view shows the mark.
            const QModelIndex selected = filter->mapFromSource(m_model->index(m_selected, 0));
            if (selected.isValid())
                view->setCurrentIndex(selected);
        }
        connect(view, &QListView::clicked, this,
                [this, filter](const QModelIndex &index) { ClickItem(filter->mapToSource(index).row()); });
        layout->addWidget(view);
    }
}

// ---- group ----

TLumRibbonGroup::TLumRibbonGroup(const QString &caption, const QString &name, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 6, 0);
    layout->setSpacing(0);
    m_row = new QHBoxLayout;
    m_row->setSpacing(2);
    m_row->setContentsMargins(0, 0, 0, 0);
    // The button row takes all spare height, which keeps the caption at the bottom edge.
    layout->addLayout(m_row, 1);

    m_captionRow = new QHBoxLayout;
    m_captionRow->setContentsMargins(0, 0, 0, 0);
    m_caption = new QLabel(caption, this);
    m_caption->setObjectName(u"GroupCaption"_s);
    m_caption->setAlignment(Qt::AlignCenter);
    QPalette captionPalette = m_caption->palette();
    // The disabled text colour is used for the normal state, so the caption looks muted while the
    // label stays enabled.
    captionPalette.setColor(QPalette::WindowText,
                            captionPalette.color(QPalette::Disabled, QPalette::WindowText));
    m_caption->setPalette(captionPalette);
    m_captionRow->addWidget(m_caption, 1);
    layout->addLayout(m_captionRow);
}

QString TLumRibbonGroup::Caption() const
{
    return m_caption->text();
}

QToolButton *TLumRibbonGroup::MakeButton(QAction *action, QMenu *menu, QToolButton::ToolButtonPopupMode mode)
{
    auto *button = new QToolButton(this);
    // From here the button follows the action's text, picture and enabled state, and a click
    // triggers the action.
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setObjectName(u"btn"_s + action->objectName());
    // Without a menu the popup mode has no effect, so `mode` is ignored.
    if (menu) {
        button->setMenu(menu);
        button->setPopupMode(mode);
    }
    m_buttons.append(button);
    return button;
}

QToolButton *TLumRibbonGroup::AddLargeButton(QAction *action, QMenu *menu,
                                             QToolButton::ToolButtonPopupMode mode)
{
    QToolButton *button = MakeButton(action, menu, mode);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(cLargeIcon, cLargeIcon));
    // Captions are never cut: the button is as wide as it needs.
    button->setMinimumWidth(std::max(52, button->sizeHint().width()));
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_row->addWidget(button);
    // Ends the current column of small buttons. Otherwise a small button added later would join a
    // column to the left of this one.
    m_column = nullptr;
    return button;
}

QToolButton *TLumRibbonGroup::AddSmallButton(QAction *action, QMenu *menu,
                                             QToolButton::ToolButtonPopupMode mode)
{
    QToolButton *button = MakeButton(action, menu, mode);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(cSmallIcon, cSmallIcon));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Read after style and icon size are set, since both go into the size hint.
    button->setMinimumWidth(button->sizeHint().width());
    // Of four small buttons in a row, three fill the first column and the fourth opens a second.
    // The count may be stale while m_column is null, but it is then not read and is reset below.
    if (!m_column || m_columnCount >= cSmallPerColumn) {
        m_column = new QVBoxLayout;
        m_column->setSpacing(0);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->addStretch();
        m_row->addLayout(m_column);
        m_columnCount = 0;
    }
    // The stretch stays last and pushes the buttons up: in a new column count() is 1, so the first
    // button goes in at 0.
    m_column->insertWidget(m_column->count() - 1, button);
    ++m_columnCount;
    return button;
}

void TLumRibbonGroup::AddGallery(TLumRibbonGallery *gallery)
{
    gallery->setParent(this);
    m_row->addWidget(gallery, 0, Qt::AlignTop);
    // As with a large button, the next small one starts a new column to the right.
    m_column = nullptr;
}

void TLumRibbonGroup::AddWidget(QWidget *widget)
{
    widget->setParent(this);
    m_row->addWidget(widget);
    m_column = nullptr;
}

QToolButton *TLumRibbonGroup::SetCaptionButton(QAction *action)
{
    // The button is made once; a later call only exchanges its action.
    if (!m_captionButton) {
        m_captionButton = new QToolButton(this);
        m_captionButton->setObjectName(u"btnCaption"_s + objectName());
        m_captionButton->setAutoRaise(true);
        m_captionButton->setFixedSize(14, 14);
        m_captionButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
        m_captionRow->addWidget(m_captionButton, 0, Qt::AlignRight | Qt::AlignBottom);
    }
    m_captionButton->setDefaultAction(action);
    // The corner mark, whatever picture the action has.
    QPixmap mark(10, 10);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    p.drawLine(1, 1, 1, 8);
    p.drawLine(1, 8, 8, 8);
    p.drawLine(4, 5, 8, 1);
    // Painting must end before the pixmap is handed to the icon.
    p.end();
    // Must follow setDefaultAction(), which gives the button the action's own icon.
    m_captionButton->setIcon(QIcon(mark));
    m_captionButton->setIconSize(QSize(10, 10));
    return m_captionButton;
}

void TLumRibbonGroup::paintEvent(QPaintEvent *)
{
    // The separator line at the right edge of the group.
    QPainter p(this);
    // The right margin of 6 set in the constructor keeps the group's content clear of this line.
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(width() - 1, 4, width() - 1, height() - 4);
}

// ---- tab ----

TLumRibbonTab::TLumRibbonTab(const QString &caption, const QString &name, const QString &context,
                             QWidget *parent)
    : QWidget(parent)
    , m_caption(caption)
    , m_context(context)
{
    setObjectName(name);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(4, 2, 4, 2);
    m_layout->setSpacing(4);
    // This stretch remains the last item, so groups gather at the left; AddGroup() inserts before
    // it.
    m_layout->addStretch();
}

TLumRibbonGroup *TLumRibbonTab::AddGroup(const QString &caption, const QString &name)
{
    auto *group = new TLumRibbonGroup(caption, name, this);
    m_layout->insertWidget(m_layout->count() - 1, group);
    m_groups.append(group);
    return group;
}

TLumRibbonGroup *TLumRibbonTab::Group(const QString &caption) const
{
    // Compares the caption exactly, and the first of equal captions wins; null when there is none.
    for (TLumRibbonGroup *group : m_groups)
        if (group->Caption() == caption)
            return group;
    return nullptr;
}

// ---- backstage ----

TLumBackstageTab::TLumBackstageTab(const QString &caption, const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_caption(caption)
{
    setObjectName(name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    auto *title = new QLabel(caption, this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    title->setFont(font);
    layout->addWidget(title);
    layout->addSpacing(12);
    // Commands get a layout of their own between the title and the stretch, so AddCommand() can
    // simply append.
    m_commands = new QVBoxLayout;
    m_commands->setSpacing(6);
    layout->addLayout(m_commands);
    layout->addStretch();
}

QToolButton *TLumBackstageTab::AddCommand(QAction *action, const QString &description)
{
    auto *row = new QHBoxLayout;
    auto *button = new QToolButton(this);
    button->setObjectName(u"btn"_s + action->objectName());
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(cLargeIcon, cLargeIcon));
    button->setMinimumWidth(200);
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
    row->addWidget(button);
    auto *text = new QLabel(description, this);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    m_commands->addLayout(row);
    // The page does not know the backstage; it only reports the choice, and AddTab() ties that
    // signal to HideBackstage().
    connect(button, &QToolButton::clicked, this, &TLumBackstageTab::CommandChosen);
    return button;
}

TLumRibbonBackstage::TLumRibbonBackstage(TLumRibbon *ribbon)
    : QWidget(ribbon)
    , m_ribbon(ribbon)
{
    setObjectName(u"Backstage"_s);
    // The backstage lies over the window's other content, which would show through without a
    // filled background.
    setAutoFillBackground(true);
    // Lets ShowBackstage() give it the focus, without which Escape would not arrive in
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *left = new QWidget(this);
    left->setObjectName(u"BackstageMenu"_s);
    left->setFixedWidth(170);
    left->setAutoFillBackground(true);
    QPalette leftPalette = left->palette();
    // Only this panel's palette changes: the highlight colours become its background and text, and
    // the style sheet refers to them by role.
    leftPalette.setColor(QPalette::Window, leftPalette.color(QPalette::Highlight));
    leftPalette.setColor(QPalette::WindowText, leftPalette.color(QPalette::HighlightedText));
    leftPalette.setColor(QPalette::ButtonText, leftPalette.color(QPalette::HighlightedText));
    left->setPalette(leftPalette);
    left->setStyleSheet(u"QToolButton { color: palette(highlighted-text); border: none; padding: 6px 10px; }"
                        "QToolButton:hover { background: rgba(255, 255, 255, 40); }"
                        "QToolButton:checked { background: palette(base); color: palette(highlight); }"_s);
    m_left = new QVBoxLayout(left);
    m_left->setContentsMargins(8, 12, 8, 12);
    m_left->setSpacing(4);
    auto *back = new QToolButton(left);
    back->setObjectName(u"btnBackstageBack"_s);
    back->setAutoRaise(true);
    back->setToolTip(u"Back"_s);
    back->setFixedSize(40, 40);
    back->setIcon(BackIcon(leftPalette.color(QPalette::HighlightedText)));
    back->setIconSize(QSize(28, 28));
    connect(back, &QToolButton::clicked, ribbon, &TLumRibbon::HideBackstage);
    m_left->addWidget(back);
    m_left->addSpacing(16);
    // With the back button and the gap in place this is 2, the position of the first tab button.
    // AddTab() moves it on, while AddCommand() inserts just before the final stretch, so tabs stay
    // above commands in whatever order the two are called.
    m_tabInsert = m_left->count();
    m_left->addStretch();
    layout->addWidget(left);

    m_pages = new QStackedWidget(this);
    m_pages->setAutoFillBackground(true);
    m_pages->setBackgroundRole(QPalette::Base);
    layout->addWidget(m_pages, 1);
    // An explicit hide keeps it from appearing together with its parent when the ribbon is first
    // shown.
    hide();
}

TLumBackstageTab *TLumRibbonBackstage::AddTab(const QString &caption, const QString &name)
{
    auto *tab = new TLumBackstageTab(caption, name, m_pages);
    m_pages->addWidget(tab);
    m_tabs.append(tab);
    // Choosing a command on the page closes the backstage.
    connect(tab, &TLumBackstageTab::CommandChosen, m_ribbon, &TLumRibbon::HideBackstage);
    auto *button = new QToolButton(this);
    button->setObjectName(u"btnBackstage"_s + name);
    button->setText(caption);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(32);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    button->setFont(font);
    connect(button, &QToolButton::clicked, this, [this, tab] { SetActiveTab(tab); });
    // The layout moves the button into the left panel, so that panel's style sheet applies to it
    // although it was made with another parent.
    m_left->insertWidget(m_tabInsert++, button);
    m_tabButtons.append(button);
    // The first page is made active at once, so the stack and the checked button agree from the
    // start.
    if (m_tabs.size() == 1)
        SetActiveTab(tab);
    return tab;
}

QToolButton *TLumRibbonBackstage::AddCommand(QAction *action)
{
    auto *button = new QToolButton(this);
    button->setObjectName(u"btn"_s + action->objectName());
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_left->insertWidget(m_left->count() - 1, button);
    connect(button, &QToolButton::clicked, m_ribbon, &TLumRibbon::HideBackstage);
    return button;
}

void TLumRibbonBackstage::SetActiveTab(TLumBackstageTab *tab)
{
    const int index = int(m_tabs.indexOf(tab));
    if (index < 0)
        return;
    m_pages->setCurrentWidget(tab);
    // Tabs and buttons are appended in pairs, so one index serves both lists. The loop also checks
    // the active button again when it is clicked a second time, as that click had just unchecked
    // it.
    for (int i = 0; i < m_tabButtons.size(); ++i)
        m_tabButtons[i]->setChecked(i == index);
}

TLumBackstageTab *TLumRibbonBackstage::ActiveTab() const
{
    return qobject_cast<TLumBackstageTab *>(m_pages->currentWidget());
}

void TLumRibbonBackstage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape stops here, so it does not travel on to the window behind; other keys take the
        // normal way.
        m_ribbon->HideBackstage();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- ribbon ----

TLumRibbon::TLumRibbon(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"Ribbon"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 2, 4, 0);
    top->setSpacing(2);
    m_appButton = new QToolButton(this);
    m_appButton->setObjectName(u"btnApplication"_s);
    m_appButton->setText(u"File"_s);
    m_appButton->setMinimumSize(64, 26);
    m_appButton->setAutoFillBackground(true);
    m_appButton->setStyleSheet(u"QToolButton#btnApplication { background: palette(highlight); color: "
                               "palette(highlighted-text); border: none; padding: 3px 14px; }"
                               "QToolButton#btnApplication:hover { background: palette(dark); }"_s);
    connect(m_appButton, &QToolButton::clicked, this, &TLumRibbon::ShowBackstage);
    top->addWidget(m_appButton);

    m_tabBar = new TLumRibbonTabBar(this);
    m_tabBar->setObjectName(u"RibbonTabBar"_s);
    m_tabBar->setDrawBase(false);
    m_tabBar->setExpanding(false);
    m_tabBar->setDocumentMode(true);
    // With neither scroll buttons nor shortened captions the bar needs its full width, which
    // FitTabBar() gives it after each change.
    m_tabBar->setUsesScrollButtons(false);
    m_tabBar->setElideMode(Qt::ElideNone);
    m_tabBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    top->addWidget(m_tabBar, 0, Qt::AlignBottom);
    top->addStretch(1);
    m_quickBar = new QHBoxLayout;
    m_quickBar->setSpacing(0);
    top->addLayout(m_quickBar);
    layout->addLayout(top);

    auto *pageFrame = new QFrame(this);
    pageFrame->setObjectName(u"RibbonPages"_s);
    pageFrame->setFrameShape(QFrame::StyledPanel);
    pageFrame->setAutoFillBackground(true);
    pageFrame->setBackgroundRole(QPalette::Base);
    auto *pageLayout = new QVBoxLayout(pageFrame);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(pageFrame);
    m_pages->setFixedHeight(102);
    pageLayout->addWidget(m_pages);
    layout->addWidget(pageFrame);

    connect(m_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        // The bar reports -1 when no tab is current.
        if (index < 0 || index >= m_tabs.size())
            return;
        m_pages->setCurrentWidget(m_tabs[index]);
        Q_EMIT ActiveTabChanged(m_tabs[index]);
    });

    // It starts as a child of the ribbon; ShowBackstage() moves it into the window.
    m_backstage = new TLumRibbonBackstage(this);
}

TLumRibbon::~TLumRibbon()
{
    // The backstage lives in the window while shown; it goes with the ribbon.
    if (m_backstage && m_backstage->parent() != this)
        delete m_backstage;
}

void TLumRibbon::SetApplicationCaption(const QString &caption)
{
    m_appButton->setText(caption);
}

TLumRibbonTab *TLumRibbon::InsertTab(const QString &caption, const QString &name, const QString &context)
{
    auto *tab = new TLumRibbonTab(caption, name, context, m_pages);
    m_pages->addWidget(tab);
    // Must come before addTab(): the first tab becomes current inside that call, and the handler
    // of currentChanged looks it up in m_tabs.
    m_tabs.append(tab);
    const int index = m_tabBar->addTab(caption);
    // An empty or unknown context finds nothing and leaves an ordinary, visible tab. Otherwise the
    // tab data feeds the coloured band, the text gets a darker shade of the same colour, and
    // visibility follows the context's present state.
    if (const TContext *c = FindContext(context)) {
        m_tabBar->setTabData(index, c->Color);
        m_tabBar->setTabTextColor(index, c->Color.darker(130));
        m_tabBar->setTabToolTip(index, c->Caption);
        m_tabBar->setTabVisible(index, c->Visible);
    }
    FitTabBar();
    return tab;
}

void TLumRibbon::FitTabBar()
{
    // Every shown tab whole, never scrolled.
    m_tabBar->setFixedWidth(m_tabBar->sizeHint().width());
}

TLumRibbonTab *TLumRibbon::AddTab(const QString &caption, const QString &name)
{
    return InsertTab(caption, name, QString());
}

void TLumRibbon::AddContext(const QString &name, const QString &caption, const QColor &color)
{
    // A new context starts hidden, and its tabs stay hidden until SetContextVisible() or
    // ActivateContext().
    m_contexts.append({name, caption, color, false});
}

TLumRibbonTab *TLumRibbon::AddContextTab(const QString &context, const QString &caption, const QString &name)
{
    // Checked in debug builds only.
    Q_ASSERT(FindContext(context));
    return InsertTab(caption, name, context);
}

// The pointer goes into m_contexts and holds only until the next AddContext(), which may move the
// entries.
const TLumRibbon::TContext *TLumRibbon::FindContext(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    for (const TContext &c : m_contexts)
        if (c.Name == name)
            return &c;
    return nullptr;
}

void TLumRibbon::SetContextVisible(const QString &context, bool visible)
{
    for (TContext &c : m_contexts)
        if (c.Name == context)
            c.Visible = visible;
    // Taken before any tab is hidden, because hiding the current tab can make the bar move on by
    // itself.
    TLumRibbonTab *active = ActiveTab();
    for (int i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i]->Context() == context)
            m_tabBar->setTabVisible(i, visible);
    // The size hint counts shown tabs only, so the width is fitted after the changes.
    FitTabBar();
    // A hidden tab cannot stay the active one.
    if (active && !TabVisible(active)) {
        // Falls back to the first visible tab in order of adding. If none is visible, nothing is
        // activated.
        for (TLumRibbonTab *tab : m_tabs) {
            if (TabVisible(tab)) {
                SetActiveTab(tab);
                break;
            }
        }
    }
}

bool TLumRibbon::ContextVisible(const QString &context) const
{
    const TContext *c = FindContext(context);
    return c && c->Visible;
}

QString TLumRibbon::ContextCaption(const QString &context) const
{
    const TContext *c = FindContext(context);
    return c ? c->Caption : QString();
}

void TLumRibbon::ActivateContext(const QString &context)
{
    // Comes first because SetActiveTab() ignores a hidden tab. Of several tabs in the context, the
    // first one added is opened.
    SetContextVisible(context, true);
    for (TLumRibbonTab *tab : m_tabs) {
        if (tab->Context() == context) {
            SetActiveTab(tab);
            break;
        }
    }
}

TLumRibbonTab *TLumRibbon::Tab(const QString &caption) const
{
    // Hidden tabs are found as well; the first with an equal caption wins.
    for (TLumRibbonTab *tab : m_tabs)
        if (tab->Caption() == caption)
            return tab;
    return nullptr;
}

bool TLumRibbon::TabVisible(TLumRibbonTab *tab) const
{
    const int index = int(m_tabs.indexOf(tab));
    // A tab that is not in this ribbon, or null, has index -1 and counts as not visible.
    return index >= 0 && m_tabBar->isTabVisible(index);
}

void TLumRibbon::SetActiveTab(TLumRibbonTab *tab)
{
    // Moves only the bar; the page and ActiveTabChanged follow from currentChanged. Choosing the
    // tab that is already current therefore sends no signal.
    const int index = int(m_tabs.indexOf(tab));
    if (index >= 0 && m_tabBar->isTabVisible(index))
        m_tabBar->setCurrentIndex(index);
}

TLumRibbonTab *TLumRibbon::ActiveTab() const
{
    return qobject_cast<TLumRibbonTab *>(m_pages->currentWidget());
}

QToolButton *TLumRibbon::AddQuickAccess(QAction *action, QMenu *menu)
{
    auto *button = new QToolButton(this);
    // The prefix differs from the "btn" of the groups, so the same action can stand in both places
    // under different object names.
    button->setObjectName(u"qat"_s + action->objectName());
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setIconSize(QSize(cSmallIcon, cSmallIcon));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (menu) {
        button->setMenu(menu);
        // A click then opens the menu at once instead of triggering the action.
        button->setPopupMode(QToolButton::InstantPopup);
    }
    m_quickBar->addWidget(button);
    m_quickButtons.append(button);
    return button;
}

void TLumRibbon::ShowBackstage()
{
    QWidget *host = window();
    // The ribbon may have moved to another window since the last call. The filter then leaves the
    // old host, so only the present one can resize the backstage.
    if (m_backstageHost != host) {
        if (m_backstageHost)
            m_backstageHost->removeEventFilter(this);
        m_backstageHost = host;
        m_backstage->setParent(host);
        host->installEventFilter(this);
    }
    // Uses the host's rect(), which starts at (0, 0), because a child is placed in its parent's
    // coordinates. The show() below is needed each time, also because setParent() hides the
    // widget.
    m_backstage->setGeometry(host->rect());
    m_backstage->raise();
    m_backstage->show();
    m_backstage->setFocus();
}

void TLumRibbon::HideBackstage()
{
    m_backstage->hide();
}

bool TLumRibbon::BackstageVisible() const
{
    return m_backstage->isVisible();
}

bool TLumRibbon::eventFilter(QObject *watched, QEvent *event)
{
    // Keeps a shown backstage as large as its window. A hidden one is skipped, as ShowBackstage()
    // sets the size anew. The event is passed on and not consumed, so the window still handles its
    // own resize.
    if (watched == m_backstageHost && event->type() == QEvent::Resize && m_backstage->isVisible())
        m_backstage->setGeometry(m_backstageHost->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace Lum
