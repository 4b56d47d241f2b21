#pragma once

// A thin ribbon on Qt Widgets: an application button that opens a backstage page over the whole
// window, a tab bar of ribbon tabs (some of them contextual, shown only while their context is),
// groups of large and small tool buttons and galleries, and a quick-access bar. The ribbon shows
// the window's QActions; it owns none of them, so windows and tests find commands by the actions'
// object names.

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QVariant>
#include <QWidget>

class QAction;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QStandardItemModel;
class QTabBar;
class QVBoxLayout;

namespace Lum {

class TLumRibbon;

// Entries with a picture and a caption, in captioned groups, each with a tag (Qt::UserRole of its
// model item). Shown as a strip inside a ribbon group, and in full, by groups, as a drop-down.
class TLumRibbonGallery : public QWidget
{
    Q_OBJECT

public:
    static constexpr int GroupRole = Qt::UserRole + 1;

    explicit TLumRibbonGallery(const QString &name, QWidget *parent = nullptr);

    // The gallery's name, shown as its tip and in place of entries while it has none.
    void SetCaption(const QString &caption);
    QString Caption() const { return m_caption; }

    int AddGroup(const QString &caption);
    // Adds an entry at the end of `group`; returns its row in Model().
    int AddItem(int group, const QString &caption, const QIcon &icon, const QVariant &tag);
    // Drops the groups that have no entry.
    void RemoveEmptyGroups();
    void Clear();

    int GroupCount() const { return int(m_groups.size()); }
    QString GroupCaption(int group) const { return m_groups.value(group); }
    int ItemCount() const;
    QString ItemCaption(int row) const;
    QVariant ItemTag(int row) const;
    int ItemGroup(int row) const;
    QStandardItemModel *Model() const { return m_model; }

    // A checkable gallery keeps the entry chosen last selected; a command gallery forgets it.
    void SetCheckable(bool value);
    bool Checkable() const { return m_checkable; }
    // Selects the first entry with that tag; false (and no selection) when there is none.
    bool SelectByTag(const QVariant &tag);
    int SelectedRow() const { return m_selected; }
    QVariant SelectedTag() const;
    void ScrollToSelected();

    // What a click on the entry does: selects it when checkable, then signals ItemClicked.
    void ClickItem(int row);

    // The width of the strip in entries.
    void SetInlineColumns(int columns);
    QListView *InlineView() const { return m_inline; }
    // The whole gallery, group by group, as a drop-down menu (one menu, shared by every button).
    QMenu *PopupMenu() const { return m_popup; }

Q_SIGNALS:
    void ItemClicked(int row, const QVariant &tag);

private:
    void SetSelected(int row);
    void RebuildPopup();

    QStandardItemModel *m_model = nullptr;
    QString m_caption;
    QStringList m_groups;
    QListView *m_inline = nullptr;
    QToolButton *m_more = nullptr;
    QMenu *m_popup = nullptr;
    QWidget *m_popupPanel = nullptr;
    bool m_checkable = false;
    int m_selected = -1;
    int m_columns = 4;
};

// One captioned group of a ribbon tab. Small buttons stack three to a column; a caption button in
// the group's lower right corner opens the group's settings.
class TLumRibbonGroup : public QWidget
{
    Q_OBJECT

public:
    TLumRibbonGroup(const QString &caption, const QString &name, QWidget *parent = nullptr);

    QString Caption() const;

    // `menu` (not owned) adds a drop-down: with MenuButtonPopup the button runs its action and the
    // arrow opens the menu; with InstantPopup the whole button opens it.
    QToolButton *AddLargeButton(QAction *action, QMenu *menu = nullptr,
                                QToolButton::ToolButtonPopupMode mode = QToolButton::InstantPopup);
    QToolButton *AddSmallButton(QAction *action, QMenu *menu = nullptr,
                                QToolButton::ToolButtonPopupMode mode = QToolButton::InstantPopup);
    // Places the gallery's strip in the group.
    void AddGallery(TLumRibbonGallery *gallery);
    void AddWidget(QWidget *widget);
    QToolButton *SetCaptionButton(QAction *action);
    QToolButton *CaptionButton() const { return m_captionButton; }
    QList<QToolButton *> Buttons() const { return m_buttons; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *MakeButton(QAction *action, QMenu *menu, QToolButton::ToolButtonPopupMode mode);

    QHBoxLayout *m_row = nullptr;
    QVBoxLayout *m_column = nullptr;
    int m_columnCount = 0;
    QLabel *m_caption = nullptr;
    QToolButton *m_captionButton = nullptr;
    QHBoxLayout *m_captionRow = nullptr;
    QList<QToolButton *> m_buttons;
};

class TLumRibbonTab : public QWidget
{
    Q_OBJECT

public:
    TLumRibbonTab(const QString &caption, const QString &name, const QString &context,
                  QWidget *parent = nullptr);

