/*
 * Builds the dialog that asks for the interval and the fields of a continuous reading, and reads
 * the answer back. One check box is made for each entry of fields(), and choice() pairs boxes and
 * entries by index, so both must keep the same order. The interval is shown in seconds and handed
 * in and out in milliseconds.
 */
#include "console/frmContinuousRead.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "console/ConsoleFont.h"
#include "console/ContinuousReader.h"

namespace ktm {

const std::vector<frmContinuousRead::Field>& frmContinuousRead::fields()
{
    // The temperature must stay first, as the constructor knows it by index 0. Each button name
    // serves both as the check box's object name and as the value returned in Choice::buttons.
    static const std::vector<Field> all = {
        {"Command8", "实时温度"}, {"Command20", "站地址"}, {"Command12", "温度更新时间"},
        {"Command29", "ID"},      {"Command7", "波特率"},  {"Command65", "停止位"},
        {"Command55", "校验"},    {"Command2", "偏移值"},  {"Command11", "通信LED闪模式"}};
    return all;
}

frmContinuousRead::frmContinuousRead(const Choice& last, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("连续读取"));
    setFont(ConsoleFont::font(9));
    interval_ = new QDoubleSpinBox(this);
    interval_->setObjectName(QStringLiteral("interval"));
    interval_->setRange(ContinuousReader::kMinIntervalMs / 1000.0,
                        ContinuousReader::kMaxIntervalMs / 1000.0);
    interval_->setDecimals(1);
    interval_->setSingleStep(0.5);
    interval_->setSuffix(QStringLiteral(" 秒"));
    // Range and decimals are already set, so an interval outside the range is clamped and 1250 ms
    // is rounded to one decimal.
    interval_->setValue(last.intervalMs / 1000.0);

    auto* box = new QGroupBox(QStringLiteral("读取"), this);
    auto* grid = new QGridLayout(box);
    int i = 0;
    for (const Field& f : fields()) {
        auto* tick = new QCheckBox(QString::fromUtf8(f.caption), box);
        tick->setObjectName(QString::fromLatin1(f.button));
        const bool temperature = i == 0;
        // The temperature is ticked whatever the last choice was, and disabling its box keeps it
        // so.
        tick->setChecked(temperature || std::find(last.buttons.begin(), last.buttons.end(),
                                                  f.button) != last.buttons.end());
        tick->setEnabled(!temperature);
        // Three boxes to a row: index 4 goes to row 1, column 1.
        grid->addWidget(tick, i / 3, i % 3);
        ticks_.push_back(tick);
        ++i;
    }

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("间隔:"), interval_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(box);
    layout->addWidget(buttons);
}

frmContinuousRead::Choice frmContinuousRead::choice() const
{
    Choice c;
    // Rounded, not cut, because a decimal fraction times 1000 can land just below the whole number
    // meant.
    c.intervalMs = static_cast<int>(std::lround(interval_->value() * 1000.0));
    for (std::size_t i = 0; i < ticks_.size(); ++i) {
        if (ticks_[i]->isChecked()) c.buttons.emplace_back(fields()[i].button);
    }
    return c;
}

}  // namespace ktm
