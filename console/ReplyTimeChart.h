#pragma once

#include <QChartView>
#include <array>
#include <cstdint>

#include "link/LinkStatistics.h"

class QBarSet;
class QValueAxis;

namespace ktm {

// The reply-time histogram, drawn with Qt Charts: a bar per bucket of the link statistics,
// the bucket's upper bound under it and its count above it.
class ReplyTimeChart : public QChartView {
    Q_OBJECT

public:
    using Counts = std::array<std::uint64_t, StationStatistics::kBuckets>;

    explicit ReplyTimeChart(QWidget* parent = nullptr);

    void setCounts(const Counts& counts);
    const Counts& counts() const { return counts_; }
    QSize sizeHint() const override;

private:
    Counts counts_{};
    QBarSet* bars_ = nullptr;
    QValueAxis* countAxis_ = nullptr;
};

}  // namespace ktm
