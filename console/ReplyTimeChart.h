#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

#include "link/LinkStatistics.h"

namespace ktm {

// The reply-time histogram as bars, one per bucket of the link statistics, with the bucket's
// upper bound under it and its count above it.
class ReplyTimeChart : public QWidget {
    Q_OBJECT

public:
    using Counts = std::array<std::uint64_t, StationStatistics::kBuckets>;

    explicit ReplyTimeChart(QWidget* parent = nullptr);

    void setCounts(const Counts& counts);
    const Counts& counts() const { return counts_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Counts counts_{};
};

}  // namespace ktm
