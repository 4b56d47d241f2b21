#pragma once

// A plain window showing a log as read-only monospaced text.

#include <QWidget>

class QPlainTextEdit;

namespace Lum {

class TfrmLog : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmLog(QWidget *parent = nullptr);

    QPlainTextEdit *mLog = nullptr;
};

} // namespace Lum
