#pragma once

#include <QWidget>
#include <functional>

#include "link/LinkStatistics.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace ktm {

class ReplyTimeChart;

// The link statistics of the console's session, per port and station address, and the
// histogram of all reply times (Qt Charts). Its owner refreshes it while it is open; the reset
// button asks the owner to clear the counts.
class frmStatistics : public QWidget {
    Q_OBJECT

public:
    frmStatistics(std::function<void()> reset, QWidget* parent = nullptr);

    void refresh(const LinkStatistics& statistics);

private:
    void fitColumns();

    std::function<void()> reset_;
    QTreeWidget* stations_ = nullptr;
    ReplyTimeChart* chart_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* cmdReset_ = nullptr;
};

}  // namespace ktm