    QString Caption() const { return m_caption; }
    // The context the tab belongs to; empty for an ordinary tab.
    QString Context() const { return m_context; }

    TLumRibbonGroup *AddGroup(const QString &caption, const QString &name);
    QList<TLumRibbonGroup *> Groups() const { return m_groups; }
    TLumRibbonGroup *Group(const QString &caption) const;

private:
    QString m_caption;
    QString m_context;
    QHBoxLayout *m_layout = nullptr;
    QList<TLumRibbonGroup *> m_groups;
};

// One page of the backstage: a title and a column of commands with a line of explanation each.
class TLumBackstageTab : public QWidget
{
    Q_OBJECT

public:
    TLumBackstageTab(const QString &caption, const QString &name, QWidget *parent = nullptr);

    QString Caption() const { return m_caption; }
    QToolButton *AddCommand(QAction *action, const QString &description);

Q_SIGNALS:
    void CommandChosen();

private:
    QString m_caption;
    QVBoxLayout *m_commands = nullptr;
};

// The page the application button opens over the whole window: tabs down the left, the chosen
// tab's page on the right. Choosing a command or "back" (or Esc) closes it.
class TLumRibbonBackstage : public QWidget
{
    Q_OBJECT

public:
    explicit TLumRibbonBackstage(TLumRibbon *ribbon);

    TLumBackstageTab *AddTab(const QString &caption, const QString &name);
    // A command of its own in the left column, below the tabs.
    QToolButton *AddCommand(QAction *action);
    QList<TLumBackstageTab *> Tabs() const { return m_tabs; }
    void SetActiveTab(TLumBackstageTab *tab);
    TLumBackstageTab *ActiveTab() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TLumRibbon *m_ribbon = nullptr;
    QVBoxLayout *m_left = nullptr;
    int m_tabInsert = 0;
    QStackedWidget *m_pages = nullptr;
    QList<TLumBackstageTab *> m_tabs;
    QList<QToolButton *> m_tabButtons;
};

class TLumRibbon : public QWidget
{
    Q_OBJECT

public:
    explicit TLumRibbon(QWidget *parent = nullptr);
    ~TLumRibbon() override;

    QToolButton *ApplicationButton() const { return m_appButton; }
    void SetApplicationCaption(const QString &caption);

    TLumRibbonTab *AddTab(const QString &caption, const QString &name);
    // Contexts are shown and hidden as a whole; their tabs carry the context's colour.
    void AddContext(const QString &name, const QString &caption, const QColor &color);
    TLumRibbonTab *AddContextTab(const QString &context, const QString &caption, const QString &name);
    void SetContextVisible(const QString &context, bool visible);
    bool ContextVisible(const QString &context) const;
    QString ContextCaption(const QString &context) const;
    // Shows the context and makes its first tab the active one.
    void ActivateContext(const QString &context);

    QList<TLumRibbonTab *> Tabs() const { return m_tabs; }
    TLumRibbonTab *Tab(const QString &caption) const;
    // Whether the tab's caption is on the tab bar.
    bool TabVisible(TLumRibbonTab *tab) const;
    void SetActiveTab(TLumRibbonTab *tab);
    TLumRibbonTab *ActiveTab() const;
    QTabBar *TabBar() const { return m_tabBar; }

    QToolButton *AddQuickAccess(QAction *action, QMenu *menu = nullptr);
    QList<QToolButton *> QuickAccessButtons() const { return m_quickButtons; }

    TLumRibbonBackstage *Backstage() const { return m_backstage; }
    void ShowBackstage();
    void HideBackstage();
    bool BackstageVisible() const;

Q_SIGNALS:
    void ActiveTabChanged(TLumRibbonTab *tab);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TContext
    {
        QString Name;
        QString Caption;
        QColor Color;
        bool Visible = false;
    };

    TLumRibbonTab *InsertTab(const QString &caption, const QString &name, const QString &context);
    const TContext *FindContext(const QString &name) const;
    void FitTabBar();

    QToolButton *m_appButton = nullptr;
    QTabBar *m_tabBar = nullptr;
    QHBoxLayout *m_quickBar = nullptr;
    QStackedWidget *m_pages = nullptr;
    QList<TLumRibbonTab *> m_tabs;
    QList<TContext> m_contexts;
    QList<QToolButton *> m_quickButtons;
    QPointer<TLumRibbonBackstage> m_backstage;
    QPointer<QWidget> m_backstageHost;
};

} // namespace Lum
