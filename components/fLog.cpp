/*
 * Builds a top-level window filled edge to edge by one scrollable text box; the window owns it as
 * its Qt parent, and callers reach it through the public mLog.
 */
#include "fLog.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace Lum {

TfrmLog::TfrmLog(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(u"frmLog"_s);
    setWindowTitle(u"Log"_s);
    resize(600, 400);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mLog = new QPlainTextEdit(this);
    mLog->setObjectName(u"mLog"_s);
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed-pitch family comes second, as fallback where Courier New is missing.
    font.setFamilies({u"Courier New"_s, font.family()});
    font.setStyleHint(QFont::TypeWriter);
    mLog->setFont(font);
    layout->addWidget(mLog);
}

} // namespace Lum
