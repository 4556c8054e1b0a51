#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;

namespace ktm {

// Asks how a continuous reading goes: its interval (0.5 to 3600 s) and which fields are read
// besides the temperature, which always is.
class frmContinuousRead : public QDialog {
    Q_OBJECT

public:
    struct Choice {
        int intervalMs = 1000;
        // The read buttons, the temperature's first.
        std::vector<std::string> buttons;
    };
    // The fields offered: a read button and its field's caption in the window.
    struct Field {
        const char* button;
        const char* caption;
    };
    static const std::vector<Field>& fields();

    explicit frmContinuousRead(const Choice& last, QWidget* parent = nullptr);
    Choice choice() const;

private:
    QDoubleSpinBox* interval_ = nullptr;
    std::vector<QCheckBox*> ticks_;
};

}  // namespace ktm
